// Local playback on the sound output: what reaches the output for every
// voice format, the limits and header skips, the pacing by queued buffers,
// the busy rules and the volume word.
#include <atomic>
#include <mutex>

#include "lib_fixture.h"
#include "live_test_util.h"
#include "platform/sound_output.h"

namespace {

using namespace livetest;
using audiotest::Bytes;
using audiotest::Samples;

// Plays local files through the real decoding path into a WAV file and compares the samples. The
// voice format is shared by the whole library, so each test's change to it is undone in TearDown.
class LivePlayback : public yrtest::LibFixture {
  protected:
    void SetUp() override {
        yrtest::LibFixture::SetUp();
        old_format_ = yr::VoiceCompress.load();
    }
    void TearDown() override {
        yrtest::LibFixture::TearDown();
        YR_SetVoiceCompress(old_format_);
    }

    // Plays a file of these bytes and returns what reached the output.
    Samples Play(int16_t format, const Bytes &file, int32_t offset, int32_t length,
                 int32_t header) {
        YR_SetVoiceCompress(format);
        std::string path = root_.path() + "/local.raw";
        yrtest::WriteAll(path, file);
        // Earlier plays of the same test stay in the WAV file; only the samples after this mark
        // belong to this one.
        size_t before = out_.Played().size();
        EXPECT_EQ(YR_StartPlaySound(path.data(), offset, length, header), 0);
        // Playback runs on its own after the start returns, so the samples may be read only when
        // the playing bit has gone.
        EXPECT_TRUE(WaitFor([] { return !FilePlaying(); }, 10000ms));
        Samples all = out_.Played();
        // The min keeps the start iterator inside the vector should the file hold fewer samples
        // than before.
        return Samples(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                       all.end());
    }

    WavOutput out_{root_.path() + "/played.wav"};
    int16_t old_format_ = 3;
};

// One call of YR_StartPlaySound together with the range of file bytes it must play. A length of -1
// plays to the end of the file.
struct PlayCase {
    const char *name;
    int16_t format;
    size_t file_bytes;
    int32_t offset, length, header;
    size_t first, count;  // the file bytes that must be played
};

// The played PCM equals the converters' PCM of exactly the bytes named.
TEST_F(LivePlayback, EveryFormatPlaysWhatTheConvertersMake) {
    // With header set, A-law skips 58 bytes and then the offset: 58 + 100 = 158. GSM skips 60 and
    // rounds the offset down to whole 65-byte blocks: 200 becomes 195, and 60 + 195 = 255. G.729
    // skips 56, and ADPCM skips nothing. Sizes such as + 30 or + 7 leave a partial frame at the
    // end of the file.
    const PlayCase cases[] = {
        {"alaw whole", yr::kVoiceAlaw, 10000, 0, -1, 0, 0, 10000},
        {"alaw 1000 bytes", yr::kVoiceAlaw, 10000, 0, 1000, 0, 0, 1000},
        {"alaw header and offset", yr::kVoiceAlaw, 9000, 100, -1, 1, 158, 9000 - 158},
        {"adpcm offset", yr::kVoiceAdpcm, 5000, 100, -1, 0, 100, 4900},
        {"adpcm header is not skipped", yr::kVoiceAdpcm, 3000, 10, 2000, 1, 10, 2000},
        {"gsm header offset 200 starts at 255", yr::kVoiceGsm, 255 + 65 * 20 + 30, 200, -1, 1, 255,
         65 * 20 + 30},
        {"gsm 130 bytes", yr::kVoiceGsm, 65 * 30, 0, 130, 0, 0, 130},
        {"g729 header", yr::kVoiceG729, 56 + 10 * 300 + 5, 0, -1, 1, 56, 10 * 300 + 5},
        {"speex partial last frame", yr::kVoiceSpeex, 20 * 100 + 7, 0, -1, 0, 0, 20 * 100 + 7},
    };
    for (const PlayCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Encoded(c.format, c.file_bytes);
        // Encoded lays its GSM blocks from byte 0, and 255 is no multiple of 65, so decoding from
        // there would cut across blocks. A new run of blocks is written where playback starts.
        if (c.header && c.format == yr::kVoiceGsm) {
            // Real audio from the first byte played on.
            Bytes audio = Encoded(c.format, c.count);
            std::copy(audio.begin(), audio.end(), file.begin() + static_cast<long>(c.first));
        }
        Bytes played(file.begin() + static_cast<long>(c.first),
                     file.begin() + static_cast<long>(c.first + c.count));
        Samples want = ExpectedPcm(root_, c.format, played);
        // Without this, a case whose expectation is empty would pass by playing nothing.
        ASSERT_FALSE(want.empty());
        Samples got = Play(c.format, file, c.offset, c.length, c.header);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
    EXPECT_TRUE(LogHas("YR_StartPlaySound ok"));
}

// The sound output of a test: what was handed over, and how many buffers
// it claims to hold still.
struct Capture {
    std::mutex mu;
    std::vector<size_t> handed;  // bytes per hand-over
    // Set by the tests alone; handing over a buffer does not raise it. A test can thus hold
    // playback at 3 and let it go by storing a smaller number.
    std::atomic<int> queued{0};
    std::atomic<bool> opens{true};
};
Capture g_capture;

// Keeps the size of every buffer and drops the samples, so these tests check pacing and state but
// not sound.
class CaptureSink : public yr::SoundSink {
  public:
    void Queue(const int16_t *, size_t bytes) override {
        std::lock_guard<std::mutex> lock(g_capture.mu);
        g_capture.handed.push_back(bytes);
    }
    int Queued() override { return g_capture.queued.load(); }
};

std::unique_ptr<yr::SoundSink> MakeCapture() {
    // A null sink stands for a machine without a sound output.
    if (!g_capture.opens.load()) return nullptr;
    return std::make_unique<CaptureSink>();
}

class LivePlaybackCapture : public yrtest::LibFixture {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_capture.mu);
            g_capture.handed.clear();
        }
        g_capture.queued = 0;
        g_capture.opens = true;
        // Installed before the library starts, and removed in TearDown only after the library has
        // been shut down, so no playback meets a changed maker.
        yr::SetSoundSinkMakerForTesting(MakeCapture);
        yrtest::LibFixture::SetUp();
        YR_SetVoiceCompress(yr::kVoiceAlaw);
        path_ = root_.path() + "/a.raw";
        // 20000 A-law bytes become 20000 samples, or 40000 bytes of PCM.
        yrtest::WriteAll(path_, Encoded(yr::kVoiceAlaw, 20000));
    }
    void TearDown() override {
        yrtest::LibFixture::TearDown();
        yr::SetSoundSinkMakerForTesting(nullptr);
        YR_SetVoiceCompress(3);
    }
    size_t Handed() {
        std::lock_guard<std::mutex> lock(g_capture.mu);
        return g_capture.handed.size();
    }
    std::string path_;
};

