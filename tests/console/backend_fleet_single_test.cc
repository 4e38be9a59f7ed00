// A single console (SQLite, no fleet) is a fleet of one: it holds all of its
// terminals, and one added from the page is connected at once.
#include "backend_fixture.h"

namespace yrconsole::test {
namespace {

// Starts a console with one simulated terminal and adds a second while it runs, then checks the
// view, the holder and the node list. Adds that must fail follow the good one, so the final counts
// also show that they left nothing behind.
class SingleConsole : public ConsoleFixture {};

TEST_F(SingleConsole, AnAddedTerminalIsConnectedAtOnce) {
    yrsim::Terminal &a = fleet_.Add({.address = "127.0.0.2"});
    yrsim::Terminal &b = fleet_.Add({.address = "127.0.0.3"});
    StartConsole({&a}, false);
    ASSERT_TRUE(WaitFor([&] { return View(0).connected; }, 5s));

    NewTerminal t;
    t.host = b.address();
    t.port = b.port();
    t.name = "added";
    std::string why;
    int id = console_->AddTerminal(t, &why);
    // The starting terminal has id 0, so the added one gets 1; refusals come back through the same
    // return value as codes.
    ASSERT_EQ(id, 1) << why;
    ASSERT_TRUE(WaitFor([&] { return View(id).identity == b.identity(); }, 5s));
    EXPECT_EQ(View(id).name, "added");
    EXPECT_TRUE(View(id).local);
    EXPECT_EQ(console_->HolderUrl(id), "");

    struct Refused {
        std::string host;
        uint16_t port;
        int code;
    } refused[] = {{b.address(), b.port(), kAddConflict},
                   {a.address(), a.port(), kAddConflict},
                   {"not a host!", 1, kAddBadValue},
                   {"127.0.0.4", 0, kAddBadValue}};
    for (const Refused &r : refused) {
        // Copied from the accepted terminal, so only host and port can cause the refusal.
        NewTerminal n = t;
        n.host = r.host;
        n.port = r.port;
        EXPECT_EQ(console_->AddTerminal(n, &why), r.code) << r.host;
        EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(console_->Terminals().size(), 2u);
    std::vector<NodeView> nodes = console_->Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(nodes[0].self);
    EXPECT_TRUE(nodes[0].alive);
    EXPECT_EQ(nodes[0].terminals, 2);
}

}  // namespace
}  // namespace yrconsole::test
