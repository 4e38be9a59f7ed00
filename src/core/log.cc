// The diagnostic log. Each log keeps the date and hour of its open file and
// switches files when either changes (or, for the named log, the name).
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/globals.h"
#include "platform/env.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr size_t kLineSize = 300;  // line end included
constexpr const char *kLogRoot = "c:\\yrsock_log";

struct LogState {
    std::mutex mu;
    long folder_date = -1;  // date whose folders were made
    long file_date = -1;
    int file_hour = -1;
    std::string file_name;  // named log only
    std::unique_ptr<File> file;
};

LogState g_main;
LogState g_named;

long DateNumber(const LocalTime &t) {
    return t.year * 10000L + t.month * 100L + t.day;
}

void MakeFolders(LogState &s, long date) {
    if (s.folder_date == date) return;
    Env *env = GetEnv();
    env->CreateFolder(kLogRoot);
    char day[64];
    std::snprintf(day, sizeof day, "%s\\%ld", kLogRoot, date);
    env->CreateFolder(day);
    s.folder_date = date;
}

// Opens the file of this date, hour and name when it is not the open one.
void SwitchFile(LogState &s, long date, int hour, const char *name) {
    bool same_name = !name || s.file_name == name;
    if (s.file_date == date && s.file_hour == hour && same_name) return;
    s.file.reset();
    char path[300];
    if (name)
        std::snprintf(path, sizeof path, "%s\\%ld\\%02d_%s.txt", kLogRoot, date, hour, name);
    else
        std::snprintf(path, sizeof path, "%s\\%ld\\%02d.txt", kLogRoot, date, hour);
    s.file = GetEnv()->Open(path, OpenMode::kOpenAlways);
    if (s.file) s.file->SeekToEnd();
    s.file_date = date;
    s.file_hour = hour;
    s.file_name = name ? name : "";
}

// Cuts the formatted text so that the line with its CR LF fills at most
// kLineSize bytes, then writes it.
void WriteLine(LogState &s, char *line, int len) {
    if (len < 0) return;
    size_t n = static_cast<size_t>(len);
    if (n > kLineSize - 2) n = kLineSize - 2;
    line[n] = '\r';
    line[n + 1] = '\n';
    if (s.file) {
        s.file->SeekToEnd();  // other openers may have appended
        s.file->Write(line, n + 2);
    }
}

void Append(int32_t tag, const char *message, const char *name) {
    if (!gucBugMsg.load(std::memory_order_relaxed)) return;
    if (!message) message = "";
    LogState &s = name ? g_named : g_main;
    std::lock_guard<std::mutex> lock(s.mu);
    LocalTime t = GetEnv()->Local();
    long date = DateNumber(t);
    MakeFolders(s, date);
    SwitchFile(s, date, t.hour, name);
    if (!s.file) return;
    char line[kLineSize + 1];
    int len;
    if (name)
        len = std::snprintf(line, kLineSize - 1, "%03d %02d:%02d:%02d %s", tag, t.hour, t.minute,
                            t.second, message);
    else
        len = std::snprintf(line, kLineSize - 1, "%03d %04d-%02d-%02d %02d:%02d:%02d %s", tag,
                            t.year, t.month, t.day, t.hour, t.minute, t.second, message);
    WriteLine(s, line, len);
}

}  // namespace

bool LogEnabled() {
    return gucBugMsg.load(std::memory_order_relaxed) != 0;
}

void WriteSockLog(int32_t tag, const char *message) {
    Append(tag, message, nullptr);
}

void WriteSockLogEx(int32_t tag, const char *message, const char *name) {
    Append(tag, message, name ? name : "");
}

namespace {
// The line builder cuts the message to the line.
void LogV(int32_t tag, const char *name, const char *fmt, va_list ap) {
    char msg[kLineSize];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    Append(tag, msg, name);
}
}  // namespace

void LogF(int32_t tag, const char *fmt, ...) {
    if (!LogEnabled()) return;
    va_list ap;
    va_start(ap, fmt);
    LogV(tag, nullptr, fmt, ap);
    va_end(ap);
}

void LogExF(int32_t tag, const char *name, const char *fmt, ...) {
    if (!LogEnabled()) return;
    va_list ap;
    va_start(ap, fmt);
    LogV(tag, name ? name : "", fmt, ap);
    va_end(ap);
}

void CloseLogFiles() {
    for (LogState *s : {&g_main, &g_named}) {
        std::lock_guard<std::mutex> lock(s->mu);
        s->file.reset();
        // The next line opens its file again.
        s->file_date = -1;
        s->file_hour = -1;
    }
}

void ResetLogForTesting() {
    for (LogState *s : {&g_main, &g_named}) {
        std::lock_guard<std::mutex> lock(s->mu);
        s->file.reset();
        s->folder_date = s->file_date = -1;
        s->file_hour = -1;
        s->file_name.clear();
    }
}

}  // namespace yr

extern "C" YR_API int16_t YR_SetBugMsg(int16_t flag) {
    yr::gucBugMsg.store(flag ? 1 : 0);
    return 0;
}
