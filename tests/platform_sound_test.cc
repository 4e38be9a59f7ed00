// The sound output: what reaches each sink, the volume word's scaling, the
// names YRSOCKET_SOUND takes, the benchmark's times file, and ALSA itself
// through its null and file plugins (this machine has no sound card).
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound_output.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using Samples = std::vector<int16_t>;

// Saves a variable of the environment and puts it back at the end of the scope.
class ScopedVar {
  public:
    // Only the pointer to the name is kept, so the name must outlive the object; the fixture
    // passes string literals.
    explicit ScopedVar(const char *name) : name_(name) {
        // The value is copied into a string because a later setenv may replace the storage that
        // getenv points to. A variable that was unset leaves old_ empty, which differs from one
        // that was set to "".
        if (const char *v = std::getenv(name)) old_ = v;
    }
    ~ScopedVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    void Set(const std::string &value) { setenv(name_, value.c_str(), 1); }
    void Unset() { unsetenv(name_); }

  private:
    const char *name_;
    std::optional<std::string> old_;
};

// What the sinks of RecordingMaker were given, for every test to look at.
struct Record {
    // Guards the other fields. Sinks can be called from a player thread while the test thread
    // opens, closes or reads.
    std::mutex mu;
    int made = 0;
    int destroyed = 0;
    std::vector<Samples> buffers;
    std::vector<Clock::time_point> times;  // when each buffer reached the sink
};

Record &Rec() {
    // One record for the whole process, made at first use. It outlives each test, so TearDown has
    // to empty it.
    static Record r;
    return r;
}

// Keeps what it is given and never plays it, so Queued only grows.
class RecordingSink : public yr::SoundSink {
  public:
    RecordingSink() {
        std::lock_guard<std::mutex> lock(Rec().mu);
        ++Rec().made;
    }
    ~RecordingSink() override {
        std::lock_guard<std::mutex> lock(Rec().mu);
        ++Rec().destroyed;
    }
    void Queue(const int16_t *samples, size_t bytes) override {
        // Taken before the lock, so time spent waiting for the record is not counted as part of
        // the buffer's arrival.
        auto now = Clock::now();
        std::lock_guard<std::mutex> lock(Rec().mu);
        // Copies bytes / 2 samples, since tests pass temporary vectors that are gone after the
        // call. An odd last byte would be dropped here, so the size kept shows only whole samples.
        Rec().buffers.emplace_back(samples, samples + bytes / 2);
        Rec().times.push_back(now);
        ++queued_;
    }
    int Queued() override { return queued_; }

  private:
    int queued_ = 0;
};

std::unique_ptr<yr::SoundSink> RecordingMaker() {
    return std::make_unique<RecordingSink>();
}
std::unique_ptr<yr::SoundSink> FailingMaker() {
    return nullptr;
}

class PlatformSound : public ::testing::Test {
  protected:
    void TearDown() override {
        // Must come before the lock below. Closing destroys an open RecordingSink, whose
        // destructor locks the same mutex, and a std::mutex locked twice by one thread would hang
        // the test.
        yr::SoundClose();
        yr::SetSoundSinkMakerForTesting(nullptr);
        // The volume word outlives an output, so it goes back to full for the next test;
        // ScalesWhatReachesTheOutput expects to find it so.
        yr::SetWaveOutVolume(0xFFFFFFFFu);
        std::lock_guard<std::mutex> lock(Rec().mu);
        Rec().made = Rec().destroyed = 0;
        Rec().buffers.clear();
        Rec().times.clear();
    }
    std::string File(const char *name) const { return root_.path() + "/" + name; }
    // The library counts in bytes, two for each 16-bit sample.
    void Queue(const Samples &s) { yr::SoundQueue(s.data(), s.size() * 2); }

    yrtest::TempRoot root_;
    // These two only restore. A test that does not set them runs with the values the process was
    // started with.
    ScopedVar sound_{"YRSOCKET_SOUND"};
    ScopedVar times_{"YRSOCKET_SOUND_TIMES"};
};

