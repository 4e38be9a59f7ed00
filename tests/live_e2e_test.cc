// Monitoring and remote listening against a simulated terminal, heard
// through the sound output written to a WAV file.
#include <cstring>

#include "live/live_state.h"
#include "live_test_util.h"
#include "transfer_fixture.h"

namespace {

using namespace livetest;
using audiotest::Bytes;
using audiotest::Samples;

// Drives a monitor or a remote listen from both ends: the simulated terminal t_ supplies the
// audio, the library posts events and plays, and out_ records what was played. A test usually
// starts an operation, waits for its event, and then compares out_.Played() with ExpectedPcm of
// the same encoded bytes, so the library's voice format must match the one the terminal's data was
// encoded in.
class LiveE2E : public yrtest::TransferFixture {
  protected:
    void SetUp() override {
        yrtest::TransferFixture::SetUp();
        // The listen tests encode their files as A-law, and the library's format setting must
        // agree or the expected PCM would not match. Tests of other formats set it again
        // themselves.
        YR_SetVoiceCompress(yr::kVoiceAlaw);
    }
    void TearDown() override {
        yrtest::TransferFixture::TearDown();
        // The format is a setting of the whole library, so it would leak into later tests. A fixed
        // 3 is put back, not the value found before SetUp.
        YR_SetVoiceCompress(3);
    }

    // The 0x80 bit of channel asks for events without sound: 0x83 goes to the terminal as channel
    // 3, while the events carry 0x83.
    int32_t StartMonitor(int32_t channel) { return YR_StartMonitor(ep_.data(), channel); }
    int32_t StopMonitor(int32_t channel) { return YR_StopMonitor(ep_.data(), channel); }
    // The device name is taken by value because the library wants a writable char pointer. The
    // default length is the largest int32_t, so playback runs to the end of the file.
    int16_t Listen(std::string device, int32_t offset = 0, int32_t length = 0x7FFFFFFF) {
        return YR_StartPlaySound2(ep_.data(), device.data(), offset, length, 0);
    }
    // Only reads what already stands in events_, so the polling tests call CountFor first to let
    // new events in. The result covers everything since events_ was last cleared; a test that
    // wants fresh packets compares against an earlier count.
    std::vector<Bytes> MonitorEvents(uint16_t channel) {
        std::vector<Bytes> out;
        for (const MsgInfo &m : events_)
            if (m.usMsgCode == YR_SOCKET_ON_MONITOR_VOICE) {
                // An event on a wrong channel fails the test but is still collected, so the packet
                // order seen by the caller stays intact.
                EXPECT_EQ(m.usChannel, channel);
                out.emplace_back(m.ucData, m.ucData + m.usDataLen);
            }
        return out;
    }
    // A terminal file served for listening, with blocks answered slowly
    // enough that the playback's start can be watched.
    void Serve(const std::string &path, const Bytes &data, int block_delay_ms = 0) {
        t_.AddFile(path, data);
        // 0x35 is the request for one block of the file. With a delay of 0 the reply setting is
        // left alone, so a delay set earlier would still hold.
        if (block_delay_ms) t_.SetReply(0x35, yrsim::Reply::Default(block_delay_ms));
    }
    static bool Listening() { return yr::ucListenFileFlag.load() != yr::kLiveNone; }

