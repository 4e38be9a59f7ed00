// Calls of the platform layer made to fail on purpose, for tests and the
// soak: a FaultEnv and a FaultNet wrap the Env and Net in use, count the
// calls of each kind and fail the planned one (and, if asked, every later
// one) with the planned error number, without calling through. Nothing of
// this runs unless a test installs the wrappers (SetEnvForTesting,
// SetNetForTesting); installed, a call costs an atomic add and a few loads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/net.h"

namespace yr {

enum class FaultOp : uint8_t {
    kFileOpen,      // Env::Open
    kFileRead,      // File::Read
    kFileWrite,     // File::Write and File::WriteAt
    kFolderCreate,  // Env::CreateFolder
    kSocketSend,    // Net::Send and Net::SendOnce
    kSocketRecv,    // Net::Recv
};
inline constexpr int kFaultOpCount = 6;

const char *FaultOpName(FaultOp op);

struct FaultPlan {
    FaultOp op = FaultOp::kFileWrite;
    // The call of `op` to fail, 1-based, counted from Arm; 0 only counts.
    uint64_t nth = 0;
    int error = 0;        // the errno the failed call leaves
    bool sticky = false;  // every later call of `op` fails as well
};

// The counters and the plan shared by a FaultEnv and a FaultNet.
class FaultInjector {
  public:
    FaultInjector();
    // Counts start again from 0 under the new plan.
    void Arm(const FaultPlan &plan);
    // Counting goes on; nothing fails any more.
    void Disarm();
    uint64_t Calls(FaultOp op) const { return calls_[Index(op)].load(); }
    // Calls failed since the last Arm.
    uint64_t Failed() const { return failed_.load(); }
    // What the first failed call since Arm touched: a file or folder path,
    // or "socket N"; empty before any.
    std::string FirstFailedTarget() const;

    // Counts a call of `op`; true when it is to fail (errno is set then).
    bool Fail(FaultOp op, const char *target);
    bool Fail(FaultOp op, net::Socket s);

  private:
    static int Index(FaultOp op) { return static_cast<int>(op); }
    bool Due(FaultOp op);
    void Note(const std::string &target);

    std::atomic<uint64_t> calls_[kFaultOpCount];
    std::atomic<uint64_t> failed_{0};
    // nth_ is stored last on Arm and cleared first on Disarm: a plan is seen
    // whole or not at all.
    std::atomic<uint64_t> nth_{0};
    std::atomic<uint8_t> op_{0};
    std::atomic<int> error_{0};
    std::atomic<bool> sticky_{false};
    mutable std::mutex target_mu_;  // only taken by a failing call
    std::string first_target_;
};

// An Env whose files and folders below a path prefix (Windows form, as the
// library passes them; empty: all) go through an injector. Files outside the
// prefix, such as the library's own log, are left alone.
class FaultEnv : public EnvWrapper {
  public:
    FaultEnv(Env *target, FaultInjector *faults, std::string prefix = "");
    std::unique_ptr<File> Open(const char *path, OpenMode mode) override;
    bool CreateFolder(const char *path) override;
    // Files opened through this Env below the prefix that are still open.
    int OpenFiles() const { return open_files_.load(); }

  private:
    class FaultFile;
    bool Covers(const char *path) const;

    FaultInjector *faults_;
    const std::string prefix_;
    std::atomic<int> open_files_{0};
};

// A Net whose sends and receives go through an injector.
class FaultNet : public net::NetWrapper {
  public:
    FaultNet(net::Net *target, FaultInjector *faults) : NetWrapper(target), faults_(faults) {}
    long Send(net::Socket s, const void *buf, size_t n) override;
    long SendOnce(net::Socket s, const void *buf, size_t n) override;
    long Recv(net::Socket s, void *buf, size_t n) override;

  private:
    FaultInjector *faults_;
};

}  // namespace yr
