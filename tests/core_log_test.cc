/*
 * Checks the text log line by line: WriteSockLog writes the main file of the hour and
 * WriteSockLogEx a separate file for each name. Each test sets the fake clock, since the clock
 * alone decides the folder, the file and the stamp, and then compares the files under a temporary
 * root. The logger's state and its switch belong to the process, so the fixture resets both before
 * and after each test. The last test writes from eight threads and looks for broken lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

using yrtest::MakeTime;

class CoreLog : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::ResetLogForTesting();
        YR_SetBugMsg(1);
    }
    void TearDown() override {
        yr::ResetLogForTesting();
        YR_SetBugMsg(1);
    }
    std::string Read(const std::string &rel) {
        auto bytes = yrtest::ReadAll(root_.path() + "/c/yrsock_log/" + rel);
        return std::string(bytes.begin(), bytes.end());
    }
    yrtest::TempRoot root_;
    yrtest::ScopedFakeEnv fake_;
};

// The tag has at least three digits, and CR LF is added even when the message ends with a newline
// of its own, which gives \n\r\n.
TEST_F(CoreLog, LineFormatAndTags) {
    fake_.env().SetLocal(MakeTime(2014, 6, 25, 8, 23, 16));
    yr::WriteSockLog(7, "first");
    yr::WriteSockLog(999, "YR_Connect: IP=1.2.3.4\n");
    yr::WriteSockLog(65535, "third");
    EXPECT_EQ(Read("20140625/08.txt"),
              "007 2014-06-25 08:23:16 first\r\n"
              "999 2014-06-25 08:23:16 YR_Connect: IP=1.2.3.4\n\r\n"
              "65535 2014-06-25 08:23:16 third\r\n");
}

TEST_F(CoreLog, SwitchOffWritesNothingAndNonZeroTurnsItOn) {
    fake_.env().SetLocal(MakeTime(2014, 6, 25, 8, 0, 0));
    EXPECT_EQ(YR_SetBugMsg(0), 0);
    yr::WriteSockLog(0, "hidden");
    yr::WriteSockLogEx(0, "hidden", "DownFile");
    // With the switch off not even the log folder is created.
    EXPECT_FALSE(yrtest::FileExists(root_.path() + "/c/yrsock_log"));
    // Any value but 0 should turn the log on, so the test uses 5 and not the usual 1.
    YR_SetBugMsg(5);
    yr::WriteSockLog(0, "shown");
    EXPECT_EQ(Read("20140625/08.txt"), "000 2014-06-25 08:00:00 shown\r\n");
}

TEST_F(CoreLog, FilesFollowHourAndDay) {
    struct Step {
        yr::LocalTime t;
        const char *file;
    } steps[] = {
        {MakeTime(2014, 6, 25, 23, 59, 59), "20140625/23.txt"},
        {MakeTime(2014, 6, 26, 0, 0, 0), "20140626/00.txt"},  // midnight: new day folder
        {MakeTime(2014, 6, 26, 1, 0, 0), "20140626/01.txt"},  // hour change
        {MakeTime(2014, 6, 27, 1, 0, 0), "20140627/01.txt"},  // same hour, next day
        {MakeTime(2014, 12, 31, 23, 0, 5), "20141231/23.txt"},
        {MakeTime(2015, 1, 1, 0, 0, 5), "20150101/00.txt"},
    };
    for (const Step &s : steps) {
        fake_.env().SetLocal(s.t);
        // Each line holds the name of the file it belongs in, so a line in the wrong file is
        // noticed. All steps are written before the first file is read.
        yr::WriteSockLog(0, s.file);
    }
    for (const Step &s : steps) {
        std::string text = Read(s.file);
        EXPECT_NE(text.find(s.file), std::string::npos) << s.file;
        // Exactly one line per file: 20140626/01.txt and 20140627/01.txt share the hour, so a
        // logger that compared hours alone would put both lines in the first.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << s.file;
    }
}

// A named log goes to hour_name.txt and its lines carry the time without the date. Switching
// between names must neither mix the files nor lose the earlier block.
TEST_F(CoreLog, NamedLogsKeepTheirOwnFiles) {
    fake_.env().SetLocal(MakeTime(2014, 6, 25, 9, 5, 6));
    yr::WriteSockLogEx(999, "block 1", "DownFile");
    yr::WriteSockLogEx(999, "listen 1", "listen_file");
    yr::WriteSockLogEx(999, "block 2", "DownFile");
    yr::WriteSockLog(999, "main");
    EXPECT_EQ(Read("20140625/09_DownFile.txt"), "999 09:05:06 block 1\r\n999 09:05:06 block 2\r\n");
    EXPECT_EQ(Read("20140625/09_listen_file.txt"), "999 09:05:06 listen 1\r\n");
    EXPECT_EQ(Read("20140625/09.txt"), "999 2014-06-25 09:05:06 main\r\n");
}

TEST_F(CoreLog, LongMessageCutToTheLineBuffer) {
    fake_.env().SetLocal(MakeTime(2014, 6, 25, 9, 0, 0));
    std::string huge(5000, 'x');
    yr::WriteSockLog(0, huge.c_str());
    yr::LogF(0, "%s", huge.c_str());
    std::string text = Read("20140625/09.txt");
    // Each line is cut to 300 bytes: 24 of tag and stamp, 274 of the message and the CR LF, which
    // survives the cut. WriteSockLog and LogF obey the same limit, so two lines make 600.
    ASSERT_EQ(text.size(), 600u);
    EXPECT_EQ(text.substr(298, 2), "\r\n");
    EXPECT_EQ(text.substr(598, 2), "\r\n");
    EXPECT_EQ(text.substr(0, 24), "000 2014-06-25 09:00:00 ");
}

TEST_F(CoreLog, ExistingFileIsAppended) {
    fake_.env().SetLocal(MakeTime(2014, 6, 25, 10, 0, 0));
    // The file exists before the logger first opens it, and its bare newline must stay as it was.
    yrtest::WriteAll(root_.path() + "/c/yrsock_log/20140625/10.txt", {'o', 'l', 'd', '\n'});
    yr::WriteSockLog(1, "new");
    EXPECT_EQ(Read("20140625/10.txt"), "old\n001 2014-06-25 10:00:00 new\r\n");
}

TEST(CoreConcurrencyLog, LinesNeverInterleave) {
    yrtest::TempRoot root;
    yrtest::ScopedFakeEnv fake;
    yr::ResetLogForTesting();
    fake.env().SetLocal(MakeTime(2020, 1, 2, 3, 4, 5));
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own letter and length, from 40 times a for thread 0 to 110 times
            // h for thread 7, so a line shows who wrote it and whether it is whole.
            std::string msg(40 + t * 10, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                yr::WriteSockLog(t, msg.c_str());
                // Odd rounds go to one named log and even ones to the other, 150 lines per thread
                // in each.
                yr::WriteSockLogEx(t, msg.c_str(), (i & 1) ? "DownFile" : "listen_file");
            }
        });
    }
    for (auto &th : threads) th.join();
    for (const char *f : {"03.txt", "03_DownFile.txt", "03_listen_file.txt"}) {
        auto bytes = yrtest::ReadAll(root.path() + "/c/yrsock_log/20200102/" + f);
        std::string text(bytes.begin(), bytes.end());
        size_t pos = 0, lines = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos);
            std::string line = text.substr(pos, end - pos);
            char c = line.back();
            // This finds the last character before the closing run of c. For thread 0 in the main
            // log the line has 24 + 40 = 64 characters and body is 23, so the run is 64 - 23 - 1 =
            // 40.
            size_t body = line.find_last_not_of(c);
            int t = c - 'a';
            EXPECT_EQ(line.size() - body - 1, 40u + t * 10) << f;
            pos = end + 2;
            ++lines;
        }
        // The main log gets 8 * 300 = 2400 lines and each named one 1200, so a lost line fails as
        // well as a torn one.
        size_t expected = std::string(f) == "03.txt" ? kThreads * kLines : kThreads * kLines / 2;
        EXPECT_EQ(lines, expected) << f;
    }
    yr::ResetLogForTesting();
}

}  // namespace
