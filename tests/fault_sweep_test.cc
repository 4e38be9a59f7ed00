// Every file open, read, write and folder creation, every socket send and
// receive of an in-band download, a catalogue search, a user-database query,
// an update push and a fast download failed in turn: each run ends with one
// outcome (or the connection's close), a success only with the right data and
// only where the failed call may be survived, nothing left open, and a clean
// run after it.
#include "fault_sweep.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "commands/query_state.h"
#include "transfer/transfer_state.h"

namespace {

using namespace std::chrono_literals;
using yr::FaultOp;
using yrsim::Bytes;
using yrtest::FaultKind;
using yrtest::OperationSpec;
using yrtest::Pattern;
using yrtest::RunResult;
using yrtest::Survival;

const FaultKind kOpenDenied{"open EACCES", FaultOp::kFileOpen, EACCES, false};
const FaultKind kReadError{"read EIO", FaultOp::kFileRead, EIO, false};
const FaultKind kWriteErrorOnce{"write EIO once", FaultOp::kFileWrite, EIO, false};
const FaultKind kDiskFull{"write ENOSPC from then on", FaultOp::kFileWrite, ENOSPC, true};
const FaultKind kFolderDenied{"mkdir EACCES", FaultOp::kFolderCreate, EACCES, false};
const FaultKind kSendResetOnce{"send ECONNRESET once", FaultOp::kSocketSend, ECONNRESET, false};
const FaultKind kSendReset{"send ECONNRESET from then on", FaultOp::kSocketSend, ECONNRESET, true};
const FaultKind kSendNoBuffers{"send ENOBUFS from then on", FaultOp::kSocketSend, ENOBUFS, true};
// A reset connection stays reset.
const FaultKind kRecvReset{"recv ECONNRESET from then on", FaultOp::kSocketRecv, ECONNRESET, true};
const FaultKind kRecvAgain{"recv EAGAIN", FaultOp::kSocketRecv, EAGAIN, false};

constexpr size_t kSize = 2500;  // three blocks or parts
const std::string kDevice = "\\rec\\2014\\06\\25\\a.wav";

// A partial file holds the start of the data, nothing else.
std::string Prefix(const Bytes &local, const Bytes &data) {
    if (local.size() <= data.size() && std::equal(local.begin(), local.end(), data.begin()))
        return "";
    return "a file of " + std::to_string(local.size()) + " bytes that is not the data's start";
}

Bytes RunData(int run) {
    return Pattern(kSize, static_cast<uint8_t>(run * 13));
}

class FaultSweep : public yrtest::FaultSweepFixture {
  protected:
    // Which faults a run may come through, whatever the operation.
    Survival Allowed(const FaultKind &kind, const RunResult &r) {
        switch (kind.op) {
            case FaultOp::kSocketSend:
                // A request whose send fails at once is sent again once the
                // socket is writable; a second failure closes the connection.
                // Login packets and the fast transfer's lines are sent once.
                if (!kind.sticky && wire_ == Wire::kRequests) return Survival::kMust;
                // The fast download's last line is the get end, after the
                // whole file came: the terminal confirms without waiting for it.
                if (wire_ == Wire::kFastGet &&
                    r.nth == counts_[static_cast<int>(FaultOp::kSocketSend)])
                    return Survival::kMay;
                break;
            case FaultOp::kSocketRecv:
                if (kind.error == EAGAIN) return Survival::kMust;  // read again when ready
                break;
            case FaultOp::kFileWrite:
                // The progress file only helps a later resume; the data are whole.
                if (r.target.find("yrem_info_") != std::string::npos) return Survival::kMay;
                return Survival::kMustFail;
            case FaultOp::kFolderCreate:
                // A folder that is there already needs no making.
                return yrtest::FileExists(Native(r.target)) ? Survival::kMay : Survival::kMustFail;
            case FaultOp::kFileOpen:
            case FaultOp::kFileRead:
                return Survival::kMustFail;
        }
        // The connection is closed: only an outcome posted before that stands.
        return r.cut && r.outcome_before_cut ? Survival::kMay : Survival::kMustFail;
    }

