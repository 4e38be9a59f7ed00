// A Console against simulated terminals in this process: the terminals'
// recordings and catalogue scripted here, the library's root and the
// console's data in a scratch folder, every wait bounded.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "backend_test_util.h"
#include "console.h"
#include "sha256_hex.h"
#include "sim/fleet.h"

namespace yrconsole::test {

using namespace std::chrono_literals;

// One recording as a simulated terminal lists and serves it: remote is the path on the terminal,
// start is in Unix seconds and must fit 32 bits, as Serve narrows it.
struct SimRecording {
    std::string remote;
    int64_t start = 0;
    int line = 0;
    std::string number;
    yrsim::Bytes data;
};

// Repeatable bytes for a given seed. Since i * 13 alone repeats every 256 bytes, i / 253 shifts
// it: with seed 3, b[0] is 3 but b[256] is 4, so a block written at the wrong offset shows up in a
// comparison.
inline yrsim::Bytes Pattern(size_t n, uint8_t seed) {
    yrsim::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + i / 253);
    return b;
}

using consoletest::Sha256Hex;

// Polls on the calling thread, so the predicate must take whatever locks its data needs. The limit
// bounds the polling, not a predicate that itself blocks.
inline bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that came true during the final sleep; with a zero limit this
    // is the only check.
    return pred();
}

class ConsoleFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // sodium_init gives 1 when the library is already initialised, as it is for later tests in
        // the process; only a negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        const char *old = std::getenv("YRSOCKET_ROOT");
        had_root_ = old != nullptr;
        // Copied because the setenv below may invalidate the pointer from getenv.
        if (old) old_root_ = old;
        setenv("YRSOCKET_ROOT", (dir_.path() + "/root").c_str(), 1);
    }
    void TearDown() override {
        StopConsole();
        if (had_root_)
            setenv("YRSOCKET_ROOT", old_root_.c_str(), 1);
        else
            unsetenv("YRSOCKET_ROOT");
    }

    std::string Data() const { return dir_.path() + "/data"; }

    // Gives the terminal these recordings: its catalogue search lists them.
    static void Serve(yrsim::Terminal &t, const std::vector<SimRecording> &recs,
                      const std::string &format = "alaw") {
        for (const SimRecording &r : recs) {
            yrsim::StoredFile f(static_cast<uint32_t>(r.start), r.data);
            yrsim::RecordingInfo info;
            info.start = static_cast<uint32_t>(r.start);
            // Counts 8000 bytes to the second whatever the format, rounded down: 30000 bytes give
            // 3.
            info.seconds = static_cast<uint32_t>(r.data.size() / 8000);
            info.channel = r.line;
            info.number = r.number;
            info.format = format;
            f.recording = info;
            t.AddStored(r.remote, std::move(f));
        }
    }

    static std::vector<SimRecording> Recordings(int n, size_t size, uint8_t seed) {
        std::vector<SimRecording> out;
        const int64_t base = 1798106400;  // 2026-12-24 10:00 UTC
        for (int i = 0; i < n; ++i) {
            SimRecording r;
            r.start = base + i * 60;
            r.line = i % 4;
            r.number = "55501" + std::to_string(i);
            char name[64];
            std::snprintf(name, sizeof name, "\\rec\\20261224\\%02d_%d.pcm", r.line, i);
            r.remote = name;
            r.data = Pattern(size, static_cast<uint8_t>(seed + i));
            out.push_back(std::move(r));
        }
        return out;
    }

    void StartConsole(const std::vector<yrsim::Terminal *> &terminals, bool archive = true) {
        Options o;
        o.data_dir = Data();
        o.db = db_;
        o.archive = archive;
        o.archive_times = archive_times_;
        for (yrsim::Terminal *t : terminals) {
            TerminalSetting s;
            s.host = t->address();
            s.port = t->port();
            s.name = "sim " + t->endpoint();
            o.terminals.push_back(s);
        }
        std::string error;
        console_ = Console::Start(o, &error);
        // A failure here returns only from this helper, leaving console_ null in the calling test.
        ASSERT_TRUE(console_) << error;
    }
    // May run twice, as when a derived TearDown calls it before this one: the reset pointer makes
    // the second call do nothing.
    void StopConsole() {
        if (console_) console_->Stop();
        console_.reset();
    }

    TerminalView View(int id) {
        for (TerminalView &t : console_->Terminals())
            if (t.id == id) return t;
        // An unknown id yields a default view, so a WaitFor predicate can keep polling until the
        // terminal is listed.
        return {};
    }
    // The i-th terminal of the settings, whatever ids the store gives them.
    TerminalView Nth(size_t i) {
        std::vector<TerminalView> all = console_->Terminals();
        std::sort(all.begin(), all.end(), [](auto &x, auto &y) { return x.id < y.id; });
        return i < all.size() ? all[i] : TerminalView{};
    }
    size_t Archived() { return console_->Search({}).size(); }

    TempDir dir_;
    ArchiveTimes archive_times_;
    std::string db_;  // the index: "" (SQLite in the data folder) or a PostgreSQL URI
    yrsim::Fleet fleet_;
    std::unique_ptr<Console> console_;
    // Tells a variable that was unset from one set to an empty string.
    bool had_root_ = false;
    std::string old_root_;
};

}  // namespace yrconsole::test