uint32_t Le(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint32_t v = 0;
    // Goes from the highest byte down, so the lowest address ends up as the lowest byte: 40 1F 00
    // 00 gives 0x1F40 = 8000. The caller must make sure that at + bytes lies within the vector.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

// The samples of a canonical 16-bit mono 8000 Hz WAV; each header field that
// is off fails the test.
Samples WavSamples(const std::string &path) {
    const std::vector<uint8_t> b = yrtest::ReadAll(path);
    EXPECT_GE(b.size(), 44u);
    // ASSERT macros need a function that returns void, so a short file is reported by the EXPECT
    // above and left here, before the fixed offsets are read.
    if (b.size() < 44) return {};
    auto tag = [&b](size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); };
    EXPECT_EQ(tag(0), "RIFF");
    // The RIFF size leaves out its own tag and size field: a file with one sample has 46 bytes and
    // says 38.
    EXPECT_EQ(Le(b, 4, 4), b.size() - 8);
    EXPECT_EQ(tag(8), "WAVE");
    EXPECT_EQ(tag(12), "fmt ");
    EXPECT_EQ(Le(b, 16, 4), 16u);
    EXPECT_EQ(Le(b, 20, 2), 1u) << "PCM";
    EXPECT_EQ(Le(b, 22, 2), 1u) << "channels";
    EXPECT_EQ(Le(b, 24, 4), 8000u);
    // Bytes per second: 8000 samples of 2 bytes.
    EXPECT_EQ(Le(b, 28, 4), 16000u);
    EXPECT_EQ(Le(b, 32, 2), 2u) << "block align";
    EXPECT_EQ(Le(b, 34, 2), 16u) << "bits";
    EXPECT_EQ(tag(36), "data");
    // Ties the header to the real length of the file, so a sink that appends samples without
    // updating this field fails.
    EXPECT_EQ(Le(b, 40, 4), b.size() - 44);
    Samples s;
    for (size_t at = 44; at + 1 < b.size(); at += 2)
        s.push_back(static_cast<int16_t>(Le(b, at, 2)));
    return s;
}

Samples Bytes2Samples(const std::vector<uint8_t> &b) {
    // An odd last byte is ignored here; where a file may have been cut short, the caller checks
    // the parity itself.
    Samples s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(Le(b, 2 * i, 2));
    return s;
}

Samples Ramp(size_t n, int start, int step) {
    Samples s(n);
    // The sum is made as int and then narrowed, so callers choose ranges that fit: Ramp(160,
    // -32768, 409) ends at -32768 + 159 * 409 = 32263.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(start + static_cast<int>(i) * step);
    return s;
}

