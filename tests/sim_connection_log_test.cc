// The simulator's connection log: each control connection of any terminal
// opens and closes in it, two at once on one terminal included, and the
// fast transfer's connections stay out of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/connection_log.h"
#include "sim/fleet.h"
#include "sim/terminal.h"
#include "sim_peer.h"

namespace {

using simtest::Peer;
using namespace std::chrono_literals;

// One log record: milliseconds since the epoch, the terminal counted from 0, and "open" or
// "close".
struct Line {
    long long ms = 0;
    int terminal = -1;
    std::string what;
};

// Reads the whole file afresh on each call, and a file that cannot be opened gives an empty list.
// A line that does not parse fails the test but is still added, so the count stays that of the
// file.
std::vector<Line> ReadLog(const std::string &path) {
    std::vector<Line> out;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::istringstream f(text);
        Line l;
        f >> l.ms >> l.terminal >> l.what;
        EXPECT_FALSE(f.fail()) << text;
        out.push_back(l);
    }
    return out;
}

// Leaves out the times, which differ from run to run, so the order can be compared with a fixed
// text.
std::string Sequence(const std::vector<Line> &lines) {
    std::string s;
    for (const Line &l : lines) s += std::to_string(l.terminal) + " " + l.what + "\n";
    return s;
}

TEST(SimConnectionLog, EveryControlConnectionOpensAndClosesInIt) {
    char tmpl[] = "/tmp/yrsim-log.XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/connections.log";
    const long long before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    {
        // Declared before the fleet and so destroyed after it, because the fleet's callback holds
        // a reference to this log.
        yrsim::ConnectionLog log(path);
        ASSERT_TRUE(log.ok());
        yrsim::Fleet fleet;
        // The fleet numbers terminals from 1 and the log from 0, so terminal a is logged as 0 and
        // b as 1.
        fleet.WatchSessions([&log](int number, bool open) { log.Note(number - 1, open); });
        yrsim::TerminalConfig c;
        c.address = "127.0.0.2";
        yrsim::Terminal &a = fleet.Add(c);
        c.address = "127.0.0.3";
        yrsim::Terminal &b = fleet.Add(c);

        // Waits up to about two seconds for n lines and returns the real count, so the equality
        // checks also catch surplus lines.
        auto wait_lines = [&](size_t n) {
            for (int i = 0; i < 200 && ReadLog(path).size() < n; ++i)
                std::this_thread::sleep_for(10ms);
            return ReadLog(path).size();
        };
        {
            Peer first = simtest::LogIn(a.address(), a.port());
            ASSERT_TRUE(a.WaitConnected(2s));
            // A second client on the same terminal while the first is open.
            Peer second = Peer::Connect(a.address(), a.port());
            ASSERT_TRUE(second.ok());
            // Both opens must be in the log before b is contacted, which fixes the order compared
            // further down.
            ASSERT_EQ(wait_lines(2), 2u);
            // The fast transfer's control port is not a client session.
            Peer ftp = Peer::Connect(a.address(), static_cast<uint16_t>(a.port() + 2));
            ASSERT_TRUE(ftp.ok());
            Peer other = simtest::LogIn(b.address(), b.port());
            ASSERT_TRUE(b.WaitConnected(2s));
            ASSERT_EQ(wait_lines(3), 3u);
        }  // all closed here
        ASSERT_TRUE(a.WaitDisconnected(2s));
        ASSERT_TRUE(b.WaitDisconnected(2s));
        // Checked while the fleet is still alive, so the three closes come from the peers going
        // away and not from the fleet's teardown.
        EXPECT_EQ(wait_lines(6), 6u);
    }
    std::vector<Line> lines = ReadLog(path);
    // Opens in the order they happened; the closes of one scope in any order.
    ASSERT_EQ(lines.size(), 6u) << Sequence(lines);
    EXPECT_EQ(Sequence({lines.begin(), lines.begin() + 3}), "0 open\n0 open\n1 open\n");
    int closes[2] = {0, 0};
    for (size_t i = 3; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].what, "close");
        // Must be fatal, as the number is used next as an index into the two-element array.
        ASSERT_TRUE(lines[i].terminal == 0 || lines[i].terminal == 1) << lines[i].terminal;
        ++closes[lines[i].terminal];
    }
    EXPECT_EQ(closes[0], 2);
    EXPECT_EQ(closes[1], 1);
    const long long after = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Both bounds are cut to whole milliseconds, so a line written in the same millisecond as
        // either one must pass.
        EXPECT_GE(lines[i].ms, before);
        EXPECT_LE(lines[i].ms, after);
        if (i > 0) {
            EXPECT_GE(lines[i].ms, lines[i - 1].ms);
        }
    }
    std::filesystem::remove_all(tmpl);
}

}  // namespace
