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

/* Command outcome events: the failure code is one below the success code. */
#define YR_SOCKET_GET_HARDWARE_INFO_FAILED 0x4029
#define YR_SOCKET_GET_HARDWARE_INFO_OK 0x402A
#define YR_SOCKET_REBOOT_DEVICE_FAILED 0x402D
#define YR_SOCKET_REBOOT_DEVICE_OK 0x402E
#define YR_SOCKET_SET_DATE_TIME_FAILED 0x402F
#define YR_SOCKET_SET_DATE_TIME_OK 0x4030
#define YR_SOCKET_GET_CHNL_STATUS_FAILED 0x4031
#define YR_SOCKET_GET_CHNL_STATUS_OK 0x4032
#define YR_SOCKET_GET_CHNL_STATUS2_FAILED 0x4033
#define YR_SOCKET_GET_CHNL_STATUS2_OK 0x4034
#define YR_SOCKET_GET_DISK_FREE_SPACE_FAILED 0x4043
#define YR_SOCKET_GET_DISK_FREE_SPACE_OK 0x4044
#define YR_SOCKET_GET_BAK_DISK_FREE_SPACE_FAILED 0x4045
#define YR_SOCKET_GET_BAK_DISK_FREE_SPACE_OK 0x4046
#define YR_SOCKET_GET_LINUX_APP_VERSION_FAILED 0x4047
#define YR_SOCKET_GET_LINUX_APP_VERSION_OK 0x4048
#define YR_SOCKET_SET_HOOKOFF_TIME_FAILED 0x4049
#define YR_SOCKET_SET_HOOKOFF_TIME_OK 0x404A
#define YR_SOCKET_SET_HOOKON_TIME_FAILED 0x404B
#define YR_SOCKET_SET_HOOKON_TIME_OK 0x404C
#define YR_SOCKET_GET_GLOBAL_CFG0_FAILED 0x404D
#define YR_SOCKET_GET_GLOBAL_CFG0_OK 0x404E
#define YR_SOCKET_GET_CHANNEL_CFG0_FAILED 0x404F
#define YR_SOCKET_GET_CHANNEL_CFG0_OK 0x4050
#define YR_SOCKET_SET_GLOBAL_CFG0_FAILED 0x4051
#define YR_SOCKET_SET_GLOBAL_CFG0_OK 0x4052
#define YR_SOCKET_SET_CHANNEL_CFG0_FAILED 0x4053
#define YR_SOCKET_SET_CHANNEL_CFG0_OK 0x4054
#define YR_SOCKET_SAVE_INI_FILE_FAILED 0x4055
#define YR_SOCKET_SAVE_INI_FILE_OK 0x4056
#define YR_SOCKET_GET_LINE_VOL_FAILED 0x4057
#define YR_SOCKET_GET_LINE_VOL_OK 0x4058
#define YR_SOCKET_GET_TERMINAL_TIME_FAILED 0x405B
#define YR_SOCKET_GET_TERMINAL_TIME_OK 0x405C
#define YR_SOCKET_GET_TERMINAL_ID_FAILED 0x405D
#define YR_SOCKET_GET_TERMINAL_ID_OK 0x405E
#define YR_SOCKET_SET_NET_TIMEOUT_FAILED 0x4061
#define YR_SOCKET_SET_NET_TIMEOUT_OK 0x4062
#define YR_SOCKET_SET_NEW2_NET_CFG_FAILED 0x4067
#define YR_SOCKET_SET_NEW2_NET_CFG_OK 0x4068
#define YR_SOCKET_WRITE_NEW2_DEVICE_ID_DONE 0x4069 /* success and failure alike */
#define YR_SOCKET_READ_NEW2_DEVICE_ID_FAILED 0x406B
#define YR_SOCKET_READ_NEW2_DEVICE_ID_OK 0x406C
#define YR_SOCKET_SET_NET_CFG_FAILED 0x407E
#define YR_SOCKET_SET_NET_CFG_OK 0x407F
#define YR_SOCKET_SET_ADMIN_PASSWORD_FAILED 0x4080
#define YR_SOCKET_SET_ADMIN_PASSWORD_OK 0x4081

/* Catalogue searches, notes and deletion. Events of the searches carry the
 * result file's path with its NUL; those of YR_DelFile the file name. */
#define YR_SOCKET_QUERY_FILE_ABORT 0x4017 /* broken off; data: path */
#define YR_SOCKET_QUERY_FILE_END 0x4018   /* complete; data: path */
#define YR_SOCKET_DEL_SOME_FILE_ANSWER 0x4019
#define YR_SOCKET_DEL_SOME_FILE_END 0x401A
#define YR_SOCKET_DEL_FILE_FAILED 0x402B
#define YR_SOCKET_DEL_FILE_OK 0x402C
#define YR_SOCKET_QUERY_FILE_FAILED 0x4037
#define YR_SOCKET_QUERY_FILE_OK 0x4038
#define YR_SOCKET_STOP_QUERY_FILE_FAILED 0x4039
#define YR_SOCKET_STOP_QUERY_FILE_OK 0x403A
#define YR_SOCKET_QUERY_NO_ANSWER_RECORD_FAILED 0x403B
#define YR_SOCKET_QUERY_NO_ANSWER_RECORD_OK 0x403C
#define YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_FAILED 0x403D
#define YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_OK 0x403E
#define YR_SOCKET_DEL_SOME_FILE_FAILED 0x403F
#define YR_SOCKET_DEL_SOME_FILE_OK 0x4040
#define YR_SOCKET_STOP_DEL_SOME_FILE_FAILED 0x4041
#define YR_SOCKET_STOP_DEL_SOME_FILE_OK 0x4042
#define YR_SOCKET_INSERT_NOTE_FAILED 0x4059
#define YR_SOCKET_INSERT_NOTE_OK 0x405A
#define YR_SOCKET_ADD_OP_RECORD_FAILED 0x405F
#define YR_SOCKET_ADD_OP_RECORD_OK 0x4060
#define YR_SOCKET_QUERY_NO_ANSWER_ABORT 0x4065
#define YR_SOCKET_QUERY_NO_ANSWER_END 0x4066

