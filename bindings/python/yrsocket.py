"""ctypes binding of libyrsocket, the client of telephone-recording terminals.

    import yrsocket
    with yrsocket.started():
        yrsocket.connect("127.0.0.2", 12345)          # user/password: admin
        for ev in yrsocket.events(timeout=5):
            print(ev.name, ev.endpoint, ev.text)

Every ``YR_*`` entry point of ``yrsocket.h`` is declared on the loaded
library with its exact C types (``library().YR_Connect``), and has a wrapper
named in snake case without the prefix (``connect``, ``get_terminal_id``...)
that takes ``str``/``bytes`` for texts, copies each text into a fresh writable
buffer (the library cuts texts in place), and returns the C result. Calls that
fill a buffer return what they filled.

The legacy voice-card channel calls (``YR_InitializeWrite``...) follow the
same rule. Those with out-parameters return the value read, or None when the
library refuses (-1): ``get_play_length(ch)`` and ``get_record_length(ch)``
an int, ``get_tone_info(ch)`` the eleven values (``set_tone_info`` takes
them), ``get_dtmf_key(ch, count)``, ``get_dtmf_caller_id(ch)`` a str,
``get_fsk_caller_id(ch)`` (date_time, number, name), ``get_raw_fsk_caller_id``
and ``get_fsk_data`` bytes, ``get_card_message()`` (channel, code, data) ints,
``get_voice_channel_info``/``get_fax_channel_info`` three ints,
``get_card_user_sn(card, a_length, b_length)`` two texts,
``tts_buffer_to_buffer(text)`` bytes. The library keeps the buffer of the
``start_play_buffer``/``start_record_buffer`` and circular-buffer starts: pass
a bytearray or ctypes array (not copied; sizes default to its length) and keep
it until the stop; the module also holds it until the next start of that kind
on the channel.

The library is ``$YRSOCKET_LIBRARY``, else ``libyrsocket.so.3`` from the
system path, else whatever ``load(path)`` names.
"""

from __future__ import annotations

import contextlib
import ctypes
import dataclasses
import os
import re
import time
from typing import Callable, Iterable, Iterator, Optional, Union

__all__ = ["load", "library", "started", "events", "next_event", "wait_event",
           "Event", "MsgInfo", "YrError", "check", "result_name", "event_name"]

# Texts go to the library in this encoding; bytes are passed as they are.
ENCODING = "utf-8"

# ---- Constants (each #define of yrsocket.h; a test compares them) -------

YR_OK = 1
YR_ERR_SOCKET_CONNECT_NUM_BEYOND_MAX = -2
YR_ERR_SOCKET_NO_CONNECT = -3
YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE = -4
YR_ERR_FILENAME_IS_ERROR = -5
YR_ERR_WAIT_LAST_CMD_TO_COMPLETE = -6
YR_ERR_ANSWER_FAILED = -7
YR_ERR_ANSWER_OVERTIME = -8
YR_ERR_FILE_NOT_EXIST = -9
YR_ERR_SOCKET_ABNORMITY = -10
YR_ERR_CREATE_FILE_FAILED = -11
YR_ERR_ADD_WAVE_HEADER_FAILED = -12
YR_ERR_IN_PROCESS_OF_LISTENING = -13
YR_ERR_IN_PROCESS_OF_UPDATEING_FILE = -14
YR_ERR_OPEN_FILE_FAILED = -15
YR_ERR_GET_FILE_INFO_FAILED = -16
YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE = -18
YR_ERR_GET_LOCAL_IP_FAILED = -20
YR_ERR_OTHER_ERROR = -21
YR_ERR_IN_PROCESS_OF_LISTEN_FILE = -22

YR_ADDWAV_READ_FAILED = -25
YR_ADDWAV_ALREADY_WAVE = -26
YR_ADDWAV_WRITE_FAILED = -27
YR_ADDWAV_SET_TIMES_FAILED = -28

YR_INIT_FAILED = 0xFFFF

YR_SOCKET_ON_CONNECT = 0x4001
YR_SOCKET_DIS_CONNECT = 0x4002
YR_SOCKET_ON_CALL_IN = 0x4003
YR_SOCKET_ON_CALL_OUT = 0x4004
YR_SOCKET_ON_REC_FILE = 0x4005
YR_SOCKET_CALL_IN_NO_ANSWER = 0x4006
YR_SOCKET_PLAY_FILE_END = 0x4007
YR_SOCKET_ON_HOOK_OFF = 0x4008
YR_SOCKET_ON_HOOK_ON = 0x4009
YR_SOCKET_ON_RING = 0x400A
YR_SOCKET_ON_FLASH_TRANS_OUT = 0x400B
YR_SOCKET_ON_HISTORY_FILE_NAME = 0x400C
YR_SOCKET_ON_DTMF = 0x400D
YR_SOCKET_ON_CID_FSK = 0x400E
YR_SOCKET_ON_RECORD_OPEN_CIRCLE = 0x400F
YR_SOCKET_ON_RECORD_NO_OPEN_CIRCLE = 0x4010
YR_SOCKET_ON_RECORDING = 0x4011
YR_SOCKET_ON_RECORD_IDLE = 0x4012
YR_SOCKET_ON_CID_DTMF = 0x4013
YR_SOCKET_ON_DISK_WILL_FULL = 0x4014
YR_SOCKET_ON_UPDATE_FILE_END = 0x4015
YR_SOCKET_ON_UP_FILE_ABNORMITY = 0x4016
YR_SOCKET_ON_DIGITAL_EXTENSION = 0x406D

