/*
 * poll_terminals: connects to several terminals at once and prints their
 * events for a while: one thread polls the one event queue of the library.
 *
 *   poll_terminals SECONDS a.b.c.d:port [a.b.c.d:port ...]
 *
 * Each connected terminal is asked for its identity. Exits 1 when a terminal
 * could not be connected.
 */
#include "example_common.h"

#define MAX_TERMINALS 16

int main(int argc, char **argv) {
    if (argc < 3 || argc - 2 > MAX_TERMINALS) {
        fprintf(stderr, "usage: %s SECONDS a.b.c.d:port ...\n", argv[0]);
        return 2;
    }
    int seconds = atoi(argv[1]);
    int count = argc - 2, connected = 0, failed = 0;
    if (YR_InitializeSystem() != 0) {
        fprintf(stderr, "YR_InitializeSystem failed\n");
        return 1;
    }

    /* Start every dial first; the outcomes arrive as events, in any order. */
    for (int i = 0; i < count; ++i) {
        char address[32], user[] = "admin", password[] = "admin";
        int port = 12345;
        sscanf(argv[i + 2], "%31[0-9.]:%d", address, &port);
        if (YR_Connect(user, password, address, port) != YR_OK) {
            fprintf(stderr, "YR_Connect(%s) refused\n", argv[i + 2]);
            ++failed;
        }
    }

    int64_t end = now_ms() + seconds * 1000;
    MsgInfo m;
    while (now_ms() < end) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            usleep(2000);
            continue;
        }
        char from[40];
        endpoint_of(&m, from, sizeof from);
        switch (m.usMsgCode) {
            case YR_SOCKET_ON_CONNECT:
                printf("%s connected\n", from);
                ++connected;
                /* The answer comes later as YR_SOCKET_GET_TERMINAL_ID_OK. */
                if (YR_GetTerminalID(from, 0) != YR_OK) fprintf(stderr, "%s: no query\n", from);
                break;
            case YR_SOCKET_DIS_CONNECT:
                printf("%s disconnected\n", from);
                ++failed;
                break;
            case YR_SOCKET_GET_TERMINAL_ID_OK:
                printf("%s identity %s\n", from, event_text(&m));
                break;
            default:
                if (m.usChannel == YR_CHANNEL_TERMINAL)
                    printf("%s event 0x%04X %s\n", from, m.usMsgCode, event_text(&m));
                else
                    printf("%s line %u event 0x%04X %s\n", from, m.usChannel, m.usMsgCode,
                           event_text(&m));
        }
        fflush(stdout);
    }

    for (int i = 0; i < count; ++i) YR_Disconnect(argv[i + 2]);
    YR_CloseSystem();
    printf("%d of %d connected\n", connected, count);
    return failed == 0 && connected == count ? 0 : 1;
}