/* Phone book and user database. */
#define YR_SOCKET_ADD_PHONE_BOOK_RECORD_FAILED 0x406E
#define YR_SOCKET_ADD_PHONE_BOOK_RECORD_OK 0x406F
#define YR_SOCKET_ADD_USER_INFO_RECORD_FAILED 0x4070
#define YR_SOCKET_ADD_USER_INFO_RECORD_OK 0x4071
#define YR_SOCKET_DEL_PHONE_BOOK_RECORD_FAILED 0x4072
#define YR_SOCKET_DEL_PHONE_BOOK_RECORD_OK 0x4073
#define YR_SOCKET_DEL_USER_INFO_RECORD_FAILED 0x4074
#define YR_SOCKET_DEL_USER_INFO_RECORD_OK 0x4075
#define YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_FAILED 0x4076
#define YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_OK 0x4077
#define YR_SOCKET_UPDATE_USER_INFO_RECORD_FAILED 0x4078
#define YR_SOCKET_UPDATE_USER_INFO_RECORD_OK 0x4079
#define YR_SOCKET_OPEN_DB_FAILED 0x407A
#define YR_SOCKET_OPEN_DB_OK 0x407B
#define YR_SOCKET_CLOSE_DB_FAILED 0x407C
#define YR_SOCKET_CLOSE_DB_OK 0x407D
#define YR_SOCKET_QUERY_USER_DB_DATA 0x4082 /* data: u32 bytes collected; take them */
#define YR_SOCKET_QUERY_USER_DB_END 0x4083  /* data: u32 bytes collected */
#define YR_SOCKET_QUERY_USER_DB_ABORT 0x4084
#define YR_SOCKET_QUERY_USER_DB_OK 0x4085
#define YR_SOCKET_QUERY_USER_DB_FAILED 0x4086
#define YR_SOCKET_STOP_QUERY_USER_DB_FAILED 0x4087
#define YR_SOCKET_STOP_QUERY_USER_DB_OK 0x4088

/* Channel value of events that concern a terminal as a whole. */
#define YR_CHANNEL_TERMINAL 0xFFFF