YR_SOCKET_GET_HARDWARE_INFO_FAILED = 0x4029
YR_SOCKET_GET_HARDWARE_INFO_OK = 0x402A
YR_SOCKET_REBOOT_DEVICE_FAILED = 0x402D
YR_SOCKET_REBOOT_DEVICE_OK = 0x402E
YR_SOCKET_SET_DATE_TIME_FAILED = 0x402F
YR_SOCKET_SET_DATE_TIME_OK = 0x4030
YR_SOCKET_GET_CHNL_STATUS_FAILED = 0x4031
YR_SOCKET_GET_CHNL_STATUS_OK = 0x4032
YR_SOCKET_GET_CHNL_STATUS2_FAILED = 0x4033
YR_SOCKET_GET_CHNL_STATUS2_OK = 0x4034
YR_SOCKET_GET_DISK_FREE_SPACE_FAILED = 0x4043
YR_SOCKET_GET_DISK_FREE_SPACE_OK = 0x4044
YR_SOCKET_GET_BAK_DISK_FREE_SPACE_FAILED = 0x4045
YR_SOCKET_GET_BAK_DISK_FREE_SPACE_OK = 0x4046
YR_SOCKET_GET_LINUX_APP_VERSION_FAILED = 0x4047
YR_SOCKET_GET_LINUX_APP_VERSION_OK = 0x4048
YR_SOCKET_SET_HOOKOFF_TIME_FAILED = 0x4049
YR_SOCKET_SET_HOOKOFF_TIME_OK = 0x404A
YR_SOCKET_SET_HOOKON_TIME_FAILED = 0x404B
YR_SOCKET_SET_HOOKON_TIME_OK = 0x404C
YR_SOCKET_GET_GLOBAL_CFG0_FAILED = 0x404D
YR_SOCKET_GET_GLOBAL_CFG0_OK = 0x404E
YR_SOCKET_GET_CHANNEL_CFG0_FAILED = 0x404F
YR_SOCKET_GET_CHANNEL_CFG0_OK = 0x4050
YR_SOCKET_SET_GLOBAL_CFG0_FAILED = 0x4051
YR_SOCKET_SET_GLOBAL_CFG0_OK = 0x4052
YR_SOCKET_SET_CHANNEL_CFG0_FAILED = 0x4053
YR_SOCKET_SET_CHANNEL_CFG0_OK = 0x4054
YR_SOCKET_SAVE_INI_FILE_FAILED = 0x4055
YR_SOCKET_SAVE_INI_FILE_OK = 0x4056
YR_SOCKET_GET_LINE_VOL_FAILED = 0x4057
YR_SOCKET_GET_LINE_VOL_OK = 0x4058
YR_SOCKET_GET_TERMINAL_TIME_FAILED = 0x405B
YR_SOCKET_GET_TERMINAL_TIME_OK = 0x405C
YR_SOCKET_GET_TERMINAL_ID_FAILED = 0x405D
YR_SOCKET_GET_TERMINAL_ID_OK = 0x405E
YR_SOCKET_SET_NET_TIMEOUT_FAILED = 0x4061
YR_SOCKET_SET_NET_TIMEOUT_OK = 0x4062
YR_SOCKET_SET_NEW2_NET_CFG_FAILED = 0x4067
YR_SOCKET_SET_NEW2_NET_CFG_OK = 0x4068
YR_SOCKET_WRITE_NEW2_DEVICE_ID_DONE = 0x4069
YR_SOCKET_READ_NEW2_DEVICE_ID_FAILED = 0x406B
YR_SOCKET_READ_NEW2_DEVICE_ID_OK = 0x406C
YR_SOCKET_SET_NET_CFG_FAILED = 0x407E
YR_SOCKET_SET_NET_CFG_OK = 0x407F
YR_SOCKET_SET_ADMIN_PASSWORD_FAILED = 0x4080
YR_SOCKET_SET_ADMIN_PASSWORD_OK = 0x4081

YR_SOCKET_QUERY_FILE_ABORT = 0x4017
YR_SOCKET_QUERY_FILE_END = 0x4018
YR_SOCKET_DEL_SOME_FILE_ANSWER = 0x4019
YR_SOCKET_DEL_SOME_FILE_END = 0x401A
YR_SOCKET_DEL_FILE_FAILED = 0x402B
YR_SOCKET_DEL_FILE_OK = 0x402C
YR_SOCKET_QUERY_FILE_FAILED = 0x4037
YR_SOCKET_QUERY_FILE_OK = 0x4038
YR_SOCKET_STOP_QUERY_FILE_FAILED = 0x4039
YR_SOCKET_STOP_QUERY_FILE_OK = 0x403A
YR_SOCKET_QUERY_NO_ANSWER_RECORD_FAILED = 0x403B
YR_SOCKET_QUERY_NO_ANSWER_RECORD_OK = 0x403C
YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_FAILED = 0x403D
YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_OK = 0x403E
YR_SOCKET_DEL_SOME_FILE_FAILED = 0x403F
YR_SOCKET_DEL_SOME_FILE_OK = 0x4040
YR_SOCKET_STOP_DEL_SOME_FILE_FAILED = 0x4041
YR_SOCKET_STOP_DEL_SOME_FILE_OK = 0x4042
YR_SOCKET_INSERT_NOTE_FAILED = 0x4059
YR_SOCKET_INSERT_NOTE_OK = 0x405A
YR_SOCKET_ADD_OP_RECORD_FAILED = 0x405F
YR_SOCKET_ADD_OP_RECORD_OK = 0x4060
YR_SOCKET_QUERY_NO_ANSWER_ABORT = 0x4065
YR_SOCKET_QUERY_NO_ANSWER_END = 0x4066

YR_SOCKET_ADD_PHONE_BOOK_RECORD_FAILED = 0x406E
YR_SOCKET_ADD_PHONE_BOOK_RECORD_OK = 0x406F
YR_SOCKET_ADD_USER_INFO_RECORD_FAILED = 0x4070
YR_SOCKET_ADD_USER_INFO_RECORD_OK = 0x4071
YR_SOCKET_DEL_PHONE_BOOK_RECORD_FAILED = 0x4072
YR_SOCKET_DEL_PHONE_BOOK_RECORD_OK = 0x4073
YR_SOCKET_DEL_USER_INFO_RECORD_FAILED = 0x4074
YR_SOCKET_DEL_USER_INFO_RECORD_OK = 0x4075
YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_FAILED = 0x4076
YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_OK = 0x4077
YR_SOCKET_UPDATE_USER_INFO_RECORD_FAILED = 0x4078
YR_SOCKET_UPDATE_USER_INFO_RECORD_OK = 0x4079
YR_SOCKET_OPEN_DB_FAILED = 0x407A
YR_SOCKET_OPEN_DB_OK = 0x407B
YR_SOCKET_CLOSE_DB_FAILED = 0x407C
YR_SOCKET_CLOSE_DB_OK = 0x407D
YR_SOCKET_QUERY_USER_DB_DATA = 0x4082
YR_SOCKET_QUERY_USER_DB_END = 0x4083
YR_SOCKET_QUERY_USER_DB_ABORT = 0x4084
YR_SOCKET_QUERY_USER_DB_OK = 0x4085
YR_SOCKET_QUERY_USER_DB_FAILED = 0x4086
YR_SOCKET_STOP_QUERY_USER_DB_FAILED = 0x4087
YR_SOCKET_STOP_QUERY_USER_DB_OK = 0x4088

