// The table of terminal commands. One row says everything about a command:
// its wire bytes, what of the answer it reports, and its two events.
#include "commands/command_table.h"

#include <cstring>

namespace yr {

namespace {

constexpr CommandDesc kCommands[] = {
    // entry               worker                  cmd   per_ch  answer             len  fail    ok
    {"YR_GetTerminalID", "YrGetTerminalIDThread", 0x44, false, AnswerUse::kFixed, 20, 0x405D,
     0x405E},
};

}  // namespace

const CommandDesc *FindCommand(const char *entry) {
    for (const CommandDesc &d : kCommands)
        if (std::strcmp(d.entry, entry) == 0) return &d;
    return nullptr;
}

const CommandDesc *CommandTable(size_t *count) {
    *count = sizeof kCommands / sizeof kCommands[0];
    return kCommands;
}

}  // namespace yr