    void SweepAll(const OperationSpec &op, std::initializer_list<FaultKind> kinds) {
        CountCalls(op, counts_);
        ASSERT_FALSE(HasFatalFailure());
        for (const FaultKind &kind : kinds) {
            uint64_t count = counts_[static_cast<int>(kind.op)];
            EXPECT_GT(count, 0u) << op.name << " makes no call of " << yr::FaultOpName(kind.op);
            Sweep(op, kind, yrtest::CallsToFail(count),
                  [&](const RunResult &r) { return Allowed(kind, r); });
            if (HasFatalFailure()) return;
        }
    }

    // How the operation talks to the terminal: queued requests, the fast
    // transfer's dialogue, or the login.
    enum class Wire { kRequests, kFastGet, kFastPut, kLogin } wire_ = Wire::kRequests;
    uint64_t counts_[yr::kFaultOpCount] = {};  // of the clean run

    int32_t Address(const std::function<int32_t(char *)> &call) {
        std::string a = ep_;
        return call(a.data());
    }

    // Under the save path, in a folder of the run's own.
    static std::string DownloadName(int run) { return "\\r" + std::to_string(run) + "\\a.wav"; }
    std::string DownloadPath(int run) { return Win("127.0.0.1" + DownloadName(run)); }
    OperationSpec Download() {
        return {
            "in-band download",
            [this](int run) { t_.AddFile(kDevice, RunData(run)); },
            [this](int run) {
                std::string d = kDevice, l = DownloadName(run);
                return Address([&](char *a) { return YR_DownloadFile(a, d.data(), l.data()); });
            },
            0,
            YR_SOCKET_DOWN_FILE_END,
            {YR_SOCKET_DOWN_FILE_FAILED, YR_SOCKET_DOWN_FILE_NOT_EXIST},
            [this](int run) { return yrtest::ReadAll(Native(DownloadPath(run))) == RunData(run); },
            [this] { return yr::DownloadOf(Slot()).ucDownFileFlag.load() == yr::kDownIdle; },
            [this](int run, const RunResult &r) { return DownloadLeft(run, r); },
        };
    }

    // The bytes so far, and a progress file that never promises more: an
    // offset a resume can start from, and "complete" only when it is.
    std::string DownloadLeft(int run, const RunResult &r) {
        Bytes local = yrtest::ReadAll(Native(DownloadPath(run))), data = RunData(run);
        std::string wrong = Prefix(local, data);
        if (!wrong.empty()) return wrong;
        std::string progress = yrtest::ReadText(Native(Win("yrem_info_" + ep_ + ".txt")));
        // The progress file of an earlier run: this one failed before it.
        if (progress.find("," + DownloadPath(run) + ",") == std::string::npos) return "";
        long offset = std::atol(progress.c_str() + progress.rfind(',') + 1);
        if (offset > static_cast<long>(local.size()))
            return "progress " + progress + " beyond the " + std::to_string(local.size()) +
                   " bytes written";
        if (progress[0] == '1' && !(r.success() && local == data))
            return "progress " + progress + " marked complete";
        return "";
    }

    // The run's result, pulled in parts of 1000 bytes.
    void Serve(yrsim::PulledResult yrsim::Model::*result, int run) {
        t_.EditModel([&](yrsim::Model &m) {
            (m.*result).data = RunData(run);
            (m.*result).part_size = 1000;
        });
    }

