// The entry points kept for compatibility that do nothing but answer: one
// table of those that log their name and "<name> ok", one of those that do not
// even log. Arguments are ignored, null pointers included.
#include "core/log.h"
#include "yrsocket.h"

namespace {

// Shared body of the logged stubs. It writes two log entries under the channel's tag, the bare
// name and then the name with " ok", and hands back the result it was given. The channel is
// compared with no count, and nothing asks whether the library is open, so a negative or far too
// large number gets the same answer as a real one.
int16_t LoggedResult(int16_t channel, const char *name, int16_t result) {
    // The conversion wraps modulo 65536: channel 5 stays 5, and channel -1 is logged under tag
    // 65535. The value serves only as the log tag and indexes nothing in this function, so it
    // needs no range test.
    const auto tag = static_cast<uint16_t>(channel);
    // First of the pair: the name alone, such as "YR_AutoDialOut". Both entries carry the same
    // tag, so they can be matched by channel.
    yr::WriteSockLog(tag, name);
    // This entry does not depend on the result: YR_CloseChannel logs "YR_CloseChannel ok" and
    // still returns -1. The log therefore shows that the call was made, not what the caller was
    // told.
    yr::LogF(tag, "%s ok", name);
    // The value comes unchanged from the stub's table row. YR_OpenChannel is the one row there
    // with 0; the other five answer -1, so changing an answer means editing the row and not this
    // function.
    return result;
}

}  // namespace

// name, result, the arguments after the channel.
#define YR_LOGGED_STUBS(X)              \
    X(YR_OpenChannel, 0)                \
    X(YR_CloseChannel, -1)              \
    X(YR_StartDetectToneData, -1)       \
    X(YR_StopDetectToneData, -1)        \
    X(YR_SetToneFrequency, -1, int16_t) \
    X(YR_AutoDialOut, -1, char *)

