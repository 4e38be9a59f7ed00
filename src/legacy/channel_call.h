// The calling pattern every channel entry point shares: an entry line tagged
// with the channel number, the open and channel checks, refusal texts, and
// the closing "<name> ok" line.
#pragma once

#include <cstdint>

#include "legacy/channel_info.h"

namespace yr {

// Which texts the open and channel checks write.
enum class CheckTexts {
    kSilent,  // both refuse without a text
    kNamed,   // "<name> device no open", "<name> channel no error"
};

class ChannelCall {
  public:
    // Writes the entry line: the name, tagged with the channel number.
    ChannelCall(int16_t channel, const char *name);
    // The entry line without the channel check that follows (calls that take
    // no channel log with channel 0).
    static ChannelCall NoChannel(const char *name) { return ChannelCall(0, name); }

    // The channel's record when the library is open and the channel is below
    // the voice channel count; else null.
    ChannelInfo *Check(CheckTexts texts = CheckTexts::kSilent) const;
    // As Check, and then the record only when the bit of the word is set
    // (want true) or clear (want false); else the refusal text is logged.
    ChannelInfo *CheckBit(std::atomic<uint16_t> ChannelInfo::*word, uint16_t bit, bool want,
                          const char *refusal, CheckTexts texts = CheckTexts::kSilent) const;
    // As Check, and then the bit claimed (see FlagClaim); busy is logged when
    // it is taken already.
    ChannelInfo *CheckClaim(FlagClaim &claim, uint16_t bit, const char *busy,
                            CheckTexts texts = CheckTexts::kSilent) const;
    // The library is open (the calls that take no channel).
    bool Open(CheckTexts texts = CheckTexts::kSilent) const;

    // Logs the text (none when null) and returns -1.
    int16_t Refuse(const char *text = nullptr) const;
    int16_t RefuseF(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
    // Logs "<name> ok" and returns 0.
    int16_t Ok() const;
    // A start that succeeded keeps its claim; then as Ok.
    int16_t Started(FlagClaim &claim) const {
        claim.Keep();
        return Ok();
    }
    // Logs "<name> <what>" (used for the texts built from the name).
    void LogSuffix(const char *what) const;

    uint16_t channel() const { return ch_; }
    const char *name() const { return name_; }

  private:
    uint16_t ch_;
    const char *name_;
};

}  // namespace yr
