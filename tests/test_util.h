// Shared helpers of the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yrtest {

// A fresh temporary <root> for the duration of a test: sets $YRSOCKET_ROOT and
// removes the folder afterwards.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    const std::string &path() const { return path_; }
    // Local path of a Windows-form text below this root ("C:\a" -> <root>/c/a).
    std::string Native(const std::string &win) const;

  private:
    std::string path_;
    std::string old_;
    bool had_old_ = false;
};

std::vector<uint8_t> ReadAll(const std::string &native_path);
void WriteAll(const std::string &native_path, const std::vector<uint8_t> &data);
bool FileExists(const std::string &native_path);
// Runs a shell command, returns its exit status and stdout.
int RunCommand(const std::string &cmd, std::string *out = nullptr);
bool HaveTool(const char *name);
// Starts the shared-open probe in a process of its own and returns its pid
// once the probe holds the shared byte (-1 when it could not be started).
int StartSharedOpenHolder();

}  // namespace yrtest

#include <atomic>
#include <mutex>

#include "platform/env.h"

namespace yrtest {

// The POSIX Env with a settable local clock and a thread start that can be
// made to fail.
class FakeEnv : public yr::EnvWrapper {
  public:
    FakeEnv() : EnvWrapper(yr::PosixEnv()) {}
    void SetLocal(const yr::LocalTime &t) {
        std::lock_guard<std::mutex> lock(mu_);
        local_ = t;
        fixed_ = true;
    }
    yr::LocalTime Local() override {
        std::lock_guard<std::mutex> lock(mu_);
        return fixed_ ? local_ : target()->Local();
    }
    // The n-th thread start from now (1-based) fails; 0 disables.
    void FailThreadStart(int n) {
        starts_ = 0;
        fail_at_ = n;
    }
    bool StartThread(yr::ThreadFn fn, void *arg, bool hi) override {
        int n = ++starts_;
        if (fail_at_ && n == fail_at_) return false;
        return target()->StartThread(fn, arg, hi);
    }

  private:
    std::mutex mu_;
    yr::LocalTime local_;
    bool fixed_ = false;
    std::atomic<int> starts_{0};
    std::atomic<int> fail_at_{0};
};

// Installs a FakeEnv for the scope.
class ScopedFakeEnv {
  public:
    ScopedFakeEnv() { yr::SetEnvForTesting(&env_); }
    ~ScopedFakeEnv() { yr::SetEnvForTesting(nullptr); }
    FakeEnv &env() { return env_; }

  private:
    FakeEnv env_;
};

inline yr::LocalTime MakeTime(int y, int mo, int d, int h, int mi, int s) {
    yr::LocalTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return t;
}

}  // namespace yrtest
