// Every channel entry point before YR_InitializeWrite, on a fresh channel
// after it, and on the channel at the count: its result and the lines it logs
// with the channel's number as tag.
#include <functional>
#include <optional>

#include "legacy_fixture.h"

namespace {

using yrtest::LegacyTest;
using LineList = std::vector<std::string>;

// What a refused call logs before the open and past the count: kSilent just the entry line, kNamed
// also a second line that gives the reason. Expected turns this into lines.
enum Texts { kSilent, kNamed };

// One entry point with its results in the three situations the test passes through. The call's
// other arguments are fixed inside the lambda, so that a single loop can drive functions of
// different signatures by channel number alone.
struct Case {
    // This is the logged name, not always that of the function called: YR_StartTimeOut logs as
    // YR_StartTimeOutForWindows, and YR_StartRecordCircleBufferEvent as
    // YR_StartRecordCircleBuffer.
    const char *name;  // the name its lines carry
    std::function<int(int16_t)> call;
    int closed;  // before YR_InitializeWrite
    // The result is not always tied to the logged text: YR_ClearLink gives 0 with a "sys error"
    // line, and YR_CheckHitDTMF gives -1 with an "ok" line. Such cases have to spell out their
    // lines.
    int open;    // on a fresh channel after it
    int past;    // on the channel at the count
    Texts texts;
    // After the entry line on a fresh channel; none: "<name> ok" for a 0, else nothing.
    std::optional<LineList> open_lines;
};

// Writable arrays, because the calls take plain char pointers, which a string literal does not
// convert to in C++.
char g_path[] = "C:\\legacy\\voice.pcm";
char g_digits[] = "1";
// Its size matches the 32000 bytes named by the circle-buffer cases, so the two must change
// together. Being global, it outlives every call, and play and record cases share it.
uint8_t g_buffer[32000];
uint8_t g_bytes[128];
// Larger than the 129 bytes the caller-ID texts can need, so these arrays are no limit in this
// test; exact sizes are tried in the caller-ID test.
char g_text[160], g_text2[160], g_text3[160];
// The set and the get of the tone values share this array. The set is listed first, so in the open
// pass it runs before the get on a fresh channel can have changed the numbers.
uint16_t g_tone[11] = {2500, 1500, 500, 50, 10, 2, 6000, 4000, 20, 10, 1};
uint32_t g_length;

// The lines one YR_StopAllOperate logs on a fresh channel after its own entry line. The three tone
// stops appear twice because the sequence runs them twice, and the order matters, as the lists are
// compared whole.
LineList StopAllLines() {
    // Each stop of the sequence on a fresh channel, in order.
    const std::vector<std::pair<const char *, const char *>> stops = {
        {"YR_StopTimeOutForWindows", "YR_StopTimeOutForWindows ok"},
        {"YR_StopDetectSilence", "YR_StopDetectSilence ok"},
        {"YR_StopDetectDialTone", "YR_StopDetectDialTone ok"},
        {"YR_StopDetectBackTone", "YR_StopDetectBackTone ok"},
        {"YR_StopDetectBusyTone", "YR_StopDetectBusyTone ok"},
        {"YR_StopTrunkPickUp", nullptr},
        {"YR_StopDetectTrunkPolarity", "YR_StopDetectTrunkPolarity ok"},
        {"YR_StopRecordVoice", "YR_StopRecordVoice no record"},
        {"YR_StopPlayVoice", "YR_StopPlayVoice no played"},
        {"YR_StopDetectCallerID", "YR_StopDetectCallerID no detected"},
        {"YR_StopDetectDTMF", "YR_StopDetectDTMF no detected"},
        {"YR_StopDetectDialTone", "YR_StopDetectDialTone ok"},
        {"YR_StopDetectBackTone", "YR_StopDetectBackTone ok"},
        {"YR_StopDetectBusyTone", "YR_StopDetectBusyTone ok"},
        {"YR_StopDetectBackToneHalt", "YR_StopDetectBackToneHalt ok"},
    };
    LineList out;
    // A null second text marks a stop that logs its entry line alone: YR_StopTrunkPickUp, which
    // fails on this channel type without a word. The 15 stops therefore give 15 + 14 = 29 lines,
    // and the closing ok makes 30.
    for (const auto &[name, after] : stops) {
        out.push_back(name);
        if (after) out.push_back(after);
    }
    // The sequence ends in ok, and the case expects 0, although several of its stops found nothing
    // to stop.
    out.push_back("YR_StopAllOperate ok");
    return out;
}

// Built on the first call and kept for the rest of the program, so the references taken by the
// test stay valid.
const std::vector<Case> &Cases() {
    // An empty LineList and std::nullopt differ. YR_GetChannelType returns 0 as a type and logs no
    // ok, so it needs the empty list to suppress the line that nullopt would add for a 0. With a
    // result other than 0, nullopt means the entry line alone. A case's position also picks its
    // channel, so an inserted case moves the later ones up by one.
    static const std::vector<Case> cases = {
        // Counts, types, line control.
        {"YR_GetChannelType", [](int16_t c) { return YR_GetChannelType(c); }, 0, 0, 0, kSilent,
         LineList{}},
        {"YR_GetChannelStatus", [](int16_t c) { return YR_GetChannelStatus(c); }, 1, 1, 1, kSilent,
         std::nullopt},
        {"YR_UserRingOn", [](int16_t c) { return YR_UserRingOn(c, 1, 2, 3); }, -1, -1, -1, kSilent,
         std::nullopt},
        {"YR_UserRingOff", [](int16_t c) { return YR_UserRingOff(c); }, -1, -1, -1, kSilent,
         std::nullopt},
        {"YR_TrunkHookOff", [](int16_t c) { return YR_TrunkHookOff(c); }, -1, -1, -1, kSilent,
         LineList{"YR_TrunkHookOff no trunk model"}},
        {"YR_TrunkHookOn", [](int16_t c) { return YR_TrunkHookOn(c); }, -1, -1, -1, kSilent,
         LineList{"YR_TrunkHookOn no turnk model"}},
        {"YR_StartTrunkPickUp", [](int16_t c) { return YR_StartTrunkPickUp(c, 10); }, -1, -1, -1,
         kSilent, std::nullopt},
        {"YR_StopTrunkPickUp", [](int16_t c) { return YR_StopTrunkPickUp(c); }, -1, -1, -1, kSilent,
         std::nullopt},
        // Only channel 0 may listen.
        {"YR_ListenChannel", [](int16_t c) { return YR_ListenChannel(c, 0); }, -1, -1, -1, kSilent,
         std::nullopt},
        {"YR_UnListenChannel", [](int16_t c) { return YR_UnListenChannel(c); }, -1, -1, -1, kSilent,
         std::nullopt},
        {"YR_SetLink", [](int16_t c) { return YR_SetLink(c, 0); }, -1, -1, -1, kSilent,
         LineList{"YR_SetLink sys error"}},
        {"YR_ClearLink", [](int16_t c) { return YR_ClearLink(c, 0); }, -1, 0, -1, kSilent,
         LineList{"YR_ClearLink sys error"}},
        {"YR_StartTimeOutForWindows", [](int16_t c) { return YR_StartTimeOutForWindows(c, 5); }, -1,
         0, -1, kSilent, std::nullopt},
        {"YR_StartTimeOutForWindows", [](int16_t c) { return YR_StartTimeOut(c, 500); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopTimeOutForWindows", [](int16_t c) { return YR_StopTimeOutForWindows(c); }, -1, 0,
         -1, kSilent, std::nullopt},
        {"YR_SetTimeOutValueForWindows",
         [](int16_t c) { return YR_SetTimeOutValueForWindows(c, 5); }, -1, 0, -1, kSilent,
         std::nullopt},
        {"YR_StartDetectDialTone", [](int16_t c) { return YR_StartDetectDialTone(c, 0); }, -1, 0,
         -1, kSilent, std::nullopt},
        {"YR_StartDetectBackTone", [](int16_t c) { return YR_StartDetectBackTone(c, 0); }, -1, 0,
         -1, kSilent, std::nullopt},
        {"YR_StartDetectBusyTone", [](int16_t c) { return YR_StartDetectBusyTone(c, 0); }, -1, 0,
         -1, kSilent, std::nullopt},
        {"YR_StartDetectHelloVoice", [](int16_t c) { return YR_StartDetectHelloVoice(c, 0); }, -1,
         0, -1, kSilent, std::nullopt},
        {"YR_StartDetectBackToneHalt", [](int16_t c) { return YR_StartDetectBackToneHalt(c, 7); },
         -1, 0, -1, kSilent, std::nullopt},
        {"YR_StopDetectDialTone", [](int16_t c) { return YR_StopDetectDialTone(c); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopDetectBackTone", [](int16_t c) { return YR_StopDetectBackTone(c); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopDetectBusyTone", [](int16_t c) { return YR_StopDetectBusyTone(c); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopDetectHelloVoice", [](int16_t c) { return YR_StopDetectHelloVoice(c); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopDetectBackToneHalt", [](int16_t c) { return YR_StopDetectBackToneHalt(c); }, -1, 0,
         -1, kSilent, std::nullopt},
        {"YR_StartDetectSilence", [](int16_t c) { return YR_StartDetectSilence(c, 100); }, -1, 0,
         -1, kSilent, std::nullopt},
        {"YR_StopDetectSilence", [](int16_t c) { return YR_StopDetectSilence(c); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StartDetectTrunkPolarity", [](int16_t c) { return YR_StartDetectTrunkPolarity(c); },
         -1, 0, -1, kSilent, std::nullopt},
        {"YR_StopDetectTrunkPolarity", [](int16_t c) { return YR_StopDetectTrunkPolarity(c); }, -1,
         0, -1, kSilent, std::nullopt},
        {"YR_SetToneInfo", [](int16_t c) { return YR_SetToneInfo(c, g_tone); }, -1, 0, -1, kSilent,
         std::nullopt},
        {"YR_GetToneInfo", [](int16_t c) { return YR_GetToneInfo(c, g_tone); }, -1, 0, -1, kSilent,
         std::nullopt},
        // DTMF and caller ID.
        {"YR_StartDetectDTMF", [](int16_t c) { return YR_StartDetectDTMF(c, 0); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopDetectDTMF", [](int16_t c) { return YR_StopDetectDTMF(c); }, -1, -1, -1, kSilent,
         LineList{"YR_StopDetectDTMF no detected"}},
        {"YR_ClearDTMFBuffer", [](int16_t c) { return YR_ClearDTMFBuffer(c); }, -1, -1, -1, kSilent,
         LineList{"YR_ClearDTMFBuffer no detected"}},
        {"YR_GetDTMFKey", [](int16_t c) { return YR_GetDTMFKey(c, 1, g_text); }, -1, -1, -1,
         kSilent, LineList{"YR_GetDTMFKey no detected"}},
        {"YR_CheckHitDTMF", [](int16_t c) { return YR_CheckHitDTMF(c); }, -1, -1, -1, kSilent,
         LineList{"YR_CheckHitDTMF ok"}},
        {"YR_GetDTMFCallerID", [](int16_t c) { return YR_GetDTMFCallerID(c, g_text); }, -1, -1, -1,
         kSilent, LineList{"YR_GetDTMFCallerID ok(no message)"}},
        {"YR_GenerateDTMFString", [](int16_t c) { return YR_GenerateDTMFString(c, g_digits); }, -1,
         0, -1, kSilent, std::nullopt},
        {"YR_StartDetectCallerID", [](int16_t c) { return YR_StartDetectCallerID(c); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopDetectCallerID", [](int16_t c) { return YR_StopDetectCallerID(c); }, -1, -1, -1,
         kSilent, LineList{"YR_StopDetectCallerID no detected"}},
        {"YR_GetRawFskCallerID", [](int16_t c) { return YR_GetRawFskCallerID(c, g_bytes); }, -1, -1,
         -1, kSilent, LineList{"YR_GetRawFskCallerID ok"}},
        {"YR_GetFskCallerID",
         [](int16_t c) { return YR_GetFskCallerID(c, g_text, g_text2, g_text3); }, -1, -1, -1,
         kSilent, LineList{"YR_GetFskCallerID no data(not find head)"}},
        {"YR_StartDetectFsk", [](int16_t c) { return YR_StartDetectFsk(c); }, -1, 0, -1, kNamed,
         std::nullopt},
        {"YR_StopDetectFsk", [](int16_t c) { return YR_StopDetectFsk(c); }, -1, -1, -1, kSilent,
         LineList{"YR_StopDetectFsk no detected"}},
        {"YR_GetFskData", [](int16_t c) { return YR_GetFskData(c, g_bytes, 10); }, -1, -1, -1,
         kSilent, LineList{"YR_GetFskData ok"}},
        {"YR_StartSendFsk", [](int16_t c) { return YR_StartSendFsk(c, 0, g_bytes, 2); }, -1, 0, -1,
         kNamed, std::nullopt},
        {"YR_StopSendFsk", [](int16_t c) { return YR_StopSendFsk(c); }, -1, -1, -1, kSilent,
         LineList{"YR_StopSendFsk no played"}},
        // Play. The voice format is G.729 here, which WAV plays and records refuse.
        {"YR_StartPlayFile", [](int16_t c) { return YR_StartPlayFile(c, g_path, 0, 0, 0); }, -1, 0,
         -1, kNamed, std::nullopt},
        {"YR_StartPlayBuffer", [](int16_t c) { return YR_StartPlayBuffer(c, g_buffer, 100, 0, 0); },
         -1, 0, -1, kSilent, std::nullopt},
        {"YR_StartPlayCircleBuffer",
         [](int16_t c) { return YR_StartPlayCircleBuffer(c, g_buffer, 32000, 0); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StartPlayWavFile", [](int16_t c) { return YR_StartPlayWavFile(c, g_path, 0, 0, 0); },
         -1, -1, -1, kNamed, LineList{"YR_StartPlayWavFile rate error"}},
        {"YR_StopPlayVoice", [](int16_t c) { return YR_StopPlayVoice(c); }, -1, -1, -1, kSilent,
         LineList{"YR_StopPlayVoice no played"}},
        {"YR_GetPlayLength", [](int16_t c) { return YR_GetPlayLength(c, &g_length); }, -1, -1, -1,
         kSilent, std::nullopt},
        {"YR_InitPlayIndexFile", [](int16_t c) { return YR_InitPlayIndexFile(c); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_AddPlayIndexFile", [](int16_t c) { return YR_AddPlayIndexFile(c, g_path); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StartPlayIndexFile", [](int16_t c) { return YR_StartPlayIndexFile(c, 0); }, -1, -1, -1,
         kSilent, LineList{"YR_StartPlayIndexFile no filename"}},
        {"YR_StartPlayIndexBuffer", [](int16_t c) { return YR_StartPlayIndexBuffer(c, 1, 1, 0); },
         -1, -1, -1, kSilent, std::nullopt},
        // Record.
        {"YR_StartRecordFile", [](int16_t c) { return YR_StartRecordFile(c, g_path, 0, 0, 0); }, -1,
         0, -1, kNamed, std::nullopt},
        {"YR_StartRecordBuffer",
         [](int16_t c) { return YR_StartRecordBuffer(c, g_buffer, 100, 0, 0); }, -1, 0, -1, kSilent,
         std::nullopt},
        {"YR_StartRecordCircleBuffer",
         [](int16_t c) { return YR_StartRecordCircleBuffer(c, g_buffer, 32000, 0); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StartRecordCircleBuffer",
         [](int16_t c) { return YR_StartRecordCircleBufferEvent(c, g_buffer, 32000, 0, 1, 2); }, -1,
         0, -1, kSilent, std::nullopt},
        {"YR_StartRecordWaveFile",
         [](int16_t c) { return YR_StartRecordWaveFile(c, g_path, 0, 0, 0); }, -1, -1, -1, kNamed,
         LineList{"YR_StartRecordWaveFile rate error"}},
        {"YR_StopRecordVoice", [](int16_t c) { return YR_StopRecordVoice(c); }, -1, -1, -1, kSilent,
         LineList{"YR_StopRecordVoice no record"}},
        {"YR_GetRecordLength", [](int16_t c) { return YR_GetRecordLength(c, &g_length); }, -1, -1,
         -1, kSilent, std::nullopt},
        // Signals.
        {"YR_StartPlaySignal", [](int16_t c) { return YR_StartPlaySignal(c, 0, 1, 0); }, -1, 0, -1,
         kSilent, std::nullopt},
        {"YR_StopPlaySignal", [](int16_t c) { return YR_StopPlaySignal(c); }, -1, -1, -1, kSilent,
         LineList{"YR_StopPlaySignal ok", "YR_StopPlayVoice", "YR_StopPlayVoice no played"}},
        {"YR_StartGenerateSignal",
         [](int16_t c) { return YR_StartGenerateSignal(c, 0, 0, 1000, 0, 1, 0); }, -1, 0, -1,
         kSilent,
         LineList{"YR_StartGenerateSignal ok", "YR_StartPlaySignal", "YR_StartPlaySignal ok"}},
        {"YR_StopGenerateSignal", [](int16_t c) { return YR_StopGenerateSignal(c); }, -1, -1, -1,
         kSilent,
         LineList{"YR_StopGenerateSignal ok", "YR_StopPlaySignal", "YR_StopPlaySignal ok",
                  "YR_StopPlayVoice", "YR_StopPlayVoice no played"}},
        {"YR_StopAllOperate", [](int16_t c) { return YR_StopAllOperate(c); }, -1, 0, -1, kNamed,
         StopAllLines()},
    };
    return cases;
}

// The lines of a refused call. The suffix brings its own leading space: for YR_StartDetectFsk and
// " device no open" the result is "YR_StartDetectFsk" and "YR_StartDetectFsk device no open",
// while a kSilent case stops after the first.
LineList Expected(const Case &c, const char *suffix) {
    LineList out = {c.name};
    if (c.texts == kNamed) out.push_back(std::string(c.name) + suffix);
    return out;
}

// Unlike the caller-ID fixture this one does not open in SetUp, because the test's first pass
// needs the closed state.
class LegacyEntry : public LegacyTest {};

// Three passes whose order is fixed: the refusals before the open come first, then one call on
// each fresh channel, then the numbers past the count, which is known only after the open.
TEST_F(LegacyEntry, EveryChannelCallClosedOpenAndPastTheCount) {
    // The play cases expect success in the open pass, so the file has to exist by then. The record
    // cases are given the same path and come later in the list; a play case added after them may
    // find other contents.
    yrtest::WriteAll(N(g_path), std::vector<uint8_t>(100, 0xD5));
    // Takes no channel and so cannot be a case in the table.
    YR_InitPlayIndexBuffer();
    const auto &cases = Cases();
    // Each case on a channel of its own, so its lines carry its own tag.
    auto channel = [](size_t i) { return static_cast<int16_t>(i + 1); };

    for (size_t i = 0; i < cases.size(); ++i) {
        // Two names occur twice in the table, so a trace with YR_StartTimeOutForWindows or
        // YR_StartRecordCircleBuffer can mean either of two cases.
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].call(channel(i)), cases[i].closed);
        // Reading the lines here also takes them away, which matters because the next pass uses
        // the same channel for the same case. Even before the open, lines carry the number the
        // caller passed.
        EXPECT_EQ(NewLines(channel(i)), Expected(cases[i], " device no open"));
    }
    Open();
    // Channels run from 0 to 299, which makes 300 the first number past the end in the last pass.
    // The check is an assertion because with another count that pass would test the wrong thing;
    // the literals there must follow any change. The table must also stay below 299 cases, or
    // channel(i) would reach 300.
    ASSERT_EQ(YR_GetTotalVoiceChannel(), 300);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Case &c = cases[i];
        // Each case meets a channel that no other case has touched, so stops report that nothing
        // was running. The starts are never stopped here, and none can disturb a later case
        // through its channel state.
        EXPECT_EQ(c.call(channel(i)), c.open);
        // The entry line comes first in every case. After it come the case's own lines if it has
        // any, otherwise "<name> ok" for an expected 0. The choice goes by the expected result,
        // not the returned one, so a wrong result does not also change the lines looked for.
        LineList want = {c.name};
        if (c.open_lines)
            want.insert(want.end(), c.open_lines->begin(), c.open_lines->end());
        else if (c.open == 0)
            want.push_back(std::string(c.name) + " ok");
        EXPECT_EQ(NewLines(channel(i)), want);
    }
    // All cases now share two channel numbers, so the lines have to be collected after each call
    // or they would run into the next case's.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(300), c.past);
        // The reason differs from the closed pass: the same kNamed cases now end in " channel no
        // error", while kSilent ones look just as they did before the open.
        EXPECT_EQ(NewLines(300), Expected(c, " channel no error"));
        // The channel number is unsigned: -1 is 65535, far past the count.
        EXPECT_EQ(c.call(-1), c.past);
        EXPECT_EQ(NewLines(65535), Expected(c, " channel no error"));
    }
}

}  // namespace
