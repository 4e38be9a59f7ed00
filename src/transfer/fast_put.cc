// The upload dialogue: put request, data connection, the bytes, the end.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "core/globals.h"
#include "core/log.h"
#include "transfer/fast_transfer.h"

namespace yr {

namespace {

constexpr size_t kPiece = 2000;
constexpr size_t kBlock = 1 << 16;

// The terminal's refusals of a put request.
constexpr ErrRow kPutErrors[] = {
    {"err02", -8, "The file name %s can not be create!\n"},
    {"err03", -9, "nDataSock Socket Error!\n"},
    {"err04", -10, "the device's data Socket Bind Error!\n"},
    {"err05", -11, "the device's data socket accept error!\n"},
    {"err06", -12, "the device malloc error!\n"},
    {"err09", -13, "The device write file error!\n"},
    {"err08", -14, "the device send data error!\n"},
};

class Put {
  public:
    explicit Put(FtpDialogue &d) : d_(d), u_(UpdateOf(d.slot)), path_(d.fast->szUpDestName) {}

    int32_t Run() {
        char request[kUpdateNameSize + 64];
        std::snprintf(request, sizeof request, "yr_put0 %s %d %d %s", path_,
                      d_.fast->lUpFileTime.load(), u_.lUpFileSize.load(), d_.fast->szFtpRate);
        if (!d_.SendLine(request)) return -2;
        return Answer();
    }

  private:
    static constexpr long kShutDown = -2;

    // Sends one piece, waiting for room 1 ms at a time: a terminal that takes
    // nothing for the connection's time-out (each gap counted anew) ends the
    // upload as a send error, and a shut-down ends it at once. A blocking
    // send to a terminal that stopped reading would hold the worker, and
    // with it YR_CloseSystem, for ever. Bytes sent, -1 (errno) or kShutDown.
    long SendPiece(const uint8_t *p, size_t n) {
        const uint64_t waits = static_cast<uint64_t>(d_.timeout_s) * 1000;
        size_t done = 0;
        for (uint64_t idle = 0; done < n;) {
            if (gnSockExit.load() > 0) return kShutDown;
            long w = net::SendOnce(d_.data, p + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                idle = 0;
                continue;
            }
            if (w < 0 && errno != EAGAIN) return -1;
            if (net::WaitWritable(d_.data, 1000) < 0) return -1;
            if (++idle >= waits) {
                errno = ETIMEDOUT;
                return -1;
            }
        }
        return static_cast<long>(done);
    }

    // The put end abandons the terminal's side of a transfer.
    int32_t End(int32_t result) {
        d_.CloseData();
        d_.SendLine("yr_put2");
        return result;
    }
    int32_t Close(int32_t result) {
        d_.CloseData();
        return result;
    }

    int32_t Answer() {
        std::string line;
        if (d_.ReadAnswer(&line) != 1) return -3;
        if (ReplyPrefix(line) != "yr_put_r") return -21;
        std::string word = ReplyWord(line);
        if (word == "ok01") return Transfer();
        if (word == "ok02") {
            if (d_.listen) d_.Log("the device send data ok2!\n");
            return Close(1);
        }
        return ErrResult(d_, kPutErrors, word, path_, -21);
    }

    int32_t Transfer() {
        size_t size = static_cast<size_t>(u_.lUpFileSize.load());
        if (size == 0) {
            u_.hUpFile.reset();
            return 1;
        }
        int32_t r = d_.listen ? AcceptData() : DialData();
        if (r != 1) return r;
        // The file is read a block at a time and sent in pieces of 2000
        // bytes: a whole file in memory first cost the transfer a fifth of
        // its speed in page faults alone.
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlock]);
        if (!block) return End(-17);
        for (size_t at = 0; at < size;) {
            size_t want = size - at < kBlock ? size - at : kBlock;
            int64_t got = u_.hUpFile ? u_.hUpFile->Read(block.get(), want) : -1;
            if (got <= 0) return End(-18);
            for (size_t off = 0; off < static_cast<size_t>(got);) {
                if (gnSockExit.load() > 0) return Close(-22);
                size_t piece = std::min(kPiece, static_cast<size_t>(got) - off);
                long n = SendPiece(block.get() + off, piece);
                if (n == kShutDown) return Close(-22);
                if (n < 0) {
                    LogF(kTagNet, "%s: transfer file error! errno=%d\n", d_.name, net::LastError());
                    return End(-19);
                }
                if (n == 0) return End(-20);
                off += static_cast<size_t>(n);
                if (at + off >= size) break;
                // A receive error the terminal reports while the bytes go.
                if (d_.TerminalReportsError()) {
                    d_.Log("The device receive file %s error!\n", path_);
                    return Close(-22);
                }
            }
            at += static_cast<size_t>(got);
        }
        u_.hUpFile.reset();
        d_.Log("The DLL send file %s over\n", path_);
        if (d_.listen) d_.CloseData();
        return Answer();
    }

    int32_t DialData() {
        int32_t r = yr::DialData(d_, "yr_put1", "yr_put_r", -15, -16);
        return r == 1 ? 1 : End(r);
    }

    int32_t AcceptData() {
        switch (yr::AcceptData(d_, "yr_put1", 1)) {
            case DataLink::kOk:
                break;
            case DataLink::kCreateFailed:
                return Close(-15);
            case DataLink::kSwitchFailed:
                return End(-16);
            default:
                return Close(-16);
        }
        if (!net::SetNonBlocking(d_.data, false)) {
            LogF(kTagNet, "%s: ioctlsocket error! errno=%d\n", d_.name, net::LastError());
            return End(-17);
        }
        d_.SendLine("yr_get_r ok04 The data socket accept successful.");
        return 1;
    }

    FtpDialogue &d_;
    UpdateState &u_;
    const char *path_;
};

}  // namespace

int32_t RunPut(FtpDialogue &d) {
    return Put(d).Run();
}

}  // namespace yr
