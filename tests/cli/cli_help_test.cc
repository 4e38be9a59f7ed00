// yrctl's help, usage errors and exit codes that need no terminal.
#include "cli_util.h"

namespace clitest {
namespace {

// Checks the parts of yrctl that are settled from the command line alone: the general help, each
// subcommand's help and the usage errors. Both help tests walk the same name list, so a name added
// here is looked for in the overview and must answer --help by itself. No simulated terminal is
// started, so the addresses below only have to parse, or fail to.
const char *kSubcommands[] = {"events",     "info",       "set-time", "reboot",  "set-timeout",
                              "get-config", "set-config", "download", "upload",  "push",
                              "query",      "delete",     "note",     "monitor", "listen",
                              "convert",    "mix",        "agc"};

TEST(CliHelp, OverviewListsEverySubcommandAndTheExitCodes) {
    RootDir root;
    Result r = Yrctl({"--help"}, root.path());
    EXPECT_EQ(r.exit, 0);
    // The space after the name matters: "  set-time " is not found in a line for set-timeout, so
    // neither can stand in for the other.
    for (const char *c : kSubcommands)
        EXPECT_NE(r.out.find(std::string("  ") + c + " "), std::string::npos) << c;
    for (const char *code : {"0  ok", "1  usage", "2  cannot connect", "3  the terminal refused",
                             "4  timed out", "5  local file error"})
        EXPECT_NE(r.out.find(code), std::string::npos) << code;
}

TEST(CliHelp, EverySubcommandHasItsHelp) {
    RootDir root;
    for (const char *c : kSubcommands) {
        Result r = Yrctl({c, "--help"}, root.path());
        EXPECT_EQ(r.exit, 0) << c;
        // rfind with position 0 is a starts-with test: nothing may be printed ahead of the usage
        // line.
        EXPECT_EQ(r.out.rfind(std::string("usage: yrctl ") + c + " ", 0), 0u) << c << r.out;
        EXPECT_NE(r.out.find("--timeout SECONDS"), std::string::npos) << c;
        EXPECT_NE(r.out.find("Exit codes:"), std::string::npos) << c;
    }
}

TEST(CliHelp, UsageErrorsExitOne) {
    RootDir root;
    Result r = Yrctl({"frobnicate"}, root.path());
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("unknown subcommand 'frobnicate'"), std::string::npos);
    EXPECT_EQ(Yrctl({}, root.path()).exit, 1);
    r = Yrctl({"download", "127.0.0.2"}, root.path());
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("wrong number of arguments"), std::string::npos);
    r = Yrctl({"info", "127.0.0.2", "--bogus"}, root.path());
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos);
    EXPECT_EQ(Yrctl({"info", "127.0.0.2", "--timeout", "soon"}, root.path()).exit, 1);
    // Ports are 16 bits wide, so 99999 is rejected as a usage error, not as a failed connection.
    EXPECT_EQ(Yrctl({"info", "127.0.0.2:99999"}, root.path()).exit, 1);
    EXPECT_EQ(Yrctl({"events"}, root.path()).exit, 1);  // neither terminals nor --listen
}

}  // namespace
}  // namespace clitest
