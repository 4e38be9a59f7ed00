// The legacy calls that take no channel: before YR_InitializeWrite and after
// it, with the lines they log under channel 0.
#include <functional>

#include "legacy_fixture.h"

namespace {

using LineList = std::vector<std::string>;

// Nothing is opened in SetUp here, because the test needs the closed state first and calls Open
// itself halfway through.
class LegacyGlobal : public yrtest::LegacyTest {};

// The calls that take no channel log with channel 0.
struct GlobalCase {
    const char *name;
    std::function<int()> call;
    // The return value expected before Open, and below it the one expected after. The two line
    // lists follow the same split and must match exactly and in order; an empty list means that
    // the call logs nothing.
    int closed;
    int open;
    LineList closed_lines;
    LineList open_lines;
};

TEST_F(LegacyGlobal, CallsWithoutAChannel) {
    // The same table runs twice in one process, so what a call changes in the closed pass is still
    // there in the open pass. YR_SetSoftDecodeDtmf shows it: SetUp puts the setting at 0, the
    // closed call logs old=0 and returns -1 but still stores the 1, and the open call therefore
    // logs old=1. YR_SetSoftDecodeFsk behaves the same way. The cases with 300 use the first card
    // index past the end, as 300 cards are numbered 0 to 299.
    const std::vector<GlobalCase> cases = {
        {"YR_GetTotalCardCount",
         [] { return YR_GetTotalCardCount(); },
         0,
         300,
         {"YR_GetTotalCardCount"},
         {"YR_GetTotalCardCount"}},
        {"YR_GetTotalChannelCount",
         [] { return YR_GetTotalChannelCount(); },
         0,
         300,
         {"YR_GetTotalChannelCount"},
         {"YR_GetTotalChannelCount"}},
        {"YR_GetTotalVoiceChannel",
         [] { return YR_GetTotalVoiceChannel(); },
         0,
         300,
         {"YR_GetTotalVoiceChannel"},
         {"YR_GetTotalVoiceChannel"}},
        {"YR_GetTotalFaxChannel",
         [] { return YR_GetTotalFaxChannel(); },
         0,
         0,
         {"YR_GetTotalFaxChannel"},
         {"YR_GetTotalFaxChannel"}},
        {"YR_GetCardStatus 0",
         [] { return YR_GetCardStatus(0); },
         -2,
         0,
         {"YR_GetCardStatus"},
         {"YR_GetCardStatus"}},
        {"YR_GetCardStatus 300",
         [] { return YR_GetCardStatus(300); },
         -2,
         -2,
         {"YR_GetCardStatus"},
         {"YR_GetCardStatus"}},
        {"YR_SetUserPickUpTime",
         [] { return YR_SetUserPickUpTime(700); },
         -1,
         0,
         {"YR_SetUserPickUpTime"},
         {"YR_SetUserPickUpTime", "YR_SetUserPickUpTime ok"}},
        {"YR_SetRecordHookonTime",
         [] { return YR_SetRecordHookonTime(1); },
         -1,
         0,
         {"YR_SetRecordHookonTime"},
         {"YR_SetRecordHookonTime", "YR_SetRecordHookonTime ok"}},
        {"YR_SetRecordHookoffTime",
         [] { return YR_SetRecordHookoffTime(2); },
         -1,
         0,
         {"YR_SetRecordHookoffTime"},
         {"YR_SetRecordHookoffTime", "YR_SetRecordHookoffTime ok"}},
        {"YR_SetSoftDecodeDtmf",
         [] { return YR_SetSoftDecodeDtmf(1); },
         -1,
         0,
         {"YR_SetSoftDecodeDtmf new=1,old=0", "YR_SetSoftDecodeDtmf device no open"},
         {"YR_SetSoftDecodeDtmf new=1,old=1", "YR_SetSoftDecodeDtmf ok"}},
        {"YR_SetSoftDecodeFsk",
         [] { return YR_SetSoftDecodeFsk(1, 0); },
         -1,
         0,
         {"YR_SetSoftDecodeFsk new=1,old=0", "YR_SetSoftDecodeFsk device no open"},
         {"YR_SetSoftDecodeFsk new=1,old=1", "YR_SetSoftDecodeFsk ok"}},
        // The index buffer list works open or not.
        {"YR_InitPlayIndexBuffer",
         [] { return YR_InitPlayIndexBuffer(); },
         0,
         0,
         {"YR_InitPlayIndexBuffer", "YR_InitPlayIndexBuffer ok"},
         {"YR_InitPlayIndexBuffer", "YR_InitPlayIndexBuffer ok"}},
        {"YR_AddPlayIndexBuffer",
         [] { return YR_AddPlayIndexBuffer(1, 2); },
         0,
         0,
         {"YR_AddPlayIndexBuffer", "YR_AddPlayIndexBuffer ok"},
         {"YR_AddPlayIndexBuffer", "YR_AddPlayIndexBuffer ok"}},
        {"YR_UsbWorkStatus", [] { return YR_UsbWorkStatus(); }, -1, 0, {}, {}},
        {"YR_UsbCardWorkStatus 0", [] { return YR_UsbCardWorkStatus(0); }, -1, 0, {}, {}},
        {"YR_UsbCardWorkStatus 300", [] { return YR_UsbCardWorkStatus(300); }, -1, -1, {}, {}},
    };
    // The closed pass has to come first, since its expected values hold only until Open succeeds.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.closed);
        // NewLines returns what was added since its last call for the tag, so reading it after
        // each case keeps one case's lines out of the next. A case that skipped this read would
        // make its successor fail.
        EXPECT_EQ(NewLines(0), c.closed_lines);
    }
    Open();
    NewLines(0);  // YR_InitializeWrite's own
    // Only the open columns are compared now. YR_GetCardStatus tells the two passes apart for card
    // 0, with -2 and then 0, while index 300 gives -2 both times.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.open);
        EXPECT_EQ(NewLines(0), c.open_lines);
    }
}

}  // namespace