    // Built after the base class, whose root_ it needs, and before SetUp runs, so the sound
    // setting in the environment is in place when the library starts.
    WavOutput out_{root_.path() + "/played.wav"};
};

struct MonitorCase {
    const char *name;
    int16_t format;
    size_t chunk_samples;  // what one 1000-byte chunk of it plays
};

// Every packet is an event with the whole channel byte, in the order the
// terminal sent them, and the whole chunks of the stream are played in order.
TEST_F(LiveE2E, MonitorPostsEveryPacketAndPlaysItsAudioInOrder) {
    // Samples from 1000 bytes: A-law gives one per byte and ADPCM two. G.729 has 100 frames of 10
    // bytes and Speex 50 frames of 20 bytes, which comes to 8000 samples for both.
    const MonitorCase cases[] = {
        {"alaw", yr::kVoiceAlaw, 1000},
        {"adpcm", yr::kVoiceAdpcm, 2000},
        {"g729", yr::kVoiceG729, 8000},
        {"speex", yr::kVoiceSpeex, 8000},
    };
    for (const MonitorCase &c : cases) {
        SCOPED_TRACE(c.name);
        YR_SetVoiceCompress(c.format);
        // The terminal must send the same format as the library was just told to decode.
        t_.EditModel([&](yrsim::Model &m) { m.live.config.format = c.format; });
        // Both records start empty for each format, because got[i] is later compared with sent[i]
        // by index alone.
        t_.ClearLivePackets();
        events_.clear();
        taken_.clear();
        // The WAV file keeps growing from one format to the next, so the samples of this round are
        // those after this mark.
        size_t before = out_.Played().size();
        ASSERT_EQ(StartMonitor(3), 1);
        const MsgInfo *ok = WaitCode(YR_SOCKET_START_MONITOR_OK);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->usChannel, 3);
        // Two whole chunks played.
        ASSERT_TRUE(
            WaitFor([&] { return out_.Played().size() >= before + 2 * c.chunk_samples; }, 5000ms));
        ASSERT_EQ(StopMonitor(3), 1);
        ASSERT_NE(WaitCode(YR_SOCKET_STOP_MONITOR_OK), nullptr);
        EXPECT_EQ(yr::ucMonitorFlag.load(), yr::kLiveNone);
        // Gathers voice events that are still on their way when the stop is confirmed.
        CountFor(YR_SOCKET_ON_MONITOR_VOICE, 50ms);

        std::vector<Bytes> got = MonitorEvents(3);
        std::vector<yrsim::LivePacket> sent = t_.LivePacketsSent();
        // The terminal may have sent a packet that was never posted because the stop came first,
        // so sent can be the longer list, but never the shorter.
        ASSERT_GE(sent.size(), got.size());
        Bytes stream;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(sent[i].chunk.channel, 3);
            EXPECT_TRUE(got[i] == sent[i].chunk.payload) << "packet " << i;
            stream.insert(stream.end(), got[i].begin(), got[i].end());
        }
        Samples all = out_.Played();
        Samples played(all.begin() + static_cast<long>(before), all.end());
        // Playback works in whole 1000-byte chunks, so a remainder here would mean a chunk was cut
        // or played twice in part.
        ASSERT_EQ(played.size() % c.chunk_samples, 0u);
        size_t chunks = played.size() / c.chunk_samples;
        ASSERT_LE(chunks * 1000, stream.size());
        // Bytes not played before the stop are dropped from the expectation. With A-law, 2600
        // bytes received and 2000 samples played give 2 chunks, and the stream is cut to 2000
        // bytes.
        stream.resize(chunks * 1000);
        EXPECT_TRUE(played == ExpectedPcm(root_, c.format, stream));
    }
    // 0x06 asks for the next live packet and 0x24 starts the monitor; both must name channel 3 in
    // every round.
    for (const yrsim::Received &r : t_.PacketsWith(0x06)) EXPECT_EQ(r.sub, 3);
    EXPECT_EQ(t_.WaitForPacket(0x24, 100ms)->sub, 3);

    // Stopped: no more requests, no more events.
    size_t asked = t_.PacketsWith(0x06).size();
    // Requests follow each other quickly while a monitor runs, so an unchanged count after this
    // pause shows that the loop has ended.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(t_.PacketsWith(0x06).size(), asked);
}

TEST_F(LiveE2E, DataOnlyMonitorPostsAndPlaysNothing) {
    ASSERT_EQ(YR_StartMonitorSound(1), 0);  // the busy checks do not apply
    // The monitor sound has to be off again, since the play state is expected to be 0 further
    // down.
    ASSERT_EQ(YR_StopMonitorSound(), 0);
    ASSERT_EQ(StartMonitor(0x83), 1);
    const MsgInfo *ok = WaitCode(YR_SOCKET_START_MONITOR_OK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->usChannel, 0x83);
    ASSERT_TRUE(WaitFor([&] {
        CountFor(YR_SOCKET_ON_MONITOR_VOICE, 10ms);
        return MonitorEvents(0x83).size() >= 20;
    }));
    // The data-only bit stays inside the library: the terminal is asked for plain channel 3.
    EXPECT_EQ(t_.WaitForPacket(0x24, 100ms)->sub, 3);
    EXPECT_EQ(yr::Playback().usPlayState.load(), 0);
    EXPECT_TRUE(out_.Played().empty());
    ASSERT_EQ(StopMonitor(0x83), 1);
    EXPECT_EQ(WaitCode(YR_SOCKET_STOP_MONITOR_OK)->usChannel, 0x83);
}