YR_CHANNEL_TERMINAL = 0xFFFF

YR_SOCKET_DOWN_FILE_END = 0x401C
YR_SOCKET_DOWN_FILE_NOT_EXIST = 0x401D
YR_SOCKET_DOWN_FILE_FAILED = 0x401E
YR_SOCKET_STOP_DOWN_FILE_FAILED = 0x4035
YR_SOCKET_STOP_DOWN_FILE_OK = 0x4036

YR_SOCKET_UPDATE_FILE_FAILED = 0x401B
YR_SOCKET_START_UPATE_FILE_FAILED = 0x4063
YR_SOCKET_START_UPATE_FILE_OK = 0x4064

YR_SOCKET_UP_FILE_END = 0x4021
YR_SOCKET_UP_FILE_FAILED = 0x4022

YR_SOCKET_LISTEN_FILE_NOT_EXIST = 0x401F
YR_SOCKET_LISTEN_FILE_FAILED = 0x4020
YR_SOCKET_LISTEN_FILE_START = 0x4024
YR_SOCKET_START_MONITOR_FAILED = 0x4025
YR_SOCKET_START_MONITOR_OK = 0x4026
YR_SOCKET_STOP_MONITOR_FAILED = 0x4027
YR_SOCKET_STOP_MONITOR_OK = 0x4028
YR_SOCKET_ON_MONITOR_VOICE = 0x4089

MESSAGE_PLAY_SOUND_END = 28721
MESSAGE_PLAY_SOUND_EXIT = 28722

YR_VOICE_ALAW = 0
YR_VOICE_ADPCM = 1
YR_VOICE_G729 = 3
YR_VOICE_GSM = 4
YR_VOICE_SPEEX = 5

YR_MP3_FROM_ALAW = 0
YR_MP3_FROM_ADPCM = 1
YR_MP3_FROM_GSM = 2
YR_MP3_FROM_WAVE = 3
YR_MP3_FROM_ALAW_WAVE = 4
YR_MP3_FROM_GSM_WAVE = 5
YR_MP3_FROM_G729 = 6
YR_MP3_FROM_G729_WAVE = 7

# Activity bits of YR_GetChannelStatus.
YR_CHANNEL_TRUNK_OFF_HOOK = 0x0004
YR_CHANNEL_RINGING = 0x0008
YR_CHANNEL_PLAYING = 0x0010
YR_CHANNEL_RECORDING = 0x0020
YR_CHANNEL_DTMF = 0x0200
YR_CHANNEL_CALLER_ID = 0x0400
YR_CHANNEL_TONE_DETECTOR = 0x1000

# Names of event codes and of the network results, for printing.
EVENT_NAMES = {v: k[len("YR_SOCKET_"):] for k, v in dict(globals()).items()
               if k.startswith("YR_SOCKET_") and isinstance(v, int)}
RESULT_NAMES = {v: k for k, v in dict(globals()).items()
                if k.startswith("YR_ERR_") or k == "YR_OK"}


def event_name(code: int) -> str:
    """"ON_CONNECT" for YR_SOCKET_ON_CONNECT; "0x4xxx" for unknown codes."""
    return EVENT_NAMES.get(code, "0x%04X" % code)


def result_name(rc: int) -> str:
    return RESULT_NAMES.get(rc, str(rc))


class YrError(RuntimeError):
    def __init__(self, call: str, rc: int):
        super().__init__("%s: %s" % (call, result_name(rc)))
        self.call = call
        self.rc = rc


def check(rc: int, call: str = "call") -> int:
    """Returns a network call's result, or raises YrError when it is negative."""
    if rc < 0:
        raise YrError(call, rc)
    return rc


# ---- The event record ---------------------------------------------------

class MsgInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("usMsgCode", ctypes.c_uint16),
        ("usChannel", ctypes.c_uint16),
        ("usDataLen", ctypes.c_uint16),
        ("ucData", ctypes.c_uint8 * 1024),
        ("szIpAddr", ctypes.c_char * 24),
        ("usPort", ctypes.c_uint16),
    ]


assert ctypes.sizeof(MsgInfo) == 1056, "MsgInfo must be 1056 bytes"


@dataclasses.dataclass(frozen=True)
class Event:
    code: int
    name: str
    channel: int  # the line, or YR_CHANNEL_TERMINAL
    data: bytes   # the usDataLen meaningful bytes
    address: str
    port: int

    @classmethod
    def from_record(cls, m: MsgInfo) -> "Event":
        n = min(m.usDataLen, len(m.ucData))
        return cls(m.usMsgCode, event_name(m.usMsgCode), m.usChannel,
                   bytes(m.ucData[:n]), m.szIpAddr.decode("latin-1"), m.usPort)

    @property
    def text(self) -> str:
        """The data as text, up to its first NUL."""
        return self.data.split(b"\0", 1)[0].decode(ENCODING, "replace")

    @property
    def endpoint(self) -> str:
        """"a.b.c.d:port", the address text of later calls to this terminal."""
        return "%s:%d" % (self.address, self.port)


# ---- Prototypes ---------------------------------------------------------
# "result name(arguments)" with i8/i16/i32/u8/u16/u32 integers, s for char *
# (a writable text), b for uint8_t * (a record or buffer), h for uint16_t *,
# ch for const uint16_t *, pi16/pi32/pu32 for int16_t */int32_t */uint32_t *
# (out-parameters), m for MsgInfo *. A test compares them with the header's
# declarations.