// Polls for at most 3 s.
bool WaitDrained(yr::SoundSink &sink) {
    for (int i = 0; i < 300; ++i) {
        if (sink.Queued() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

using PlatformSoundWav = PlatformSound;

TEST_F(PlatformSoundWav, EveryAppendLeavesAValidWavAndReopenEmptiesIt) {
    const std::string path = File("out.wav");
    auto sink = yr::OpenWavSink(path.c_str());
    ASSERT_TRUE(sink);
    EXPECT_TRUE(WavSamples(path).empty());

    // 1, 160 and 5 samples, so the file is checked at totals of 1, 161 and 166, with both ends of
    // the 16-bit range among them.
    const std::vector<Samples> chunks = {{-32768}, Ramp(160, -32768, 409), {32767, -1, 0, 1, -2}};
    Samples all;
    for (const Samples &c : chunks) {
        sink->Queue(c.data(), c.size() * 2);
        all.insert(all.end(), c.begin(), c.end());
        SCOPED_TRACE(all.size());
        // Read back while the sink is still open: data and header must both be on disk when Queue
        // returns, not only after the close.
        EXPECT_EQ(WavSamples(path), all);
        // A file has nothing to play, so a buffer is done as soon as it is written.
        EXPECT_EQ(sink->Queued(), 0);
    }
    sink.reset();
    // Closing must neither add nor change samples.
    EXPECT_EQ(WavSamples(path), all);

    sink = yr::OpenWavSink(path.c_str());
    ASSERT_TRUE(sink);
    EXPECT_TRUE(WavSamples(path).empty());
    sink->Queue(chunks[2].data(), chunks[2].size() * 2);
    EXPECT_EQ(WavSamples(path), chunks[2]);

    // The sink does not make a missing folder; the open fails instead.
    EXPECT_FALSE(yr::OpenWavSink(File("missing/out.wav").c_str()));
}

using PlatformSoundVolume = PlatformSound;

// m = (left high byte + right high byte) / 2 rounded down; a sample becomes
// sample * m / 255 rounded toward zero: -32768 at m = 128 gives -16448, not -16449.
TEST_F(PlatformSoundVolume, ScalesWhatReachesTheOutput) {
    uint32_t word = 0;
    EXPECT_TRUE(yr::GetWaveOutVolume(&word));
    EXPECT_EQ(word, 0xFFFFFFFFu) << "the word a process starts with";

    const Samples in = {32767, -32768, 255, -255, 100, 1, -1, 0};
    // The low half of the word is the left channel. With 0xFE00FF00 that gives 255 left and 254
    // right, so 100 becomes 100 * 254 / 255 = 99.
    const struct {
        uint32_t word;
        Samples out;
    } cases[] = {
        {0xFFFFFFFFu, in},
        {0x80348078u, {16447, -16448, 128, -128, 50, 0, 0, 0}},  // m = 128
        {0x00000000u, Samples(in.size(), 0)},
        {0x00FF00FFu, Samples(in.size(), 0)},                    // low bytes do not count
        {0x0000FFFFu, {16319, -16319, 127, -127, 49, 0, 0, 0}},  // left only: m = 127
        {0xFE00FF00u, {32638, -32639, 254, -254, 99, 0, 0, 0}},  // m = 509 / 2 = 254
    };
    sound_.Set("wav:" + File("v.wav"));
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_TRUE(yr::SetWaveOutVolume(c.word));
        ASSERT_TRUE(yr::GetWaveOutVolume(&word));
        // The word is given back whole, with the low bytes that the scaling ignores.
        EXPECT_EQ(word, c.word);
        // A fresh open for each case empties v.wav, so the file holds the samples of this case
        // alone.
        ASSERT_TRUE(yr::SoundOpen());
        // A copy, so that scaling done in place would show up in the comparison with in.
        Samples caller = in;
        Queue(caller);
        yr::SoundClose();
        EXPECT_EQ(WavSamples(File("v.wav")), c.out);
        EXPECT_EQ(caller, in) << "the caller's buffer was written";
    }
}

using PlatformSoundEnvironment = PlatformSound;

TEST_F(PlatformSoundEnvironment, NamesTheOutput) {
    const std::string wav = File("e.wav");
    const struct {
        const char *value;  // nullptr: unset
        bool opens;
        bool is_default;  // opens as alsa:default does on this machine
    } cases[] = {
        {"null", true, false},   {"alsa:null", true, false},
        {"bogus", false, false}, {"nullx", false, false},
        {"wav", false, false},   {"alsa:no-such-device-xyz", false, false},
        {nullptr, false, true},  {"", false, true},
        {"alsa", false, true},
    };
    // By the default cases the library has already silenced ALSA's messages.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            sound_.Set(c.value);
        else
            sound_.Unset();
        bool expect = c.opens;
        if (c.is_default) {
            snd_pcm_t *pcm = nullptr;
            // Asks ALSA directly whether the default device opens, so the expectation holds on
            // machines with and without one.
            expect = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) == 0;
            // Closed again before SoundOpen tries, since some devices admit one user at a time.
            if (expect) snd_pcm_close(pcm);
        }
        EXPECT_EQ(yr::SoundOpen(), expect);
        // Zero in both outcomes: a new output has nothing waiting, and a failed open leaves no
        // output to ask.
        EXPECT_EQ(yr::SoundQueued(), 0);
        yr::SoundClose();
    }

    // The path after wav: is the local one, used as it is.
    sound_.Set("wav:" + wav);
    ASSERT_TRUE(yr::SoundOpen());
    yr::SoundClose();
    // WavSamples also checks the header, so an output that was opened and closed without a single
    // buffer must still leave a complete 44-byte file.
    EXPECT_TRUE(WavSamples(wav).empty());
    sound_.Set("wav:" + File("missing/e.wav"));
    EXPECT_FALSE(yr::SoundOpen());
}

using PlatformSoundAlsa = PlatformSound;

TEST_F(PlatformSoundAlsa, NullDevicePlaysWhatIsQueued) {
    auto sink = yr::OpenAlsaSink("null");
    ASSERT_TRUE(sink);
    // 800 samples are 0.1 s at 8000 Hz, so the three buffers make 0.3 s, well inside the limit of
    // WaitDrained.
    const Samples tenth = Ramp(800, -4000, 10);
    for (int i = 0; i < 3; ++i) sink->Queue(tenth.data(), tenth.size() * 2);
    EXPECT_TRUE(WaitDrained(*sink));
}