TEST_F(LiveE2E, BusyChecksInTheirOrder) {
    std::string none = "127.9.9.9:1";
    // On an address without a connection, stopping reports the monitor state, so that check comes
    // before the connection is looked up. Starting gets past it and reports the missing
    // connection.
    EXPECT_EQ(YR_StopMonitor(none.data(), 3), YR_ERR_IN_PROCESS_OF_LISTENING);
    EXPECT_TRUE(LogHas("YR_StopMonitor: YR_ERR_NOT_IN_PROCESS_OF_LISTEN"));
    EXPECT_EQ(YR_StartMonitor(none.data(), 3), YR_ERR_SOCKET_NO_CONNECT);

    // A local file plays: -23.
    std::string local = root_.path() + "/l.raw";
    // Long enough to be still playing through all the checks below, up to YR_StopPlaySound, which
    // must find it running.
    yrtest::WriteAll(local, Encoded(yr::kVoiceAlaw, 400000));
    ASSERT_EQ(YR_StartPlaySound(local.data(), 0, -1, 0), 0);
    EXPECT_EQ(StartMonitor(3), -23);
    EXPECT_EQ(Listen("\\mnt\\rec\\x.wav"), -23);
    EXPECT_TRUE(LogHas("YR_StartMonitor: already play or listen"));
    EXPECT_TRUE(LogHas("YR_StartPlaySound2: already play or listen"));

    // A data-only monitor runs as well: -13 comes first.
    ASSERT_EQ(StartMonitor(0x82), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_START_MONITOR_OK), nullptr);
    EXPECT_EQ(StartMonitor(3), YR_ERR_IN_PROCESS_OF_LISTENING);
    EXPECT_EQ(Listen("\\mnt\\rec\\x.wav"), YR_ERR_IN_PROCESS_OF_LISTENING);
    ASSERT_EQ(StopMonitor(0x82), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_STOP_MONITOR_OK), nullptr);
    // The local file has to stop here, or the listen below would be refused with -23.
    ASSERT_EQ(YR_StopPlaySound(), 0);

    // A listen runs and plays: -22 before -23.
    Serve("/mnt/rec/x.wav", Encoded(yr::kVoiceAlaw, 20000), 20);
    ASSERT_EQ(Listen("\\mnt\\rec\\x.wav"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_LISTEN_FILE_START), nullptr);
    // Both reasons for a refusal must hold at once, listen running and output busy, or the order
    // of the two checks would not be tested.
    ASSERT_TRUE(WaitFor(FilePlaying));
    EXPECT_EQ(StartMonitor(3), YR_ERR_IN_PROCESS_OF_LISTEN_FILE);
    EXPECT_EQ(Listen("\\mnt\\rec\\x.wav"), YR_ERR_IN_PROCESS_OF_LISTEN_FILE);
    // Local playback is refused while a listen holds the output.
    EXPECT_EQ(YR_StartPlaySound(local.data(), 0, -1, 0), -1);
    EXPECT_EQ(YR_StopPlaySound2(ep_.data()), 1);
    EXPECT_FALSE(Listening());
}

// A lost live request is given up by the send queue; the stream goes on.
TEST_F(LiveE2E, MonitorSurvivesALostRequest) {
    ASSERT_EQ(StartMonitor(2), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_START_MONITOR_OK), nullptr);
    // Proves that the stream flows before it is disturbed.
    ASSERT_TRUE(WaitFor([&] {
        CountFor(YR_SOCKET_ON_MONITOR_VOICE, 10ms);
        return MonitorEvents(2).size() >= 3;
    }));
    // Times(1) leaves exactly one request without an answer; the requests after it get the normal
    // reply again.
    t_.SetReply(0x06, yrsim::Reply::Silent().Times(1));
    // The next request stays unanswered: the stream stands still until the
    // send queue gives that request up.
    size_t asked = t_.PacketsWith(0x06).size();
    std::this_thread::sleep_for(200ms);
    // One more request may go out after the count was taken, namely the one that stays unanswered.
    // A second would mean that the library does not wait for its answer.
    EXPECT_LE(t_.PacketsWith(0x06).size(), asked + 1);
    AgeSendQueue();
    // Counted after the stall, so the 20 further events can only come from a stream that has
    // started again.
    size_t posted = MonitorEvents(2).size();
    ASSERT_TRUE(WaitFor([&] {
        CountFor(YR_SOCKET_ON_MONITOR_VOICE, 10ms);
        return MonitorEvents(2).size() >= posted + 20;
    }));
    // Refusals only lead to the next request.
    t_.SetReply(0x06, yrsim::Reply::Error(2).Times(5));
    posted = MonitorEvents(2).size();
    ASSERT_TRUE(WaitFor([&] {
        CountFor(YR_SOCKET_ON_MONITOR_VOICE, 10ms);
        return MonitorEvents(2).size() >= posted + 20;
    }));
    ASSERT_EQ(StopMonitor(2), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_STOP_MONITOR_OK), nullptr);
}

