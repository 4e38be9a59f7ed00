// yrctl: the subcommand table, the overall help and the dispatch.
#include <cstdio>
#include <cstring>
#include <string>

#include "yrctl.h"

namespace yrctl {

namespace {

// Runs one subcommand per process: main looks up argv[1] in the table that Commands() returns, has
// Parse fill an Args from the rest, and returns what the entry's run gives back as the exit
// status. Help requests and usage errors return before run is called. Both help printers end with
// the same two texts, so a common option or an exit code is described in one place.
const char kCommonHelp[] =
    "Common options (every subcommand):\n"
    "  --user USER          login name (default admin)\n"
    "  --password PASSWORD  login password (default admin)\n"
    "  --timeout SECONDS    how long to wait for a connection or an answer (default 10)\n"
    "  --verbose            print the events passed by while waiting (on stderr)\n"
    "  --log                the library's diagnostic log on (YR_SetBugMsg), under\n"
    "                       $YRSOCKET_ROOT/c/yrsock_log\n"
    "  --help               this subcommand's help\n"
    "Terminals are given as ip[:port], the port 12345 by default. Local paths are\n"
    "used as given (relative ones made absolute); Windows-form paths (C:\\x) are\n"
    "mapped by the library below $YRSOCKET_ROOT. Terminal paths may use '/' or '\\'.\n";

const char kExitHelp[] =
    "Exit codes:\n"
    "  0  ok\n"
    "  1  usage: unknown subcommand or option, missing or bad argument\n"
    "  2  cannot connect: the terminal did not answer, refused the login or went away\n"
    "  3  the terminal refused the command, or the command / conversion failed\n"
    "  4  timed out waiting for an answer\n"
    "  5  local file error: a file could not be read or written\n";

}  // namespace

void PrintHelp(const Command &c) {
    std::printf("usage: yrctl %s %s\n\n%s\n", c.name, c.synopsis, c.help);
    // Without options of its own a subcommand gets no empty "Options:" heading.
    if (!c.options.empty()) {
        std::printf("Options:\n");
        for (const OptSpec &o : c.options) std::printf("  %-20s %s\n", o.name, o.help);
    }
    std::printf("\n%s\n%s", kCommonHelp, kExitHelp);
}

}  // namespace yrctl

namespace {

void Overview() {
    std::printf(
        "usage: yrctl SUBCOMMAND [options] [arguments]\n\n"
        "The PC side of network-attached telephone-recording terminals, on the\n"
        "yrsocket library. Subcommands (yrctl SUBCOMMAND --help for each):\n");
    for (const auto &c : yrctl::Commands()) std::printf("  %-11s %s\n", c.name, c.synopsis);
    std::printf("\n%s\n%s", yrctl::kCommonHelp, yrctl::kExitHelp);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        Overview();
        // The same text as --help, but status 1, so a script that forgot the subcommand does not
        // see success.
        return yrctl::kUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        Overview();
        return yrctl::kOk;
    }
    for (const auto &c : yrctl::Commands()) {
        if (name != c.name) continue;
        yrctl::Args args;
        bool help = false;
        // The program's and the subcommand's names are skipped: for "yrctl NAME a b" argc is 4 and
        // Parse gets the 2 strings from argv[2] on.
        if (!yrctl::Parse(c, argc - 2, argv + 2, args, help)) {
            std::fprintf(stderr, "yrctl %s: see yrctl %s --help\n", c.name, c.name);
            return yrctl::kUsage;
        }
        if (help) {
            yrctl::PrintHelp(c);
            return yrctl::kOk;
        }
        // Into a pipe or file stdout would be fully buffered; line buffering hands over each
        // finished line at once. It has to be set before the first output on the stream.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return c.run(args);
    }
    std::fprintf(stderr, "yrctl: unknown subcommand '%s' (yrctl --help lists them)\n",
                 name.c_str());
    return yrctl::kUsage;
}