TEST_F(PlatformSoundAlsa, FilePluginGetsExactlyTheQueuedSamples) {
    const std::string raw = File("out.raw");
    // The raw format has no header, so the file's bytes can be compared with the samples directly.
    const std::string device = "file:'" + raw + "',raw";
    Samples all;
    {
        auto sink = yr::OpenAlsaSink(device.c_str());
        ASSERT_TRUE(sink);
        // 0.2 s in chunks of unequal size, one shorter than a period.
        for (size_t n : {400u, 37u, 763u, 400u}) {
            // Continues the ramp where the last chunk stopped, from -30000 up to 1599 * 3 - 30000
            // = -25203. No value occurs twice, so a lost, repeated or swapped sample is noticed.
            Samples c = Ramp(n, static_cast<int>(all.size()) * 3 - 30000, 3);
            sink->Queue(c.data(), c.size() * 2);
            all.insert(all.end(), c.begin(), c.end());
        }
        // The sink may be closed only once it has drained; closing earlier can cut off what still
        // waits, as the second half of the test allows.
        ASSERT_TRUE(WaitDrained(*sink));
    }
    EXPECT_EQ(Bytes2Samples(yrtest::ReadAll(raw)), all);

    // Closed with buffers still waiting: no more than what was queued, in order.
    {
        auto sink = yr::OpenAlsaSink(device.c_str());
        ASSERT_TRUE(sink);
        // 20 times 1600 samples are 4 s of sound, and the sink is closed at the end of this block
        // without waiting.
        for (int i = 0; i < 20; ++i) sink->Queue(all.data(), all.size() * 2);
    }
    const std::vector<uint8_t> cut = yrtest::ReadAll(raw);
    EXPECT_EQ(cut.size() % 2, 0u);
    // Only an upper bound, 64000 bytes: how much got out before the close depends on timing, and
    // nothing at all is accepted too.
    ASSERT_LE(cut.size(), 20 * all.size() * 2);
    Samples got = Bytes2Samples(cut);
    // The queued buffers repeat, so sample 1600 is compared with all[0] again.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], all[i % all.size()]) << "sample " << i;
}

// ALSA reports a device it cannot find on standard error unless told not to.
TEST_F(PlatformSoundAlsa, FailedOpenPrintsNothing) {
    const std::string err = File("stderr.txt");
    // Text already buffered must leave before descriptor 2 is redirected, or it would land in the
    // file and fail the test.
    fflush(stderr);
    int saved = dup(2);
    int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    // Redirects the descriptor itself, which catches whatever any library in the process writes to
    // standard error.
    dup2(file, 2);
    close(file);
    auto bad = yr::OpenAlsaSink("no-such-device-xyz");
    auto card = yr::OpenAlsaSink("hw:7");
    auto plugin = yr::OpenAlsaSink("file:'/nonexistent-dir/x.raw',raw");
    // Whether this device opens is left open. If it does, queueing to it and closing it must be
    // silent as well.
    if (plugin) plugin->Queue(Samples(100).data(), 200);
    plugin.reset();
    // Pushes buffered text into the file while descriptor 2 still leads there.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_FALSE(bad);
    EXPECT_FALSE(card);
    const std::vector<uint8_t> printed = yrtest::ReadAll(err);
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "");
}

using PlatformSoundTimes = PlatformSound;

