/*
 * Runs the checks and log lines around an entry point. Construction logs the call; the checks then
 * go from open library to channel range to flag bit, and the first failure ends them with null.
 * The closing calls turn the outcome into -1 or 0.
 */
#include "legacy/channel_call.h"

#include <cstdarg>
#include <cstdio>

#include "core/globals.h"
#include "core/log.h"

namespace yr {

// The name is kept as a pointer, so it must outlive this object. Channel -1 becomes 65535, so the
// upper bound in Check covers negative numbers too.
ChannelCall::ChannelCall(int16_t channel, const char *name)
    : ch_(static_cast<uint16_t>(channel)), name_(name) {
    WriteSockLog(ch_, name_);
}

bool ChannelCall::Open(CheckTexts texts) const {
    if (LibraryIsOpen()) return true;
    if (texts == CheckTexts::kNamed) LogSuffix("device no open");
    return false;
}

ChannelInfo *ChannelCall::Check(CheckTexts texts) const {
    if (!Open(texts)) return nullptr;
    if (!ChannelBelowCount(ch_)) {
        if (texts == CheckTexts::kNamed) LogSuffix("channel no error");
        return nullptr;
    }
    return &gtChannelInfo[ch_];
}

ChannelInfo *ChannelCall::CheckBit(std::atomic<uint16_t> ChannelInfo::*word, uint16_t bit,
                                   bool want, const char *refusal, CheckTexts texts) const {
    ChannelInfo *c = Check(texts);
    // A null record passes straight through, since Check has already written any text it owes.
    if (!c || (((c->*word) & bit) != 0) == want) return c;
    Refuse(refusal);
    return nullptr;
}

ChannelInfo *ChannelCall::CheckClaim(FlagClaim &claim, uint16_t bit, const char *busy,
                                     CheckTexts texts) const {
    ChannelInfo *c = Check(texts);
    if (!c || claim.Take(*c, bit)) return c;
    Refuse(busy);
    return nullptr;
}

int16_t ChannelCall::Refuse(const char *text) const {
    if (text) WriteSockLog(ch_, text);
    return -1;
}

int16_t ChannelCall::RefuseF(const char *fmt, ...) const {
    if (!LogEnabled()) return -1;
    // Text beyond 299 characters is cut.
    char line[300];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    WriteSockLog(ch_, line);
    return -1;
}

int16_t ChannelCall::Ok() const {
    LogSuffix("ok");
    return 0;
}

void ChannelCall::LogSuffix(const char *what) const {
    LogF(ch_, "%s %s", name_, what);
}

}  // namespace yr