    // A result name with a folder, so the search makes one.
    static std::string ResultName(int run) { return "d" + std::to_string(run) + "\\q.txt"; }
    OperationSpec Catalogue() {
        return {
            "catalogue search",
            [this](int run) { Serve(&yrsim::Model::catalogue, run); },
            [this](int run) {
                std::string sd = "2014-06-25", st = "08:23:16", ed = "2014-06-26", et = "00:00:00",
                            name = ResultName(run);
                return Address([&](char *a) {
                    return YR_QueryFile(a, sd.data(), st.data(), ed.data(), et.data(), 1, 2,
                                        name.data());
                });
            },
            YR_SOCKET_QUERY_FILE_OK,
            YR_SOCKET_QUERY_FILE_END,
            {YR_SOCKET_QUERY_FILE_FAILED, YR_SOCKET_QUERY_FILE_ABORT},
            [this](int run) {
                return yrtest::ReadAll(Native(Win("127.0.0.1_" + ResultName(run)))) == RunData(run);
            },
            [this] { return yr::QueryOf(Slot()).ucQueryFileFlag.load() == 0; },
            [this](int run, const RunResult &) {
                return Prefix(yrtest::ReadAll(Native(Win("127.0.0.1_" + ResultName(run)))),
                              RunData(run));
            },
        };
    }

    OperationSpec UserDb() {
        return {
            "user-database query",
            [this](int run) { Serve(&yrsim::Model::user_db, run); },
            [this](int) {
                std::string q = "select * from users";
                return Address([&](char *a) { return YR_StartQueryUserDB(a, q.data()); });
            },
            YR_SOCKET_QUERY_USER_DB_OK,
            YR_SOCKET_QUERY_USER_DB_END,
            {YR_SOCKET_QUERY_USER_DB_FAILED, YR_SOCKET_QUERY_USER_DB_ABORT},
            [this](int run) {
                // The whole result in one take, marked complete.
                std::vector<char> buf(102402, 0);
                if (Address([&](char *a) { return YR_GetQueryUserDBResult(a, buf.data()); }) != 1)
                    return false;
                Bytes got(buf.begin() + 1, buf.begin() + 1 + kSize);
                return buf[0] == '0' && got == RunData(run) && buf[1 + kSize] == 0;
            },
            [this] { return yr::UserDbOf(Slot()).ucUserQueryFlag.load() == 0; },
        };
    }

    // What the terminal keeps under a path.
    Bytes Stored(const std::string &path) {
        Bytes stored;
        t_.EditModel([&](yrsim::Model &m) {
            if (auto f = m.File(path)) stored = f->data;
        });
        return stored;
    }

    static std::string UpdateDest(int run) { return "\\app\\u" + std::to_string(run) + ".bin"; }
    std::string UpdateLocal(int run) { return Win("up" + std::to_string(run) + ".bin"); }
    OperationSpec Update() {
        return {
            "update push",
            [this](int run) { yrtest::WriteAll(Native(UpdateLocal(run)), RunData(run)); },
            [this](int run) {
                std::string l = UpdateLocal(run), d = UpdateDest(run);
                return Address([&](char *a) { return YR_StartUpateFile(a, l.data(), d.data()); });
            },
            YR_SOCKET_START_UPATE_FILE_OK,
            YR_SOCKET_ON_UPDATE_FILE_END,
            {YR_SOCKET_START_UPATE_FILE_FAILED, YR_SOCKET_UPDATE_FILE_FAILED},
            [this](int run) { return Stored(UpdateDest(run)) == RunData(run); },
            [this] { return yr::UpdateOf(Slot()).ucUpdateFileFlag.load() == yr::kUpdateIdle; },
        };
    }

    // On its own connections, into a folder of the run's own.
    std::string FastPath(int run) { return Win("f" + std::to_string(run) + "\\a.al"); }
    OperationSpec FastDownload() {
        wire_ = Wire::kFastGet;
        return {
            "fast download",
            [this](int run) { t_.AddFile(kFastDevice, FastData(run)); },
            [this](int run) {
                std::string d = kFastDevice, rate = "64k", l = FastPath(run);
                return Address([&](char *a) {
                    return YR_DownloadFileFast(a, 0, d.data(), rate.data(), 0, l.data());
                });
            },
            0,
            YR_SOCKET_DOWN_FILE_END,
            {YR_SOCKET_DOWN_FILE_FAILED},
            [this](int run) { return yrtest::ReadAll(Native(FastPath(run))) == FastData(run); },
            [this] { return yr::DownloadOf(Slot()).ucDownFileFlag.load() == yr::kDownIdle; },
            [this](int run, const RunResult &) {
                return Prefix(yrtest::ReadAll(Native(FastPath(run))), FastData(run));
            },
        };
    }
    static constexpr const char *kFastDevice = "\\rec\\fast.al";
    static Bytes FastData(int run) { return Pattern(10000, static_cast<uint8_t>(run * 7)); }