TEST_F(LiveE2E, MonitorFailuresPostTheirEvents) {
    // Only the first start is refused, so the same call can succeed further down.
    t_.SetReply(0x24, yrsim::Reply::Error(2).Times(1));
    ASSERT_EQ(StartMonitor(4), 1);
    const MsgInfo *failed = WaitCode(YR_SOCKET_START_MONITOR_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->usChannel, 4);
    EXPECT_TRUE(LogHas("YR_StartMonitor: YR_ERR_ANSWER_FAILED"));
    // The flag must fall back after a refused start, or the next StartMonitor would be turned away
    // as busy.
    EXPECT_EQ(yr::ucMonitorFlag.load(), yr::kLiveNone);

    ASSERT_EQ(StartMonitor(4), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_START_MONITOR_OK), nullptr);
    // 0x19 is the stop request.
    t_.SetReply(0x19, yrsim::Reply::Error(2).Times(1));
    ASSERT_EQ(StopMonitor(4), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_STOP_MONITOR_FAILED), nullptr);
    EXPECT_TRUE(LogHas("YR_StopMonitor: YR_ERR_ANSWER_FAILED"));
    EXPECT_EQ(yr::ucMonitorFlag.load(), yr::kLiveRunning);  // a failed stop leaves it running
    ASSERT_EQ(StopMonitor(4), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_STOP_MONITOR_OK), nullptr);
}

// Fewer than 3000 bytes: the playback waits for the stream's end, plays all
// of it and deletes the listen file.
TEST_F(LiveE2E, ShortListenPlaysWhenTheStreamEnds) {
    Bytes file = Encoded(yr::kVoiceAlaw, 2000);
    Serve("/mnt/rec/short.al", file, 30);
    ASSERT_EQ(Listen("\\mnt\\rec\\short.al"), 1);
    const MsgInfo *start = WaitCode(YR_SOCKET_LISTEN_FILE_START);
    ASSERT_NE(start, nullptr);
    std::string local = std::string(kSave) + "\\short.al";
    // The event's text is the local path, a comma and the file size.
    EXPECT_STREQ(reinterpret_cast<const char *>(start->ucData), (local + ",2000").c_str());
    yr::ClientSockInfo *slot = Slot();
    bool played_early = false;
    // Polls until the listen is over and notes on the way whether sound began while blocks were
    // still arriving.
    ASSERT_TRUE(WaitFor([&] {
        if (yr::ListenOf(slot).streaming.load() && FilePlaying()) played_early = true;
        return !Listening();
    }));
    EXPECT_FALSE(played_early);
    EXPECT_TRUE(out_.Played() == ExpectedPcm(root_, yr::kVoiceAlaw, file));
    EXPECT_FALSE(yrtest::FileExists(Native(local)));
    auto blocks = t_.PacketsWith(0x35);
    // 2000 bytes are fetched as two blocks of 1000.
    ASSERT_EQ(blocks.size(), 2u);
    // The second request holds the offset in four bytes and the length in two, low byte first: E8
    // 03 00 00 is 1000, and E8 03 is 1000 again.
    EXPECT_EQ(blocks[1].payload, (Bytes{0xE8, 0x03, 0, 0, 0xE8, 0x03}));
    EXPECT_TRUE(
        LogHas("YrFileSockThread: YRSOCKET_LISTEN_FILE, \\mnt\\rec\\short.al, "
               "lFileOffset = 2000, usLen = 0."));
}

