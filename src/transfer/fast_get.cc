// The download dialogue: get request, data connection, the bytes, get end.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "core/log.h"
#include "transfer/fast_transfer.h"

namespace yr {

namespace {

constexpr size_t kPiece = 4096;

// The terminal's refusals of a get request.
constexpr ErrRow kGetErrors[] = {
    {"err01", -7, "There is error to get stat of file %s!\n"},
    {"err02", -8, "The file name %s is not found!\n"},
    {"err03", -9, "nDataSock Socket Error!\n"},
    {"err04", -10, "the device's data Socket Bind Error!\n"},
    {"err05", -11, "the device's data socket accept error!\n"},
    {"err06", -12, "the device malloc error!\n"},
    {"err07", -13, "the device read file error!\n"},
    {"err08", -14, "the device send data error!\n"},
};

// One download over an open control connection. Answer reads a reply and, on ok01, runs Transfer;
// Receive sends the get end and calls Answer again, whose ok02 then gives the final 1. Negative
// results tell which step failed.
class Get {
  public:
    // The local name is copied, whereas path_ points into the fast state and needs it to outlive
    // this object.
    explicit Get(FtpDialogue &d) : d_(d), path_(d.fast->szFtpSrcName) {
        std::memcpy(local_, DownloadOf(d.slot).szDownFileName, sizeof local_);
    }

    int32_t Run() {
        char request[kDeviceFileMax + 64];
        std::snprintf(request, sizeof request, "yr_get0 %s %s", path_, d_.fast->szFtpRate);
        if (!d_.SendLine(request)) return -2;
        return Answer();
    }

  private:
    // The get end closes the terminal's side of a transfer.
    int32_t End(int32_t result) {
        file_.reset();
        d_.CloseData();
        d_.SendLine("yr_get2");
        return result;
    }
    // Like End, for the paths that finish without sending yr_get2 to the terminal.
    int32_t Close(int32_t result) {
        file_.reset();
        d_.CloseData();
        return result;
    }

    // Reads a reply and acts on its word.
    int32_t Answer() {
        std::string line;
        if (d_.ReadAnswer(&line) != 1) return -3;
        if (ReplyPrefix(line) != "yr_get_r") return -22;
        std::string word = ReplyWord(line);
        if (word == "ok01") return Transfer(line);
        if (word == "ok02") {
            if (!d_.listen) d_.Log("recv ok02.\n");
            return 1;
        }
        return ErrResult(d_, kGetErrors, word, path_, -22);
    }

    void SetTimes() {
        if (!file_) return;
        // Widened before multiplying: from 5 s on, the nanoseconds no longer fit 32 bits.
        int64_t ns = static_cast<int64_t>(time_) * 1000000000LL;
        file_->SetTimes(FileTimes{ns, ns, ns});
    }

    int32_t Transfer(const std::string &line) {
        FileOffer(line, &time_, &size_);
        // Opened before there is a data connection, so a local file that cannot be created fails
        // without one.
        file_ = GetEnv()->Open(local_, OpenMode::kCreateAlways);
        if (!file_) {
            d_.Log("YR_ERR_CREATE_FILE_FAILED\n");
            return d_.listen ? -15 : End(-15);
        }
        // An empty file counts as a success here and needs no data connection.
        if (size_ == 0) {
            d_.Log("lFileSize = 0.\n");
            SetTimes();
            return d_.listen ? Close(1) : End(1);
        }
        int32_t r = d_.listen ? AcceptData() : DialData();
        if (r != 1) return r;
        // Receive counts its time-out itself and has to notice a shut-down, so Recv must return at
        // once when there is nothing to read.
        if (!net::SetNonBlocking(d_.data, true)) {
            LogF(kTagNet, "%s: ioctlsocket error! errno=%d\n", d_.name, net::LastError());
            return End(-18);
        }
        return Receive();
    }

    int32_t DialData() {
        int32_t r = yr::DialData(d_, "yr_get1", "yr_get_r", -16, -17);
        return r == 1 ? 1 : End(r);
    }

    int32_t AcceptData() {
        switch (yr::AcceptData(d_, "yr_get1", 10)) {
            case DataLink::kOk:
                break;
            case DataLink::kCreateFailed:
                return Close(-16);
            case DataLink::kSwitchFailed:
                return End(-18);
            case DataLink::kAcceptFailed:
                return Close(-18);
            // Bind, listen and send failures, and a port that stayed busy.
            default:
                return Close(-17);
        }
        // Here the data socket was accepted on this side, so the ok04 goes to the terminal instead
        // of coming from it as in DialData.
        d_.SendLine("yr_get_r ok04 The data socket accept successful.");
        return 1;
    }

    int32_t Receive() {
        uint8_t buf[kPiece];
        int64_t got = 0;
        uint64_t steps = static_cast<uint64_t>(d_.timeout_s) * 1000;
        // idle counts the empty 1 ms waits since the last data. With a time-out of 30 s, 30000 in
        // a row give up, while a slow transfer that keeps moving may last far longer.
        for (uint64_t idle = 0;;) {
            if (gnSockExit.load() > 0) return Close(-22);
            long n = net::Recv(d_.data, buf, sizeof buf);
            if (n < 0 && errno == EAGAIN) {
                // Nothing there: wait for it, 1 ms a step, the time-out long
                // for each gap.
                int w = net::WaitReadable(d_.data, 1000);
                if (w < 0) {
                    LogF(kTagNet, "%s: transfer file error! errno=%d\n", d_.name, net::LastError());
                    return End(-18);
                }
                if (w == 0 && ++idle >= steps) {
                    LogF(kTagNet, "%s: transfer file timeout! errno=%d\n", d_.name,
                         net::LastError());
                    return End(-18);
                }
                continue;
            }
            if (n < 0) {
                LogF(kTagNet, "%s: transfer file error! errno=%d\n", d_.name, net::LastError());
                return End(-18);
            }
            // The loop is left as soon as all bytes are in, so a connection closed here has ended
            // too early.
            if (n == 0) return End(-19);
            idle = 0;
            if (file_->Write(buf, static_cast<size_t>(n)) != n) {
                LogF(kTagNet, "%s: write file error! errno=%d\n", d_.name, net::LastError());
                return End(-20);
            }
            got += n;
            // Tested before the terminal's error line, so a finished file is not given up. For
            // 10000 bytes arriving in full pieces, got goes 4096, 8192, 10000 and the third piece
            // leaves the loop.
            if (got >= size_) break;
            if (d_.TerminalReportsError()) {
                d_.Log("The device send file %s error!\n", path_);
                return Close(-21);
            }
        }
        // The times are set after the last write, which would change them again, and while the
        // file is still open.
        SetTimes();
        file_.reset();
        d_.CloseData();
        d_.SendLine("yr_get2");
        return Answer();
    }

    FtpDialogue &d_;
    const char *path_;
    char local_[kDownFileNameSize];
    std::unique_ptr<File> file_;
    uint32_t time_ = 0;
    int64_t size_ = 0;
};

}  // namespace

int32_t RunGet(FtpDialogue &d) {
    return Get(d).Run();
}

}  // namespace yr
