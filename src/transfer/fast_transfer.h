// The fast transfer's dialogues: one worker per transfer runs the whole text
// dialogue on the control connection and moves the bytes on a data
// connection of its own. Dialling mode: the worker dials both (P + 2, P + 1).
// Listen mode: the terminal's control connection stays open, and the
// terminal dials the library's data port for each transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/net.h"
#include "transfer/transfer_state.h"
#include "transport/sock_info.h"

namespace yr {

struct FtpDialogue {
    ClientSockInfo *slot = nullptr;
    uint32_t generation = 0;
    bool listen = false;
    const char *name = "";  // "yr_ftp_get", "yr_ftp_get1", "yr_ftp_put", "yr_ftp_put1"
    net::Socket ctrl = net::kInvalidSocket;  // owned by the worker meanwhile
    net::Socket data = net::kInvalidSocket;
    uint32_t timeout_s = 5;
    FastState *fast = nullptr;
    std::chrono::steady_clock::time_point next_look{};

    // A control line "<text>\r\n"; false when it could not be sent.
    bool SendLine(const std::string &text) const;
    // The next reply line (taken), or a negative FtpReadResult.
    int32_t ReadReply(std::string *line);
    // The same, a failure logged and given as -3.
    int32_t ReadAnswer(std::string *line);
    void CloseData();
    // Between pieces of data: whether the terminal has reported a transfer
    // error ("err08") on the control connection. It looks without waiting,
    // and at most once a millisecond: a look per piece would cost the
    // transfer a system call each time.
    bool TerminalReportsError();
    void Log(const char *fmt, const char *arg = "") const;
};

// A refusal word of the terminal, its result and its log line (after
// "<dialogue>: "; %s the terminal path where it has one).
struct ErrRow {
    const char *word;
    int32_t result;
    const char *log;
};

// The result of a refusal word (its line logged), or `other` for a word
// that is none of them.
template <size_t N>
int32_t ErrResult(const FtpDialogue &d, const ErrRow (&rows)[N], const std::string &word,
                  const char *path, int32_t other) {
    for (const ErrRow &e : rows) {
        if (word != e.word) continue;
        d.Log(e.log, path);
        return e.result;
    }
    return other;
}

enum class DataLink {
    kOk,
    kCreateFailed,
    kConnectFailed,
    kBindFailed,
    kSwitchFailed,
    kListenFailed,
    kSendFailed,
    kAcceptFailed
};

// Dialling mode: data_line ("yr_get1", "yr_put1") sent, the data connection
// dialled to the terminal's data port and its ok04 awaited. 1, or the
// result: create_failed, connect_failed, -33 no reply, -35 a reply without
// reply_prefix, -34 another word.
int32_t DialData(FtpDialogue &d, const char *data_line, const char *reply_prefix,
                 int32_t create_failed, int32_t connect_failed);
// Listen mode: the library's data port is listened on for this transfer,
// data_line ("yr_get1", "yr_put1") sent, and the terminal's connection
// accepted (from the terminal's address only). Failures are logged.
DataLink AcceptData(FtpDialogue &d, const char *data_line, int backlog);

int32_t RunGet(FtpDialogue &d);
int32_t RunPut(FtpDialogue &d);

}  // namespace yr