_PROTOTYPE_TEXT = """
u32 YR_InitializeSystem()
i16 YR_CloseSystem()
i16 YR_GetVer(s)
i16 YR_GetDriverVer(s)
i32 YR_GetYrSocketDllVersion(s)
i32 YR_SetSavePath(s)
i16 YR_SetBugMsg(i16)
i16 YR_GetMessageForWindows(i32 m)
i16 YR_CheckMessageForWindows(i32 i32)
i32 YR_GetMessage(i32)
i32 YR_GetMessageHeadTail(h h)
i32 YR_Connect(s s s i32)
i32 YR_Disconnect(s)
i32 YR_GetIPByName(s s)
i32 YR_SetOpenHeartPkt(i32)
i32 YR_GetHardwareInfo0(s i32)
i32 YR_GetChnlStatus(s i32)
i32 YR_GetChnlStatus2(s i32 i32)
i32 YR_GetDiskFreeSpace(s i32)
i32 YR_GetBakDiskFreeSpace(s i32)
i32 YR_GetLinuxAppVersion(s i32)
i32 YR_GetGlobalCfg0(s i32)
i32 YR_GetChannelCfg0(s i32 i32)
i32 YR_GetLineVol(s i32)
i32 YR_GetTerminalTime(s i32)
i32 YR_GetTerminalID(s i32)
i32 YR_ReadNew2DeviceID(s i32)
i32 YR_RebootDevice(s)
i32 YR_SaveIniFile(s)
i32 YR_SetDateTime(s s)
i32 YR_SetHookoffTime(s i32)
i32 YR_SetHookonTime(s i32)
i32 YR_SetGlobalCfg0(s b)
i32 YR_SetChannelCfg0(s i32 b)
i32 YR_SetNetTimeout(s u32)
i32 YR_SetNew2NetCfg(s s)
i32 YR_WriteNew2DeviceID(s s)
i32 YR_SetNetCfg(s s)
i32 YR_SetAdminPassword(s s s)
i32 YR_QueryFile(s s s s s i32 i32 s)
i32 YR_StopQueryFile(s)
i32 YR_QueryNoAnswerRecord(s s s s s i32 i32 s)
i32 YR_StopQueryNoAnswerRecord(s)
i32 YR_DelSomeFile(s s s s s i32 i32)
i32 YR_StopDelSomeFile(s)
i32 YR_DelFile(s s)
i32 YR_InsertNote(s i32 i32 s i32 s)
i32 YR_AddOpRecord(s s s s)
i32 YR_AddPhoneBookRecord(s b)
i32 YR_DelPhoneBookRecord(s s)
i32 YR_UpdatePhoneBookRecord(s b)
i32 YR_AddUserInfoRecord(s b)
i32 YR_DelUserInfoRecord(s s)
i32 YR_UpdateUserInfoRecord(s b)
i32 YR_OpenDB(s s)
i32 YR_CloseDB(s s)
i32 YR_StartQueryUserDB(s s)
i32 YR_GetQueryUserDBResult(s s)
i32 YR_StopQueryUserDB(s)
i32 YR_DownloadFile(s s s)
i32 YR_DownloadFile2(s s s)
i32 YR_DownloadFile3(s s i32 s)
i32 YR_StopDownFile(s)
i32 YR_StartUpateFile(s s s)
i32 YR_DownloadFileFast(s i32 s s i32 s)
i32 YR_UploadFileFast(s i32 s s i32 s)
i32 YR_StartMonitor(s i32)
i32 YR_StopMonitor(s i32)
i16 YR_StartPlaySound2(s s i32 i32 i32)
i16 YR_StopPlaySound2(s)
i16 YR_StartPlaySound(s i32 i32 i32)
i16 YR_StopPlaySound()
i16 YR_StartMonitorSound(i16)
i16 YR_StopMonitorSound()
i16 YR_GetSoundCardVolume()
i16 YR_SetSoundCardVolume(i32)
i32 YR_PlaySoundFile(i32)
i32 YR_StopPlaySoundFile()
i16 YR_AlawToWave(s s)
i16 YR_WaveToAlaw(s s)
i16 YR_AlawToAdpcm(s s)
i16 YR_AdpcmToAlaw(s s)
i16 YR_SetVoiceCompress(i16)
i32 YR_AddWavHeader(s s)
i16 YR_WavAlawToGsm(s s)
i16 YR_WavGsmToAlaw(s s)
i16 YR_SpxToWave(s s)
i16 YR_WaveToSpx(s s)
i16 YR_G729ToWave(s s)
i16 YR_XToMp3(s u8 s i16)
i16 YR_AlawAGC(s s)
i16 YR_AlawToWaveAGC(s s)
i16 YR_WaveToAlawAGC(s s)
i16 YR_MixFile(s s s i16)
i16 YR_SetRecordAgcPar(i16 i16 i16 i16 i16 i16)
i16 YR_InitializeWrite()
i16 YR_DownloadPrograme(i16 s)
i16 YR_GetCardMessage(i32 s s s)
i16 YR_StopAllOperate(i16)
i16 YR_UsbWorkStatus()
i16 YR_UsbCardWorkStatus(i16)
i16 YR_GetTotalCardCount()
i16 YR_GetTotalChannelCount()
i16 YR_GetTotalVoiceChannel()
i16 YR_GetTotalFaxChannel()
i16 YR_GetChannelType(i16)
i16 YR_GetCardStatus(i16)
i16 YR_GetChannelStatus(i16)
i16 YR_OpenChannel(i16)
i16 YR_CloseChannel(i16)
i16 YR_UserRingOn(i16 u16 u16 u16)
i16 YR_UserRingOff(i16)
i16 YR_SetUserPickUpTime(u16)
i16 YR_TrunkHookOff(i16)
i16 YR_TrunkHookOn(i16)
i16 YR_StartTrunkPickUp(i16 u16)
i16 YR_StopTrunkPickUp(i16)
i16 YR_ListenChannel(i16 i16)
i16 YR_UnListenChannel(i16)
i16 YR_SetLink(i16 i16)
i16 YR_ClearLink(i16 i16)
i16 YR_StartTimeOutForWindows(i16 u16)
i16 YR_StartTimeOut(i16 u16)
i16 YR_StopTimeOutForWindows(i16)
i16 YR_SetTimeOutValueForWindows(i16 u16)
i16 YR_StartDetectDialTone(i16 i16)
i16 YR_StartDetectBackTone(i16 i16)
i16 YR_StartDetectBusyTone(i16 i16)
i16 YR_StartDetectHelloVoice(i16 i16)
i16 YR_StartDetectBackToneHalt(i16 u16)
i16 YR_StopDetectDialTone(i16)
i16 YR_StopDetectBackTone(i16)
i16 YR_StopDetectBusyTone(i16)
i16 YR_StopDetectBackToneHalt(i16)
i16 YR_StopDetectHelloVoice(i16)
i16 YR_StartDetectSilence(i16 u16)
i16 YR_StopDetectSilence(i16)
i16 YR_StartDetectTrunkPolarity(i16)
i16 YR_StopDetectTrunkPolarity(i16)
i16 YR_SetToneInfo(i16 ch)
i16 YR_GetToneInfo(i16 h)
i16 YR_StartDetectDTMF(i16 i16)
i16 YR_StopDetectDTMF(i16)
i16 YR_ClearDTMFBuffer(i16)
i16 YR_GetDTMFKey(i16 u16 s)
i16 YR_CheckHitDTMF(i16)
i16 YR_GetDTMFCallerID(i16 s)
i16 YR_GenerateDTMFString(i16 s)
i16 YR_SetSoftDecodeDtmf(i16)
i16 YR_SetSoftDecodeFsk(i16 i16)
i16 YR_StartDetectCallerID(i16)
i16 YR_StopDetectCallerID(i16)
i16 YR_GetRawFskCallerID(i16 b)
i16 YR_GetFskCallerID(i16 s s s)
i16 YR_StartDetectFsk(i16)
i16 YR_StopDetectFsk(i16)
i16 YR_GetFskData(i16 b u16)
i16 YR_StartSendFsk(i16 i16 b u16)
i16 YR_StopSendFsk(i16)
i16 YR_StartPlayFile(i16 s u32 u32 i8)
i16 YR_StartPlayBuffer(i16 b u32 u32 i8)
i16 YR_StartPlayCircleBuffer(i16 b u32 i8)
i16 YR_StartPlayWavFile(i16 s u32 u32 i8)
i16 YR_StopPlayVoice(i16)
i16 YR_GetPlayLength(i16 pu32)
i16 YR_InitPlayIndexFile(i16)
i16 YR_AddPlayIndexFile(i16 s)
i16 YR_StartPlayIndexFile(i16 i8)
i16 YR_InitPlayIndexBuffer()
i16 YR_AddPlayIndexBuffer(u32 u32)
i16 YR_StartPlayIndexBuffer(i16 u32 u16 i8)
i16 YR_SetVoiceBufferNum(i16 i16)
i16 YR_StartPlayIndexWavFile(i16 i32 i32)
i16 YR_StartPlaySignal(i16 u16 u16 i8)
i16 YR_StopPlaySignal(i16)
i16 YR_StartGenerateSignal(i16 u16 u16 u16 u16 u16 u16)
i16 YR_StopGenerateSignal(i16)
i16 YR_StartRecordFile(i16 s u32 u32 i8)
i16 YR_StartRecordBuffer(i16 b u32 u32 i8)
i16 YR_StartRecordCircleBuffer(i16 b u32 i8)
i16 YR_StartRecordCircleBufferEvent(i16 b u32 i8 u32 u32)
i16 YR_StartRecordWaveFile(i16 s u32 u32 i8)
i16 YR_StopRecordVoice(i16)
i16 YR_GetRecordLength(i16 pu32)
i16 YR_SetRecordHookonTime(u16)
i16 YR_SetRecordHookoffTime(u16)
i16 YR_StartDetectToneData(i16)
i16 YR_StopDetectToneData(i16)
i16 YR_SetToneFrequency(i16 i16)
i16 YR_AutoDialOut(i16 s)
i16 YR_ConferenceAddMember(i16 i16 i16 i16)
i16 YR_ConferenceDelMember(i16 i16 i16 i16)
i16 YR_WriteDataToDSP(i16 i32)
i16 YR_ReadDataFromDSP(i16 i32)
i16 YR_ListenObsoluteSlot(i16 i16 i16 i16)
i16 YR_InitFaxFunction()
i16 YR_CloseFaxFunction()
i16 YR_OpenFaxChannel(i16)
i16 YR_CloseFaxChannel(i16)
i16 YR_StopFaxOperate(i16)
i16 YR_GetFaxPageNo(i16)
i16 YR_SetLocalTelNo(i16 s)
i16 YR_GetRemoteTelNo(i16 s)
i16 YR_FaxLinkChannel(i16 i16)
i16 YR_FaxUnLinkChannel(i16 i16)
i16 YR_StartSendFaxBitFaxFile(i16 s)
i16 YR_StartSendFaxTxtFile(i16 s)
i16 YR_StartReceiveFax(i16 s)
i16 YR_GetFaxInformation(i16 s)
i16 YR_StartSendFaxTxtBuffer(i16 s i32)
i16 YR_StartSendFaxFile(i16 s i16)
i16 YR_StartReceiveFaxFile(i16 s i16)
i16 YR_GetVoiceChannelInfo(i16 pi16 pi16 pi16)
i16 YR_GetFaxChannelInfo(i16 pi16 pi16 pi16)
i16 YR_InitTTS()
i16 YR_CloseTTS()
i16 YR_TTSFileToFile(s s)
i16 YR_TTSBufferToFile(s i32 s)
i16 YR_TTSBufferToBuffer(s i32 s pi32)
i16 YR_SetSpecialSignalFrequency(i16 i16)
i16 YR_StartDetectSpecialSignal(i16 i16)
i16 YR_StopDetectSpecialSignal(i16)
i16 YR_EnableComCID()
i16 YR_DisableComCID()
i16 YR_WriteCardSeriesNo(i16 s i16)
i32 YR_GetCardSerialNo(i16)
i32 YR_GetCardSerialNoOld(i16)
i32 YR_GetCardSerialNoNew(i16)
i16 YR_WriteCardUserSn(i16 s i16 s i16)
i16 YR_GetCardUserSn(i16 s i16 s i16)
i16 YR_GetCardHardwareType(i16)
i16 YR_WriteCardHardwareType(i16 i16)
i16 YR_GetCardHardwareVer(i16 s)
i16 YR_WriteCardHardwareVer(i16 s)
i32 YR_StartRcvDirectory(i16)
i32 YR_StopRcvDirectory(i16)
i16 YR_StopSendVoiceFile(s i16)
i16 YR_SendOnRing(s i16)
i16 YR_SendOffRing(s i16)
i16 YR_SendOffHook(s i16)
i16 YR_SendVoiceFile(s i16 s i32)
i16 YR_SendDTMF(s i16 s i16)
i16 YR_SendFSK(s i16 b i16)
i16 YR_SendOnHook(s i16 i16 i16)
"""

