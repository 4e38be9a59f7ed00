// Line control, tone detection, timers and the tone parameters.
#include "legacy_fixture.h"
#include "live/playback.h"
#include "platform/sound_output.h"

namespace {

using yrtest::FakeCardDriver;
using yrtest::LegacyTest;

// Each test starts with the channels open and channel 0's opening lines already read, so
// NewLines(0) gives only what the test itself causes.
class LegacyLine : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        Open();
    }
};

TEST_F(LegacyLine, ToneDetectorStopsOnlyWhenNoDetectionIsLeft) {
    EXPECT_EQ(Flags(0), yr::kFlagInit);
    EXPECT_EQ(YR_StartDetectDialTone(0, 0), 0);
    EXPECT_EQ(Flags(0), yr::kFlagInit | yr::kFlagToneDetector);
    EXPECT_EQ(Mask(0), yr::kToneDial);
    // The stop runs its rule while its own bit is still set.
    EXPECT_EQ(YR_StopDetectDialTone(0), 0);
    // The tone bit is gone but the detector flag stays, because the stop looked at the mask before
    // clearing its bit. A second stop finds the mask empty and drops the flag.
    EXPECT_EQ(Mask(0), 0);
    EXPECT_EQ(Flags(0) & yr::kFlagToneDetector, yr::kFlagToneDetector);
    EXPECT_EQ(YR_StopDetectDialTone(0), 0);
    EXPECT_EQ(Flags(0) & yr::kFlagToneDetector, 0);

    // Each detection has its bit; two on, one stopped: the detector runs on.
    struct Detection {
        // The starts that take a second argument are wrapped in lambdas without captures, which
        // convert to plain function pointers and so fit beside the stops.
        int16_t (*start)(int16_t);
        int16_t (*stop)(int16_t);
        uint16_t bit;
    };
    const Detection detections[] = {
        {[](int16_t c) { return YR_StartDetectDialTone(c, 0); }, YR_StopDetectDialTone,
         yr::kToneDial},
        {[](int16_t c) { return YR_StartDetectBackTone(c, 0); }, YR_StopDetectBackTone,
         yr::kToneBack},
        {[](int16_t c) { return YR_StartDetectBusyTone(c, 0); }, YR_StopDetectBusyTone,
         yr::kToneBusy},
        {[](int16_t c) { return YR_StartDetectBackToneHalt(c, 9); }, YR_StopDetectBackToneHalt,
         yr::kToneBackHalt},
        {[](int16_t c) { return YR_StartDetectHelloVoice(c, 0); }, YR_StopDetectHelloVoice,
         yr::kToneHello},
    };
    // All rows share channel 1, so a row has to leave it in a state from which the next one can
    // start.
    for (const auto &d : detections) {
        SCOPED_TRACE(d.bit);
        ASSERT_EQ(d.start(1), 0);
        ASSERT_EQ(YR_StartDetectBusyTone(1, 0), 0);
        EXPECT_EQ(Mask(1), d.bit | yr::kToneBusy);
        // The busy row has no second detection to leave running. It skips the stops and leaves the
        // busy bit set, which does not disturb the next row because that row starts busy detection
        // anyway.
        if (d.bit == yr::kToneBusy) continue;
        EXPECT_EQ(d.stop(1), 0);
        EXPECT_EQ(Mask(1), yr::kToneBusy);
        EXPECT_EQ(d.stop(1), 0);  // the busy bit keeps it running
        EXPECT_TRUE(Flags(1) & yr::kFlagToneDetector);
        ASSERT_EQ(YR_StopDetectBusyTone(1), 0);
        // Two stops are needed again: the first clears the busy bit and the second, with the mask
        // empty, turns the detector off.
        ASSERT_EQ(YR_StopDetectBusyTone(1), 0);
        EXPECT_EQ(Flags(1), yr::kFlagInit);
    }
    // The value given to the back-tone halt start outlives the stops.
    EXPECT_EQ(Ch(1).usBackHaltValue, 9);

    // A restart while running keeps the working fields.
    Ch(2).tone_work.w32[0] = 77;
    ASSERT_EQ(YR_StartDetectBusyTone(2, 0), 0);
    // This start turned the detector on, and that is what cleared the 77. The next start finds it
    // running and leaves the new 77 in place.
    EXPECT_EQ(Ch(2).tone_work.w32[0], 0u);
    Ch(2).tone_work.w32[0] = 77;
    ASSERT_EQ(YR_StartDetectDialTone(2, 0), 0);
    EXPECT_EQ(Ch(2).tone_work.w32[0], 77u);

    // Silence and polarity are beside the detector.
    ASSERT_EQ(YR_StartDetectSilence(3, 40), 0);
    EXPECT_EQ(Flags(3), yr::kFlagInit);
    // The level is set by the start itself; the caller passes only the limit.
    EXPECT_EQ(Ch(3).usSilenceLevel, 15);
    EXPECT_EQ(Ch(3).usSilenceLimit, 40);
    EXPECT_EQ(YR_StartDetectSilence(3, 41), -1);
    // A refused start must not touch the limit already stored.
    EXPECT_EQ(Ch(3).usSilenceLimit, 40);
    EXPECT_EQ(YR_StartDetectTrunkPolarity(3), 0);
    // Unlike the tone detections, which may be started again, polarity detection refuses a second
    // start while it is on.
    EXPECT_EQ(YR_StartDetectTrunkPolarity(3), -1);
    EXPECT_TRUE(Logged(3, "YR_StartDetectTrunkPolarity detected"));
    EXPECT_EQ(Mask(3), yr::kToneSilence | yr::kTonePolarity);
    EXPECT_EQ(YR_StopDetectSilence(3), 0);
    EXPECT_EQ(YR_StopDetectTrunkPolarity(3), 0);
    EXPECT_EQ(Mask(3), 0);
}

