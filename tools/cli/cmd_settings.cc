// yrctl set-time, reboot, set-timeout, get-config, set-config.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "yrctl.h"

namespace yrctl {

namespace {

// Connects to the first argument and runs one command to its outcome.
int Simple(const Args &a, const char *call, const std::function<int32_t(Session &)> &start,
           uint16_t ok, MsgInfo *out = nullptr) {
    // The session is local, so each call has its own and it is gone on return. A caller that needs
    // the answer passes out, which it owns.
    Session s(a);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;
    // start runs only here, once the connection stands, because the library calls need the
    // connected terminal's address.
    if (int e = s.Started(call, start(s))) return e;
    // Assumes that the failure code is the number just below ok, which holds for the caller to
    // ensure.
    return s.Outcome(ok, static_cast<uint16_t>(ok - 1), out);
}

bool Channel(const Args &a, int &ch) {
    // Stays -1 when the option is absent, which the callers read as the global record.
    double c = -1;
    if (!a.Number("--channel", c)) return false;
    ch = static_cast<int>(c);
    // The range is tested only when the option was given, so an explicit -1 is refused and not
    // taken for the global record.
    if (a.Has("--channel") && (ch < 0 || ch > 15)) {
        std::fprintf(stderr, "yrctl: --channel is 0..15\n");
        return false;
    }
    return true;
}

}  // namespace

int CmdSetTime(const Args &a) {
    std::string text;
    if (a.pos.size() > 1) {
        // A given text is passed on as it stands; its form is not checked here.
        text = a.pos[1];
    } else {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char b[32];
        // Local time of this machine, in 19 characters and a NUL, which fits the 32 bytes.
        std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
        text = b;
    }
    // The lambda uses this buffer by reference. That works because Simple calls it before
    // returning.
    std::vector<char> w = Writable(text);
    int e = Simple(
        a, "YR_SetDateTime", [&](Session &s) { return YR_SetDateTime(s.addr(), w.data()); },
        YR_SOCKET_SET_DATE_TIME_OK);
    if (e == kOk) std::printf("time set: %s\n", text.c_str());
    return e;
}

int CmdReboot(const Args &a) {
    int e = Simple(
        a, "YR_RebootDevice", [](Session &s) { return YR_RebootDevice(s.addr()); },
        YR_SOCKET_REBOOT_DEVICE_OK);
    if (e == kOk) std::printf("rebooting: %s\n", a.pos[0].c_str());
    return e;
}

int CmdSetTimeout(const Args &a) {
    char *end = nullptr;
    unsigned long sec = std::strtoul(a.pos[1].c_str(), &end, 10);
    // The empty text needs its own test: strtoul stops at once on the NUL, so the first test would
    // let it pass as 0.
    if (*end != 0 || a.pos[1].empty()) {
        std::fprintf(stderr, "yrctl set-timeout: SECONDS is a number\n");
        return kUsage;
    }
    int e = Simple(
        a, "YR_SetNetTimeout",
        [&](Session &s) { return YR_SetNetTimeout(s.addr(), static_cast<uint32_t>(sec)); },
        YR_SOCKET_SET_NET_TIMEOUT_OK);
    if (e == kOk) std::printf("network time-out set: %lu s\n", sec);
    return e;
}

// Fetches the record first and opens the file afterwards, so a failed query leaves an existing
// file untouched.
int CmdGetConfig(const Args &a) {
    int ch = -1;
    if (!Channel(a, ch)) return kUsage;
    std::string path = NativePath(LocalPath(a.pos[1]));
    MsgInfo m{};
    // The two calls differ in their arguments and answer codes, but both leave the record in m.
    int e = ch < 0 ? Simple(
                         a, "YR_GetGlobalCfg0",
                         [](Session &s) { return YR_GetGlobalCfg0(s.addr(), 0); },
                         YR_SOCKET_GET_GLOBAL_CFG0_OK, &m)
                   : Simple(
                         a, "YR_GetChannelCfg0",
                         [ch](Session &s) { return YR_GetChannelCfg0(s.addr(), ch, 0); },
                         YR_SOCKET_GET_CHANNEL_CFG0_OK, &m);
    if (e) return e;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(m.ucData), m.usDataLen);
    // One test covers both a file that did not open and a failed write, as a stream that failed to
    // open stays in its failed state.
    if (!f.good()) {
        std::fprintf(stderr, "yrctl: cannot write %s\n", path.c_str());
        return kFileError;
    }
    std::printf("%s record: %u bytes to %s\n", ch < 0 ? "global" : "channel", m.usDataLen,
                path.c_str());
    return kOk;
}

// The file is read and its size checked before the session starts, so a wrong file never reaches
// the terminal.
int CmdSetConfig(const Args &a) {
    int ch = -1;
    if (!Channel(a, ch)) return kUsage;
    std::string path = NativePath(LocalPath(a.pos[1]));
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that did not open gives an empty vector.
    std::vector<uint8_t> rec((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The size must match exactly: a 1006-byte channel record given without --channel is refused,
    // since a global record has 374 bytes.
    size_t want = ch < 0 ? 374 : 1006;
    if (!f.is_open() || rec.size() != want) {
        std::fprintf(stderr, "yrctl: %s: %s (a %s record is %zu bytes)\n", path.c_str(),
                     f.is_open() ? "wrong size" : "cannot read", ch < 0 ? "global" : "channel",
                     want);
        return kFileError;
    }
    Session s(a);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;
    // The record kind chosen by ch must be the same here, in the size above and in the answer code
    // below.
    int e = ch < 0 ? s.Started("YR_SetGlobalCfg0", YR_SetGlobalCfg0(s.addr(), rec.data()))
                   : s.Started("YR_SetChannelCfg0", YR_SetChannelCfg0(s.addr(), ch, rec.data()));
    if (e) return e;
    uint16_t ok = ch < 0 ? YR_SOCKET_SET_GLOBAL_CFG0_OK : YR_SOCKET_SET_CHANNEL_CFG0_OK;
    if ((e = s.Outcome(ok, static_cast<uint16_t>(ok - 1)))) return e;
    std::printf("%s record set from %s\n", ch < 0 ? "global" : "channel", path.c_str());
    // Saving is a separate command, sent only after the terminal confirmed the record. If it
    // fails, the exit code shows that failure although the record was already set.
    if (a.Has("--save")) {
        if ((e = s.Started("YR_SaveIniFile", YR_SaveIniFile(s.addr())))) return e;
        if ((e = s.Outcome(YR_SOCKET_SAVE_INI_FILE_OK, YR_SOCKET_SAVE_INI_FILE_FAILED))) return e;
        std::printf("ini file saved\n");
    }
    return kOk;
}

}  // namespace yrctl