CTYPES = {
    "i8": ctypes.c_int8, "i16": ctypes.c_int16, "i32": ctypes.c_int32,
    "u8": ctypes.c_uint8, "u16": ctypes.c_uint16, "u32": ctypes.c_uint32,
    "s": ctypes.POINTER(ctypes.c_char), "b": ctypes.POINTER(ctypes.c_uint8),
    "h": ctypes.POINTER(ctypes.c_uint16), "ch": ctypes.POINTER(ctypes.c_uint16),
    "pi16": ctypes.POINTER(ctypes.c_int16), "pi32": ctypes.POINTER(ctypes.c_int32),
    "pu32": ctypes.POINTER(ctypes.c_uint32), "m": ctypes.POINTER(MsgInfo),
}

# Integer letters; the generic wrappers pass these as plain ints.
_INTEGERS = {"i8", "i16", "i32", "u8", "u16", "u32"}


def _parse_prototypes(text: str) -> dict:
    out = {}
    for line in text.split("\n"):
        m = re.fullmatch(r"(\w+) (\w+)\(([\w ]*)\)", line.strip())
        if m:
            out[m.group(2)] = (m.group(1), tuple(m.group(3).split()))
    return out


# name -> (result code, argument codes), in the letters above.
PROTOTYPES = _parse_prototypes(_PROTOTYPE_TEXT)