TEST_F(LegacyLine, ToneParametersKeptIn25MsSteps) {
    uint16_t tone[11];
    ASSERT_EQ(YR_GetToneInfo(0, tone), 0);
    EXPECT_EQ(std::vector<uint16_t>(tone, tone + 11),
              (std::vector<uint16_t>{2500, 1500, 500, 50, 10, 2, 6000, 4000, 20, 10, 1}));
    // The entries at 0, 1, 2, 6 and 7 are rounded down to a multiple of 25 and the other six are
    // kept as given. So 2549 becomes 101 * 25 = 2525, 24 becomes 0 and 49 becomes 25, while 2549
    // at index 3 comes back unchanged.
    const uint16_t set[11] = {2549, 24, 26, 2549, 7, 8, 2549, 49, 2549, 2549, 2549};
    ASSERT_EQ(YR_SetToneInfo(0, set), 0);
    ASSERT_EQ(YR_GetToneInfo(0, tone), 0);
    EXPECT_EQ(std::vector<uint16_t>(tone, tone + 11),
              (std::vector<uint16_t>{2525, 0, 25, 2549, 7, 8, 2525, 25, 2549, 2549, 2549}));
    EXPECT_EQ(YR_SetToneInfo(0, nullptr), -1);
    EXPECT_EQ(YR_GetToneInfo(0, nullptr), -1);
    // Other channels keep the defaults.
    ASSERT_EQ(YR_GetToneInfo(1, tone), 0);
    EXPECT_EQ(tone[0], 2500);
}

TEST_F(LegacyLine, TrunkPickUpNeverStops) {
    for (uint16_t type = 0; type <= 4; ++type) {
        SCOPED_TRACE(type);
        // The type doubles as the channel number, which gives each type a channel of its own.
        SetType(type, type);
        EXPECT_EQ(YR_StopTrunkPickUp(type), -1);
    }
    SetType(5, yr::kTypeTrunk);
    // The line is taken off hook first so that the start below has something to undo.
    ASSERT_EQ(YR_TrunkHookOff(5), 0);
    EXPECT_EQ(YR_StartTrunkPickUp(5, 300), 0);  // hooks on first
    EXPECT_EQ(Flags(5) & yr::kFlagTrunkOffHook, 0);
    EXPECT_EQ(Ch(5).ulPickUpDelay, 300u);
    EXPECT_EQ(YR_StartTrunkPickUp(5, 400), -1);
    EXPECT_EQ(YR_StopTrunkPickUp(5), -1);
    // The refused stop leaves the pick-up active, so the -1 is not merely a wrong return value for
    // a stop that worked.
    EXPECT_EQ(Ch(5).usPickUpActive, 1);
    // User lines have no pick-up.
    SetType(6, yr::kTypeUser);
    EXPECT_EQ(YR_StartTrunkPickUp(6, 1), -1);
}