// Turns one table row into one exported function. The logged text is made from the function name
// by #name, so the two cannot drift apart. __VA_OPT__ (C++20) adds the comma only when a row lists
// further types: X(YR_OpenChannel, 0) gives YR_OpenChannel(int16_t channel), and
// X(YR_SetToneFrequency, -1, int16_t) gives YR_SetToneFrequency(int16_t channel, int16_t). A plain
// comma would leave the first form with an empty parameter and break the build. The further
// parameters have no names, so the body cannot touch them.
#define YR_LOGGED_STUB(name, result, ...)                                        \
    extern "C" YR_API int16_t name(int16_t channel __VA_OPT__(, ) __VA_ARGS__) { \
        return LoggedResult(channel, #name, result);                             \
    }
// The table calls the macro passed as X once per row, so this line defines all the logged stubs at
// file scope. It has to stand after LoggedResult and before the #undef. No semicolon follows
// because each expansion is a complete function body. When a row is added at the end of the table,
// the row before it needs a trailing backslash, or the table ends early.
YR_LOGGED_STUBS(YR_LOGGED_STUB)
#undef YR_LOGGED_STUB

// result type, name, result, arguments.
#define YR_FIXED_RESULTS(X)                                                            \
    X(int16_t, YR_ConferenceAddMember, 0, (int16_t, int16_t, int16_t, int16_t))        \
    X(int16_t, YR_ConferenceDelMember, 0, (int16_t, int16_t, int16_t, int16_t))        \
    X(int16_t, YR_WriteDataToDSP, -1, (int16_t, int32_t))                              \
    X(int16_t, YR_ReadDataFromDSP, -1, (int16_t, int32_t))                             \
    X(int16_t, YR_ListenObsoluteSlot, -1, (int16_t, int16_t, int16_t, int16_t))        \
    X(int16_t, YR_SetVoiceBufferNum, -1, (int16_t, int16_t))                           \
    X(int16_t, YR_StartPlayIndexWavFile, -1, (int16_t, int32_t, int32_t))              \
    X(int16_t, YR_InitFaxFunction, -1, (void))                                         \
    X(int16_t, YR_CloseFaxFunction, -1, (void))                                        \
    X(int16_t, YR_OpenFaxChannel, -1, (int16_t))                                       \
    X(int16_t, YR_CloseFaxChannel, -1, (int16_t))                                      \
    X(int16_t, YR_StopFaxOperate, -1, (int16_t))                                       \
    X(int16_t, YR_GetFaxPageNo, -1, (int16_t))                                         \
    X(int16_t, YR_SetLocalTelNo, -1, (int16_t, char *))                                \
    X(int16_t, YR_GetRemoteTelNo, -1, (int16_t, char *))                               \
    X(int16_t, YR_FaxLinkChannel, -1, (int16_t, int16_t))                              \
    X(int16_t, YR_FaxUnLinkChannel, -1, (int16_t, int16_t))                            \
    X(int16_t, YR_StartSendFaxBitFaxFile, -1, (int16_t, char *))                       \
    X(int16_t, YR_StartSendFaxTxtFile, -1, (int16_t, char *))                          \
    X(int16_t, YR_StartReceiveFax, -1, (int16_t, char *))                              \
    X(int16_t, YR_GetFaxInformation, -1, (int16_t, char *))                            \
    X(int16_t, YR_StartSendFaxTxtBuffer, -1, (int16_t, char *, int32_t))               \
    X(int16_t, YR_StartSendFaxFile, -1, (int16_t, char *, int16_t))                    \
    X(int16_t, YR_StartReceiveFaxFile, -1, (int16_t, char *, int16_t))                 \
    X(int16_t, YR_GetVoiceChannelInfo, -1, (int16_t, int16_t *, int16_t *, int16_t *)) \
    X(int16_t, YR_GetFaxChannelInfo, -1, (int16_t, int16_t *, int16_t *, int16_t *))   \
    X(int16_t, YR_InitTTS, 0, (void))                                                  \
    X(int16_t, YR_CloseTTS, 0, (void))                                                 \
    X(int16_t, YR_TTSFileToFile, 0, (char *, char *))                                  \
    X(int16_t, YR_TTSBufferToFile, 0, (char *, int32_t, char *))                       \
    X(int16_t, YR_TTSBufferToBuffer, 0, (char *, int32_t, char *, int32_t *))          \
    X(int16_t, YR_SetSpecialSignalFrequency, -1, (int16_t, int16_t))                   \
    X(int16_t, YR_StartDetectSpecialSignal, -1, (int16_t, int16_t))                    \
    X(int16_t, YR_StopDetectSpecialSignal, -1, (int16_t))                              \
    X(int16_t, YR_EnableComCID, -1, (void))                                            \
    X(int16_t, YR_DisableComCID, 0, (void))                                            \
    X(int16_t, YR_WriteCardSeriesNo, 0, (int16_t, char *, int16_t))                    \
    X(int32_t, YR_GetCardSerialNo, 0, (int16_t))                                       \
    X(int32_t, YR_GetCardSerialNoOld, 0, (int16_t))                                    \
    X(int32_t, YR_GetCardSerialNoNew, 0, (int16_t))                                    \
    X(int16_t, YR_WriteCardUserSn, 0, (int16_t, char *, int16_t, char *, int16_t))     \
    X(int16_t, YR_GetCardUserSn, 0, (int16_t, char *, int16_t, char *, int16_t))       \
    X(int16_t, YR_GetCardHardwareType, 0, (int16_t))                                   \
    X(int16_t, YR_WriteCardHardwareType, 0, (int16_t, int16_t))                        \
    X(int16_t, YR_GetCardHardwareVer, 0, (int16_t, char *))                            \
    X(int16_t, YR_WriteCardHardwareVer, 0, (int16_t, char *))                          \
    X(int32_t, YR_StartRcvDirectory, 1, (int16_t))                                     \
    X(int32_t, YR_StopRcvDirectory, 1, (int16_t))                                      \
    X(int16_t, YR_StopSendVoiceFile, 1, (char *, int16_t))                             \
    X(int16_t, YR_SendOnRing, 1, (char *, int16_t))                                    \
    X(int16_t, YR_SendOffRing, 1, (char *, int16_t))                                   \
    X(int16_t, YR_SendOffHook, 1, (char *, int16_t))                                   \
    X(int16_t, YR_SendVoiceFile, 1, (char *, int16_t, char *, int32_t))                \
    X(int16_t, YR_SendDTMF, 1, (char *, int16_t, char *, int16_t))                     \
    X(int16_t, YR_SendFSK, 1, (char *, int16_t, uint8_t *, int16_t))                   \
    X(int16_t, YR_SendOnHook, 1, (char *, int16_t, int16_t, int16_t))

#define YR_FIXED_RESULT(type, name, result, args) \
    extern "C" YR_API type name args {            \
        return result;                            \
    }
YR_FIXED_RESULTS(YR_FIXED_RESULT)
#undef YR_FIXED_RESULT