# ---- Loading --------------------------------------------------------------

_lib: Optional[ctypes.CDLL] = None
_load_error: Optional[OSError] = None


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library (path, else $YRSOCKET_LIBRARY, else libyrsocket.so.3)
    and declares every entry point; later calls go to it."""
    global _lib
    path = path or os.environ.get("YRSOCKET_LIBRARY") or "libyrsocket.so.3"
    lib = ctypes.CDLL(path)
    for name, (res, args) in PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.restype = CTYPES[res]
        fn.argtypes = [CTYPES[a] for a in args]
    _lib = lib
    return lib


def library() -> ctypes.CDLL:
    """The loaded library, loaded from the default places on first use."""
    if _lib is None:
        try:
            load()
        except OSError as e:
            raise OSError("libyrsocket not found: set $YRSOCKET_LIBRARY or call "
                          "yrsocket.load(path) (%s)" % e) from None
    return _lib


# ---- Wrappers -------------------------------------------------------------

Text = Union[str, bytes, bytearray, os.PathLike]


def text_buffer(value: Optional[Text], size: int = 0):
    """A writable NUL-terminated copy of value, of at least size bytes."""
    if value is None:
        value = b""
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    raw = value.encode(ENCODING) if isinstance(value, str) else bytes(value)
    return ctypes.create_string_buffer(raw, max(size, len(raw) + 1))


def _record_buffer(value: Union[bytes, bytearray, memoryview]):
    raw = bytes(value)
    return (ctypes.c_uint8 * max(1, len(raw))).from_buffer_copy(raw or b"\0")


def _snake(name: str) -> str:
    base = name[len("YR_"):]
    base = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", base)
    base = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", base)
    return base.lower()


def _make_wrapper(name: str, args: tuple) -> Callable:
    odd = [a for a in args if a not in _INTEGERS and a not in ("s", "b")]
    if odd:
        # Out-parameters and kept buffers need a wrapper of their own.
        raise TypeError("%s needs its own wrapper (%s)" % (name, " ".join(odd)))

    def wrapper(*values):
        if len(values) != len(args):
            raise TypeError("%s takes %d arguments (%d given)"
                            % (wrapper.__name__, len(args), len(values)))
        converted = []
        for code, v in zip(args, values):
            if code == "s":
                converted.append(text_buffer(v))
            elif code == "b":
                converted.append(_record_buffer(v))
            else:
                converted.append(int(v))
        return getattr(library(), name)(*converted)

    wrapper.__name__ = _snake(name)
    wrapper.__qualname__ = wrapper.__name__
    wrapper.__doc__ = "%s(%s); texts as str or bytes, records as bytes." % (
        name, ", ".join(args))
    return wrapper


# Entry points that fill a buffer or a record get wrappers of their own below.
_OWN_WRAPPERS = {"YR_GetVer", "YR_GetDriverVer", "YR_GetYrSocketDllVersion",
                 "YR_GetIPByName", "YR_GetQueryUserDBResult",
                 "YR_GetMessageForWindows", "YR_GetMessageHeadTail",
                 # legacy channels
                 "YR_GetCardMessage", "YR_SetToneInfo", "YR_GetToneInfo",
                 "YR_GetDTMFKey", "YR_GetDTMFCallerID", "YR_GetRawFskCallerID",
                 "YR_GetFskCallerID", "YR_GetFskData", "YR_StartSendFsk",
                 "YR_StartPlayBuffer", "YR_StartPlayCircleBuffer",
                 "YR_StartRecordBuffer", "YR_StartRecordCircleBuffer",
                 "YR_StartRecordCircleBufferEvent", "YR_GetPlayLength",
                 "YR_GetRecordLength", "YR_GetRemoteTelNo", "YR_GetFaxInformation",
                 "YR_GetVoiceChannelInfo", "YR_GetFaxChannelInfo",
                 "YR_TTSBufferToBuffer", "YR_GetCardUserSn", "YR_GetCardHardwareVer"}

for _name, (_res, _args) in PROTOTYPES.items():
    if _name not in _OWN_WRAPPERS:
        globals()[_snake(_name)] = _make_wrapper(_name, _args)
        __all__.append(_snake(_name))
del _name, _res, _args


def _filled(buf) -> str:
    return buf.value.decode(ENCODING, "replace")


def get_ver() -> str:
    """"V02C01C02"."""
    buf = ctypes.create_string_buffer(16)
    library().YR_GetVer(buf)
    return _filled(buf)


def get_driver_ver() -> Optional[str]:
    """The driver version while started, else None."""
    buf = ctypes.create_string_buffer(16)
    return None if library().YR_GetDriverVer(buf) < 0 else _filled(buf)


def get_yr_socket_dll_version() -> str:
    buf = ctypes.create_string_buffer(32)
    library().YR_GetYrSocketDllVersion(buf)
    return _filled(buf)


def get_ip_by_name(host: Text) -> str:
    """The first IPv4 address of host; YrError when it has none."""
    buf = ctypes.create_string_buffer(16)
    check(library().YR_GetIPByName(text_buffer(host), buf), "YR_GetIPByName")
    return _filled(buf)


USER_DB_RESULT_SIZE = 102402


def get_query_user_db_result(address: Text) -> tuple:
    """(more, data): whether more is to come, and the bytes collected since
    the last take. YrError without a query or result."""
    buf = ctypes.create_string_buffer(USER_DB_RESULT_SIZE)
    check(library().YR_GetQueryUserDBResult(text_buffer(address), buf),
          "YR_GetQueryUserDBResult")
    return buf.raw[0:1] == b"1", buf.value[1:]


def get_message_head_tail() -> tuple:
    """(result, head, tail) of the event queue."""
    head, tail = ctypes.c_uint16(), ctypes.c_uint16()
    rc = library().YR_GetMessageHeadTail(ctypes.byref(head), ctypes.byref(tail))
    return rc, head.value, tail.value


def get_message_for_windows(window: int = 0) -> Optional[Event]:
    """The next event, or None when there is none."""
    m = MsgInfo()
    if library().YR_GetMessageForWindows(window, ctypes.byref(m)) != 0:
        return None
    return Event.from_record(m)


# ---- Legacy voice-card channels ---------------------------------------------
# Their calls return 0 done and -1 refused; the readers below return the value
# read, or None when refused.

TONE_INFO_COUNT = 11
CARD_MESSAGE_SIZE = 6
DTMF_CALLER_ID_SIZE = 65
FSK_RAW_SIZE = 128
FSK_DATE_TIME_SIZE = 9
FSK_TEXT_SIZE = 129
FSK_MAX_DATA = 1024  # refused from this length on
# Sizes the header leaves open; ample for the fields they name.
FAX_TEXT_SIZE = 256
CARD_VERSION_SIZE = 64


def get_card_message(window: int = 0) -> Optional[tuple]:
    """(channel, code, first data byte) of the next event, None when there is
    none; the library gives them as decimal texts."""
    bufs = [ctypes.create_string_buffer(CARD_MESSAGE_SIZE) for _ in range(3)]
    if library().YR_GetCardMessage(int(window), *bufs) != 0:
        return None
    return tuple(int(b.value) for b in bufs)


def set_tone_info(channel: int, tone: Iterable[int]) -> int:
    """YR_SetToneInfo with the eleven values of tone."""
    values = [int(v) for v in tone]
    if len(values) != TONE_INFO_COUNT:
        raise ValueError("tone info has %d values, not %d" % (TONE_INFO_COUNT, len(values)))
    return library().YR_SetToneInfo(int(channel), (ctypes.c_uint16 * TONE_INFO_COUNT)(*values))


def get_tone_info(channel: int) -> Optional[list]:
    """The eleven tone values of the channel, None when refused."""
    tone = (ctypes.c_uint16 * TONE_INFO_COUNT)()
    if library().YR_GetToneInfo(int(channel), tone) != 0:
        return None
    return list(tone)


def get_dtmf_key(channel: int, count: int) -> Optional[str]:
    """The next count keys, None when refused (fewer are waiting)."""
    keys = ctypes.create_string_buffer(int(count) + 1)
    if library().YR_GetDTMFKey(int(channel), int(count), keys) != 0:
        return None
    return _filled(keys)


def get_dtmf_caller_id(channel: int) -> Optional[str]:
    digits = ctypes.create_string_buffer(DTMF_CALLER_ID_SIZE)
    if library().YR_GetDTMFCallerID(int(channel), digits) != 0:
        return None
    return _filled(digits)


def get_raw_fsk_caller_id(channel: int) -> Optional[bytes]:
    """The FSK ring's bytes, left in it, as 128 bytes (zeros past those
    waiting: the library does not tell how many); None when none wait."""
    out = (ctypes.c_uint8 * FSK_RAW_SIZE)()
    if library().YR_GetRawFskCallerID(int(channel), out) != 0:
        return None
    return bytes(out)


def get_fsk_data(channel: int, limit: int = FSK_RAW_SIZE) -> Optional[bytes]:
    """As get_raw_fsk_caller_id, at most limit bytes, as limit bytes."""
    limit = int(limit)
    out = (ctypes.c_uint8 * max(1, limit))()
    if library().YR_GetFskData(int(channel), out, limit) != 0:
        return None
    return bytes(out)[:limit]


def get_fsk_caller_id(channel: int) -> Optional[tuple]:
    """(date_time, number, name) read from the FSK ring, which it empties;
    None when it holds no caller ID."""
    bufs = [ctypes.create_string_buffer(n)
            for n in (FSK_DATE_TIME_SIZE, FSK_TEXT_SIZE, FSK_TEXT_SIZE)]
    if library().YR_GetFskCallerID(int(channel), *bufs) != 0:
        return None
    return tuple(_filled(b) for b in bufs)


def start_send_fsk(channel: int, seizure: int, data: Union[bytes, bytearray],
                   length: Optional[int] = None) -> int:
    """Sends data (or its first length bytes); the library copies them."""
    length = len(data) if length is None else int(length)
    if not 0 <= length <= len(data):
        raise ValueError("length %d beyond the %d bytes given" % (length, len(data)))
    return library().YR_StartSendFsk(int(channel), int(seizure), _record_buffer(data), length)


# The buffers the library plays from or records into after the start returns,
# held per (kind, channel) until the next start of that kind on the channel.
_kept_buffers: dict = {}


def _kept_buffer(kind: str, channel: int, buffer, size: Optional[int]):
    if not isinstance(buffer, (bytearray, ctypes.Array)):
        raise TypeError("the library keeps this buffer: pass a bytearray or ctypes "
                        "array and keep it until the stop")
    total = ctypes.sizeof(buffer) if isinstance(buffer, ctypes.Array) else len(buffer)
    size = total if size is None else int(size)
    if not 0 <= size <= total:
        raise ValueError("size %d beyond the buffer's %d bytes" % (size, total))
    # A view, not a copy: the library writes into or reads the caller's bytes.
    view = (ctypes.c_uint8 * total).from_buffer(buffer) if total else (ctypes.c_uint8 * 1)()
    _kept_buffers[(kind, int(channel))] = view
    return view, size


def start_play_buffer(channel: int, buffer, user: int = 0, option: int = 0,
                      length: Optional[int] = None) -> int:
    """YR_StartPlayBuffer(channel, buffer, length, user, option); length
    defaults to the buffer's."""
    view, length = _kept_buffer("play", channel, buffer, length)
    return library().YR_StartPlayBuffer(int(channel), view, length, int(user), int(option))