/* ---- The event record -------------------------------------------------- */
#pragma pack(push, 1)
typedef struct MsgInfo {
    uint16_t usMsgCode;   /* event code, 0x4000..0x4200 */
    uint16_t usChannel;   /* terminal channel, or 0xFFFF */
    uint16_t usDataLen;   /* meaningful bytes in ucData, at most 1024 */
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
YR_API int32_t YR_GetMessage(int32_t a);                        /* always 1 */
/* The event queue's head and tail positions (a null pointer is skipped); returns 1. */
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
/* Heartbeats and the dead-connection check on (non-zero low byte) or off. Returns 1. */
YR_API int32_t YR_SetOpenHeartPkt(int32_t flag);

/* ---- Terminal commands --------------------------------------------------
 * address is "a.b.c.d[:port]". 1 when the command started (its outcome
 * arrives as an event), YR_ERR_SOCKET_NO_CONNECT, YR_ERR_OTHER_ERROR.
 * Unless a call says otherwise, the outcome is the pair of events named after
 * it, YR_SOCKET_<NAME>_OK or YR_SOCKET_<NAME>_FAILED (YR_GetHardwareInfo0:
 * YR_SOCKET_GET_HARDWARE_INFO_OK / _FAILED). Events of calls with a channel
 * carry that channel, the others YR_CHANNEL_TERMINAL. */
/* Queries: the success event carries the terminal's record. reserved is unused.
 * Channel members refuse a channel of 16 or more with YR_ERR_OTHER_ERROR. */
YR_API int32_t YR_GetHardwareInfo0(char *address, int32_t reserved);                /* 168 bytes */
YR_API int32_t YR_GetChnlStatus(char *address, int32_t reserved);                   /* 16 bytes */
YR_API int32_t YR_GetChnlStatus2(char *address, int32_t channel, int32_t reserved); /* 116 */
YR_API int32_t YR_GetDiskFreeSpace(char *address, int32_t reserved);                /* 8 bytes */
YR_API int32_t YR_GetBakDiskFreeSpace(char *address, int32_t reserved);             /* 8 bytes */
YR_API int32_t YR_GetLinuxAppVersion(char *address, int32_t reserved); /* whole answer */
YR_API int32_t YR_GetGlobalCfg0(char *address, int32_t reserved);      /* 374-byte record */
YR_API int32_t YR_GetChannelCfg0(char *address, int32_t channel, int32_t reserved); /* 1006 */
YR_API int32_t YR_GetLineVol(char *address, int32_t reserved);                      /* 32 bytes */
YR_API int32_t YR_GetTerminalTime(char *address, int32_t reserved);                 /* 20 bytes */
YR_API int32_t YR_GetTerminalID(char *address, int32_t reserved);                   /* 20 bytes */
YR_API int32_t YR_ReadNew2DeviceID(char *address, int32_t reserved); /* whole answer */

/* Settings and maintenance: events without data. */
YR_API int32_t YR_RebootDevice(char *address);
YR_API int32_t YR_SaveIniFile(char *address);
/* Sent as "<text> UTC<bias hours>" from this PC's standard-time bias. */
YR_API int32_t YR_SetDateTime(char *address, char *date_time);
YR_API int32_t YR_SetHookoffTime(char *address, int32_t time); /* low 16 bits */
YR_API int32_t YR_SetHookonTime(char *address, int32_t time);  /* low 16 bits */
YR_API int32_t YR_SetGlobalCfg0(char *address, uint8_t *record374);
YR_API int32_t YR_SetChannelCfg0(char *address, int32_t channel, uint8_t *record1006); /* 0..15 */
/* Changes this connection's and the default time-out (seconds) at once (0
 * counts as 1), then writes it into the terminal's global record. */
YR_API int32_t YR_SetNetTimeout(char *address, uint32_t seconds);
YR_API int32_t YR_SetNew2NetCfg(char *address, char *text);     /* 120 characters */
/* 64 characters; YR_SOCKET_WRITE_NEW2_DEVICE_ID_DONE whatever the outcome. */
YR_API int32_t YR_WriteNew2DeviceID(char *address, char *text);
/* Up to five parts, each ended by a comma, into five 24-byte fields. */
YR_API int32_t YR_SetNetCfg(char *address, char *text);
/* "first,second" (32 characters each); never written to the log. */
YR_API int32_t YR_SetAdminPassword(char *address, char *first, char *second);

/* Catalogue searches over a time range: dates "YYYY-MM-DD" and times
 * "hh:mm:ss" (12 characters each) as local standard time of this PC. The
 * result goes to "<save path>\<terminal address>_<name>" (folders in name are
 * made); the terminal hands it over part by part until the end event. Only
 * the low byte of each selector is passed on. Results: 1, -3, -21, and
 * YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE: a catalogue search or a range
 * deletion runs (and, for the unanswered calls, a search of them). */
/* Recordings: YR_SOCKET_QUERY_FILE_OK (data: the result path) or _FAILED,
 * then YR_SOCKET_QUERY_FILE_END when complete or _ABORT when broken off. */
YR_API int32_t YR_QueryFile(char *address, char *start_date, char *start_time, char *end_date,
                            char *end_time, int32_t selector1, int32_t selector2, char *name);
/* Parts arriving after the call are dropped. 1, -3, -21;
 * YR_SOCKET_STOP_QUERY_FILE_OK or _FAILED. */
YR_API int32_t YR_StopQueryFile(char *address);
/* Unanswered calls: YR_SOCKET_QUERY_NO_ANSWER_RECORD_OK (data: the result path)
 * or _FAILED, then YR_SOCKET_QUERY_NO_ANSWER_END or YR_SOCKET_QUERY_NO_ANSWER_ABORT. */
YR_API int32_t YR_QueryNoAnswerRecord(char *address, char *start_date, char *start_time,
                                      char *end_date, char *end_time, int32_t selector1,
                                      int32_t selector2, char *name);
/* The search ends when the terminal confirms the stop. 1, -3, -21;
 * YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_OK or _FAILED. */
YR_API int32_t YR_StopQueryNoAnswerRecord(char *address);
/* Deletes every recording of the range (texts and selectors as above).
 * 1, -3, -18 a catalogue search or a deletion runs, -21.
 * YR_SOCKET_DEL_SOME_FILE_OK or _FAILED; then YR_SOCKET_DEL_SOME_FILE_ANSWER as
 * the terminal deletes, and YR_SOCKET_DEL_SOME_FILE_END when it is done. */
YR_API int32_t YR_DelSomeFile(char *address, char *start_date, char *start_time, char *end_date,
                              char *end_time, int32_t selector1, int32_t selector2);
/* 1, -3, -21; YR_SOCKET_STOP_DEL_SOME_FILE_OK (the deletion is over) or _FAILED. */
YR_API int32_t YR_StopDelSomeFile(char *address);
/* One recording by its terminal path ("\mnt\...", 255 characters, at least two
 * backslashes). 1, -21, and -1 when no connected terminal has that address.
 * YR_SOCKET_DEL_FILE_OK or _FAILED, data: the name as passed. */
YR_API int32_t YR_DelFile(char *address, char *name);
/* Attaches note (255 characters) to a recording: name is its terminal path
 * (255 characters, at least two backslashes), kind 0..12 (another kind fails by
 * event). 1, -3, -20 YR_ERR_GET_LOCAL_IP_FAILED, -21. */
YR_API int32_t YR_InsertNote(char *address, int32_t year, int32_t month, char *name, int32_t kind,
                             char *note);
/* "first;second;third;" (24, 32 and 255 characters) into the operation log. */
YR_API int32_t YR_AddOpRecord(char *address, char *first, char *second, char *third);

/* Phone book and user database: records (976 or 260 bytes) are passed
 * through unchanged. */
YR_API int32_t YR_AddPhoneBookRecord(char *address, uint8_t *record976);
YR_API int32_t YR_DelPhoneBookRecord(char *address, char *key); /* 20 characters */
YR_API int32_t YR_UpdatePhoneBookRecord(char *address, uint8_t *record976);
YR_API int32_t YR_AddUserInfoRecord(char *address, uint8_t *record260);
YR_API int32_t YR_DelUserInfoRecord(char *address, char *key); /* 30 characters */
YR_API int32_t YR_UpdateUserInfoRecord(char *address, uint8_t *record260);
YR_API int32_t YR_OpenDB(char *address, char *name); /* 255 characters */
YR_API int32_t YR_CloseDB(char *address, char *name); /* 255 characters */
/* A query over the user table (512 characters). Its result is collected in
 * memory (100 KiB) and taken with YR_GetQueryUserDBResult, at the latest when
 * YR_SOCKET_QUERY_USER_DB_DATA says room runs short. 1, -3, -21, and
 * YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE: a query runs or its result waits.
 * YR_SOCKET_QUERY_USER_DB_OK or _FAILED, then _DATA, and _END or _ABORT. */
YR_API int32_t YR_StartQueryUserDB(char *address, char *query);
/* buffer (102402 bytes) receives '1' (more to come) or '0' (complete), the
 * bytes collected since the last take, and a NUL. 1, -3, and
 * YR_ERR_OTHER_ERROR: no query or no result. No event. */
YR_API int32_t YR_GetQueryUserDBResult(char *address, char *buffer);
/* Ends the query and drops its result. 1, -3, -21;
 * YR_SOCKET_STOP_QUERY_USER_DB_OK or _FAILED. */
YR_API int32_t YR_StopQueryUserDB(char *address);

/* ---- File transfer ------------------------------------------------------ */
/* In-band download over the control connection, in blocks of 1000 bytes.
 * The terminal path needs at least two backslashes (255 characters at most),
 * the local path 254 characters at most. Beside the file a progress file
 * "<save path>\yrem_info_<address>.txt" holds "done,terminal path,local
 * path,next offset" (done 0 or 1) for a later YR_DownloadFile3.
 * Results: 1 running (its end arrives as an event), -3, -4, -5, -6, -7, -8,
 * -9, -10, -11, -16, -21; the start call waits for the terminal's answer. */
#define YR_SOCKET_DOWN_FILE_END 0x401C       /* data: the local path */
#define YR_SOCKET_DOWN_FILE_NOT_EXIST 0x401D /* data: the local path */
#define YR_SOCKET_DOWN_FILE_FAILED 0x401E    /* data: the local path */
#define YR_SOCKET_STOP_DOWN_FILE_FAILED 0x4035
#define YR_SOCKET_STOP_DOWN_FILE_OK 0x4036
/* The local file: "<save path>\<terminal address><local_name>", folders made. */
YR_API int32_t YR_DownloadFile(char *address, char *device_file, char *local_name);
/* The local file as given; an existing one is replaced. */
YR_API int32_t YR_DownloadFile2(char *address, char *device_file, char *local_path);
/* Resumes at offset into the existing local file. */
YR_API int32_t YR_DownloadFile3(char *address, char *device_file, int32_t offset, char *local_path);
/* Stops the running download; its files stay as they are. 1, -3, -21;
 * YR_SOCKET_STOP_DOWN_FILE_OK or _FAILED. */
YR_API int32_t YR_StopDownFile(char *address);

/* Update push of a local file to the terminal. 1 started, -3, -14 a push or
 * a fast transfer runs on the connection, -21. Events carry the terminal
 * path; YR_SOCKET_ON_UPDATE_FILE_END ends a successful push. */
/* Both paths 255 characters at most; the terminal path needs two backslashes.
 * YR_SOCKET_START_UPATE_FILE_OK (the terminal consents) or _FAILED; then
 * YR_SOCKET_ON_UPDATE_FILE_END, or YR_SOCKET_UPDATE_FILE_FAILED when a block
 * cannot be read or is not answered. */
#define YR_SOCKET_UPDATE_FILE_FAILED 0x401B
#define YR_SOCKET_START_UPATE_FILE_FAILED 0x4063
#define YR_SOCKET_START_UPATE_FILE_OK 0x4064
YR_API int32_t YR_StartUpateFile(char *address, char *local_file, char *device_file);

/* Fast transfer on connections of its own beside the terminal's port P
 * (control P + 2, data P + 1; in listen mode the terminal dials the library's
 * listening port + 1 for the data). rate: "64k", "1m" (5..2048 KiB/s, else
 * 200), passed to the terminal. Results: 1 running, -3, -4 a transfer runs on
 * the connection, -5, -21. A failure event's data is "<local path>,<result>". */
#define YR_SOCKET_UP_FILE_END 0x4021    /* data: the local path */
#define YR_SOCKET_UP_FILE_FAILED 0x4022 /* data: "<local path>,<result>" */
/* -5: the terminal path has no backslash. YR_SOCKET_DOWN_FILE_END (data: the
 * local path) or YR_SOCKET_DOWN_FILE_FAILED; folders of the local path are made. */
YR_API int32_t YR_DownloadFileFast(char *address, int32_t reserved1, char *device_file, char *rate,
                                   int32_t reserved2, char *local_path);
/* -5: the local path has no backslash; -15 it does not open, -16 its size or
 * time cannot be read. YR_SOCKET_UP_FILE_END or YR_SOCKET_UP_FILE_FAILED. */
YR_API int32_t YR_UploadFileFast(char *address, int32_t reserved1, char *local_file, char *rate,
                                 int32_t reserved2, char *device_file);

/* ---- Live audio: monitoring and remote listening ------------------------ */
/* A monitor streams one line's live audio; a listen plays a recording of the
 * terminal while it arrives. At most one of each runs, library-wide; they
 * exclude each other and local playback. The audio is decoded by the voice
 * format of YR_SetVoiceCompress; a GSM (4) live stream is decoded as A-law. */
#define YR_SOCKET_LISTEN_FILE_NOT_EXIST 0x401F /* data: the local listen path */
#define YR_SOCKET_LISTEN_FILE_FAILED 0x4020    /* data: the local listen path */
#define YR_SOCKET_LISTEN_FILE_START 0x4024     /* data: "local path,file size" */
#define YR_SOCKET_START_MONITOR_FAILED 0x4025
#define YR_SOCKET_START_MONITOR_OK 0x4026
#define YR_SOCKET_STOP_MONITOR_FAILED 0x4027
#define YR_SOCKET_STOP_MONITOR_OK 0x4028
#define YR_SOCKET_ON_MONITOR_VOICE 0x4089 /* data: one packet of audio (1000 bytes at most) */
/* channel: the line; with bit 7 set (0x80 | line) the audio only arrives as
 * events and is not played, and the busy checks are skipped. Events carry the
 * whole channel byte. 1, -3, -13 a monitor runs, -22 a listen runs, -23 the
 * sound output plays a file or a monitor, -21. */
YR_API int32_t YR_StartMonitor(char *address, int32_t channel);
/* 1, -13 no monitor runs, -3, -21. */
YR_API int32_t YR_StopMonitor(char *address, int32_t channel);
/* Plays length bytes of the terminal file from offset while it arrives into
 * "<save path>\<file name>", deleted when played. extra is not used.
 * 1, -22, -13, -23, -3, -21. */
YR_API int16_t YR_StartPlaySound2(char *address, char *device_file, int32_t offset, int32_t length,
                                  int32_t extra);
/* Ends the listen and its playback; 1, or -3. */
YR_API int16_t YR_StopPlaySound2(char *address);

/* ---- PC sound output ---------------------------------------------------- */
/* The output is chosen by $YRSOCKET_SOUND when it is first needed: "alsa" or
 * "alsa:<device>" (unset: "alsa:default"), "wav:<native path>" (a growing
 * 16-bit mono 8000 Hz WAV file) or "null". */
#define MESSAGE_PLAY_SOUND_END 28721  /* not posted: outside the event range */
#define MESSAGE_PLAY_SOUND_EXIT 28722 /* not posted: outside the event range */
/* Plays a local file in the voice format; length -1 plays to its end. With
 * has_header the WAV header of the format is skipped (A-law 58 bytes, GSM 60
 * and offset in whole 65-byte blocks, G.729 56). 0, or -1 when something
 * plays or the file or the output does not open. */
YR_API int16_t YR_StartPlaySound(char *path, int32_t offset, int32_t length, int32_t has_header);
YR_API int16_t YR_StopPlaySound(void); /* 0, -1 nothing played */
/* Switches the playing of a monitor's audio on (0, or -1 without output). */
YR_API int16_t YR_StartMonitorSound(int16_t channel);
YR_API int16_t YR_StopMonitorSound(void); /* 0, -1 it was off */
/* Volume 0..255 of both channels. */
YR_API int16_t YR_GetSoundCardVolume(void);
YR_API int16_t YR_SetSoundCardVolume(int32_t volume); /* 0 or -1 */
YR_API int32_t YR_PlaySoundFile(int32_t unused);      /* does nothing, 1 */
YR_API int32_t YR_StopPlaySoundFile(void);            /* does nothing, 1 */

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
/* code: a YR_VOICE_* value; 0, or -1 when the library is not open or the code is unknown. */
YR_API int16_t YR_SetVoiceCompress(int16_t code);
/* Wraps raw G.729 into a WAV file keeping the source's times: 1 or < 0. */
YR_API int32_t YR_AddWavHeader(char *src, char *dst);

/* ---- Audio: compressed formats ------------------------------------------ */
/* Source types of YR_XToMp3. */
#define YR_MP3_FROM_ALAW 0
#define YR_MP3_FROM_ADPCM 1
#define YR_MP3_FROM_GSM 2
#define YR_MP3_FROM_WAVE 3
#define YR_MP3_FROM_ALAW_WAVE 4
#define YR_MP3_FROM_GSM_WAVE 5
#define YR_MP3_FROM_G729 6
#define YR_MP3_FROM_G729_WAVE 7

/* 0 or -1, as the converters above. */
YR_API int16_t YR_WavAlawToGsm(char *src, char *dst);
YR_API int16_t YR_WavGsmToAlaw(char *src, char *dst);
YR_API int16_t YR_SpxToWave(char *src, char *dst);
YR_API int16_t YR_WaveToSpx(char *src, char *dst);
YR_API int16_t YR_G729ToWave(char *src, char *dst);
/* setting: the MP3 bit rate in kbit/s, 8 to 64 (others are brought into range). */
YR_API int16_t YR_XToMp3(char *src, uint8_t type, char *dst, int16_t setting);

/* ---- Audio: gain control and mixing ------------------------------------- */
/* With automatic gain control; 0 or -1, as the converters above. */
YR_API int16_t YR_AlawAGC(char *src, char *dst);
YR_API int16_t YR_AlawToWaveAGC(char *src, char *dst);
YR_API int16_t YR_WaveToAlawAGC(char *src, char *dst);
/* mode: 0 raw A-law, 1 raw ADPCM. 0 or -1. */
YR_API int16_t YR_MixFile(char *first, char *second, char *dst, int16_t mode);
/* Recording gain of a channel: enable non-zero keeps par1..par4 and turns it on,
 * 0 off. 0, or -1 when not open or channel is not below YR_GetTotalVoiceChannel(). */
YR_API int16_t YR_SetRecordAgcPar(int16_t channel, int16_t enable, int16_t par1, int16_t par2,
                                  int16_t par3, int16_t par4);

/* ---- Legacy voice-card channels --------------------------------------- */
/*
 * The older interface for voice cards attached to the PC. Its card access is
 * inert: the calls keep per-channel state only; no audio, tone, key or caller
 * ID reaches a channel and no event is posted. YR_InitializeWrite opens the
 * cards and is the only call that gives the channels a non-zero count.
 * Results are 0 done and -1 refused unless a line says otherwise; every
 * channel call refuses while the library is not open (by YR_InitializeSystem
 * or YR_InitializeWrite) or the channel is not below YR_GetTotalVoiceChannel().
 * Options are one signed byte; user values and limits are kept, not used.
 */

/* Opening the cards: 0, -1 already open (here or in another process), -3 no card. */
YR_API int16_t YR_InitializeWrite(void);
/* Writes a program image (at most 6144 bytes) into a card and reads it back: 0 or -1. */
YR_API int16_t YR_DownloadPrograme(int16_t card, char *path);
/* The next event as three decimal texts (channel, code, first data byte);
 * each buffer must hold 6 bytes. 0, or -1 when there is none. */
YR_API int16_t YR_GetCardMessage(int32_t window, char *channel, char *code, char *data);
/* Stops every activity of a channel. */
YR_API int16_t YR_StopAllOperate(int16_t channel);
/* 0, or -1 when the library is not open or a card has had too many USB errors. */
YR_API int16_t YR_UsbWorkStatus(void);
YR_API int16_t YR_UsbCardWorkStatus(int16_t card); /* the same for one card */

/* Counts (0 while the library is not open), types and status. */
YR_API int16_t YR_GetTotalCardCount(void);
YR_API int16_t YR_GetTotalChannelCount(void);
YR_API int16_t YR_GetTotalVoiceChannel(void);
YR_API int16_t YR_GetTotalFaxChannel(void);
/* 1 user line, 2 and 4 trunk lines, 3 like 1; 0 when refused. */
YR_API int16_t YR_GetChannelType(int16_t channel);
/* The card's status, -2 when refused. */
YR_API int16_t YR_GetCardStatus(int16_t card);
/* The channel's activity bits (see below), 1 when refused. */
YR_API int16_t YR_GetChannelStatus(int16_t channel);
#define YR_CHANNEL_TRUNK_OFF_HOOK 0x0004
#define YR_CHANNEL_RINGING 0x0008
#define YR_CHANNEL_PLAYING 0x0010
#define YR_CHANNEL_RECORDING 0x0020
#define YR_CHANNEL_DTMF 0x0200
#define YR_CHANNEL_CALLER_ID 0x0400
#define YR_CHANNEL_TONE_DETECTOR 0x1000
YR_API int16_t YR_OpenChannel(int16_t channel);  /* 0 */
YR_API int16_t YR_CloseChannel(int16_t channel); /* -1 */

/* Line control. Ringing is for user lines (type 1), the hook for trunk lines (2, 4). */
/* Rings by the cadence c, a, b; refused when c is 0 or the line already rings. */
YR_API int16_t YR_UserRingOn(int16_t channel, uint16_t a, uint16_t b, uint16_t c);
YR_API int16_t YR_UserRingOff(int16_t channel);
YR_API int16_t YR_SetUserPickUpTime(uint16_t time); /* kept; -1 while not open */
YR_API int16_t YR_TrunkHookOff(int16_t channel);
YR_API int16_t YR_TrunkHookOn(int16_t channel);
/* Hangs up, then keeps delay for the pick-up; refused while a pick-up runs. */
YR_API int16_t YR_StartTrunkPickUp(int16_t channel, uint16_t delay);
YR_API int16_t YR_StopTrunkPickUp(int16_t channel); /* refuses on every channel */
/* channel must be 0: plays the listened channel's monitor sound on the PC.
 * Returns YR_StartMonitorSound's result, -1 when refused. */
YR_API int16_t YR_ListenChannel(int16_t channel, int16_t listened);
/* channel must be 0; returns YR_StopMonitorSound's result, -1 when refused. */
YR_API int16_t YR_UnListenChannel(int16_t channel);
/* other must be below YR_GetTotalVoiceChannel() too. */
YR_API int16_t YR_SetLink(int16_t channel, int16_t other);
YR_API int16_t YR_ClearLink(int16_t channel, int16_t other); /* 0 also when the card refuses */

/* Timers, tone and signal detection: the values are kept; no time-out or tone
 * is ever reported. */
YR_API int16_t YR_StartTimeOutForWindows(int16_t channel, uint16_t seconds);
YR_API int16_t YR_StartTimeOut(int16_t channel, uint16_t ms);
YR_API int16_t YR_StopTimeOutForWindows(int16_t channel);
YR_API int16_t YR_SetTimeOutValueForWindows(int16_t channel, uint16_t seconds);
YR_API int16_t YR_StartDetectDialTone(int16_t channel, int16_t unused);
YR_API int16_t YR_StartDetectBackTone(int16_t channel, int16_t unused);
YR_API int16_t YR_StartDetectBusyTone(int16_t channel, int16_t unused);
YR_API int16_t YR_StartDetectHelloVoice(int16_t channel, int16_t unused);
YR_API int16_t YR_StartDetectBackToneHalt(int16_t channel, uint16_t value);
YR_API int16_t YR_StopDetectDialTone(int16_t channel);
YR_API int16_t YR_StopDetectBackTone(int16_t channel);
YR_API int16_t YR_StopDetectBusyTone(int16_t channel);
YR_API int16_t YR_StopDetectBackToneHalt(int16_t channel);
YR_API int16_t YR_StopDetectHelloVoice(int16_t channel);
YR_API int16_t YR_StartDetectSilence(int16_t channel, uint16_t limit);
YR_API int16_t YR_StopDetectSilence(int16_t channel);
YR_API int16_t YR_StartDetectTrunkPolarity(int16_t channel);
YR_API int16_t YR_StopDetectTrunkPolarity(int16_t channel);
/* Eleven values; the 1st, 2nd, 3rd, 7th and 8th are milliseconds kept in
 * steps of 25 ms (2549 reads back as 2525). */
YR_API int16_t YR_SetToneInfo(int16_t channel, const uint16_t *tone);
YR_API int16_t YR_GetToneInfo(int16_t channel, uint16_t *tone); /* tone holds 11 values */

/* DTMF. keys must hold count + 1 bytes, digits 65. */
YR_API int16_t YR_StartDetectDTMF(int16_t channel, int16_t unused);
YR_API int16_t YR_StopDetectDTMF(int16_t channel);
YR_API int16_t YR_ClearDTMFBuffer(int16_t channel);
/* Takes count keys; refused unless detection is on and count keys wait. */
YR_API int16_t YR_GetDTMFKey(int16_t channel, uint16_t count, char *keys);
YR_API int16_t YR_CheckHitDTMF(int16_t channel); /* 0 a key waits, -1 none */
YR_API int16_t YR_GetDTMFCallerID(int16_t channel, char *digits); /* -1 also: no digits */
/* Dials 0-9, A-D, *, # and "," (a pause) by their prompt files; fewer than 64 characters. */
YR_API int16_t YR_GenerateDTMFString(int16_t channel, char *digits);
/* Non-zero: software decoding (the default after YR_InitializeWrite), 0: the card's. */
YR_API int16_t YR_SetSoftDecodeDtmf(int16_t value);
YR_API int16_t YR_SetSoftDecodeFsk(int16_t value, int16_t unused); /* the same for FSK */

/* Caller ID and FSK data. out of the raw readers must hold 128 bytes (or max);
 * they copy the waiting bytes without taking them: 0, or -1 when none wait. */
YR_API int16_t YR_StartDetectCallerID(int16_t channel);
YR_API int16_t YR_StopDetectCallerID(int16_t channel);
YR_API int16_t YR_GetRawFskCallerID(int16_t channel, uint8_t *out);
/* Reads and empties the FSK ring: date and time (8 digits; date_time must
 * hold 9 bytes), number and name (number and name must hold 129 bytes each). */
YR_API int16_t YR_GetFskCallerID(int16_t channel, char *date_time, char *number, char *name);
YR_API int16_t YR_StartDetectFsk(int16_t channel);
YR_API int16_t YR_StopDetectFsk(int16_t channel);
YR_API int16_t YR_GetFskData(int16_t channel, uint8_t *out, uint16_t max);
/* Sends length (below 1024) bytes, with a channel seizure when seizure is non-zero. */
YR_API int16_t YR_StartSendFsk(int16_t channel, int16_t seizure, uint8_t *data, uint16_t length);
YR_API int16_t YR_StopSendFsk(int16_t channel);

/* Voice play. Index file paths must be shorter than 128 characters; 64 of them at most.
 * A start is refused while the channel plays; offset is in bytes (GSM: whole 65-byte
 * blocks), user and option are kept. The WAV calls need the A-law or GSM voice format
 * (YR_SetVoiceCompress) and skip the header. */
YR_API int16_t YR_StartPlayFile(int16_t channel, char *path, uint32_t offset, uint32_t user,
                                int8_t option);
YR_API int16_t YR_StartPlayBuffer(int16_t channel, uint8_t *buffer, uint32_t length,
                                  uint32_t user, int8_t option);
YR_API int16_t YR_StartPlayCircleBuffer(int16_t channel, uint8_t *buffer, uint32_t size,
                                        int8_t option);
YR_API int16_t YR_StartPlayWavFile(int16_t channel, char *path, uint32_t offset, uint32_t user,
                                   int8_t option);
YR_API int16_t YR_StopPlayVoice(int16_t channel);
YR_API int16_t YR_GetPlayLength(int16_t channel, uint32_t *length); /* -1 also: not playing */
YR_API int16_t YR_InitPlayIndexFile(int16_t channel);
YR_API int16_t YR_AddPlayIndexFile(int16_t channel, char *path);
YR_API int16_t YR_StartPlayIndexFile(int16_t channel, int8_t option); /* -1 also: no file */
YR_API int16_t YR_InitPlayIndexBuffer(void);
YR_API int16_t YR_AddPlayIndexBuffer(uint32_t address, uint32_t value); /* 256 at most */
YR_API int16_t YR_StartPlayIndexBuffer(int16_t channel, uint32_t value, uint16_t width,
                                       int8_t option);
YR_API int16_t YR_SetVoiceBufferNum(int16_t channel, int16_t number);          /* -1 */
YR_API int16_t YR_StartPlayIndexWavFile(int16_t channel, int32_t a, int32_t b); /* -1 */

/* Signal prompts: type 0 dial, 1 ring-back, 2 and 3 busy, others a 1 s tone.
 * repeat 0, or a prompt file that does not open, is refused. */
YR_API int16_t YR_StartPlaySignal(int16_t channel, uint16_t type, uint16_t repeat, int8_t option);
YR_API int16_t YR_StopPlaySignal(int16_t channel);
YR_API int16_t YR_StartGenerateSignal(int16_t channel, uint16_t a, uint16_t b, uint16_t c,
                                      uint16_t d, uint16_t e, uint16_t f);
YR_API int16_t YR_StopGenerateSignal(int16_t channel);

/* Voice record; a WAV record's header is completed by the stop. A start is refused
 * while the channel records; a file is made or opened and cut at offset (after a WAV
 * header); limit and option are kept. The WAV call needs the A-law or GSM voice format. */
YR_API int16_t YR_StartRecordFile(int16_t channel, char *path, uint32_t offset, uint32_t limit,
                                  int8_t option);
YR_API int16_t YR_StartRecordBuffer(int16_t channel, uint8_t *buffer, uint32_t size,
                                    uint32_t limit, int8_t option);
YR_API int16_t YR_StartRecordCircleBuffer(int16_t channel, uint8_t *buffer, uint32_t size,
                                          int8_t option);
YR_API int16_t YR_StartRecordCircleBufferEvent(int16_t channel, uint8_t *buffer, uint32_t size,
                                               int8_t option, uint32_t event1, uint32_t event2);
YR_API int16_t YR_StartRecordWaveFile(int16_t channel, char *path, uint32_t offset,
                                      uint32_t limit, int8_t option);
YR_API int16_t YR_StopRecordVoice(int16_t channel);
/* -1 also: not recording. */
YR_API int16_t YR_GetRecordLength(int16_t channel, uint32_t *length);
/* Kept for every channel; -1 while not open. */
YR_API int16_t YR_SetRecordHookonTime(uint16_t time);
YR_API int16_t YR_SetRecordHookoffTime(uint16_t time);

/* Kept for compatibility; they log their name and return as noted. */
YR_API int16_t YR_StartDetectToneData(int16_t channel);                /* -1 */
YR_API int16_t YR_StopDetectToneData(int16_t channel);                 /* -1 */
YR_API int16_t YR_SetToneFrequency(int16_t channel, int16_t frequency); /* -1 */
YR_API int16_t YR_AutoDialOut(int16_t channel, char *number);           /* -1 */

/* Kept for compatibility; they do nothing, whatever their arguments. */
YR_API int16_t YR_ConferenceAddMember(int16_t channel, int16_t a, int16_t b, int16_t c); /* 0 */
YR_API int16_t YR_ConferenceDelMember(int16_t channel, int16_t a, int16_t b, int16_t c); /* 0 */
YR_API int16_t YR_WriteDataToDSP(int16_t channel, int32_t data);                         /* -1 */
YR_API int16_t YR_ReadDataFromDSP(int16_t channel, int32_t data);                        /* -1 */
YR_API int16_t YR_ListenObsoluteSlot(int16_t channel, int16_t a, int16_t b, int16_t c);  /* -1 */
/* Fax: -1. */
YR_API int16_t YR_InitFaxFunction(void);
YR_API int16_t YR_CloseFaxFunction(void);
YR_API int16_t YR_OpenFaxChannel(int16_t channel);
YR_API int16_t YR_CloseFaxChannel(int16_t channel);
YR_API int16_t YR_StopFaxOperate(int16_t channel);
YR_API int16_t YR_GetFaxPageNo(int16_t channel);
YR_API int16_t YR_SetLocalTelNo(int16_t channel, char *number);
YR_API int16_t YR_GetRemoteTelNo(int16_t channel, char *number);
YR_API int16_t YR_FaxLinkChannel(int16_t channel, int16_t voice);
YR_API int16_t YR_FaxUnLinkChannel(int16_t channel, int16_t voice);
YR_API int16_t YR_StartSendFaxBitFaxFile(int16_t channel, char *path);
YR_API int16_t YR_StartSendFaxTxtFile(int16_t channel, char *path);
YR_API int16_t YR_StartReceiveFax(int16_t channel, char *path);
YR_API int16_t YR_GetFaxInformation(int16_t channel, char *info);
YR_API int16_t YR_StartSendFaxTxtBuffer(int16_t channel, char *text, int32_t length);
YR_API int16_t YR_StartSendFaxFile(int16_t channel, char *path, int16_t mode);
YR_API int16_t YR_StartReceiveFaxFile(int16_t channel, char *path, int16_t mode);
YR_API int16_t YR_GetVoiceChannelInfo(int16_t channel, int16_t *a, int16_t *b, int16_t *c);
YR_API int16_t YR_GetFaxChannelInfo(int16_t channel, int16_t *a, int16_t *b, int16_t *c);
/* Text to speech: 0. */
YR_API int16_t YR_InitTTS(void);
YR_API int16_t YR_CloseTTS(void);
YR_API int16_t YR_TTSFileToFile(char *src, char *dst);
YR_API int16_t YR_TTSBufferToFile(char *text, int32_t length, char *dst);
YR_API int16_t YR_TTSBufferToBuffer(char *text, int32_t length, char *out, int32_t *out_length);
/* Special signals: -1; the serial-port caller ID: enable -1, disable 0. */
YR_API int16_t YR_SetSpecialSignalFrequency(int16_t channel, int16_t frequency);
YR_API int16_t YR_StartDetectSpecialSignal(int16_t channel, int16_t signal);
YR_API int16_t YR_StopDetectSpecialSignal(int16_t channel);
YR_API int16_t YR_EnableComCID(void);
YR_API int16_t YR_DisableComCID(void);
/* Card identity: 0. */
YR_API int16_t YR_WriteCardSeriesNo(int16_t card, char *serial, int16_t length);
YR_API int32_t YR_GetCardSerialNo(int16_t card);
YR_API int32_t YR_GetCardSerialNoOld(int16_t card);
YR_API int32_t YR_GetCardSerialNoNew(int16_t card);
YR_API int16_t YR_WriteCardUserSn(int16_t card, char *a, int16_t a_length, char *b,
                                  int16_t b_length);
YR_API int16_t YR_GetCardUserSn(int16_t card, char *a, int16_t a_length, char *b,
                                int16_t b_length);
YR_API int16_t YR_GetCardHardwareType(int16_t card);
YR_API int16_t YR_WriteCardHardwareType(int16_t card, int16_t type);
YR_API int16_t YR_GetCardHardwareVer(int16_t card, char *version);
YR_API int16_t YR_WriteCardHardwareVer(int16_t card, char *version);
/* Sends of the terminal family kept for compatibility: 1. */
YR_API int32_t YR_StartRcvDirectory(int16_t channel);
YR_API int32_t YR_StopRcvDirectory(int16_t channel);
YR_API int16_t YR_StopSendVoiceFile(char *terminal, int16_t channel);
YR_API int16_t YR_SendOnRing(char *terminal, int16_t channel);
YR_API int16_t YR_SendOffRing(char *terminal, int16_t channel);
YR_API int16_t YR_SendOffHook(char *terminal, int16_t channel);
YR_API int16_t YR_SendVoiceFile(char *terminal, int16_t channel, char *path, int32_t offset);
YR_API int16_t YR_SendDTMF(char *terminal, int16_t channel, char *keys, int16_t length);
YR_API int16_t YR_SendFSK(char *terminal, int16_t channel, uint8_t *data, int16_t length);
YR_API int16_t YR_SendOnHook(char *terminal, int16_t channel, int16_t a, int16_t b);

#ifdef __cplusplus
}
#endif

#endif /* YRSOCKET_H */