TEST_F(PlatformSoundTimes, OneLinePerQueueTakenBeforeTheSinkHasIt) {
    const std::string path = File("times.txt");
    times_.Set(path);
    yr::SetSoundSinkMakerForTesting(RecordingMaker);
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(yr::SoundOpen());
    const std::vector<size_t> sizes = {320, 2, 1600, 7};  // a half sample is not handed over
    // n / 2 + 1 samples always cover n bytes: for 7 bytes the vector has 4 samples, or 8 bytes.
    for (size_t n : sizes) yr::SoundQueue(Ramp(n / 2 + 1, 0, 1).data(), n);
    yr::SoundClose();
    const Clock::time_point after = Clock::now();
    yr::SoundQueue(Ramp(4, 0, 1).data(), 8);  // closed: no line

    times_.Unset();  // read at open only: this open writes nothing
    ASSERT_TRUE(yr::SoundOpen());
    yr::SoundQueue(Ramp(4, 0, 1).data(), 8);
    yr::SoundClose();

    std::ifstream in(path);
    std::vector<std::pair<long long, size_t>> lines;
    long long ns;
    size_t bytes;
    while (in >> ns >> bytes) lines.emplace_back(ns, bytes);
    ASSERT_EQ(lines.size(), sizes.size());
    std::lock_guard<std::mutex> lock(Rec().mu);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // Clears the lowest bit: 7 becomes 6, the even sizes stay.
        EXPECT_EQ(lines[i].second, sizes[i] & ~size_t{1});
        // The record also holds a fifth buffer, from the open without a times file; it comes last,
        // so the first four match the lines.
        EXPECT_EQ(Rec().buffers[i].size() * 2, lines[i].second);
        const long long reached =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Rec().times[i].time_since_epoch())
                .count();
        // Both numbers count from the epoch of the steady clock. The library must take its time
        // before it calls the sink, or this order breaks.
        EXPECT_LE(lines[i].first, reached);
        if (i > 0) {
            EXPECT_GT(lines[i].first, lines[i - 1].first);
        }
    }
    auto ns_of = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(lines.front().first, ns_of(before));
    EXPECT_LE(lines.back().first, ns_of(after));
}

using PlatformSoundOutput = PlatformSound;

TEST_F(PlatformSoundOutput, ClosedOutputTakesNothingAndReopensAnew) {
    yr::SetSoundSinkMakerForTesting(RecordingMaker);
    const Samples a = Ramp(80, 5, 7);
    // Dropped without an error, as nothing is open yet; the count of buffers below would show it
    // otherwise.
    Queue(a);
    EXPECT_EQ(yr::SoundQueued(), 0);

    ASSERT_TRUE(yr::SoundOpen());
    ASSERT_TRUE(yr::SoundOpen());  // already open: the same output
    Queue(a);
    EXPECT_EQ(yr::SoundQueued(), 1);
    yr::SoundClose();
    EXPECT_EQ(yr::SoundQueued(), 0);
    Queue(a);

    ASSERT_TRUE(yr::SoundOpen());
    EXPECT_EQ(yr::SoundQueued(), 0) << "a new output starts empty";
    {
        std::lock_guard<std::mutex> lock(Rec().mu);
        // Two sinks for three successful opens, because the second open found the output open. One
        // is destroyed, the other still in use.
        EXPECT_EQ(Rec().made, 2);
        EXPECT_EQ(Rec().destroyed, 1);
        // Of the three buffers queued so far only the one sent while open arrived. The lock ends
        // with this block, before SoundClose destroys the sink, whose destructor needs it.
        ASSERT_EQ(Rec().buffers.size(), 1u);
        EXPECT_EQ(Rec().buffers[0], a);
    }
    yr::SoundClose();

    yr::SetSoundSinkMakerForTesting(FailingMaker);
    // A maker that returns null makes the open fail, and the calls after it behave as with a
    // closed output.
    EXPECT_FALSE(yr::SoundOpen());
    Queue(a);
    EXPECT_EQ(yr::SoundQueued(), 0);
}

// The playback thread queues while another opens and closes: every buffer an
// output gets is whole.
TEST_F(PlatformSoundOutput, QueueRacesOpenAndClose) {
    yr::SetSoundSinkMakerForTesting(RecordingMaker);
    yr::SetWaveOutVolume(0x80008000u);
    const Samples a = Ramp(160, -8000, 100);
    Samples scaled(a.size());
    // The same formula as the library's, at m = 128: -8000 * 128 / 255 gives -4015, as integer
    // division rounds toward zero.
    for (size_t i = 0; i < a.size(); ++i) scaled[i] = static_cast<int16_t>(a[i] * 128 / 255);
    std::thread player([&] {
        for (int i = 0; i < 2000; ++i) {
            Queue(a);
            // The answer depends on timing and is not checked; the call is here to run against
            // open and close.
            yr::SoundQueued();
        }
    });
    for (int i = 0; i < 300; ++i) {
        yr::SoundOpen();
        yr::SoundClose();
    }
    player.join();
    std::lock_guard<std::mutex> lock(Rec().mu);
    // Read after the join, when the last close is done too, so each sink made must have been
    // destroyed. How many buffers arrived is not checked.
    EXPECT_EQ(Rec().made, Rec().destroyed);
    for (const Samples &b : Rec().buffers) ASSERT_EQ(b, scaled);
}

}  // namespace