def start_play_circle_buffer(channel: int, buffer, option: int = 0,
                             size: Optional[int] = None) -> int:
    view, size = _kept_buffer("play", channel, buffer, size)
    return library().YR_StartPlayCircleBuffer(int(channel), view, size, int(option))


def start_record_buffer(channel: int, buffer, limit: int = 0, option: int = 0,
                        size: Optional[int] = None) -> int:
    """YR_StartRecordBuffer(channel, buffer, size, limit, option)."""
    view, size = _kept_buffer("record", channel, buffer, size)
    return library().YR_StartRecordBuffer(int(channel), view, size, int(limit), int(option))


def start_record_circle_buffer(channel: int, buffer, option: int = 0,
                               size: Optional[int] = None) -> int:
    view, size = _kept_buffer("record", channel, buffer, size)
    return library().YR_StartRecordCircleBuffer(int(channel), view, size, int(option))


def start_record_circle_buffer_event(channel: int, buffer, option: int, event1: int,
                                     event2: int, size: Optional[int] = None) -> int:
    view, size = _kept_buffer("record", channel, buffer, size)
    return library().YR_StartRecordCircleBufferEvent(int(channel), view, size, int(option),
                                                     int(event1), int(event2))


def _length(call: str, channel: int) -> Optional[int]:
    length = ctypes.c_uint32()
    if getattr(library(), call)(int(channel), ctypes.byref(length)) != 0:
        return None
    return length.value


