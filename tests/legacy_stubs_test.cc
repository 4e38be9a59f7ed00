// The compatibility entry points answer their fixed result whatever their
// arguments, null pointers included, opened or not.
#include <functional>

#include "legacy_fixture.h"

namespace {

using yrtest::LegacyTest;

// One entry point with its arguments already bound, so that functions of different signatures fit
// in one table. The name labels a failure, and for the logged stubs it is also the text expected
// in the log, so it must match the function's name exactly.
struct Stub {
    const char *name;
    std::function<int()> call;
    int result;
};

// Entry points that must return their result without logging. The card or channel they are given
// is 0 or 7, the two logs that Check reads afterwards; a row using another number could log
// without being noticed. The results are not uniform: 0, -1 and 1 all occur, so a new row needs
// the value of its own function.
const std::vector<Stub> &SilentStubs() {
    // Built on the first call and kept until the program ends, which is what makes returning a
    // reference valid.
    static const std::vector<Stub> stubs = {
        {"YR_ConferenceAddMember", [] { return YR_ConferenceAddMember(7, 1, 2, 3); }, 0},
        {"YR_ConferenceDelMember", [] { return YR_ConferenceDelMember(7, 1, 2, 3); }, 0},
        {"YR_WriteDataToDSP", [] { return YR_WriteDataToDSP(7, 5); }, -1},
        {"YR_ReadDataFromDSP", [] { return YR_ReadDataFromDSP(7, 5); }, -1},
        {"YR_ListenObsoluteSlot", [] { return YR_ListenObsoluteSlot(7, 1, 2, 3); }, -1},
        {"YR_SetVoiceBufferNum", [] { return YR_SetVoiceBufferNum(7, 4); }, -1},
        {"YR_StartPlayIndexWavFile", [] { return YR_StartPlayIndexWavFile(7, 1, 2); }, -1},
        {"YR_InitFaxFunction", [] { return YR_InitFaxFunction(); }, -1},
        {"YR_CloseFaxFunction", [] { return YR_CloseFaxFunction(); }, -1},
        {"YR_OpenFaxChannel", [] { return YR_OpenFaxChannel(7); }, -1},
        {"YR_CloseFaxChannel", [] { return YR_CloseFaxChannel(7); }, -1},
        {"YR_StopFaxOperate", [] { return YR_StopFaxOperate(7); }, -1},
        {"YR_GetFaxPageNo", [] { return YR_GetFaxPageNo(7); }, -1},
        {"YR_SetLocalTelNo", [] { return YR_SetLocalTelNo(7, nullptr); }, -1},
        {"YR_GetRemoteTelNo", [] { return YR_GetRemoteTelNo(7, nullptr); }, -1},
        {"YR_FaxLinkChannel", [] { return YR_FaxLinkChannel(7, 8); }, -1},
        {"YR_FaxUnLinkChannel", [] { return YR_FaxUnLinkChannel(7, 8); }, -1},
        {"YR_StartSendFaxBitFaxFile", [] { return YR_StartSendFaxBitFaxFile(7, nullptr); }, -1},
        {"YR_StartSendFaxTxtFile", [] { return YR_StartSendFaxTxtFile(7, nullptr); }, -1},
        {"YR_StartReceiveFax", [] { return YR_StartReceiveFax(7, nullptr); }, -1},
        {"YR_GetFaxInformation", [] { return YR_GetFaxInformation(7, nullptr); }, -1},
        {"YR_StartSendFaxTxtBuffer", [] { return YR_StartSendFaxTxtBuffer(7, nullptr, 9); }, -1},
        {"YR_StartSendFaxFile", [] { return YR_StartSendFaxFile(7, nullptr, 1); }, -1},
        {"YR_StartReceiveFaxFile", [] { return YR_StartReceiveFaxFile(7, nullptr, 1); }, -1},
        {"YR_GetVoiceChannelInfo",
         [] { return YR_GetVoiceChannelInfo(7, nullptr, nullptr, nullptr); }, -1},
        {"YR_GetFaxChannelInfo", [] { return YR_GetFaxChannelInfo(7, nullptr, nullptr, nullptr); },
         -1},
        {"YR_InitTTS", [] { return YR_InitTTS(); }, 0},
        {"YR_CloseTTS", [] { return YR_CloseTTS(); }, 0},
        {"YR_TTSFileToFile", [] { return YR_TTSFileToFile(nullptr, nullptr); }, 0},
        {"YR_TTSBufferToFile", [] { return YR_TTSBufferToFile(nullptr, 5, nullptr); }, 0},
        {"YR_TTSBufferToBuffer", [] { return YR_TTSBufferToBuffer(nullptr, 5, nullptr, nullptr); },
         0},
        {"YR_SetSpecialSignalFrequency", [] { return YR_SetSpecialSignalFrequency(7, 450); }, -1},
        {"YR_StartDetectSpecialSignal", [] { return YR_StartDetectSpecialSignal(7, 1); }, -1},
        {"YR_StopDetectSpecialSignal", [] { return YR_StopDetectSpecialSignal(7); }, -1},
        {"YR_EnableComCID", [] { return YR_EnableComCID(); }, -1},
        {"YR_DisableComCID", [] { return YR_DisableComCID(); }, 0},
        {"YR_WriteCardSeriesNo", [] { return YR_WriteCardSeriesNo(0, nullptr, 4); }, 0},
        {"YR_GetCardSerialNo", [] { return YR_GetCardSerialNo(0); }, 0},
        {"YR_GetCardSerialNoOld", [] { return YR_GetCardSerialNoOld(0); }, 0},
        {"YR_GetCardSerialNoNew", [] { return YR_GetCardSerialNoNew(0); }, 0},
        {"YR_WriteCardUserSn", [] { return YR_WriteCardUserSn(0, nullptr, 1, nullptr, 1); }, 0},
        {"YR_GetCardUserSn", [] { return YR_GetCardUserSn(0, nullptr, 1, nullptr, 1); }, 0},
        {"YR_GetCardHardwareType", [] { return YR_GetCardHardwareType(0); }, 0},
        {"YR_WriteCardHardwareType", [] { return YR_WriteCardHardwareType(0, 3); }, 0},
        {"YR_GetCardHardwareVer", [] { return YR_GetCardHardwareVer(0, nullptr); }, 0},
        {"YR_WriteCardHardwareVer", [] { return YR_WriteCardHardwareVer(0, nullptr); }, 0},
        {"YR_StartRcvDirectory", [] { return YR_StartRcvDirectory(7); }, 1},
        {"YR_StopRcvDirectory", [] { return YR_StopRcvDirectory(7); }, 1},
        {"YR_StopSendVoiceFile", [] { return YR_StopSendVoiceFile(nullptr, 7); }, 1},
        {"YR_SendOnRing", [] { return YR_SendOnRing(nullptr, 7); }, 1},
        {"YR_SendOffRing", [] { return YR_SendOffRing(nullptr, 7); }, 1},
        {"YR_SendOffHook", [] { return YR_SendOffHook(nullptr, 7); }, 1},
        {"YR_SendVoiceFile", [] { return YR_SendVoiceFile(nullptr, 7, nullptr, 0); }, 1},
        {"YR_SendDTMF", [] { return YR_SendDTMF(nullptr, 7, nullptr, 3); }, 1},
        {"YR_SendFSK", [] { return YR_SendFSK(nullptr, 7, nullptr, 3); }, 1},
        {"YR_SendOnHook", [] { return YR_SendOnHook(nullptr, 7, 1, 2); }, 1},
    };
    return stubs;
}

// These log their name and "<name> ok" on the channel given, checked or not.
const std::vector<Stub> &LoggedStubs() {
    // A static array can be named in a lambda without a capture and still exists when the lambda
    // runs, long after this function has returned. A local array would be gone by then.
    static char number[] = "123";
    // Every row uses channel 7, since Check looks for the two lines there. The "ok" line does not
    // depend on the result: YR_CloseChannel returns -1 and still logs "YR_CloseChannel ok".
    static const std::vector<Stub> stubs = {
        {"YR_OpenChannel", [] { return YR_OpenChannel(7); }, 0},
        {"YR_CloseChannel", [] { return YR_CloseChannel(7); }, -1},
        {"YR_StartDetectToneData", [] { return YR_StartDetectToneData(7); }, -1},
        {"YR_StopDetectToneData", [] { return YR_StopDetectToneData(7); }, -1},
        {"YR_SetToneFrequency", [] { return YR_SetToneFrequency(7, 450); }, -1},
        {"YR_AutoDialOut", [] { return YR_AutoDialOut(7, number); }, -1},
    };
    return stubs;
}

// Holds the check that is run unchanged in both states of the library, which is how the test shows
// that the state makes no difference.
class LegacyStubs : public LegacyTest {
  protected:
    // Runs both tables once. Channels 0 and 7 must have no unread log lines on entry. The silent
    // stubs go first, because the logged ones write to channel 7 and would spoil the test for an
    // empty log.
    void Check() {
        for (const Stub &s : SilentStubs()) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.call(), s.result);
        }
        // Read once after the whole table, so a failure here shows the stray line but not the row;
        // the name in the line has to tell which stub wrote it.
        EXPECT_EQ(NewLines(0), std::vector<std::string>{});
        EXPECT_EQ(NewLines(7), std::vector<std::string>{});
        for (const Stub &s : LoggedStubs()) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.call(), s.result);
            // Reading after each call takes its two lines, so every stub is compared with its own
            // output only and channel 7 is left empty for the next pass.
            EXPECT_EQ(NewLines(7), (std::vector<std::string>{s.name, std::string(s.name) + " ok"}));
        }
    }
};

TEST_F(LegacyStubs, FixedResultsClosedAndOpen) {
    // First pass with the library still closed.
    Check();
    Open();
    // Opening can log on channel 0, and Check expects nothing unread there. Channel 7 was already
    // read to its end by the last logged stub of the first pass.
    NewLines(0);
    Check();
}

}  // namespace