// A long file starts playing once 3000 bytes are there; stopping the sound
// leaves the listen running until YR_StopPlaySound2.
TEST_F(LiveE2E, LongListenPlaysFrom3000BytesAndOutlivesAStoppedSound) {
    Bytes file = Encoded(yr::kVoiceAlaw, 12000);
    // Twelve blocks at 40 ms take about half a second, which leaves time to catch the playback's
    // start in mid-stream.
    Serve("/mnt/rec/long.al", file, 40);
    ASSERT_EQ(Listen("\\mnt\\rec\\long.al", 0, 5000), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_LISTEN_FILE_START), nullptr);
    yr::ClientSockInfo *slot = Slot();
    ASSERT_TRUE(WaitFor(FilePlaying));
    int32_t received = yr::ListenOf(slot).lListenRecv.load();
    EXPECT_GE(received, 3000);
    // The upper bound leaves room for blocks that arrive between the start of playback and this
    // reading, yet still shows that playback did not wait for the whole file.
    EXPECT_LT(received, 5000);
    EXPECT_EQ(YR_StopPlaySound(), 0);
    EXPECT_TRUE(Listening());
    // The whole rest of the file is fetched although 5000 bytes were asked.
    ASSERT_TRUE(WaitFor([&] { return !yr::ListenOf(slot).streaming.load(); }));
    EXPECT_EQ(yr::ListenOf(slot).lListenRecv.load(), 12000);
    EXPECT_TRUE(Listening());
    std::string local = Native(std::string(kSave) + "\\long.al");
    // The listen file is complete on disk and remains until YR_StopPlaySound2 ends the listen and
    // deletes it.
    EXPECT_EQ(yrtest::ReadAll(local), file);
    EXPECT_EQ(YR_StopPlaySound2(ep_.data()), 1);
    EXPECT_FALSE(Listening());
    EXPECT_FALSE(yrtest::FileExists(local));
}

TEST_F(LiveE2E, ListenPlaysOnlyTheLengthAsked) {
    Bytes file = Encoded(yr::kVoiceAlaw, 9000);
    Serve("/mnt/rec/part.al", file);
    ASSERT_EQ(Listen("\\mnt\\rec\\part.al", 1000, 4000), 1);
    ASSERT_TRUE(WaitFor([] { return !Listening(); }));
    // Offset 1000 and length 4000 select bytes 1000 to 4999 of the terminal's file.
    Bytes played(file.begin() + 1000, file.begin() + 5000);
    EXPECT_TRUE(out_.Played() == ExpectedPcm(root_, yr::kVoiceAlaw, played));
}

// One refused listen: the arguments to pass and the event that must follow. The call itself
// returns 1 in each case, so the failure shows only in the event.
struct ListenFailure {
    const char *name;
    const char *device;
    int32_t offset;
    uint16_t code;
};

TEST_F(LiveE2E, ListenFailuresPostTheirEvents) {
    t_.AddFile("/mnt/rec/a.al", Encoded(yr::kVoiceAlaw, 1000));
    // The last case asks for offset 1000 in a file of 1000 bytes, the first offset that leaves
    // nothing to fetch.
    const ListenFailure cases[] = {
        {"one backslash", "\\a.al", 0, YR_SOCKET_LISTEN_FILE_FAILED},
        {"missing file", "\\mnt\\rec\\none.al", 0, YR_SOCKET_LISTEN_FILE_NOT_EXIST},
        {"offset at the size", "\\mnt\\rec\\a.al", 1000, YR_SOCKET_LISTEN_FILE_FAILED},
    };
    for (const ListenFailure &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Listen(c.device, c.offset), 1);
        // Waits for either failure code, so a wrong one is reported as a mismatch at once and not
        // as a timeout.
        const MsgInfo *m = WaitEvent([](const MsgInfo &e) {
            return e.usMsgCode == YR_SOCKET_LISTEN_FILE_FAILED ||
                   e.usMsgCode == YR_SOCKET_LISTEN_FILE_NOT_EXIST;
        });
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->usMsgCode, c.code);
        EXPECT_FALSE(Listening());
    }
    EXPECT_TRUE(LogHas("YR_StartPlaySound2: YR_ERR_FILENAME_IS_ERROR"));
    EXPECT_TRUE(LogHas("YR_StartPlaySound2: YR_ERR_OFFSET_BIG_THAN_FILE_SIZE"));
    // The empty listen file of the last case stays.
    std::string local = Native(std::string(kSave) + "\\a.al");
    ASSERT_TRUE(yrtest::FileExists(local));
    EXPECT_TRUE(yrtest::ReadAll(local).empty());

    // Nine backslashes: the first eight are turned.
    ASSERT_EQ(Listen("\\a\\b\\c\\d\\e\\f\\g\\h\\i.al"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_LISTEN_FILE_NOT_EXIST), nullptr);
    // 0x34 carries the file name to the terminal, with its closing zero byte; the last such packet
    // belongs to the call just made.
    auto all = t_.PacketsWith(0x34);
    std::string sent(all.back().payload.begin(), all.back().payload.end());
    EXPECT_EQ(sent, std::string("/a/b/c/d/e/f/g/h\\i.al") + '\0');
}