    // A new connection and its login, after the last one was closed.
    OperationSpec Connection() {
        wire_ = Wire::kLogin;
        return {
            "connect and login",
            [this](int) {
                if (!Connected()) return;
                ASSERT_EQ(Address([](char *a) { return YR_Disconnect(a); }), 1);
                ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT), nullptr);
                ASSERT_TRUE(t_.WaitDisconnected(2000ms));
            },
            [this](int) {
                std::string user = "admin", password = "admin", address = t_.address();
                return YR_Connect(user.data(), password.data(), address.data(), t_.port());
            },
            0,
            YR_SOCKET_ON_CONNECT,
            {YR_SOCKET_DIS_CONNECT},
            [this](int) { return Connected() && t_.WaitConnected(2000ms); },
            [] { return true; },
        };
    }

    std::string FastLocal(int run) { return Win("p" + std::to_string(run) + ".al"); }
    static std::string FastDest(int run) { return "\\rec\\p" + std::to_string(run) + ".al"; }
    OperationSpec FastUpload() {
        wire_ = Wire::kFastPut;
        return {
            "fast upload",
            [this](int run) { yrtest::WriteAll(Native(FastLocal(run)), FastData(run)); },
            [this](int run) {
                std::string l = FastLocal(run), rate = "1m", d = FastDest(run);
                return Address([&](char *a) {
                    return YR_UploadFileFast(a, 0, l.data(), rate.data(), 0, d.data());
                });
            },
            0,
            YR_SOCKET_UP_FILE_END,
            {YR_SOCKET_UP_FILE_FAILED},
            [this](int run) { return Stored(FastDest(run)) == FastData(run); },
            [this] { return yr::DownloadOf(Slot()).ucDownFileFlag.load() == yr::kDownIdle; },
        };
    }
};

TEST_F(FaultSweep, DownloadFiles) {
    SweepAll(Download(), {kOpenDenied, kWriteErrorOnce, kDiskFull, kFolderDenied});
}

TEST_F(FaultSweep, DownloadSockets) {
    SweepAll(Download(), {kSendResetOnce, kSendReset, kSendNoBuffers, kRecvReset, kRecvAgain});
}

TEST_F(FaultSweep, CatalogueSearch) {
    SweepAll(Catalogue(), {kOpenDenied, kDiskFull, kFolderDenied, kSendResetOnce, kSendReset,
                           kRecvReset, kRecvAgain});
}

TEST_F(FaultSweep, UserDbQuery) {
    SweepAll(UserDb(), {kSendResetOnce, kSendReset, kRecvReset, kRecvAgain});
}

TEST_F(FaultSweep, UpdatePush) {
    SweepAll(Update(), {kOpenDenied, kReadError, kSendResetOnce, kSendReset, kSendNoBuffers,
                        kRecvReset, kRecvAgain});
}

TEST_F(FaultSweep, FastDownload) {
    SweepAll(FastDownload(),
             {kOpenDenied, kDiskFull, kFolderDenied, kSendResetOnce, kRecvReset, kRecvAgain});
}

TEST_F(FaultSweep, ConnectAndLogin) {
    SweepAll(Connection(), {kSendResetOnce, kRecvReset, kRecvAgain});
}

TEST_F(FaultSweep, FastUpload) {
    SweepAll(FastUpload(), {kOpenDenied, kReadError, kSendResetOnce, kRecvReset, kRecvAgain});
}

}  // namespace
