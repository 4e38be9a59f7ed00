/*
 * Checks what starting and closing the library does to its flags, log, folders, prompt files and
 * threads. The fixture redirects C: to a temporary root and fixes the clock, so log lines can be
 * compared as whole texts. The prompt tests need no started library: they decode the generated
 * A-law bytes and measure the tones in them. The thread tests swap the start-up table for seven
 * fake rows, to see that a close ends each thread and that a start which fails halfway is undone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/g711.h"
#include "audio/prompts.h"
#include "core/globals.h"
#include "core/log.h"
#include "library.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

using yrtest::MakeTime;

class CoreLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::ResetLogForTesting();
        fake_.env().SetLocal(MakeTime(2016, 1, 2, 3, 4, 5));
    }
    void TearDown() override {
        // The close comes first, so that threads from a test's table have ended before the table
        // is taken away. It returns -1 if the test has already closed the library.
        YR_CloseSystem();
        yr::SetStartupThreadsForTesting(nullptr, 0);
        yr::ResetLogForTesting();
    }
    std::string Log() {
        auto b = yrtest::ReadAll(root_.path() + "/c/yrsock_log/20160102/03.txt");
        return std::string(b.begin(), b.end());
    }
    std::string Prompt(const char *name) { return root_.path() + "/c/Windows/PcmVoice/" + name; }
    yrtest::TempRoot root_;
    yrtest::ScopedFakeEnv fake_;
};

// The flag gsInitFlag is 0 while the library is started and -1 after a failed start. A second
// start or a second close is refused without changing the state.
TEST_F(CoreLifecycle, StartCloseTwiceAndCloseWithoutStart) {
    EXPECT_EQ(YR_CloseSystem(), -1);
    EXPECT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(yr::gsInitFlag.load(), 0);
    EXPECT_EQ(YR_InitializeSystem(), 0xFFFFu);  // already started: nothing changes
    EXPECT_EQ(yr::gsInitFlag.load(), 0);
    EXPECT_EQ(YR_CloseSystem(), 0);
    EXPECT_EQ(yr::gnSysRunning.load(), 0);
    EXPECT_EQ(yr::gnSockExit.load(), 1);
    EXPECT_EQ(YR_CloseSystem(), -1);
    EXPECT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(yr::gnSysRunning.load(), 1);
    // The exit flag must drop again on a restart. Threads that run until it is set, like
    // FakeLongLived below, would otherwise end at once.
    EXPECT_EQ(yr::gnSockExit.load(), 0);
    EXPECT_EQ(YR_CloseSystem(), 0);
    std::string log = Log();
    EXPECT_NE(log.find("000 2016-01-02 03:04:05 YR_CloseSystem device no open\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("YR_InitializeSystem already started\r\n"), std::string::npos);
    EXPECT_NE(log.find("YR_InitializeSystem ok\r\n"), std::string::npos);
    EXPECT_NE(log.find("YR_CloseSystem ok\r\n"), std::string::npos);
    // The system folders of a Windows PC exist.
    EXPECT_TRUE(yrtest::FileExists(root_.path() + "/c/Windows/Temp"));
    EXPECT_TRUE(yrtest::FileExists(root_.path() + "/c/yrtemp"));
}

TEST_F(CoreLifecycle, VersionTexts) {
    char buf[32];
    std::memset(buf, 'Z', sizeof buf);
    // The two calls report success differently, this one with 0 and the next with 1, and both work
    // before start-up.
    EXPECT_EQ(YR_GetVer(buf), 0);
    EXPECT_STREQ(buf, "V02C01C02");
    EXPECT_EQ(YR_GetYrSocketDllVersion(buf), 1);
    EXPECT_STREQ(buf, "3.10.0.9");
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(YR_GetDriverVer(buf), -1);
    // The Z fill shows that a refused call writes nothing, not even a terminator.
    EXPECT_EQ(buf[0], 'Z');  // untouched before start-up
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(YR_GetDriverVer(buf), 0);
    // The blanks before each 1 belong to the text.
    EXPECT_STREQ(buf, "V02C01C 1. 1");
}

TEST_F(CoreLifecycle, SavePathCutInPlaceAndFolderMade) {
    char path[80];
    // The path has 3 + 67 = 70 characters and is cut to 63 in the caller's own buffer, which must
    // therefore be writable. The folder made has 63 - 3 = 60 letters.
    std::string seventy = "C:\\" + std::string(67, 'p');
    std::strcpy(path, seventy.c_str());
    EXPECT_EQ(YR_SetSavePath(path), 1);
    EXPECT_EQ(std::strlen(path), 63u);
    EXPECT_EQ(std::string(path), seventy.substr(0, 63));
    char stored[yr::kSavePathSize];
    yr::GetSavePath(stored);
    EXPECT_STREQ(stored, path);
    EXPECT_TRUE(yrtest::FileExists(root_.path() + "/c/" + std::string(60, 'p')));

    // The parent C:\missing does not exist, so nothing is created, not even the parent.
    char deep[] = "C:\\missing\\child";  // one level only
    YR_SetSavePath(deep);
    EXPECT_FALSE(yrtest::FileExists(root_.path() + "/c/missing"));
    // The save path belongs to the process and not to the fixture, so a usable one is set again
    // for later tests.
    char def[] = "C:\\record";
    YR_SetSavePath(def);
}

TEST_F(CoreLifecycle, PromptFilesHaveTheirSizesAndExistingOnesAreKept) {
    // A file of four bytes is placed before the start; finding it unchanged afterwards proves that
    // start-up writes only the prompts that are absent.
    yrtest::WriteAll(Prompt("dial.pcm"), {'k', 'e', 'e', 'p'});
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(yrtest::ReadAll(Prompt("dial.pcm")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // Names and sizes run in parallel, in the index order of the prompts. Index 17 is dial.pcm,
    // which the loop below skips because its size is still 4.
    const char *names[] = {"pcm0.pcm",  "pcm1.pcm", "pcm2.pcm", "pcm3.pcm",    "pcm4.pcm",
                           "pcm5.pcm",  "pcm6.pcm", "pcm7.pcm", "pcm8.pcm",    "pcm9.pcm",
                           "pcmA.pcm",  "pcmB.pcm", "pcmC.pcm", "pcmD.pcm",    "star.pcm",
                           "end.pcm",   "back.pcm", "dial.pcm", "silence.pcm", "busy1.pcm",
                           "busy2.pcm", "other.pcm"};
    const uint32_t sizes[] = {1236, 1392, 1410, 1410, 1410, 1391,  1373,  1373, 1373, 1354,  1392,
                              1391, 1409, 1428, 1392, 1410, 40007, 40000, 4000, 5601, 11202, 16000};
    for (int i = 0; i < yr::kPromptCount; ++i) {
        if (i == 17) continue;  // the kept dial tone
        EXPECT_EQ(yrtest::ReadAll(Prompt(names[i])).size(), sizes[i]) << names[i];
    }
    YR_CloseSystem();
    std::remove(Prompt("dial.pcm").c_str());
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(yrtest::ReadAll(Prompt("dial.pcm")).size(),
              40000u);  // a missing one is written again
}

// Power of a frequency in a block of samples (Goertzel).
double Goertzel(const std::vector<int16_t> &x, size_t from, size_t n, double hz) {
    // The recurrence runs at 8000 samples a second and the result is the squared magnitude, not
    // divided by the block length. Compare only results with the same n, and keep from + n within
    // the samples.
    double k = 2.0 * std::cos(2.0 * M_PI * hz / 8000.0), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n; ++i) {
        double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

std::vector<int16_t> Decode(const std::vector<uint8_t> &alaw) {
    // A-law holds one sample per byte, so both lengths are equal.
    std::vector<int16_t> pcm(alaw.size());
    yr::AlawToLinear(alaw.data(), alaw.size(), pcm.data(), pcm.size());
    return pcm;
}

// Prompts 0 to 15 are the DTMF keys. Each is measured for its silence, its burst length and its
// two frequencies.
TEST(CorePrompts, DtmfFilesCarryTheirTwoFrequencies) {
    const double freqs[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    for (int i = 0; i < 16; ++i) {
        const yr::PromptInfo &p = yr::PromptTable(i);
        std::vector<int16_t> pcm = Decode(yr::PromptBytes(i));
        ASSERT_EQ(pcm.size(), p.bytes);
        // Silence (A-law 0xD5, +8) before and after, 27..40 ms.
        size_t first = 0, last = pcm.size() - 1;
        while (first < pcm.size() && std::abs(pcm[first]) <= 8) ++first;
        while (last > 0 && std::abs(pcm[last]) <= 8) --last;
        // At 8 samples per millisecond, 27 ms are 216 samples and 40 ms are 320.
        EXPECT_GE(first, 216u) << i;
        EXPECT_LE(first, 320u) << i;
        EXPECT_GE(pcm.size() - 1 - last, 216u) << i;
        EXPECT_LE(pcm.size() - 1 - last, 320u) << i;
        size_t burst = last - first + 1;
        EXPECT_GE(burst, 780u) << i;
        EXPECT_LE(burst, 798u) << i;
        // The 700 samples start at the burst and fit inside its minimum of 780, so no silence gets
        // in. They separate frequencies about 8000 / 700 = 11 Hz apart, while the closest two in
        // the list differ by 73 Hz.
        double low = Goertzel(pcm, first, 700, p.low_hz),
               high = Goertzel(pcm, first, 700, p.high_hz);
        for (double f : freqs) {
            if (f == p.low_hz || f == p.high_hz) continue;
            double other = Goertzel(pcm, first, 700, f);
            // Each tone of the pair must on its own be 50 times stronger than any of the six other
            // DTMF frequencies.
            EXPECT_GT(low, 50 * other) << i << " vs " << f;
            EXPECT_GT(high, 50 * other) << i << " vs " << f;
        }
    }
}

// Lengths are in samples, 8000 to the second: prompt 16 sounds for 1 s and is silent for 4 s, and
// prompt 19 has 350 ms of each.
TEST(CorePrompts, TonesFollowTheirCadence) {
    struct Case {
        int index;
        double hz;
        size_t on, off;  // samples
    } cases[] = {{16, 450, 8000, 32000},
                 {17, 450, 40000, 0},
                 {19, 440, 2800, 2800},
                 {20, 450, 5600, 5600},
                 {21, 450, 8000, 8000}};
    for (const Case &c : cases) {
        std::vector<int16_t> pcm = Decode(yr::PromptBytes(c.index));
        // In 800 samples 450 Hz makes 45 whole cycles and 440 Hz 44, so a clean tone leaves almost
        // nothing at twice its frequency.
        double on = Goertzel(pcm, 0, 800, c.hz), on_off = Goertzel(pcm, 0, 800, c.hz * 2);
        EXPECT_GT(on, 1000 * on_off) << c.index;
        // The tone runs to its end and silence follows to the file's end.
        EXPECT_GT(std::abs(pcm[c.on - 3]) + std::abs(pcm[c.on - 2]) + std::abs(pcm[c.on - 1]), 100)
            << c.index;
        // The check runs to the real end of the file, which can lie past on + off: prompt 19 has
        // 5601 bytes for 2800 + 2800.
        for (size_t i = c.on; i < pcm.size(); ++i)
            ASSERT_LE(std::abs(pcm[i]), 8) << c.index << "@" << i;
    }
    for (uint8_t b : yr::PromptBytes(18)) ASSERT_EQ(b, 0xD5);
}

// Long-lived threads of a test start-up table: they run until the transport
// flag drops, as the real ones do.
std::atomic<int> g_running{0};
void FakeLongLived(void *) {
    g_running.fetch_add(1);
    while (!yr::gnSockExit.load()) yr::GetEnv()->SleepMs(1);
    // Counted down before yr::ThreadExit, so once no library thread is live this counter is back
    // at 0 too.
    g_running.fetch_sub(1);
    yr::ThreadExit();
}

// The third field is the line logged when that row's thread cannot start. The texts all differ, so
// the log shows which row failed.
const yr::StartupThread kFakeRows[] = {
    {"one", FakeLongLived, "YR_InitializeSystem thread error"},
    {"two", FakeLongLived, "YR_InitializeSystem RcvSockDataThread error"},
    {"three", FakeLongLived, "YR_InitializeSystem YrRcvSockThread error"},
    {"four", FakeLongLived, "YR_InitializeSystem: YrSendSockThread error"},
    {"five", FakeLongLived, "YR_InitializeSystem: YrFileSockThread error"},
    {"six", FakeLongLived, "YR_InitializeSystem: YrRTVoiceSockThread error"},
    {"seven", FakeLongLived, "YR_InitializeSystem: YrAcceptSockThread error"},
};

TEST_F(CoreLifecycle, ThreadsRunUntilCloseAndAreCounted) {
    yr::SetStartupThreadsForTesting(kFakeRows, 7);
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    // The count is already 7 when the start returns, whether or not each thread has run yet. For
    // that reason g_running is compared only after the close.
    EXPECT_EQ(yr::LiveThreadCount(), 7u);
    ASSERT_EQ(YR_CloseSystem(), 0);
    EXPECT_EQ(yr::LiveThreadCount(), 0u);
    EXPECT_EQ(g_running.load(), 0);
}

TEST_F(CoreLifecycle, AThreadThatCannotStartUndoesTheStartUp) {
    yr::SetStartupThreadsForTesting(kFakeRows, 7);
    // Each round lets one more thread start before the failure. With failing = 3 the first two
    // rows run and must be ended again, and the text of kFakeRows[2] must be in the log.
    for (int failing = 1; failing <= 7; ++failing) {
        fake_.env().FailThreadStart(failing);
        EXPECT_EQ(YR_InitializeSystem(), 0xFFFFu) << failing;
        EXPECT_EQ(yr::gsInitFlag.load(), -1);
        EXPECT_EQ(yr::LiveThreadCount(), 0u);  // those started have ended
        EXPECT_EQ(g_running.load(), 0);
        // An undone start leaves the library closed, so there is nothing to close.
        EXPECT_EQ(YR_CloseSystem(), -1);
        EXPECT_NE(Log().find(kFakeRows[failing - 1].error_text + std::string("\r\n")),
                  std::string::npos);
    }
    // Zero turns the forced failure off.
    fake_.env().FailThreadStart(0);
    EXPECT_EQ(YR_InitializeSystem(), 0u);  // startable again
    EXPECT_EQ(yr::LiveThreadCount(), 7u);
}

}  // namespace
