// Hourly diagnostic log under "c:\yrsock_log": one folder per day, one file per hour.
#pragma once

#include <cstdint>

namespace yr {

// Tags of the main log lines.
inline constexpr int32_t kTagCore = 0;
inline constexpr int32_t kTagRecvStats = 1;
inline constexpr int32_t kTagConnect = 99;
inline constexpr int32_t kTagNet = 999;

// Appends one line "TTT YYYY-MM-DD hh:mm:ss message\r\n" to the main log.
void WriteSockLog(int32_t tag, const char *message);
// Appends one line "TTT hh:mm:ss message\r\n" to "c:\yrsock_log\DATE\HH_name.txt".
void WriteSockLogEx(int32_t tag, const char *message, const char *name);

// printf-style forms; the text is cut to the line buffer.
void LogF(int32_t tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void LogExF(int32_t tag, const char *name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Whether logging is on (gucBugMsg).
bool LogEnabled();

// Shut-down: the open log files are closed; a later line opens its file again.
void CloseLogFiles();

}  // namespace yr

namespace yr {
// Tests only: closes the log files and forgets their dates, so the next line
// makes its folders again (a test's fresh root).
void ResetLogForTesting();
}  // namespace yr
