// yrdemo: the library against simulated terminals on this machine. Three
// terminals come up on loopback addresses; the demo connects to them, asks
// each for its identity, shows the line events of their simulated calls for
// a few seconds, disconnects, and converts some audio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/activity.h"
#include "sim/fleet.h"
#include "yrsocket.h"

// Runs the library against a simulated fleet in one process and turns the outcome into an exit
// code. Requests such as YR_Connect and YR_DownloadFile are made first, and their results arrive
// later as events, which the code fetches by polling YR_GetMessageForWindows. main drives the
// simulated calls between two polls, so the terminals' line activity and the event printing share
// one thread. RunAudioDemo has to come before DownloadDemo, because it writes the tone.alaw that
// DownloadDemo places on a terminal.
int RunAudioDemo();

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Codes outside the list still get a word, so Print can show every event it is given.
const char *Name(uint16_t code) {
    switch (code) {
        case YR_SOCKET_ON_CONNECT:
            return "connected";
        case YR_SOCKET_DIS_CONNECT:
            return "disconnected";
        case YR_SOCKET_ON_CALL_IN:
            return "call in";
        case YR_SOCKET_ON_CALL_OUT:
            return "call out";
        case YR_SOCKET_ON_REC_FILE:
            return "recording file";
        case YR_SOCKET_CALL_IN_NO_ANSWER:
            return "call not answered";
        case YR_SOCKET_ON_HOOK_OFF:
            return "hook off";
        case YR_SOCKET_ON_HOOK_ON:
            return "hook on";
        case YR_SOCKET_ON_RING:
            return "ring";
        case YR_SOCKET_ON_DTMF:
            return "DTMF";
        case YR_SOCKET_ON_CID_FSK:
            return "caller ID (FSK)";
        case YR_SOCKET_ON_CID_DTMF:
            return "caller ID (DTMF)";
        case YR_SOCKET_ON_RECORDING:
            return "recording";
        case YR_SOCKET_ON_RECORD_IDLE:
            return "recording idle";
        case YR_SOCKET_GET_TERMINAL_ID_OK:
            return "terminal identity";
        case YR_SOCKET_GET_TERMINAL_ID_FAILED:
            return "terminal identity failed";
    }
    return "event";
}

