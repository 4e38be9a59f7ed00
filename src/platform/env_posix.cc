// The POSIX implementation of Env.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/path.h"

namespace yr {

namespace {

// The folder standing for the path's drive is ensured before the native path is handed back, so
// that an open or mkdir below it finds its parent. Exists and Delete call NativePath alone and do
// not ask for that folder.
std::string TouchPath(const char *path) {
    char drive = 0;
    std::string native = NativePath(path, &drive);
    EnsureDriveFolder(drive);
    return native;
}

int64_t ToNs(const struct timespec &ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The inverse of ToNs, also for times before 1970. Division rounds toward zero, so -1 first gives
// 0 s and -1 ns; the borrow below turns that into -1 s and 999999999 ns, because tv_nsec must not
// be negative.
struct timespec FromNs(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000L;
        ts.tv_sec -= 1;
    }
    return ts;
}

// Owns the descriptor it is given and closes it on destruction. Read, Write, Seek and Truncate
// work on the one file position the kernel keeps for it; WriteAt leaves that position alone.
class PosixFile final : public File {
  public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { close(fd_); }

    // Loops until n bytes or the end of the file, so a short count means the end was reached: with
    // 40 bytes left, a read of 100 returns 40. An error gives -1 even if earlier rounds delivered
    // bytes, and the position has then moved past those.
    int64_t Read(void *buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            ssize_t r = read(fd_, static_cast<char *>(buf) + done, n - done);
            if (r < 0) {
                // A signal came before any byte was moved, so asking again loses nothing.
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) break;
            done += static_cast<size_t>(r);
        }
        return static_cast<int64_t>(done);
    }

    int64_t Write(const void *buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            ssize_t w = write(fd_, static_cast<const char *>(buf) + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            // The kernel may take only part of the buffer; the next round continues behind it.
            done += static_cast<size_t>(w);
        }
        return static_cast<int64_t>(done);
    }

    // One system call where a seek and a write would take two.
    int64_t WriteAt(int64_t offset, const void *buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            // pwrite does not advance anything itself, so each round adds what is done: for offset
            // 100 and n 50, a first call that takes 20 bytes is followed by one at 120 for 30.
            ssize_t w = pwrite(fd_, static_cast<const char *>(buf) + done, n - done,
                               static_cast<off_t>(offset + static_cast<int64_t>(done)));
            if (w < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            done += static_cast<size_t>(w);
        }
        return static_cast<int64_t>(done);
    }
    bool Seek(int64_t offset) override { return lseek(fd_, offset, SEEK_SET) == offset; }
    bool SeekToEnd() override { return lseek(fd_, 0, SEEK_END) >= 0; }
    int64_t Tell() override { return lseek(fd_, 0, SEEK_CUR); }
    // The file ends at the current position afterwards, so callers Seek first. A position past the
    // end lengthens the file with zeros.
    bool Truncate() override {
        off_t pos = lseek(fd_, 0, SEEK_CUR);
        return pos >= 0 && ftruncate(fd_, pos) == 0;
    }
    int64_t Size() override {
        struct stat st;
        return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    bool GetTimes(FileTimes *t) override {
        struct stat st;
        if (fstat(fd_, &st) != 0) return false;
        t->access = ToNs(st.st_atim);
        t->write = ToNs(st.st_mtim);
        t->creation = ToNs(st.st_ctim);  // the nearest Linux keeps
        return true;
    }
    // Sets the access and write times; t.creation is ignored, as futimens takes only those two.
    bool SetTimes(const FileTimes &t) override {
        struct timespec ts[2] = {FromNs(t.access), FromNs(t.write)};
        return futimens(fd_, ts) == 0;
    }

  private:
    int fd_;
};

struct ThreadStart {
    ThreadFn fn;
    void *arg;
    bool high_priority;
};

// Takes ownership of p. The arguments are copied out and the heap block is freed before fn runs,
// so nothing stays allocated however long the thread lives.
void *ThreadTrampoline(void *p) {
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    // Linux keeps a nice value for each thread, and the thread's own id limits the change to it.
    // That is why this happens here, on the new thread, and not in StartThread.
    if (start.high_priority) {
        // Best effort: a lower nice value needs privilege on most systems.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -2);
    }
    start.fn(start.arg);
    return nullptr;
}

// struct tm counts years from 1900 and months from 0: tm_year 126 with tm_mon 0 becomes year 2026,
// month 1. It has no milliseconds; Local adds them afterwards.
LocalTime FromTm(const struct tm &tm) {
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.weekday = tm.tm_wday;
    return t;
}

class PosixEnvImpl final : public Env {
  public:
    std::unique_ptr<File> Open(const char *path, OpenMode mode) override {
        std::string p = TouchPath(path);
        int flags = O_CLOEXEC;
        switch (mode) {
            case OpenMode::kRead:
                flags |= O_RDONLY;
                break;
            case OpenMode::kCreateAlways:
                flags |= O_RDWR | O_CREAT | O_TRUNC;
                break;
            case OpenMode::kOpenAlways:
                flags |= O_RDWR | O_CREAT;
                break;
            case OpenMode::kOpenExisting:
                flags |= O_RDWR;
                break;
        }
        int fd = open(p.c_str(), flags, 0644);
        if (fd < 0) return nullptr;
        struct stat st;
        // A read-only open succeeds on a folder, so folders are turned away here. No PosixFile
        // owns fd yet, hence the explicit close.
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd);
    }

