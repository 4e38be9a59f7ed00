// The library's one window on the operating system: files and folders, time,
// threads and the machine-wide shared open byte. Everything above src/platform
// goes through Env, never through POSIX directly, so tests can substitute a
// clock or make a thread start fail.
//
// Paths passed in are the library's own texts in Windows form ("C:\record\a.wav");
// the Env translates them (see path.h) at the moment a file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace yr {

enum class OpenMode {
    kRead,          // read only; the file must exist
    kCreateAlways,  // read/write; created, or emptied when it exists
    kOpenAlways,    // read/write; created when missing, content kept
    kOpenExisting,  // read/write; the file must exist, content kept
};

// Times in nanoseconds since 1970-01-01 UTC.
struct FileTimes {
    int64_t creation = 0;
    int64_t access = 0;
    int64_t write = 0;
};

// Broken-down local time.
struct LocalTime {
    int year = 1970;  // e.g. 2014
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;
    int weekday = 4;  // 0 = Sunday
    int millisecond = 0;
};

class File {
  public:
    virtual ~File() = default;
    // Bytes transferred (fewer than asked at end of file), or -1 on error.
    virtual int64_t Read(void *buf, size_t n) = 0;
    virtual int64_t Write(const void *buf, size_t n) = 0;
    // Writes at an absolute position; the position used by Read and Write
    // may move. By default a Seek and a Write, so wrappers see both.
    virtual int64_t WriteAt(int64_t offset, const void *buf, size_t n) {
        return Seek(offset) ? Write(buf, n) : -1;
    }
    // Absolute position; false on error.
    virtual bool Seek(int64_t offset) = 0;
    virtual bool SeekToEnd() = 0;
    virtual int64_t Tell() = 0;
    // Cuts the file at the current position.
    virtual bool Truncate() = 0;
    virtual int64_t Size() = 0;
    virtual bool GetTimes(FileTimes *times) = 0;
    // Linux keeps no settable creation time: access and write are set.
    virtual bool SetTimes(const FileTimes &times) = 0;
};

using ThreadFn = void (*)(void *arg);

class Env {
  public:
    virtual ~Env() = default;

    // Files and folders.
    virtual std::unique_ptr<File> Open(const char *path, OpenMode mode) = 0;
    virtual bool Exists(const char *path) = 0;
    virtual bool Delete(const char *path) = 0;
    // One level: the parent must exist. False also when it already exists.
    virtual bool CreateFolder(const char *path) = 0;

    // Time.
    virtual uint64_t TickMs() = 0;     // monotonic milliseconds
    virtual int64_t NowSeconds() = 0;  // calendar seconds since 1970 UTC
    virtual int64_t NowMs() = 0;       // the same clock in milliseconds
    virtual LocalTime Local() = 0;     // now, local time
    virtual LocalTime ToLocal(int64_t seconds) = 0;
    // Local seconds of a broken-down local time (daylight saving not in effect).
    virtual int64_t FromLocal(const LocalTime &t) = 0;
    // Windows' bias: minutes to add to local time to get UTC (UTC+8 gives -480).
    virtual int32_t TimeZoneBiasMinutes() = 0;
    virtual void SleepMs(uint32_t ms) = 0;

    // Starts a detached thread; false when it cannot be started.
    virtual bool StartThread(ThreadFn fn, void *arg, bool high_priority) = 0;

    // The byte shared by every process on the machine that loads the library.
    // Reads non-zero while any live process holds it set.
    virtual void SetSharedOpen(uint8_t value) = 0;
    virtual uint8_t GetSharedOpen() = 0;
};

// Names the calling thread (at most 15 characters show), for tools like top.
void SetCurrentThreadName(const char *name);

// The Env in use; the POSIX one unless a test swapped it.
Env *GetEnv();
Env *PosixEnv();
// Tests only: replaces the Env in use (nullptr restores the POSIX one).
void SetEnvForTesting(Env *env);

// A File that forwards everything to another; tests override what they break.
class FileWrapper : public File {
  public:
    explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}
    int64_t Read(void *buf, size_t n) override { return target_->Read(buf, n); }
    int64_t Write(const void *buf, size_t n) override { return target_->Write(buf, n); }
    bool Seek(int64_t offset) override { return target_->Seek(offset); }
    bool SeekToEnd() override { return target_->SeekToEnd(); }
    int64_t Tell() override { return target_->Tell(); }
    bool Truncate() override { return target_->Truncate(); }
    int64_t Size() override { return target_->Size(); }
    bool GetTimes(FileTimes *times) override { return target_->GetTimes(times); }
    bool SetTimes(const FileTimes &times) override { return target_->SetTimes(times); }

  protected:
    File *target() const { return target_.get(); }

  private:
    std::unique_ptr<File> target_;
};

// An Env that forwards everything to another; tests override what they fake.
class EnvWrapper : public Env {
  public:
    explicit EnvWrapper(Env *target) : target_(target) {}
    std::unique_ptr<File> Open(const char *p, OpenMode m) override { return target_->Open(p, m); }
    bool Exists(const char *p) override { return target_->Exists(p); }
    bool Delete(const char *p) override { return target_->Delete(p); }
    bool CreateFolder(const char *p) override { return target_->CreateFolder(p); }
    uint64_t TickMs() override { return target_->TickMs(); }
    int64_t NowSeconds() override { return target_->NowSeconds(); }
    int64_t NowMs() override { return target_->NowMs(); }
    LocalTime Local() override { return target_->Local(); }
    LocalTime ToLocal(int64_t s) override { return target_->ToLocal(s); }
    int64_t FromLocal(const LocalTime &t) override { return target_->FromLocal(t); }
    int32_t TimeZoneBiasMinutes() override { return target_->TimeZoneBiasMinutes(); }
    void SleepMs(uint32_t ms) override { target_->SleepMs(ms); }
    bool StartThread(ThreadFn fn, void *arg, bool hi) override {
        return target_->StartThread(fn, arg, hi);
    }
    void SetSharedOpen(uint8_t v) override { target_->SetSharedOpen(v); }
    uint8_t GetSharedOpen() override { return target_->GetSharedOpen(); }

  protected:
    Env *target() const { return target_; }

  private:
    Env *target_;
};

}  // namespace yr