// Another chunk goes only while fewer than three buffers wait.
TEST_F(LivePlaybackCapture, HandsOverOnlyWhileFewerThanThreeWait) {
    g_capture.queued = 3;
    ASSERT_EQ(YR_StartPlaySound(path_.data(), 0, -1, 0), 0);
    // Gives the playback thread time to hand something over wrongly; the file must still count as
    // playing.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Handed(), 0u);
    EXPECT_TRUE(FilePlaying());
    // Two waiting buffers are below the limit, and as the number never changes, the rest of the
    // file goes out without another pause.
    g_capture.queued = 2;
    ASSERT_TRUE(WaitFor([] { return !FilePlaying(); }));
    std::lock_guard<std::mutex> lock(g_capture.mu);
    size_t total = 0;
    for (size_t b : g_capture.handed) {
        EXPECT_LE(b, 8192u);
        total += b;
    }
    // Buffers hold at most 8192 bytes, so 40000 needs four full ones and a last one of 7232. The
    // sum shows that nothing was lost or sent twice.
    EXPECT_EQ(total, 40000u);
    EXPECT_EQ(g_capture.handed.front(), 8192u);
}

TEST_F(LivePlaybackCapture, BusyAndIdleRules) {
    ASSERT_EQ(YR_StopPlaySound(), -1);
    EXPECT_TRUE(LogHas("YR_StopPlaySound no played"));
    ASSERT_EQ(YR_StopMonitorSound(), -1);
    EXPECT_TRUE(LogHas("YR_StopMonitorSound no listend"));

    g_capture.queued = 3;  // holds the file playing
    ASSERT_EQ(YR_StartPlaySound(path_.data(), 0, -1, 0), 0);
    EXPECT_EQ(YR_StartPlaySound(path_.data(), 0, -1, 0), -1);
    EXPECT_TRUE(LogHas("YR_StartPlaySound play or listen"));
    EXPECT_EQ(YR_StopPlaySound(), 0);
    EXPECT_FALSE(FilePlaying());

    // The monitor sound and a local file exclude each other, and stopping the monitor sound frees
    // the output at once.
    ASSERT_EQ(YR_StartMonitorSound(5), 0);
    EXPECT_EQ(YR_StartPlaySound(path_.data(), 0, -1, 0), -1);
    EXPECT_EQ(YR_StopMonitorSound(), 0);
    EXPECT_EQ(YR_StartPlaySound(path_.data(), 0, -1, 0), 0);

    std::string missing = root_.path() + "/none.raw";
    // The file started above must end first, or the next start would fail as busy and never try to
    // open the missing file.
    YR_StopPlaySound();
    EXPECT_EQ(YR_StartPlaySound(missing.data(), 0, -1, 0), -1);
    EXPECT_TRUE(LogHas("YR_StartPlaySound open file " + missing + " error"));
}