    // True for folders as well as files; a failure of stat for whatever reason counts as absent.
    bool Exists(const char *path) override {
        struct stat st;
        return stat(NativePath(path).c_str(), &st) == 0;
    }

    bool Delete(const char *path) override { return unlink(NativePath(path).c_str()) == 0; }

    // Makes the last folder of the path only: false when it already exists or when a folder above
    // it is missing.
    bool CreateFolder(const char *path) override {
        std::string p = TouchPath(path);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return mkdir(p.c_str(), 0755) == 0;
    }

    // For measuring intervals: the monotonic clock does not jump when the wall clock is set,
    // unlike the one behind NowMs.
    uint64_t TickMs() override {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u +
               static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    }

    int64_t NowSeconds() override { return static_cast<int64_t>(time(nullptr)); }

    int64_t NowMs() override {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    LocalTime Local() override {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // Seconds and milliseconds come from the same clock reading, so they cannot straddle a
        // change of second.
        LocalTime t = ToLocal(ts.tv_sec);
        t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
        return t;
    }

    LocalTime ToLocal(int64_t seconds) override {
        time_t s = static_cast<time_t>(seconds);
        struct tm tm;
        localtime_r(&s, &tm);
        return FromTm(tm);
    }

    int64_t FromLocal(const LocalTime &t) override {
        struct tm tm = {};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second;
        tm.tm_isdst = 0;
        return static_cast<int64_t>(mktime(&tm));
    }

    // The C library's timezone holds seconds west of UTC, without summer time, and tzset fills it
    // in. Zones west of Greenwich come out positive: UTC-5 is 18000 s, which gives 300.
    int32_t TimeZoneBiasMinutes() override {
        tzset();
        return static_cast<int32_t>(timezone / 60);
    }

    void SleepMs(uint32_t ms) override {
        struct timespec ts = {static_cast<time_t>(ms / 1000),
                              static_cast<long>(ms % 1000) * 1000000L};
        // An interrupted nanosleep writes the time still left back into ts, so the loop sleeps the
        // remainder and not the whole span again.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }

    bool StartThread(ThreadFn fn, void *arg, bool high_priority) override {
        auto *start = new ThreadStart{fn, arg, high_priority};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        // On success the new thread owns start and may already have freed it, so it must not be
        // touched here; only a failed create leaves it to this method. The thread is detached, so
        // nobody joins it.
        int rc = pthread_create(&tid, &attr, ThreadTrampoline, start);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete start;
            return false;
        }
        return true;
    }

    // The shared byte is a lock file under <root>: every process that has the
    // byte set holds a shared lock on it, and the kernel drops the lock of a
    // process that dies, so a crash never blocks the others.
    void SetSharedOpen(uint8_t value) override {
        std::lock_guard<std::mutex> lock(shared_mu_);
        if (value) {
            // Setting the byte twice keeps the one lock already held.
            if (shared_fd_ >= 0) return;
            int fd = OpenSharedLockFile();
            if (fd < 0) return;
            // May wait for a moment while another process holds the exclusive lock of its probe in
            // GetSharedOpen. Other shared holders do not block it.
            if (flock(fd, LOCK_SH) != 0) {
                close(fd);
                return;
            }
            shared_fd_ = fd;
        } else if (shared_fd_ >= 0) {
            // The lock belongs to this open of the file, so closing the descriptor releases it.
            close(shared_fd_);
            shared_fd_ = -1;
        }
    }

    uint8_t GetSharedOpen() override {
        std::lock_guard<std::mutex> lock(shared_mu_);
        if (shared_fd_ >= 0) return 1;
        int fd = OpenSharedLockFile();
        if (fd < 0) return 0;
        uint8_t held = 0;
        // An exclusive lock is refused while another process holds a shared one, and that refusal
        // is the answer. Without LOCK_NB the call would wait for the holder instead. If the lock
        // is granted, the close below gives it up at once.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) held = (errno == EWOULDBLOCK) ? 1 : 0;
        close(fd);
        return held;
    }

  private:
    // O_CLOEXEC matters for the lock too: a program started by exec would otherwise inherit the
    // descriptor and keep the lock alive after this process is gone.
    static int OpenSharedLockFile() {
        std::string root = RootFolder();
        EnsureDriveFolder('c');  // makes <root>
        std::string p = root + "/.shared_open.lock";
        return open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }

    std::mutex shared_mu_;
    int shared_fd_ = -1;
};

// Null stands for the POSIX Env, so no initialisation has to run before the first GetEnv.
std::atomic<Env *> g_env{nullptr};

}  // namespace

Env *PosixEnv() {
    // Built on the first call, which C++ makes thread-safe.
    static PosixEnvImpl env;
    return &env;
}

Env *GetEnv() {
    Env *e = g_env.load(std::memory_order_acquire);
    return e ? e : PosixEnv();
}

void SetCurrentThreadName(const char *name) {
    // Linux allows 16 bytes for a thread name with its final zero and refuses longer ones, so
    // snprintf cuts the name to 15 characters.
    char buf[16];
    snprintf(buf, sizeof buf, "%s", name);
    pthread_setname_np(pthread_self(), buf);
}

// Stores the pointer without taking ownership: env must outlive its use. nullptr brings back the
// POSIX Env.
void SetEnvForTesting(Env *env) {
    g_env.store(env, std::memory_order_release);
}

}  // namespace yr