def get_play_length(channel: int) -> Optional[int]:
    """Bytes played so far, None when refused (not playing)."""
    return _length("YR_GetPlayLength", channel)


def get_record_length(channel: int) -> Optional[int]:
    """Bytes recorded so far, None when refused (not recording)."""
    return _length("YR_GetRecordLength", channel)


def _text_out(call: str, number: int, size: int) -> Optional[str]:
    buf = ctypes.create_string_buffer(size)
    if getattr(library(), call)(int(number), buf) != 0:
        return None
    return _filled(buf)


def get_remote_tel_no(channel: int) -> Optional[str]:
    return _text_out("YR_GetRemoteTelNo", channel, FAX_TEXT_SIZE)


def get_fax_information(channel: int) -> Optional[str]:
    return _text_out("YR_GetFaxInformation", channel, FAX_TEXT_SIZE)


def get_card_hardware_ver(card: int) -> Optional[str]:
    return _text_out("YR_GetCardHardwareVer", card, CARD_VERSION_SIZE)


def _three_out(call: str, channel: int) -> Optional[tuple]:
    a, b, c = ctypes.c_int16(), ctypes.c_int16(), ctypes.c_int16()
    if getattr(library(), call)(int(channel), ctypes.byref(a), ctypes.byref(b),
                                ctypes.byref(c)) != 0:
        return None
    return a.value, b.value, c.value


def get_voice_channel_info(channel: int) -> Optional[tuple]:
    return _three_out("YR_GetVoiceChannelInfo", channel)


def get_fax_channel_info(channel: int) -> Optional[tuple]:
    return _three_out("YR_GetFaxChannelInfo", channel)


def tts_buffer_to_buffer(text: Text, size: int = 4096) -> Optional[bytes]:
    """The out_length bytes put in a size-byte buffer, None when refused."""
    src = text_buffer(text)
    out = ctypes.create_string_buffer(int(size))
    n = ctypes.c_int32(0)
    if library().YR_TTSBufferToBuffer(src, len(src) - 1, out, ctypes.byref(n)) != 0:
        return None
    return out.raw[:min(max(n.value, 0), len(out))]


def get_card_user_sn(card: int, a_length: int = 32, b_length: int = 32) -> Optional[tuple]:
    """(a, b), the two texts read into buffers of a_length and b_length bytes."""
    a = ctypes.create_string_buffer(int(a_length))
    b = ctypes.create_string_buffer(int(b_length))
    if library().YR_GetCardUserSn(int(card), a, int(a_length), b, int(b_length)) != 0:
        return None
    return _filled(a), _filled(b)


__all__ += sorted(_snake(n) for n in _OWN_WRAPPERS)

# ---- Convenience ------------------------------------------------------------


@contextlib.contextmanager
def started():
    """Starts the library for the block and closes it after."""
    rc = initialize_system()  # noqa: F821 (made above)
    if rc != 0:
        raise YrError("YR_InitializeSystem", rc)
    try:
        yield library()
    finally:
        close_system()  # noqa: F821


def connect(address: Text, port: int, user: Text = "admin",
            password: Text = "admin") -> int:
    """YR_Connect(user, password, address, port): 1 when the dial started;
    the outcome is an ON_CONNECT or DIS_CONNECT event."""
    return library().YR_Connect(text_buffer(user), text_buffer(password),
                                text_buffer(address), int(port))


def next_event(timeout: float = 0, interval: float = 0.002) -> Optional[Event]:
    """The next event, waiting up to timeout seconds; None when none came."""
    deadline = time.monotonic() + timeout
    while True:
        ev = get_message_for_windows()
        if ev is not None or time.monotonic() >= deadline:
            return ev
        time.sleep(interval)


def events(timeout: Optional[float] = None, interval: float = 0.002) -> Iterator[Event]:
    """Yields events as they arrive, until timeout seconds have passed
    (None: for ever). A loop over it may break out at any time."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while deadline is None or time.monotonic() < deadline:
        left = 0.25 if deadline is None else max(0.0, deadline - time.monotonic())
        ev = next_event(min(left, 0.25), interval)
        if ev is not None:
            yield ev


def wait_event(codes: Union[int, Iterable[int]], timeout: float,
               address: Optional[str] = None,
               others: Optional[list] = None) -> Optional[Event]:
    """The first event with one of the codes (and from that address, "a.b.c.d"
    or "a.b.c.d:port", when given) within timeout seconds, else None. Events
    passed over are appended to others when it is given."""
    wanted = {codes} if isinstance(codes, int) else set(codes)
    for ev in events(timeout):
        if ev.code in wanted and address in (None, ev.address, ev.endpoint):
            return ev
        if others is not None:
            others.append(ev)
    return None