// Copies at most 63 bytes; the rest of the zeroed array ends the text. Of an event with 100 data
// bytes the first 63 are shown.
void Print(const MsgInfo &m) {
    char data[64] = {};
    size_t n = m.usDataLen < sizeof data - 1 ? m.usDataLen : sizeof data - 1;
    // A NUL inside the data becomes a dot too, so bytes 41 00 42 print as "A.B" instead of ending
    // after the first character.
    for (size_t i = 0; i < n; ++i)
        data[i] = (m.ucData[i] >= 32 && m.ucData[i] < 127) ? m.ucData[i] : '.';
    // This channel value marks an event of the terminal as a whole, for which there is no line
    // number to print.
    if (m.usChannel == YR_CHANNEL_TERMINAL)
        std::printf("  %-15s:%-5u %-22s %s\n", m.szIpAddr, m.usPort, Name(m.usMsgCode), data);
    else
        std::printf("  %-15s:%-5u line %-3u %-17s %s\n", m.szIpAddr, m.usPort, m.usChannel,
                    Name(m.usMsgCode), data);
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> Load(const std::string &path) {
    std::vector<uint8_t> data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    return data;
}

// The A-law tone of the audio demo becomes a recording on the terminal and is
// downloaded back block by block over the control connection.
int DownloadDemo(yrsim::Terminal &t) {
    // An unset and an empty variable are treated alike. The fallback has to match Root() of the
    // audio demo, otherwise the tone written there is not found here.
    const char *r = std::getenv("YRSOCKET_ROOT");
    std::string root = r && *r ? r : "/tmp/yrsocket";
    std::vector<uint8_t> tone = Load(root + "/c/demo/tone.alaw");
    t.AddFile("\\rec\\20261222\\00_demo.pcm", tone, 1766361600);
    std::printf("\ndownloading \\rec\\20261222\\00_demo.pcm (%zu bytes) from %s\n", tone.size(),
                t.endpoint().c_str());
    char save[] = "C:\\record";
    YR_SetSavePath(save);  // makes the folder the downloads go below
    std::string ep = t.endpoint();
    // These are arrays because the library takes non-const char pointers, which can't point at
    // string literals. The first name must equal the one given to AddFile above.
    char device_file[] = "\\rec\\20261222\\00_demo.pcm", local[] = "\\20261222\\00_demo.pcm";
    int32_t rc = YR_DownloadFile(ep.data(), device_file, local);
    std::printf("  YR_DownloadFile = %d\n", rc);
    // Here 1 means that the download was started, unlike YR_InitializeSystem, where 0 is success.
    // Whether the file arrived is known only from the end event below.
    if (rc != 1) return 1;
    MsgInfo m;
    // The deadline keeps the demo from waiting for ever when no end event comes.
    auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        // A nonzero result means that no event was fetched and m holds nothing new, so the loop
        // sleeps briefly instead of spinning.
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        // Other events, such as those left over from the simulated calls, are taken from the queue
        // and dropped without being printed.
        if (m.usMsgCode != YR_SOCKET_DOWN_FILE_END && m.usMsgCode != YR_SOCKET_DOWN_FILE_FAILED &&
            m.usMsgCode != YR_SOCKET_DOWN_FILE_NOT_EXIST)
            continue;
        std::string path = reinterpret_cast<const char *>(m.ucData);
        std::printf("  %s: %s\n", m.usMsgCode == YR_SOCKET_DOWN_FILE_END ? "done" : "failed",
                    path.c_str());
        if (m.usMsgCode != YR_SOCKET_DOWN_FILE_END) return 1;
        // The library puts the file below the save path in a folder named after the terminal's
        // address, so the path to compare is built from the same parts.
        std::string native = root + "/c/record/" + t.address() + "/20261222/00_demo.pcm";
        bool same = Load(native) == tone;
        std::printf("  the local copy %s the terminal's bytes\n", same ? "equals" : "DIFFERS FROM");
        char wav[] = "C:\\record\\demo.wav";
        // The path from the event is copied into a writable buffer and given its NUL by hand,
        // since the range copied from the string does not include one.
        std::vector<char> src(path.begin(), path.end());
        src.push_back(0);
        std::printf("  YR_AlawToWave(%s, %s) = %d\n", path.c_str(), wav,
                    YR_AlawToWave(src.data(), wav));
        // The comparison alone decides the result; the return value of YR_AlawToWave is just
        // printed.
        return same ? 0 : 1;
    }
    std::printf("  no end event within 10 s\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // atof gives 0 for text that is not a number, and the event loop below then ends at once.
    double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    const char *root = std::getenv("YRSOCKET_ROOT");
    char ver[16];
    YR_GetYrSocketDllVersion(ver);
    std::printf("yrsocket %s; files under %s\n", ver,
                root && *root ? root : "~/.local/share/yrsocket");
    if (YR_InitializeSystem() != 0) {
        std::printf("YR_InitializeSystem failed\n");
        return 1;
    }

    // Declared before `calls`, so it is destroyed after them; the LineActivity objects are built
    // on terminals that come from this fleet.
    yrsim::Fleet fleet;
    yrsim::TerminalConfig cfg;
    cfg.address = "127.0.0.2";
    // The port to connect to is read back from each terminal with port() and not taken from this
    // configuration.
    cfg.port = 0;
    auto terminals = fleet.AddMany(3, cfg, true);
    std::vector<std::unique_ptr<yrsim::LineActivity>> calls;
    for (size_t i = 0; i < terminals.size(); ++i)
        calls.push_back(std::make_unique<yrsim::LineActivity>(*terminals[i], 7 + i, 4));

    std::printf("\nconnecting to %zu simulated terminals\n", terminals.size());
    for (auto *t : terminals) {
        std::string u = "admin", p = "admin", a = t->address();
        int32_t rc = YR_Connect(u.data(), p.data(), a.data(), t->port());
        // The return value is only shown. A terminal counts as connected when its connect event
        // arrives in the loop below.
        std::printf("  YR_Connect(%s, %u) = %d\n", a.c_str(), t->port(), rc);
    }

    int connected = 0, failures = 0;
    bool asked = false;
    auto start = Clock::now();
    MsgInfo m;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        // Waits until all terminals are connected, and `asked` makes sure the identities are
        // requested once. If one terminal stays away, no identity is asked for and no call is
        // simulated.
        if (connected == static_cast<int>(terminals.size()) && !asked) {
            asked = true;
            std::printf("\nasking each terminal for its identity, then watching its lines\n");
            for (auto *t : terminals) {
                std::string ep = t->endpoint();
                YR_GetTerminalID(ep.data(), 0);
            }
        }
        if (connected == static_cast<int>(terminals.size()))
            for (auto &c : calls) c->Step(Clock::now());
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (m.usMsgCode == YR_SOCKET_ON_CONNECT) ++connected;
        if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_FAILED) ++failures;
        Print(m);
    }

    std::printf("\naudio conversions\n");
    failures += RunAudioDemo();

    // Has to run before the disconnect below, because the transfer uses the terminal's open
    // connection.
    failures += DownloadDemo(*terminals[0]);

    std::printf("\ndisconnecting\n");
    for (auto *t : terminals) {
        std::string ep = t->endpoint();
        YR_Disconnect(ep.data());
    }
    int closed = 0;
    auto until = Clock::now() + 5s;
    // Waits for as many disconnects as there were connects, so a terminal that never connected
    // costs no time; after 5 s the loop gives up.
    while (closed < connected && Clock::now() < until) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (m.usMsgCode == YR_SOCKET_DIS_CONNECT) ++closed;
        Print(m);
    }

    // The fleet and the simulated calls still exist at this point and are destroyed when main
    // returns, after the library has been closed.
    YR_CloseSystem();
    std::printf("\nclosed; the diagnostic log of this run is under <root>/c/yrsock_log\n");
    // Missing connections add one failure, however many terminals are absent. The exit code is 1
    // for any number of failures.
    if (connected != static_cast<int>(terminals.size())) ++failures;
    return failures ? 1 : 0;
}
