/*
 * Small helpers the examples share: copy this file beside the example you
 * take. Events are polled from one thread; every helper here polls.
 */
#ifndef EXAMPLE_COMMON_H
#define EXAMPLE_COMMON_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <yrsocket.h>

static inline int64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* "a.b.c.d:port" of an event's terminal: the address text of later calls. */
static inline void endpoint_of(const MsgInfo *m, char *out, size_t size) {
    snprintf(out, size, "%.23s:%u", m->szIpAddr, m->usPort);
}

/* The event's data as a NUL-terminated text (the library puts a NUL after
 * data shorter than the field). */
static inline const char *event_text(MsgInfo *m) {
    if (m->usDataLen >= sizeof m->ucData) m->ucData[sizeof m->ucData - 1] = 0;
    return (const char *)m->ucData;
}

/* Waits up to timeout_ms for an event from terminal (NULL: from any) whose
 * code is one of the codes after out, a list ended by 0. Returns 1 with the
 * event in *out, 0 at the time-out. Other events are dropped. */
static inline int wait_event(const char *terminal, int timeout_ms, MsgInfo *out, ...) {
    int64_t end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        if (YR_GetMessageForWindows(0, out) != 0) {
            usleep(2000); /* nothing queued */
            continue;
        }
        char from[40];
        endpoint_of(out, from, sizeof from);
        if (terminal && strcmp(from, terminal) != 0) continue;
        va_list codes;
        va_start(codes, out);
        int code, match = 0;
        while (!match && (code = va_arg(codes, int)) != 0) match = code == out->usMsgCode;
        va_end(codes);
        if (match) return 1;
    }
    return 0;
}

/* Dials "a.b.c.d:port" (user and password admin) and waits for the outcome.
 * 0 when connected, with the terminal's address text in terminal; else -1
 * after printing why. */
static inline int connect_terminal(const char *endpoint, char *terminal, size_t size) {
    char address[32], user[] = "admin", password[] = "admin";
    int port = 12345;
    if (sscanf(endpoint, "%31[0-9.]:%d", address, &port) < 1) {
        fprintf(stderr, "not an address: %s\n", endpoint);
        return -1;
    }
    /* 1 only means the dial started; the outcome is an event. */
    int32_t rc = YR_Connect(user, password, address, port);
    if (rc != YR_OK) {
        fprintf(stderr, "YR_Connect(%s) refused: %d\n", endpoint, rc);
        return -1;
    }
    MsgInfo m;
    if (!wait_event(NULL, 10000, &m, YR_SOCKET_ON_CONNECT, YR_SOCKET_DIS_CONNECT, 0) ||
        m.usMsgCode != YR_SOCKET_ON_CONNECT) {
        fprintf(stderr, "could not connect to %s\n", endpoint);
        return -1;
    }
    endpoint_of(&m, terminal, size);
    return 0;
}

#endif
