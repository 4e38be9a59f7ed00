// The update push end to end against a simulated terminal: the announcement
// and the blocks on the wire, short counts and refusals that make blocks go
// again, the abandon after an unanswered block, and the start's failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/transfer_state.h"
#include "transfer_fixture.h"

namespace {

using namespace std::chrono_literals;
using yrsim::Bytes;
using yrsim::Reply;
using yrtest::Pattern;

// Callers and events use the backslash form, while the announcement and the terminal's file table
// use the form with forward slashes. Both are 18 characters long.
const std::string kDest = "\\app\\update\\yr.bin";
const std::string kDestWire = "/app/update/yr.bin";

// Bytes [from, to) of b. Nothing is checked here, so `to` must not pass the end of b.
Bytes Slice(const Bytes &b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// One block as it went over the wire. The equality lets a test compare the whole sequence of
// blocks at once, order and repeats included.
struct Sent {
    uint8_t cmd;
    Bytes payload;
    bool operator==(const Sent &o) const { return cmd == o.cmd && payload == o.payload; }
};

// Used by gtest when a comparison fails: the command in hex and the payload's size, since 1000 raw
// bytes would bury the difference.
std::ostream &operator<<(std::ostream &os, const Sent &s) {
    return os << std::hex << int(s.cmd) << std::dec << ":" << s.payload.size();
}

class TransferUpdate : public yrtest::TransferFixture {
  protected:
    // Starts a push and returns the call's immediate result; what becomes of the push later
    // arrives as events. The strings are copied because the library call takes pointers to
    // writable text. An empty address stands for the fixture's own terminal.
    int32_t Push(const std::string &local, const std::string &dest, std::string address = "") {
        if (address.empty()) address = ep_;
        std::string l = local, d = dest;
        return YR_StartUpateFile(address.data(), l.data(), d.data());
    }
    // A local file of this content, and its Windows-form path.
    std::string LocalFile(const std::string &name, const Bytes &data) {
        std::string win = Win(name);
        yrtest::WriteAll(Native(win), data);
        return win;
    }
    // Blocks (0x1C, 0x2D) the terminal received from packet index `from` on.
    std::vector<Sent> BlocksSent(size_t from) {
        std::vector<Sent> out;
        for (const auto &p : t_.PacketsFrom(from))
            if (p.cmd == 0x1C || p.cmd == 0x2D) out.push_back({p.cmd, p.payload});
        return out;
    }
    // Copies the file out inside EditModel, so the result stays usable after the callback. A path
    // the terminal does not hold gives empty bytes, just as an empty file does.
    Bytes Stored(const std::string &path) {
        Bytes out;
        t_.EditModel([&](yrsim::Model &m) {
            if (auto f = m.File(path)) out = f->data;
        });
        return out;
    }
    // Waits for whichever of the three closing events comes first, so a test that expects success
    // fails on the wrong code instead of running into the time-out. The start's OK event is not
    // among them, as blocks still follow it.
    const MsgInfo *WaitOutcome(std::chrono::milliseconds timeout = 3000ms) {
        return WaitEvent(
            [](const MsgInfo &m) {
                return m.usMsgCode == YR_SOCKET_ON_UPDATE_FILE_END ||
                       m.usMsgCode == YR_SOCKET_UPDATE_FILE_FAILED ||
                       m.usMsgCode == YR_SOCKET_START_UPATE_FILE_FAILED;
            },
            timeout);
    }
    static std::string Text(const MsgInfo &m) {
        return std::string(reinterpret_cast<const char *>(m.ucData));
    }
    uint8_t Flag() { return yr::UpdateOf(Slot()).ucUpdateFileFlag.load(); }
    // Polls the flag every 5 ms. It is needed where the connection is released some time after the
    // failure event, with no further event to wait for.
    bool WaitIdle(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (Flag() != yr::kUpdateIdle) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

TEST_F(TransferUpdate, BlocksOfEachSize) {
    // Blocks hold up to 1000 bytes and the last one goes as 0x2D, even when it is full: 2500 bytes
    // make 1000 + 1000 + 500, and 1000 bytes make a single 0x2D. An empty file still sends one
    // empty 0x2D.
    struct Case {
        size_t size;
        std::vector<std::pair<uint8_t, std::pair<size_t, size_t>>> blocks;  // cmd, [from, to)
    } cases[] = {
        {2500, {{0x1C, {0, 1000}}, {0x1C, {1000, 2000}}, {0x2D, {2000, 2500}}}},
        {1000, {{0x2D, {0, 1000}}}},
        {0, {{0x2D, {0, 0}}}},
    };
    for (const Case &c : cases) {
        Bytes data = Pattern(c.size, static_cast<uint8_t>(c.size));
        std::string local = LocalFile("up" + std::to_string(c.size), data);
        struct stat st {};
        // The announcement carries the file's modification time, so it is read from the local file
        // here rather than assumed.
        ASSERT_EQ(stat(Native(local).c_str(), &st), 0);
        // The terminal keeps the packets of earlier cases; this index limits the checks below to
        // the present push.
        size_t from = t_.Packets().size();
        ASSERT_EQ(Push(local, kDest), 1) << c.size;
        const MsgInfo *ok = WaitCode(YR_SOCKET_START_UPATE_FILE_OK);
        ASSERT_NE(ok, nullptr) << c.size;
        EXPECT_EQ(Text(*ok), kDest);
        // The length counts the closing NUL: 18 + 1 = 19.
        EXPECT_EQ(ok->usDataLen, kDest.size() + 1);
        const MsgInfo *end = WaitOutcome();
        ASSERT_NE(end, nullptr) << c.size;
        EXPECT_EQ(end->usMsgCode, YR_SOCKET_ON_UPDATE_FILE_END) << c.size;
        EXPECT_EQ(Text(*end), kDest);
        EXPECT_EQ(end->usPort, t_.port());

        // A zero wait is enough: the announcement came before the blocks, and the push has already
        // ended.
        auto start = t_.WaitForPacket(0x1B, 0ms, from);
        ASSERT_TRUE(start) << c.size;
        // Expected layout: the modification time in 4 bytes, 4 zero bytes, then the path with its
        // NUL, so 4 + 4 + 18 + 1 = 27 bytes.
        Bytes announce;
        yrsim::wire::PutU32(announce, static_cast<uint32_t>(st.st_mtime));
        yrsim::wire::PutU32(announce, 0);
        announce.insert(announce.end(), kDestWire.begin(), kDestWire.end());
        announce.push_back(0);
        EXPECT_EQ(start->payload, announce) << c.size;
        std::vector<Sent> want;
        for (const auto &b : c.blocks)
            want.push_back({b.first, Slice(data, b.second.first, b.second.second)});
        EXPECT_EQ(BlocksSent(from), want) << c.size;
        EXPECT_EQ(Stored(kDestWire), data) << c.size;
        // Read without waiting, so the push has to release the connection before it posts its end
        // event.
        EXPECT_EQ(Flag(), yr::kUpdateIdle) << c.size;
    }
    EXPECT_TRUE(LogHas("YR_StartUpateFile: IP=" + ep_ + ", FileName=" + kDest));
}

TEST_F(TransferUpdate, ShortCountSendsTheRestAgain) {
    // The terminal keeps 600 bytes of each 0x1C block, and the next block has to start where the
    // kept bytes end: 0, 600, 1200, 1800. From 1800 only 700 bytes remain, which fit in one block
    // and so go as 0x2D. That one is expected once, taken whole.
    t_.EditModel([](yrsim::Model &m) { m.update_keep = 600; });
    Bytes data = Pattern(2500, 3);
    size_t from = t_.Packets().size();
    ASSERT_EQ(Push(LocalFile("short", data), kDest), 1);
    const MsgInfo *end = WaitOutcome();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_ON_UPDATE_FILE_END);
    EXPECT_EQ(BlocksSent(from), (std::vector<Sent>{{0x1C, Slice(data, 0, 1000)},
                                                   {0x1C, Slice(data, 600, 1600)},
                                                   {0x1C, Slice(data, 1200, 2200)},
                                                   {0x2D, Slice(data, 1800, 2500)}}));
    EXPECT_EQ(Stored(kDestWire), data);
}

TEST_F(TransferUpdate, RefusedBlocksGoAgain) {
    // Each kind of block refused once: 0x9C, then 0xAD.
    t_.SetReply(0x1C, 0xFF, Reply::Error(2).Times(1));
    t_.SetReply(0x2D, 0xFF, Reply::Error(2).Times(1));
    Bytes data = Pattern(1500, 4);
    size_t from = t_.Packets().size();
    ASSERT_EQ(Push(LocalFile("refused", data), kDest), 1);
    const MsgInfo *end = WaitOutcome();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_ON_UPDATE_FILE_END);
    Bytes first = Slice(data, 0, 1000), last = Slice(data, 1000, 1500);
    // A refusal does not move the position: the same bytes go out again under the same command,
    // and the push still ends well.
    EXPECT_EQ(BlocksSent(from),
              (std::vector<Sent>{{0x1C, first}, {0x1C, first}, {0x2D, last}, {0x2D, last}}));
    EXPECT_EQ(Stored(kDestWire), data);
}

TEST_F(TransferUpdate, UnansweredBlockAbandonsThePush) {
    t_.SetReply(0x1C, Reply::Silent());
    // The late answer to the abandon leaves a window of 800 ms in which the push has failed but
    // the connection is not free yet; the second Push below must fall into it.
    t_.SetReply(0x1D, Reply::Plain({}, 800));
    std::string local = LocalFile("slow", Pattern(2500));
    ASSERT_EQ(Push(local, kDest), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_START_UPATE_FILE_OK), nullptr);
    // The block has to be on its way before the clock is moved, otherwise there would be no
    // unanswered request to age.
    ASSERT_TRUE(t_.WaitForPacket(0x1C, 1000ms));
    AgeSendQueue();
    const MsgInfo *failed = WaitOutcome(2000ms);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->usMsgCode, YR_SOCKET_UPDATE_FILE_FAILED);
    EXPECT_EQ(Text(*failed), kDest);
    auto stop = t_.WaitForPacket(0x1D, 1000ms);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->payload.empty());
    // Until the terminal answers the abandon the connection's push is taken.
    EXPECT_EQ(Push(local, kDest), YR_ERR_IN_PROCESS_OF_UPDATEING_FILE);
    EXPECT_TRUE(LogHas("YR_StartUpateFile: YR_ERR_IN_PROCESS_OF_UPDATEING_FILE"));
    ASSERT_TRUE(WaitIdle(2000ms));
    // Only one outcome, and no block after the abandon.
    EXPECT_EQ(CountFor(YR_SOCKET_UPDATE_FILE_FAILED, 100ms), 1);
    EXPECT_EQ(CountFor(YR_SOCKET_ON_UPDATE_FILE_END, 0ms), 0);
    EXPECT_EQ(t_.PacketsWith(0x1C).size(), 1u);
    // With normal answers back, a whole push shows that the abandoned one left nothing behind on
    // the connection.
    t_.ClearReplies();
    ASSERT_EQ(Push(local, kDest), 1);
    const MsgInfo *end = WaitOutcome();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_ON_UPDATE_FILE_END);
}