// Without an output nothing starts; the state is left as it was.
TEST_F(LivePlaybackCapture, NoOutputRefusesTheStarts) {
    g_capture.opens = false;
    EXPECT_EQ(YR_StartPlaySound(path_.data(), 0, -1, 0), -1);
    EXPECT_EQ(YR_StartMonitorSound(1), -1);
    EXPECT_EQ(yr::Playback().usPlayState.load(), 0);
    // A refused start must not keep the file open either.
    EXPECT_FALSE(yr::Playback().hPlayFile);
    g_capture.opens = true;
    // The same call works once an output is there, so the refusals left nothing behind that blocks
    // it.
    EXPECT_EQ(YR_StartPlaySound(path_.data(), 0, 1000, 0), 0);
    EXPECT_TRUE(WaitFor([] { return !FilePlaying(); }));
}

TEST_F(LivePlaybackCapture, VolumeWordOfBothChannels) {
    ASSERT_TRUE(yr::SetWaveOutVolume(0x12345678));  // right 0x1234, left 0x5678
    EXPECT_EQ(YR_SetSoundCardVolume(128), 0);
    uint32_t word = 0;
    ASSERT_TRUE(yr::GetWaveOutVolume(&word));
    // Each 16-bit half gets 128 (0x80) as its high byte and keeps its low byte: 0x1234 becomes
    // 0x8034, and 0x5678 becomes 0x8078.
    EXPECT_EQ(word, 0x80348078u);
    EXPECT_EQ(YR_GetSoundCardVolume(), 128);
    ASSERT_TRUE(yr::SetWaveOutVolume(0x10FF20FF));
    // The volume read back is the mean of the two high bytes, here (16 + 32) / 2 = 24; the low
    // bytes of 0xFF do not count.
    EXPECT_EQ(YR_GetSoundCardVolume(), (0x10 + 0x20) / 2);
    ASSERT_TRUE(yr::SetWaveOutVolume(0xFFFFFFFF));
    EXPECT_EQ(YR_GetSoundCardVolume(), 255);
    EXPECT_EQ(YR_PlaySoundFile(7), 1);
    EXPECT_EQ(YR_StopPlaySoundFile(), 1);
}

}  // namespace

namespace {

// With the log on and the folder there, the playback thread leaves its notes.
TEST(LivePlaybackNotes, ThreadNotesItsStartAndEnd) {
    yrtest::TempRoot root;
    // The folder has to exist before the library starts, since the first note is written as the
    // thread begins.
    std::filesystem::create_directories(root.path() + "/c/bug");
    YR_SetBugMsg(1);
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    // The system is closed before the file is read, so that the exit note is already in it.
    ASSERT_EQ(YR_CloseSystem(), 0);
    std::vector<std::string> notes;
    for (auto &e : std::filesystem::directory_iterator(root.path() + "/c/bug"))
        notes.push_back(e.path());
    ASSERT_EQ(notes.size(), 1u);
    std::vector<uint8_t> text = yrtest::ReadAll(notes[0]);
    std::string s(text.begin(), text.end());
    EXPECT_NE(s.find(" thread init ok\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find(" thread exit ok\r\n"), std::string::npos) << s;
    // Both notes are known to be present here, so comparing their positions checks their order.
    EXPECT_LT(s.find("init"), s.find("exit"));
}

}  // namespace
