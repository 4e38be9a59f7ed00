// Terminals that dial in (listen mode). The library picks its mode once per
// process, so this runs in a process of its own (a gtest death-test child).
#include <unistd.h>

#include "backend_fixture.h"
#include "sim/seeded.h"

namespace yrconsole::test {
namespace {

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "listen mode: %s\n", what);
    std::_Exit(1);
}

[[noreturn]] void DialledInTerminals(const std::string &dir) {
    setenv("YRSOCKET_ROOT", (dir + "/root").c_str(), 1);
    std::unique_ptr<Console> c;
    uint16_t port = 0;
    // A port pair that is free (the library listens on P and P + 2, data on P + 1).
    for (int i = 0; i < 20 && !c; ++i) {
        port = static_cast<uint16_t>(21000 + (getpid() * 7 + i * 97) % 20000);
        Options o;
        o.data_dir = dir + "/data";
        o.listen_port = port;
        std::string error;
        c = Console::Start(o, &error);
    }
    if (!c) Fail("no port to listen on");
    yrsim::Fleet fleet;
    yrsim::TerminalConfig cfg;
    cfg.address = "127.0.0.2";
    cfg.dial = true;
    cfg.dial_address = "127.0.0.1";
    cfg.dial_port = port;
    yrsim::Terminal &t = fleet.Add(cfg);
    yrsim::SeedRecordings(t, 3, 2, 4, std::time(nullptr));
    auto one = [&] {
        auto v = c->Terminals();
        return v.size() == 1 && v[0].connected && v[0].identity == t.identity();
    };
    if (!WaitFor(one, 10s)) Fail("the dialled-in terminal is not on the board");
    if (!WaitFor([&] { return c->Search({}).size() == 3; }, 15s)) Fail("not archived");
    for (const RecordingRow &r : c->Search({})) {
        auto f = t.File(r.remote);
        if (!f || ReadFile(r.path) != std::string(f->data.begin(), f->data.end()))
            Fail("archived bytes differ");
    }
    // Gone and dialled again: the same entry of the board.
    t.Close();
    if (!WaitFor([&] { return !c->Terminals().at(0).connected; }, 5s)) Fail("no disconnect");
    t.Dial();
    if (!WaitFor(one, 10s)) Fail("not known again by its identity");
    c->Stop();
    std::_Exit(0);
}

TEST(BackendListen, DialledInTerminalsAreArchivedAndKnownAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(DialledInTerminals(dir.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace yrconsole::test