TEST_F(LegacyLine, HookAndRingByLineType) {
    struct Row {
        uint16_t type;
        int hook;  // YR_TrunkHookOff and YR_TrunkHookOn
        int ring;  // YR_UserRingOn and YR_UserRingOff
    };
    // 0 means the call is accepted and -1 refused. Types 2 and 4 can hook, type 1 can ring, and
    // types 0 and 3 can do neither.
    const Row rows[] = {{0, -1, -1}, {1, -1, 0}, {2, 0, -1}, {3, -1, -1}, {4, 0, -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        // Logged searches the whole log of a channel, so each row uses a fresh one, 10 to 14, to
        // keep another row's refusal from matching.
        const int16_t ch = static_cast<int16_t>(10 + r.type);
        SetType(ch, r.type);
        EXPECT_EQ(YR_TrunkHookOff(ch), r.hook);
        EXPECT_EQ(Flags(ch) & yr::kFlagTrunkOffHook, r.hook == 0 ? yr::kFlagTrunkOffHook : 0);
        EXPECT_EQ(YR_TrunkHookOn(ch), r.hook);
        EXPECT_EQ(Logged(ch, "YR_TrunkHookOff no trunk model"), r.hook != 0);
        // Logged compares whole lines, so the text here has to equal the logged one letter for
        // letter.
        EXPECT_EQ(Logged(ch, "YR_TrunkHookOn no turnk model"), r.hook != 0);
        EXPECT_EQ(YR_UserRingOn(ch, 1, 2, 3), r.ring);
        EXPECT_EQ(Flags(ch) & yr::kFlagRinging, r.ring == 0 ? yr::kFlagRinging : 0);
        EXPECT_EQ(YR_UserRingOff(ch), r.ring);
        EXPECT_EQ(Flags(ch) & yr::kFlagRinging, 0);
    }
    // The cadence is kept as (c, a, b); a ringing line or c = 0 is refused silently.
    SetType(20, yr::kTypeUser);
    ASSERT_EQ(YR_UserRingOn(20, 11, 22, 33), 0);
    EXPECT_EQ(std::vector<uint16_t>(Ch(20).usRingCadence, Ch(20).usRingCadence + 3),
              (std::vector<uint16_t>{33, 11, 22}));
    EXPECT_EQ(YR_UserRingOn(20, 1, 2, 3), -1);
    // The ringing has to end first; otherwise the next refusal could come from the line still
    // ringing and not from c = 0.
    ASSERT_EQ(YR_UserRingOff(20), 0);
    EXPECT_EQ(YR_UserRingOn(20, 1, 2, 0), -1);
    // The last line is still the entry line, which shows that no reason was logged.
    EXPECT_EQ(NewLines(20).back(), "YR_UserRingOn");
}

TEST_F(LegacyLine, HookHoldsAndReleasesCallerIdDetection) {
    SetType(0, yr::kTypeTrunk);
    ASSERT_EQ(YR_StartDetectCallerID(0), 0);
    EXPECT_EQ(Ch(0).ucCidState, yr::kCidFsk);
    ASSERT_EQ(YR_TrunkHookOff(0), 0);
    // Going off hook parks a running detection in the held state, and hooking on returns it to
    // FSK.
    EXPECT_EQ(Ch(0).ucCidState, yr::kCidHeld);
    EXPECT_EQ(Ch(0).ucDtmfCidState, 2);
    // A length is planted here so that the clearing done by the hook-on can be seen.
    Ch(0).ucDtmfCidLen = 5;
    ASSERT_EQ(YR_TrunkHookOn(0), 0);
    EXPECT_EQ(Ch(0).ucCidState, yr::kCidFsk);
    EXPECT_EQ(Ch(0).ucDtmfCidState, 0);
    EXPECT_EQ(Ch(0).ucDtmfCidLen, 0);
    // Without caller-ID detection the state is left alone.
    SetType(1, yr::kTypeTrunk);
    // The state is set by hand without a start, so it looks like a running detection although none
    // was asked for.
    Ch(1).ucCidState = yr::kCidFsk;
    ASSERT_EQ(YR_TrunkHookOff(1), 0);
    EXPECT_EQ(Ch(1).ucCidState, yr::kCidFsk);
}

TEST_F(LegacyLine, LinkRequestsTheFirstChannelsCard) {
    // The inert driver refuses: link fails, clear is still done.
    EXPECT_EQ(YR_SetLink(3, 4), -1);
    EXPECT_EQ(YR_ClearLink(3, 4), 0);
    EXPECT_EQ(NewLines(3), (std::vector<std::string>{"YR_SetLink", "YR_SetLink sys error",
                                                     "YR_ClearLink", "YR_ClearLink sys error"}));
    // Channel 300 is out of range, and this refusal logs no error line, unlike the driver's.
    EXPECT_EQ(YR_SetLink(3, 300), -1);
    EXPECT_EQ(NewLines(3), std::vector<std::string>{"YR_SetLink"});

    FakeCardDriver driver;
    yr::SetCardDriverForTesting(&driver);
    EXPECT_EQ(YR_SetLink(3, 4), 0);
    EXPECT_EQ(YR_ClearLink(3, 4), 0);
    EXPECT_EQ(NewLines(3), (std::vector<std::string>{"YR_SetLink", "YR_SetLink ok", "YR_ClearLink",
                                                     "YR_ClearLink ok"}));
    EXPECT_EQ(driver.codes, (std::vector<uint32_t>{yr::kCardLink, yr::kCardLink}));
    // Linking and clearing share one request code and differ only in their single input byte, 0 to
    // link and 1 to clear.
    EXPECT_EQ(driver.inputs, (std::vector<std::vector<uint8_t>>{{0}, {1}}));
}

std::unique_ptr<yr::SoundSink> NullSink() {
    return yr::OpenNullSink();
}

TEST_F(LegacyLine, ListenChannelSwitchesTheMonitorSound) {
    // The maker is replaced before the first listen, so that the monitor plays into the null sink
    // and needs no sound device.
    yr::SetSoundSinkMakerForTesting(NullSink);
    EXPECT_EQ(YR_ListenChannel(0, 300), -1);
    // The first argument must be 0 here; 1 is refused even with a valid channel.
    EXPECT_EQ(YR_ListenChannel(1, 5), -1);
    EXPECT_EQ(YR_ListenChannel(0, 5), 0);
    EXPECT_TRUE(yr::Playback().usPlayState & yr::kPlayingMonitor);
    EXPECT_TRUE(Logged(0, "YR_ListenChannel ok"));
    // One call logs under two tags: the listen under channel 0 and the monitor start under the
    // channel being heard.
    EXPECT_TRUE(Logged(5, "YR_StartMonitorSound ok"));
    EXPECT_EQ(YR_UnListenChannel(1), -1);
    EXPECT_EQ(YR_UnListenChannel(0), 0);
    EXPECT_FALSE(yr::Playback().usPlayState & yr::kPlayingMonitor);
    EXPECT_EQ(YR_UnListenChannel(0), -1);  // it was off
    // The system is closed while the null maker is still installed, and only then is the maker put
    // back. TearDown closes once more.
    YR_CloseSystem();
    yr::SetSoundSinkMakerForTesting(nullptr);
}

TEST_F(LegacyLine, TimersKeepTheirDurationInMilliseconds) {
    struct Row {
        const char *name;
        int16_t (*start)(int16_t, uint16_t);
        uint16_t value;
        uint32_t ms;
    };
    // The two calls named ForWindows take seconds, so 7 becomes 7000 ms, while YR_StartTimeOut
    // takes milliseconds as they are. 65 seconds is the largest whole number whose milliseconds
    // still fit in 16 bits.
    const Row rows[] = {
        {"YR_StartTimeOutForWindows", YR_StartTimeOutForWindows, 7, 7000},
        {"YR_StartTimeOut", YR_StartTimeOut, 7, 7},
        {"YR_SetTimeOutValueForWindows", YR_SetTimeOutValueForWindows, 65, 65000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.start(8, r.value), 0);
        // YR_SetTimeOutValueForWindows also leaves the timer running, despite being named as a
        // setter.
        EXPECT_EQ(Ch(8).usTimerActive, 1);
        EXPECT_EQ(Ch(8).ulTimerMs, r.ms);
        // The same stop call ends a timer started by any of the three.
        ASSERT_EQ(YR_StopTimeOutForWindows(8), 0);
        EXPECT_EQ(Ch(8).usTimerActive, 0);
    }
}

}  // namespace
