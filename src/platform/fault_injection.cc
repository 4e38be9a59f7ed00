/*
 * Counts platform calls by kind and makes the planned ones fail before they reach the real Env or
 * Net. Each wrapped call asks FaultInjector::Fail, which numbers it in Due and, when it is to
 * fail, records the target and sets errno in Note; the wrapper then returns its error value.
 * FaultEnv hands out FaultFile wrappers, so reads and writes of a file opened through it reach the
 * same injector as the open itself. The injector's counters are atomics, as calls may come from
 * several threads.
 */
#include "platform/fault_injection.h"

#include <cerrno>
#include <cstring>

namespace yr {

const char *FaultOpName(FaultOp op) {
    // Indexed by the enum's value, so the order must match FaultOp. Raising kFaultOpCount without
    // adding a name leaves a null entry.
    static const char *const kNames[kFaultOpCount] = {
        "file open", "file read", "file write", "folder creation", "socket send", "socket receive",
    };
    return kNames[static_cast<int>(op)];
}

FaultInjector::FaultInjector() {
    // Before C++20 a default-constructed atomic holds no defined value, so the array is set
    // explicitly.
    for (auto &c : calls_) c.store(0);
}

void FaultInjector::Arm(const FaultPlan &plan) {
    nth_.store(0);
    for (auto &c : calls_) c.store(0);
    failed_.store(0);
    {
        std::lock_guard<std::mutex> lock(target_mu_);
        first_target_.clear();
    }
    op_.store(static_cast<uint8_t>(plan.op));
    error_.store(plan.error);
    sticky_.store(plan.sticky);
    nth_.store(plan.nth, std::memory_order_release);
}

// The failure count and first target stay readable until the next Arm.
void FaultInjector::Disarm() {
    nth_.store(0);
}

std::string FaultInjector::FirstFailedTarget() const {
    std::lock_guard<std::mutex> lock(target_mu_);
    return first_target_;
}

bool FaultInjector::Due(FaultOp op) {
    // Counted before the plan is looked at, so calls are numbered even when nothing is armed. Each
    // concurrent call gets its own number.
    uint64_t n = calls_[Index(op)].fetch_add(1) + 1;
    uint64_t at = nth_.load(std::memory_order_acquire);
    if (at == 0 || op_.load() != static_cast<uint8_t>(op)) return false;
    // With nth 3, calls 1 and 2 pass and call 3 fails; call 4 fails only if the plan is sticky.
    return n == at || (n > at && sticky_.load());
}

void FaultInjector::Note(const std::string &target) {
    if (failed_.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(target_mu_);
        first_target_ = target;
    }
    // Set last, so that nothing done above can overwrite the planned error.
    errno = error_.load();
}

bool FaultInjector::Fail(FaultOp op, const char *target) {
    if (!Due(op)) return false;
    Note(target ? target : "");
    return true;
}

bool FaultInjector::Fail(FaultOp op, net::Socket s) {
    if (!Due(op)) return false;
    Note("socket " + std::to_string(s));
    return true;
}

// Reads and writes of one file, counted and failed by the injector.
class FaultEnv::FaultFile : public FileWrapper {
  public:
    // Keeps a plain pointer to env for the open-file count and the injector, so the FaultEnv must
    // outlive its files.
    FaultFile(std::unique_ptr<File> f, FaultEnv *env, const char *path)
        : FileWrapper(std::move(f)), env_(env), path_(path) {
        env_->open_files_.fetch_add(1);
    }
    ~FaultFile() override { env_->open_files_.fetch_sub(1); }
    int64_t Read(void *buf, size_t n) override {
        if (env_->faults_->Fail(FaultOp::kFileRead, path_.c_str())) return -1;
        return target()->Read(buf, n);
    }
    int64_t Write(const void *buf, size_t n) override {
        if (env_->faults_->Fail(FaultOp::kFileWrite, path_.c_str())) return -1;
        return target()->Write(buf, n);
    }
    // Kept one call, as the file below does it.
    int64_t WriteAt(int64_t offset, const void *buf, size_t n) override {
        if (env_->faults_->Fail(FaultOp::kFileWrite, path_.c_str())) return -1;
        return target()->WriteAt(offset, buf, n);
    }

  private:
    FaultEnv *env_;
    const std::string path_;
};

FaultEnv::FaultEnv(Env *target, FaultInjector *faults, std::string prefix)
    : EnvWrapper(target), faults_(faults), prefix_(std::move(prefix)) {}

bool FaultEnv::Covers(const char *path) const {
    // A plain, case-sensitive comparison of bytes: the prefix "C:\a" also covers "C:\ab". An empty
    // prefix compares nothing and covers every path but null.
    return path && std::strncmp(path, prefix_.c_str(), prefix_.size()) == 0;
}

std::unique_ptr<File> FaultEnv::Open(const char *path, OpenMode mode) {
    if (!Covers(path)) return target()->Open(path, mode);
    // Asked before the real open, so a planned failure neither creates nor truncates the file.
    if (faults_->Fail(FaultOp::kFileOpen, path)) return nullptr;
    std::unique_ptr<File> f = target()->Open(path, mode);
    if (!f) return f;
    return std::make_unique<FaultFile>(std::move(f), this, path);
}

bool FaultEnv::CreateFolder(const char *path) {
    if (Covers(path) && faults_->Fail(FaultOp::kFolderCreate, path)) return false;
    return target()->CreateFolder(path);
}

long FaultNet::Send(net::Socket s, const void *buf, size_t n) {
    if (faults_->Fail(FaultOp::kSocketSend, s)) return -1;
    return target()->Send(s, buf, n);
}

// Shares its counter with Send: one Send followed by one SendOnce are calls 1 and 2 of
// kSocketSend.
long FaultNet::SendOnce(net::Socket s, const void *buf, size_t n) {
    if (faults_->Fail(FaultOp::kSocketSend, s)) return -1;
    return target()->SendOnce(s, buf, n);
}

long FaultNet::Recv(net::Socket s, void *buf, size_t n) {
    if (faults_->Fail(FaultOp::kSocketRecv, s)) return -1;
    return target()->Recv(s, buf, n);
}

}  // namespace yr