TEST_F(TransferUpdate, UnansweredAbandonFreesTheConnection) {
    t_.SetReply(0x1C, Reply::Silent());
    t_.SetReply(0x1D, Reply::Silent());
    std::string local = LocalFile("mute", Pattern(2500));
    ASSERT_EQ(Push(local, kDest), 1);
    ASSERT_TRUE(t_.WaitForPacket(0x1C, 1000ms));
    AgeSendQueue();
    ASSERT_NE(WaitCode(YR_SOCKET_UPDATE_FILE_FAILED, 2000ms), nullptr);
    ASSERT_TRUE(t_.WaitForPacket(0x1D, 1000ms));
    // The failure event comes before the abandon is settled, so the connection still counts as
    // taken here.
    EXPECT_EQ(Flag(), yr::kUpdateRunning);
    // The abandon is a request of its own and needs its own ageing; the first round ended only the
    // wait for the block.
    AgeSendQueue();
    ASSERT_TRUE(WaitIdle(2000ms));
    t_.ClearReplies();
    ASSERT_EQ(Push(local, kDest), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_ON_UPDATE_FILE_END), nullptr);
}

TEST_F(TransferUpdate, StartFailuresPostOneEvent) {
    Slot()->unNetTimeout = 1;  // the silent terminal's case ends within two seconds
    std::string good = LocalFile("good", Pattern(300));
    // `announced` tells whether the failure comes before or after 0x1B goes out: a missing local
    // file and a bad destination name must not reach the terminal at all.
    struct Case {
        const char *what;
        std::function<void()> terminal;
        std::string local;
        std::string dest;
        bool announced;
        const char *log;
    } cases[] = {
        {"local file missing", nullptr, Win("none"), kDest, false,
         "YR_StartUpateFile: YR_ERR_OPEN_FILE_FAILED"},
        {"one backslash", nullptr, good, "\\yr.bin", false,
         "YR_StartUpateFile: YR_ERR_FILENAME_IS_ERROR"},
        {"refused", [&] { t_.SetReply(0x1B, Reply::Error(2)); }, good, kDest, true,
         "YR_StartUpateFile: YR_ERR_ANSWER_FAILED"},
        {"reason 5", [&] { t_.SetReply(0x1B, Reply::Error(5)); }, good, kDest, true,
         "YR_StartUpateFile: YR_ERR_FILE_NOT_EXIST"},
        {"silent", [&] { t_.SetReply(0x1B, Reply::Silent()); }, good, kDest, true,
         "YR_StartUpateFile: YR_ERR_ANSWER_OVERTIME"},
    };
    for (const Case &c : cases) {
        t_.ClearReplies();
        if (c.terminal) c.terminal();
        size_t from = t_.Packets().size();
        // The call returns 1 in all five cases, even for a missing local file; the reason shows in
        // the log and the failure in the event.
        ASSERT_EQ(Push(c.local, c.dest), 1) << c.what;
        const MsgInfo *m = WaitOutcome(4000ms);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->usMsgCode, YR_SOCKET_START_UPATE_FILE_FAILED) << c.what;
        EXPECT_EQ(Text(*m), c.dest) << c.what;
        EXPECT_TRUE(LogHas(c.log)) << c.what;
        EXPECT_EQ(t_.WaitForPacket(0x1B, 0ms, from).has_value(), c.announced) << c.what;
        EXPECT_TRUE(BlocksSent(from).empty()) << c.what;
        EXPECT_EQ(Flag(), yr::kUpdateIdle) << c.what;
        EXPECT_EQ(CountFor(YR_SOCKET_START_UPATE_FILE_OK, 0ms), 0) << c.what;
    }
}

