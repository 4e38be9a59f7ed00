// A started library with one connected simulated terminal, a clock that
// tests can move forward and local files whose writes can be made to fail.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "lib_fixture.h"
#include "platform/env.h"
#include "transport/connections.h"

namespace yrtest {

// Forwards to a file until its writes are switched off.
class GuardedFile : public yr::FileWrapper {
  public:
    GuardedFile(std::unique_ptr<yr::File> f, const std::atomic<bool> *fail)
        : FileWrapper(std::move(f)), fail_(fail) {}
    int64_t Write(const void *b, size_t n) override {
        return *fail_ ? -1 : FileWrapper::Write(b, n);
    }

  private:
    const std::atomic<bool> *fail_;
};

class TransferEnv : public yr::EnvWrapper {
  public:
    TransferEnv() : EnvWrapper(yr::PosixEnv()) {}
    uint64_t TickMs() override { return target()->TickMs() + skew_.load(); }
    void Skew(uint64_t ms) { skew_ += ms; }
    // Files opened later under this Windows-form path stop accepting writes
    // once FailWrites() is called.
    void Watch(const std::string &path) {
        std::lock_guard<std::mutex> lock(mu_);
        watched_ = path;
    }
    void FailWrites() { fail_ = true; }
    std::unique_ptr<yr::File> Open(const char *path, yr::OpenMode mode) override {
        std::unique_ptr<yr::File> f = target()->Open(path, mode);
        std::lock_guard<std::mutex> lock(mu_);
        if (f && path == watched_) return std::make_unique<GuardedFile>(std::move(f), &fail_);
        return f;
    }

  private:
    std::atomic<uint64_t> skew_{0};
    std::mutex mu_;
    std::string watched_;
    std::atomic<bool> fail_{false};
};

inline yrsim::Bytes Pattern(size_t n, uint8_t seed = 1) {
    yrsim::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

inline std::string ReadText(const std::string &native) {
    std::vector<uint8_t> b = ReadAll(native);
    return std::string(b.begin(), b.end());
}

class TransferFixture : public LibFixture {
  protected:
    TransferFixture() { yr::SetEnvForTesting(&env_); }
    ~TransferFixture() override { yr::SetEnvForTesting(nullptr); }

    void SetUp() override {
        LibFixture::SetUp();
        std::string save = kSave;
        YR_SetSavePath(save.data());
        ASSERT_TRUE(Connect(t_));
        ep_ = t_.endpoint();
    }

    yr::ClientSockInfo *Slot(const std::string &endpoint) {
        uint16_t port = 0;
        std::string copy = endpoint;
        uint32_t addr = yr::ParseIpPort(copy.data(), &port);
        return yr::FindConnection(addr, port);
    }
    yr::ClientSockInfo *Slot() { return Slot(ep_); }

    // Lets the send queue give up on unanswered requests without waiting
    // out its seconds in real time.
    void AgeSendQueue() {
        for (int i = 0; i < 7; ++i) {
            env_.Skew(1001);
            std::this_thread::sleep_for(60ms);
        }
    }

    // Windows-form path below the save path, and its local form.
    static std::string Win(const std::string &name) { return std::string(kSave) + "\\" + name; }
    std::string Native(const std::string &win) const { return root_.Native(win); }

    static constexpr const char *kSave = "C:\\dl";
    TransferEnv env_;
    yrsim::Fleet fleet_;
    yrsim::Terminal &t_ = fleet_.Add({});
    std::string ep_;
};

}  // namespace yrtest
