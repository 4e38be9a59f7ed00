/*
 * yrsocket: PC-side client of network-attached telephone-recording terminals.
 *
 * Every call returns at once. Network calls return 1 on success and a negative
 * YR_ERR_* code on failure; library-core and legacy calls return 0 or -1.
 * Results that take time arrive as events, polled with YR_GetMessageForWindows.
 *
 * Texts are writable: the library cuts an over-long text in place to the size
 * of the field that receives it. Paths keep their Windows form ("C:\record");
 * the library maps them below its root folder ($YRSOCKET_ROOT, else
 * $XDG_DATA_HOME/yrsocket, else ~/.local/share/yrsocket, else /tmp/yrsocket).
 */
#ifndef YRSOCKET_H
#define YRSOCKET_H

#include <stdint.h>

#if defined(YR_BUILDING_LIBRARY)
#define YR_API __attribute__((visibility("default")))
#else
#define YR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes of the network entry points -------------------------- */
#define YR_OK 1
#define YR_ERR_SOCKET_CONNECT_NUM_BEYOND_MAX (-2)
#define YR_ERR_SOCKET_NO_CONNECT (-3)
#define YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE (-4)
#define YR_ERR_FILENAME_IS_ERROR (-5)
#define YR_ERR_WAIT_LAST_CMD_TO_COMPLETE (-6)
#define YR_ERR_ANSWER_FAILED (-7)
#define YR_ERR_ANSWER_OVERTIME (-8)
#define YR_ERR_FILE_NOT_EXIST (-9)
#define YR_ERR_SOCKET_ABNORMITY (-10)
#define YR_ERR_CREATE_FILE_FAILED (-11)
#define YR_ERR_ADD_WAVE_HEADER_FAILED (-12)
#define YR_ERR_IN_PROCESS_OF_LISTENING (-13)
#define YR_ERR_IN_PROCESS_OF_UPDATEING_FILE (-14)
#define YR_ERR_OPEN_FILE_FAILED (-15)
#define YR_ERR_GET_FILE_INFO_FAILED (-16)
#define YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE (-18)
#define YR_ERR_GET_LOCAL_IP_FAILED (-20)
#define YR_ERR_OTHER_ERROR (-21)
#define YR_ERR_IN_PROCESS_OF_LISTEN_FILE (-22)

/* YR_AddWavHeader's own results beside the named ones. */
#define YR_ADDWAV_READ_FAILED (-25)
#define YR_ADDWAV_ALREADY_WAVE (-26)
#define YR_ADDWAV_WRITE_FAILED (-27)
#define YR_ADDWAV_SET_TIMES_FAILED (-28)

/* YR_InitializeSystem's failure result. */
#define YR_INIT_FAILED 0xFFFFu

/* ---- Event codes ------------------------------------------------------- */
#define YR_SOCKET_ON_CONNECT 0x4001
#define YR_SOCKET_DIS_CONNECT 0x4002
#define YR_SOCKET_ON_CALL_IN 0x4003
#define YR_SOCKET_ON_CALL_OUT 0x4004
#define YR_SOCKET_ON_REC_FILE 0x4005
#define YR_SOCKET_CALL_IN_NO_ANSWER 0x4006
#define YR_SOCKET_PLAY_FILE_END 0x4007
#define YR_SOCKET_ON_HOOK_OFF 0x4008
#define YR_SOCKET_ON_HOOK_ON 0x4009
#define YR_SOCKET_ON_RING 0x400A
#define YR_SOCKET_ON_FLASH_TRANS_OUT 0x400B
#define YR_SOCKET_ON_HISTORY_FILE_NAME 0x400C
#define YR_SOCKET_ON_DTMF 0x400D
#define YR_SOCKET_ON_CID_FSK 0x400E
#define YR_SOCKET_ON_RECORD_OPEN_CIRCLE 0x400F
#define YR_SOCKET_ON_RECORD_NO_OPEN_CIRCLE 0x4010
#define YR_SOCKET_ON_RECORDING 0x4011
#define YR_SOCKET_ON_RECORD_IDLE 0x4012
#define YR_SOCKET_ON_CID_DTMF 0x4013
#define YR_SOCKET_ON_DISK_WILL_FULL 0x4014
#define YR_SOCKET_ON_UPDATE_FILE_END 0x4015
#define YR_SOCKET_ON_UP_FILE_ABNORMITY 0x4016
#define YR_SOCKET_ON_DIGITAL_EXTENSION 0x406D

/* Command outcome events. */
#define YR_SOCKET_GET_TERMINAL_ID_FAILED 0x405D
#define YR_SOCKET_GET_TERMINAL_ID_OK 0x405E

