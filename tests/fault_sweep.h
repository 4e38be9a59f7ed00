// Runs one operation against a simulated terminal with the platform's calls
// failing on plan: once clean to count the calls of each kind, then once per
// call with that call failing. Every run must end with at most one outcome,
// a success only with the right data and only where the failed call may be
// survived, nothing left open, and the library working again afterwards.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/globals.h"
#include "platform/fault_injection.h"
#include "platform/local_address.h"
#include "transfer_fixture.h"
#include "transport/send_queue.h"

namespace yrtest {

// Whether an operation may come through a fault.
enum class Survival {
    kMustFail,  // a success would be a failure reported as one
    kMay,       // the failed call was one the operation can do without
    kMust,      // the operation tries again; it must not fail
};

// What one run ended with.
struct RunResult {
    int32_t rc = 0;
    int outcomes = 0;         // outcome events of the operation
    uint16_t outcome = 0;     // the first of them
    bool outcome_ok = false;  // that one is the success
    bool cut = false;         // the connection was closed
    bool outcome_before_cut = false;
    bool started = false;  // the start event came
    uint64_t nth = 0;      // the call planned to fail
    uint64_t failed = 0;   // calls failed by the plan
    std::string target;    // what the first failed call touched
    bool success() const { return rc == 1 && outcomes >= 1 && outcome_ok; }
};

// What an operation is, as the sweep drives it. `run` numbers the runs, so
// every run has files and data of its own.
struct OperationSpec {
    const char *name;
    std::function<void(int run)> prepare;  // the terminal's data, local files
    std::function<int32_t(int run)> start;
    // The event that says the operation has started, posted by a worker;
    // 0 when a start call's result says it.
    uint16_t started;
    uint16_t success;
    std::vector<uint16_t> failures;  // the outcome events besides the success
    // After the success: the data where it belongs are the data served.
    std::function<bool(int run)> data_right;
    // The connection is free for the next run of the operation.
    std::function<bool()> idle;
    // What any run leaves on disk is sound: empty, else what is wrong.
    std::function<std::string(int run, const RunResult &r)> left = nullptr;
};

struct FaultKind {
    const char *name;
    yr::FaultOp op;
    int error;
    bool sticky;
};

// What is open, for the message of a failed leak check.
inline void ListFds() {
    for (int i = 0; i < 64; ++i) {
        char p[64], l[256];
        std::snprintf(p, sizeof p, "/proc/self/fd/%d", i);
        ssize_t n = readlink(p, l, sizeof l - 1);
        if (n > 0) {
            l[n] = 0;
            std::printf("  fd %d %s\n", i, l);
        }
    }
}

inline int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The count once it has held for a while: the library's reader threads
// make their wakers as they start, which on a loaded machine is late.
inline int SettledDescriptors() {
    int last = OpenDescriptors(), same = 0;
    for (int i = 0; i < 150 && same < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int now = OpenDescriptors();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

class FaultSweepFixture : public TransferFixture {
  protected:
    FaultSweepFixture() : fenv_(&env_, &faults_, kSave), fnet_(yr::net::PosixNet(), &faults_) {
        yr::SetEnvForTesting(&fenv_);
        yr::net::SetNetForTesting(&fnet_);
    }
    ~FaultSweepFixture() override {
        yr::net::SetNetForTesting(nullptr);
        yr::SetEnvForTesting(&env_);
    }
    void SetUp() override;
    void TearDown() override;

    // Counts the calls of one clean run, checked as every run is.
    void CountCalls(const OperationSpec &op, uint64_t counts[yr::kFaultOpCount]);
    // The runs of one fault kind for n in `ns`; a line per run is printed.
    void Sweep(const OperationSpec &op, const FaultKind &kind, const std::vector<uint64_t> &ns,
               const std::function<Survival(const RunResult &)> &survival);

    RunResult Execute(const OperationSpec &op, int run);
    // Reconnects when the run cut the connection, waits until the operation
    // is free and nothing is left open, then checks a clean run.
    void Recover(const OperationSpec &op);
    bool SettledLeaks(std::chrono::milliseconds timeout);
    void ForgetEvents() {
        events_.clear();
        taken_.clear();
    }
    bool IsCut(const MsgInfo &m) const {
        return m.usMsgCode == YR_SOCKET_DIS_CONNECT && m.usPort == t_.port();
    }
    bool Connected();
    int NextRun() { return ++run_; }

    yr::FaultInjector faults_;
    yr::FaultEnv fenv_;
    yr::FaultNet fnet_;
    int fds_ = 0;
    uint32_t threads_ = 0;
    int run_ = 0;
};

inline void FaultSweepFixture::SetUp() {
    yr::SetLocalAddressForTesting("192.168.7.9");
    TransferFixture::SetUp();
    // No heartbeats: the counts are those of the operation alone.
    YR_SetOpenHeartPkt(0);
    ASSERT_TRUE(Connected());
    Slot()->unNetTimeout = 1;
    threads_ = yr::LiveThreadCount();
}

inline void FaultSweepFixture::TearDown() {
    faults_.Disarm();
    TransferFixture::TearDown();
    yr::SetLocalAddressForTesting(nullptr);
}

inline bool FaultSweepFixture::Connected() {
    yr::ClientSockInfo *s = Slot();
    return s && s->ucConnState.load() == yr::kConnConnected;
}

// 1..count, or a bounded sample of it: the first and last calls and evenly
// spaced ones between.
inline std::vector<uint64_t> CallsToFail(uint64_t count, size_t most = 24) {
    std::vector<uint64_t> ns;
    if (count <= most) {
        for (uint64_t n = 1; n <= count; ++n) ns.push_back(n);
        return ns;
    }
    size_t ends = most / 3;
    for (uint64_t n = 1; n <= ends; ++n) ns.push_back(n);
    size_t middle = most - 2 * ends;
    for (size_t i = 1; i <= middle; ++i) ns.push_back(ends + (count - 2 * ends) * i / (middle + 1));
    for (uint64_t n = count - ends + 1; n <= count; ++n) ns.push_back(n);
    return ns;
}

inline RunResult FaultSweepFixture::Execute(const OperationSpec &op, int run) {
    ForgetEvents();
    RunResult r;
    auto is_outcome = [&](const MsgInfo &m) {
        if (m.usMsgCode == op.success) return true;
        for (uint16_t f : op.failures)
            if (m.usMsgCode == f) return true;
        return false;
    };
    r.rc = op.start(run);
    if (r.rc == 1) {
        auto over = [&](const MsgInfo &m) { return is_outcome(m) || IsCut(m); };
        if (!WaitEvent(over, 1500ms)) {
            // A request whose send failed counts as sent: it waits out the
            // send queue's seconds, which the clock skips here.
            AgeSendQueue();
            WaitEvent(over, 2000ms);
        }
    }
    // A worker still waiting for an answer that will not come ends with its
    // time-out and posts its outcome then.
    for (int i = 0; i < 800 && yr::LiveThreadCount() > threads_; ++i)
        std::this_thread::sleep_for(5ms);
    // Whatever else the run posts comes now.
    CountFor(0, 60ms);
    r.failed = faults_.Failed();
    r.target = faults_.FirstFailedTarget();
    for (const MsgInfo &m : events_) {
        if (is_outcome(m)) {
            if (r.outcomes++ == 0) {
                r.outcome = m.usMsgCode;
                r.outcome_before_cut = !r.cut;
                r.outcome_ok = m.usMsgCode == op.success;
            }
        } else if (IsCut(m)) {
            r.cut = true;
        } else if (op.started && m.usMsgCode == op.started) {
            r.started = true;
        }
    }
    return r;
}

inline bool FaultSweepFixture::SettledLeaks(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (fenv_.OpenFiles() == 0 && OpenDescriptors() == fds_ &&
            yr::LiveThreadCount() == threads_)
            return true;
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(5ms);
    }
    ListFds();
    ADD_FAILURE() << "left open: files " << fenv_.OpenFiles() << ", descriptors "
                  << OpenDescriptors() << " (were " << fds_ << "), threads "
                  << yr::LiveThreadCount() << " (were " << threads_ << ")";
    return false;
}

inline void FaultSweepFixture::Recover(const OperationSpec &op) {
    if (!Connected()) {
        // The close has posted its event; a new connection starts afresh.
        ForgetEvents();
        bool up = false;
        for (int i = 0; i < 3 && !up; ++i) up = Connect(t_);
        ASSERT_TRUE(up) << "no connection after the run";
        Slot()->unNetTimeout = 1;
    }
    // Requests left by the run (of the closed connection, or counted as sent)
    // are given up by the send queue; the clock skips its seconds.
    for (int i = 0; i < 100 && (!op.idle() || yr::PendingRequestCount() > 0); ++i) {
        env_.Skew(1001);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(op.idle()) << op.name << " still busy after the run";
    ASSERT_EQ(yr::PendingRequestCount(), 0) << "requests left in the queue";
    SettledLeaks(3000ms);
    int run = NextRun();
    op.prepare(run);
    RunResult clean = Execute(op, run);
    ASSERT_TRUE(clean.success()) << op.name << ": the clean run after a fault ended with rc "
                                 << clean.rc << ", event 0x" << std::hex << clean.outcome;
    EXPECT_TRUE(op.data_right(run)) << op.name << ": the clean run's data";
    EXPECT_EQ(clean.outcomes, 1);
}

inline void FaultSweepFixture::CountCalls(const OperationSpec &op,
                                          uint64_t counts[yr::kFaultOpCount]) {
    int run = NextRun();
    op.prepare(run);
    faults_.Arm({});
    RunResult r = Execute(op, run);
    for (int i = 0; i < yr::kFaultOpCount; ++i)
        counts[i] = faults_.Calls(static_cast<yr::FaultOp>(i));
    ASSERT_TRUE(r.success()) << op.name << ": the clean run ended with rc " << r.rc;
    ASSERT_TRUE(op.data_right(run));
    EXPECT_EQ(r.outcomes, 1);
    // What a clean run leaves is what every run must leave.
    fds_ = SettledDescriptors();
    threads_ = yr::LiveThreadCount();
    std::printf("[sweep] %s, clean:", op.name);
    for (int i = 0; i < yr::kFaultOpCount; ++i)
        std::printf(" %s %llu%s", yr::FaultOpName(static_cast<yr::FaultOp>(i)),
                    static_cast<unsigned long long>(counts[i]),
                    i + 1 < yr::kFaultOpCount ? "," : "\n");
}

inline const char *SurvivalName(Survival s) {
    return s == Survival::kMust  ? "must survive"
           : s == Survival::kMay ? "may survive"
                                 : "must fail";
}

inline void FaultSweepFixture::Sweep(const OperationSpec &op, const FaultKind &kind,
                                     const std::vector<uint64_t> &ns,
                                     const std::function<Survival(const RunResult &)> &survival) {
    for (uint64_t n : ns) {
        auto began = std::chrono::steady_clock::now();
        SCOPED_TRACE(std::string(op.name) + ", " + kind.name + ", call " + std::to_string(n));
        int run = NextRun();
        op.prepare(run);
        faults_.Arm({kind.op, n, kind.error, kind.sticky});
        RunResult r = Execute(op, run);
        faults_.Disarm();
        r.nth = n;
        // A call never reached leaves nothing to survive.
        Survival may = r.failed ? survival(r) : Survival::kMust;
        bool right = r.success() && op.data_right(run);
        char event[32] = "none";
        if (r.outcomes)
            std::snprintf(event, sizeof event, "%s 0x%04X", r.outcome_ok ? "success" : "failure",
                          r.outcome);
        std::printf("[sweep] %s | %s | n=%llu | rc=%d %s%s | failed %llu %s | %s\n", op.name,
                    kind.name, static_cast<unsigned long long>(n), r.rc, event,
                    r.cut ? " +disconnect" : "", static_cast<unsigned long long>(r.failed),
                    r.target.c_str(), SurvivalName(may));
        EXPECT_LE(r.outcomes, 1) << "more than one outcome";
        if (r.rc != 1) {
            EXPECT_EQ(r.outcomes, 0) << "a refused start posted an outcome";
        } else {
            // A close ends a started operation without an event of its own;
            // a start that is under way reports its failure.
            bool silent_end = r.cut && (!op.started || r.started);
            EXPECT_TRUE(r.outcomes == 1 || silent_end) << "no outcome: the operation hangs";
        }
        if (op.left) {
            EXPECT_EQ(op.left(run, r), "") << "what the run left";
        }
        if (r.success()) {
            EXPECT_TRUE(right) << "success reported with wrong data";
            EXPECT_NE(may, Survival::kMustFail) << "the failed call was reported as a success";
        } else {
            EXPECT_NE(may, Survival::kMust) << "failed where it tries again";
        }
        Recover(op);
        std::printf("[sweep]   %lld ms with the clean run after it\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - began)
                                               .count()));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace yrtest
