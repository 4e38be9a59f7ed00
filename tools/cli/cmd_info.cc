// yrctl info: the status and information queries of one terminal.
#include <cstdio>
#include <string>

#include "yrctl.h"

namespace yrctl {

namespace {

// Little-endian: the bytes 10 27 00 00 give 0x2710, which is 10000. The caller must have four
// bytes at p.
uint32_t U32(const uint8_t *p) {
    // The top byte is widened to unsigned before its shift, because a value of 0x80 or more
    // shifted by 24 does not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Shows a record without interpreting it. The second bound keeps the loop inside ucData even if
// usDataLen says more.
std::string Hex(const MsgInfo &m) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < m.usDataLen && i < sizeof m.ucData; ++i) {
        std::snprintf(b, sizeof b, "%02x", m.ucData[i]);
        s += b;
    }
    return s;
}

std::string Disk(const MsgInfo &m) {
    // Two 32-bit values need 8 bytes; a shorter answer is shown as hex instead of reading bytes
    // that were not sent.
    if (m.usDataLen < 8) return Hex(m);
    return "total " + std::to_string(U32(m.ucData)) + " MB, free " +
           std::to_string(U32(m.ucData + 4)) + " MB";
}

// One byte per line, 16 at most. The bytes 00 02 07 give "0:idle 1:off-hook 2:7": a state of 4 or
// more has no name and is printed as its number.
std::string Lines(const MsgInfo &m) {
    static const char *names[] = {"idle", "ringing", "off-hook", "recording"};
    std::string s;
    for (size_t i = 0; i < m.usDataLen && i < 16; ++i) {
        uint8_t v = m.ucData[i];
        s += (i ? " " : "") + std::to_string(i) + ":" +
             (v < 4 ? names[v] : std::to_string(v).c_str());
    }
    return s;
}

// Little-endian pairs, 16 values at most: 30 00 2C 01 gives "48 300". An odd last byte is dropped,
// since i + 1 must lie within the length.
std::string Volts(const MsgInfo &m) {
    std::string s;
    for (size_t i = 0; i + 1 < m.usDataLen && i < 32; i += 2)
        s += (i ? " " : "") + std::to_string(m.ucData[i] | m.ucData[i + 1] << 8);
    return s;
}

// Ties together what the loop in CmdInfo needs: the call to start, the event that answers it and
// the function that turns its data into text.
struct Query {
    const char *label;
    std::function<int32_t(char *)> start;
    // The failure event is derived from this as ok - 1, so a query fits the table only if its
    // codes are numbered that way.
    uint16_t ok;
    std::function<std::string(const MsgInfo &)> show;
};

}  // namespace

int CmdInfo(const Args &a) {
    // A negative value means that no channel was asked for, and the channel query is left out.
    double channel = -1;
    if (!a.Number("--channel", channel)) return kUsage;
    Session s(a);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;

    char ver[32] = {}, dll[32] = {};
    YR_GetVer(ver);
    YR_GetYrSocketDllVersion(dll);
    std::printf("%-22s %s\n", "terminal", s.address().c_str());
    std::printf("%-22s %s (%s)\n", "library", dll, ver);

    std::vector<Query> queries = {
        {"identity", [](char *x) { return YR_GetTerminalID(x, 0); }, YR_SOCKET_GET_TERMINAL_ID_OK,
         Text},
        {"application version", [](char *x) { return YR_GetLinuxAppVersion(x, 0); },
         YR_SOCKET_GET_LINUX_APP_VERSION_OK, Text},
        {"device id (new2)", [](char *x) { return YR_ReadNew2DeviceID(x, 0); },
         YR_SOCKET_READ_NEW2_DEVICE_ID_OK, Text},
        {"time", [](char *x) { return YR_GetTerminalTime(x, 0); }, YR_SOCKET_GET_TERMINAL_TIME_OK,
         Text},
        {"disk", [](char *x) { return YR_GetDiskFreeSpace(x, 0); },
         YR_SOCKET_GET_DISK_FREE_SPACE_OK, Disk},
        {"backup disk", [](char *x) { return YR_GetBakDiskFreeSpace(x, 0); },
         YR_SOCKET_GET_BAK_DISK_FREE_SPACE_OK, Disk},
        {"lines", [](char *x) { return YR_GetChnlStatus(x, 0); }, YR_SOCKET_GET_CHNL_STATUS_OK,
         Lines},
        {"line voltages", [](char *x) { return YR_GetLineVol(x, 0); }, YR_SOCKET_GET_LINE_VOL_OK,
         Volts},
        {"hardware record", [](char *x) { return YR_GetHardwareInfo0(x, 0); },
         YR_SOCKET_GET_HARDWARE_INFO_OK, Hex},
    };
    if (channel >= 0) {
        int ch = static_cast<int>(channel);
        queries.push_back({"channel status", [ch](char *x) { return YR_GetChnlStatus2(x, ch, 0); },
                           YR_SOCKET_GET_CHNL_STATUS2_OK, Hex});
    }

    int worst = kOk;
    // One query at a time: each outcome is awaited before the next call, and a failed query prints
    // its own line without stopping the others.
    for (const Query &q : queries) {
        int e = s.Started(q.label, q.start(s.addr()));
        MsgInfo m{};
        if (e == kOk) e = s.Outcome(q.ok, static_cast<uint16_t>(q.ok - 1), &m);
        if (e == kOk)
            std::printf("%-22s %s\n", q.label, q.show(m).c_str());
        else
            std::printf("%-22s (failed: exit %d)\n", q.label, e);
        // Without a connection the remaining queries could not succeed either, so the loop ends
        // here.
        if (e == kNoConnect) return e;
        // The exit code is the numerically largest one met, so one failure still shows after later
        // successes.
        if (e > worst) worst = e;
    }
    return worst;
}

}  // namespace yrctl