// A block refused midway ends the stream: what arrived plays, the file goes.
TEST_F(LiveE2E, RefusedBlockEndsTheListen) {
    Bytes file = Encoded(yr::kVoiceAlaw, 6000);
    t_.AddFile("/mnt/rec/cut.al", file);
    struct Case {
        uint8_t reason;
        uint16_t code;
    };
    for (Case c :
         {Case{2, YR_SOCKET_LISTEN_FILE_NOT_EXIST}, Case{7, YR_SOCKET_LISTEN_FILE_FAILED}}) {
        SCOPED_TRACE(c.reason);
        // The error reply set below has no limit, so it would still answer the first blocks of the
        // second case.
        t_.ClearReplies();
        // Replies are used in the order they are set: two blocks arrive, 2000 of the 6000 bytes,
        // and the third is refused.
        t_.SetReply(0x35, yrsim::Reply::Default().Times(2));
        t_.SetReply(0x35, yrsim::Reply::Error(c.reason));
        ASSERT_EQ(Listen("\\mnt\\rec\\cut.al"), 1);
        ASSERT_NE(WaitCode(c.code), nullptr);
        // The next round's listen would be refused while this one is still playing its rest.
        ASSERT_TRUE(WaitFor([] { return !Listening(); }));
    }
}

TEST_F(LiveE2E, DefaultSavePathNamesTheListenFile) {
    // A save path without a closing backslash: the library must put one between it and the file
    // name.
    char save[] = "C:\\record";
    YR_SetSavePath(save);
    t_.AddFile("/mnt/rec/a.wav", Encoded(yr::kVoiceAlaw, 500));
    ASSERT_EQ(Listen("\\mnt\\rec\\a.wav"), 1);
    const MsgInfo *start = WaitCode(YR_SOCKET_LISTEN_FILE_START);
    ASSERT_NE(start, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(start->ucData), "C:\\record\\a.wav,500");
    ASSERT_TRUE(WaitFor([] { return !Listening(); }));
}

// A connection that goes away ends its listen and its monitor: later ones
// are not refused for ever.
TEST_F(LiveE2E, ClosedConnectionEndsListenAndMonitor) {
    // Fifty blocks at 20 ms last at least a second, so the connection is cut while the file is
    // still streaming.
    Serve("/mnt/rec/gone.al", Encoded(yr::kVoiceAlaw, 50000), 20);
    ASSERT_EQ(Listen("\\mnt\\rec\\gone.al"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_LISTEN_FILE_START), nullptr);
    ASSERT_TRUE(WaitFor(FilePlaying));
    t_.Reset();
    ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT), nullptr);
    // The flag is polled because the clean-up need not be finished when the disconnect event
    // arrives.
    ASSERT_TRUE(WaitFor([] { return !Listening(); }));

    ASSERT_TRUE(t_.WaitDisconnected(1000ms));
    // A fresh connection of the same terminal shows that the lost listen no longer blocks a
    // monitor.
    ASSERT_TRUE(Connect(t_));
    ASSERT_EQ(StartMonitor(1), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_START_MONITOR_OK), nullptr);
    t_.Reset();
    ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT), nullptr);
    ASSERT_TRUE(WaitFor([] { return yr::ucMonitorFlag.load() == yr::kLiveNone; }));
    EXPECT_EQ(yr::Playback().usPlayState.load() & yr::kPlayingMonitor, 0);
}

}  // namespace