TEST_F(TransferUpdate, RefusedWhileTheConnectionIsTaken) {
    std::string local = LocalFile("busy", Pattern(2500));
    std::string nowhere = "127.0.0.1:1";
    EXPECT_EQ(Push(local, kDest, nowhere), YR_ERR_SOCKET_NO_CONNECT);
    EXPECT_TRUE(LogHas("YR_StartUpateFile: YR_ERR_SOCKET_NO_CONNECT"));

    // While the announcement waits, and while the blocks go.
    t_.SetReply(0x1B, Reply::Default(200));
    t_.SetReply(0x1C, Reply::Default(200));
    ASSERT_EQ(Push(local, kDest), 1);
    // No wait in between: the first call must have claimed the connection by the time it returns.
    EXPECT_EQ(Push(local, kDest), YR_ERR_IN_PROCESS_OF_UPDATEING_FILE);
    ASSERT_NE(WaitCode(YR_SOCKET_START_UPATE_FILE_OK), nullptr);
    EXPECT_EQ(Push(local, kDest), YR_ERR_IN_PROCESS_OF_UPDATEING_FILE);
    ASSERT_NE(WaitCode(YR_SOCKET_ON_UPDATE_FILE_END), nullptr);
    // A refused call reports through its return value alone; an event would look like a failure of
    // the push that is running.
    EXPECT_EQ(CountFor(YR_SOCKET_START_UPATE_FILE_FAILED, 100ms), 0);

    // While a fast transfer holds the connection's upload fields.
    t_.ClearReplies();
    // The flag is set by hand, as no real fast transfer is needed to show that a push looks at it
    // too. It must go back to idle, or the push after the loop would be refused.
    for (uint8_t fast : {yr::kDownFast, yr::kDownFastUp}) {
        yr::DownloadOf(Slot()).ucDownFileFlag = fast;
        EXPECT_EQ(Push(local, kDest), YR_ERR_IN_PROCESS_OF_UPDATEING_FILE) << int(fast);
        yr::DownloadOf(Slot()).ucDownFileFlag = yr::kDownIdle;
    }
    EXPECT_EQ(Push(local, kDest), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_ON_UPDATE_FILE_END), nullptr);
}

TEST_F(TransferUpdate, ClosedConnectionEndsThePushWithoutAnEvent) {
    t_.SetReply(0x1C, Reply::Default(200));
    // Taken while connected and kept, because the flag is read from the same record after the
    // close.
    yr::ClientSockInfo *slot = Slot();
    // 5000 bytes make five blocks, each 0x1C answered 200 ms late, so blocks are still due when
    // the terminal closes.
    ASSERT_EQ(Push(LocalFile("cut", Pattern(5000)), kDest), 1);
    ASSERT_TRUE(t_.WaitForPacket(0x1C, 1000ms));
    t_.Close();
    ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT), nullptr);
    // Checked right after the disconnect event: the push must be over by the time that event is
    // posted.
    EXPECT_EQ(yr::UpdateOf(slot).ucUpdateFileFlag.load(), yr::kUpdateIdle);
    EXPECT_EQ(WaitOutcome(300ms), nullptr);
}

}  // namespace
