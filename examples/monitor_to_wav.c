/*
 * monitor_to_wav: listens to one line of a terminal live for a few seconds
 * and keeps what would have been heard in a WAV file.
 *
 *   monitor_to_wav a.b.c.d:port LINE SECONDS OUT.wav [VOICE_FORMAT]
 *
 * The sound output is chosen by $YRSOCKET_SOUND when it is first needed;
 * "wav:<path>" writes a 16-bit mono 8000 Hz WAV instead of playing. The live
 * stream is decoded by the voice format set with YR_SetVoiceCompress, which
 * must be the terminal's (YR_VOICE_ALAW, the default here, YR_VOICE_G729...).
 * Exits 1 when the monitor does not start or no audio arrived.
 */
#include "example_common.h"

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s a.b.c.d:port LINE SECONDS OUT.wav [VOICE_FORMAT]\n", argv[0]);
        return 2;
    }
    int line = atoi(argv[2]), seconds = atoi(argv[3]);
    int format = argc > 5 ? atoi(argv[5]) : YR_VOICE_ALAW;
    char sound[600], terminal[40] = "";
    snprintf(sound, sizeof sound, "wav:%s", argv[4]);
    setenv("YRSOCKET_SOUND", sound, 1); /* before the library first plays */

    if (YR_InitializeSystem() != 0) {
        fprintf(stderr, "YR_InitializeSystem failed\n");
        return 1;
    }
    int status = 1;
    long packets = 0, bytes = 0;
    YR_SetVoiceCompress((int16_t)format);
    if (connect_terminal(argv[1], terminal, sizeof terminal) != 0) goto out;

    int32_t rc = YR_StartMonitor(terminal, line);
    if (rc != YR_OK) {
        fprintf(stderr, "YR_StartMonitor failed: %d\n", rc);
        goto out;
    }
    MsgInfo m;
    if (!wait_event(terminal, 5000, &m, YR_SOCKET_START_MONITOR_OK, YR_SOCKET_START_MONITOR_FAILED,
                    0) ||
        m.usMsgCode != YR_SOCKET_START_MONITOR_OK) {
        fprintf(stderr, "the terminal refused to monitor line %d\n", line);
        goto out;
    }
    printf("monitoring %s line %d\n", terminal, line);

    /* Each packet is played and also posted as an event. */
    int64_t end = now_ms() + seconds * 1000;
    while (now_ms() < end)
        if (wait_event(terminal, (int)(end - now_ms()), &m, YR_SOCKET_ON_MONITOR_VOICE, 0)) {
            ++packets;
            bytes += m.usDataLen;
        }

    if (YR_StopMonitor(terminal, line) != YR_OK ||
        !wait_event(terminal, 5000, &m, YR_SOCKET_STOP_MONITOR_OK, YR_SOCKET_STOP_MONITOR_FAILED,
                    0))
        fprintf(stderr, "the monitor did not stop cleanly\n");
    printf("received %ld packets, %ld bytes; played into %s\n", packets, bytes, argv[4]);
    status = packets > 0 ? 0 : 1;
out:
    if (terminal[0]) YR_Disconnect(terminal);
    YR_CloseSystem();
    return status;
}