/* Channel value of events that concern a terminal as a whole. */
#define YR_CHANNEL_TERMINAL 0xFFFF

/* ---- The event record -------------------------------------------------- */
#pragma pack(push, 1)
typedef struct MsgInfo {
    uint16_t usMsgCode; /* event code, 0x4000..0x4200 */
    uint16_t usChannel; /* terminal channel, or 0xFFFF */
    uint16_t usDataLen; /* meaningful bytes in ucData, at most 1024 */
    uint8_t ucData[1024]; /* NUL follows the data when usDataLen < 1024 */
    char szIpAddr[24];    /* terminal address, NUL-terminated when shorter */
    uint16_t usPort;      /* terminal port (outbound) or source port (listen) */
} MsgInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(MsgInfo) == 1056, "MsgInfo is 1056 bytes");
#else
_Static_assert(sizeof(MsgInfo) == 1056, "MsgInfo is 1056 bytes");
#endif

/* ---- Library core ------------------------------------------------------ */
/* 0 when started, 0xFFFF on any failure (also when already started). */
YR_API uint32_t YR_InitializeSystem(void);
/* 0, or -1 when the library was not started. */
YR_API int16_t YR_CloseSystem(void);
/* "V02C01C02"; the buffer must hold 10 bytes. */
YR_API int16_t YR_GetVer(char *buffer);
/* "V02C01C 1. 1" while started (buffer of 13 bytes), else -1. */
YR_API int16_t YR_GetDriverVer(char *buffer);
/* "3.10.0.9"; returns 1. */
YR_API int32_t YR_GetYrSocketDllVersion(char *buffer);
/* Root folder of downloads (63 characters at most; cut in place). Returns 1. */
YR_API int32_t YR_SetSavePath(char *path);

/* ---- Diagnostic log ---------------------------------------------------- */
/* Non-zero turns the hourly log under "c:\yrsock_log" on, 0 off. Returns 0. */
YR_API int16_t YR_SetBugMsg(int16_t flag);

/* ---- Events ------------------------------------------------------------ */
/* 0 when the next event was copied into *record, -1 when there is none. */
YR_API int16_t YR_GetMessageForWindows(int32_t window, MsgInfo *record);
YR_API int16_t YR_CheckMessageForWindows(int32_t a, int32_t b); /* always -1 */
YR_API int32_t YR_GetMessage(int32_t a);                          /* always 1 */
YR_API int32_t YR_GetMessageHeadTail(uint16_t *head, uint16_t *tail);

/* ---- Connections ------------------------------------------------------ */
/* The first call chooses the mode for the life of the process: an IPv4
 * address dials that terminal (outbound); any other text listens on port and
 * port + 2 for terminals that dial in. Results: 1, -1, -2, -21, -30, -31. */
YR_API int32_t YR_Connect(char *user, char *password, char *address, int32_t port);
/* "a.b.c.d[:port]": orderly close; 1 (also when not connected), -21. */
YR_API int32_t YR_Disconnect(char *address);
/* First IPv4 address of a host as dotted text (16 bytes): 1, -1, -2. */
YR_API int32_t YR_GetIPByName(char *host, char *result);
/* Heartbeats and the dead-connection check on (non-zero low byte) or off. */
YR_API int32_t YR_SetOpenHeartPkt(int32_t flag);

/* ---- Terminal commands --------------------------------------------------
 * address is "a.b.c.d[:port]". 1 when the command started (its outcome
 * arrives as an event), YR_ERR_SOCKET_NO_CONNECT, YR_ERR_OTHER_ERROR. */
/* 20-byte identity in YR_SOCKET_GET_TERMINAL_ID_OK. */
YR_API int32_t YR_GetTerminalID(char *address, int32_t reserved);

/* ---- Audio: sample codecs and WAV files -------------------------------- */
/* Voice formats of terminal audio. */
#define YR_VOICE_ALAW 0
#define YR_VOICE_ADPCM 1
#define YR_VOICE_G729 3
#define YR_VOICE_GSM 4
#define YR_VOICE_SPEEX 5

/* Converters return 0 or -1; a failed conversion leaves no destination. */
YR_API int16_t YR_AlawToWave(char *src, char *dst);
YR_API int16_t YR_WaveToAlaw(char *src, char *dst);
YR_API int16_t YR_AlawToAdpcm(char *src, char *dst);
YR_API int16_t YR_AdpcmToAlaw(char *src, char *dst);
YR_API int16_t YR_SetVoiceCompress(int16_t code);
/* Wraps raw G.729 into a WAV file keeping the source's times: 1 or < 0. */
YR_API int32_t YR_AddWavHeader(char *src, char *dst);

#ifdef __cplusplus
}
#endif

#endif /* YRSOCKET_H */
