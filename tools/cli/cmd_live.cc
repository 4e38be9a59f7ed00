// yrctl monitor, listen: live audio and remote listening on the sound output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "yrctl.h"

namespace yrctl {

namespace {

// --wav FILE: the library's sound output becomes that WAV file. Set before
// the library starts, so before the output opens.
std::string SoundOutput(const Args &a) {
    // The 1 makes setenv replace an inherited YRSOCKET_SOUND, so --wav wins over the environment.
    if (a.Has("--wav")) {
        std::string v = "wav:" + NativePath(LocalPath(a.Get("--wav")));
        setenv("YRSOCKET_SOUND", v.c_str(), 1);
    }
    // The returned text serves the callers' messages only; the library's setting goes through the
    // environment variable. An empty variable counts as unset.
    const char *s = std::getenv("YRSOCKET_SOUND");
    return s && *s ? s : "alsa:default";
}

// --format: the voice format the audio is decoded by; false (after a line
// on stderr) for a name it does not know.
bool VoiceFormat(const Args &a) {
    // Without the option no format is set and the library keeps the one it has.
    if (!a.Has("--format")) return true;
    static const struct {
        const char *name;
        int16_t code;
    } kFormats[] = {{"alaw", YR_VOICE_ALAW},
                    {"adpcm", YR_VOICE_ADPCM},
                    {"g729", YR_VOICE_G729},
                    {"gsm", YR_VOICE_GSM},
                    {"speex", YR_VOICE_SPEEX}};
    // A known name can still give false, when the library refuses the code; no line is printed
    // here in that case.
    for (const auto &f : kFormats)
        if (a.Get("--format") == f.name) return YR_SetVoiceCompress(f.code) == 0;
    std::fprintf(stderr, "yrctl: unknown voice format %s\n", a.Get("--format").c_str());
    return false;
}

// Reports the file that --wav asked for and does nothing without the option. A missing file is
// only mentioned and does not change the exit code.
void ShowWav(const Args &a) {
    if (!a.Has("--wav")) return;
    std::string path = NativePath(LocalPath(a.Get("--wav")));
    uint64_t size = 0;
    if (FileSize(path, size))
        std::printf("wav: %s (%llu bytes)\n", path.c_str(), static_cast<unsigned long long>(size));
    else
        std::printf("wav: %s not written\n", path.c_str());
}

}  // namespace

int CmdMonitor(const Args &a) {
    double seconds = 5;
    char *end = nullptr;
    // The end pointer catches trailing text: "3x" stops at the x and is refused. A number too
    // large for long comes back as its limit and fails the 255 test.
    long ch = std::strtol(a.pos[1].c_str(), &end, 10);
    if (!a.Number("--seconds", seconds) || *end != 0 || ch < 0 || ch > 255) {
        std::fprintf(stderr, "yrctl monitor: CHANNEL is a number\n");
        return kUsage;
    }
    // Must come before the session starts, as it may set the sound output.
    std::string out = SoundOutput(a);
    Session s(a);
    if (int e = s.Start()) return e;
    // The library keeps the format while it is open: set once it is.
    if (!VoiceFormat(a)) return kUsage;
    if (int e = s.Connect(a.pos[0])) return e;
    if (int e = s.Started("YR_StartMonitor", YR_StartMonitor(s.addr(), static_cast<int32_t>(ch))))
        return e;
    if (int e = s.Outcome(YR_SOCKET_START_MONITOR_OK, YR_SOCKET_START_MONITOR_FAILED)) return e;
    std::printf("monitoring line %ld of %s to %s for %.1f s\n", ch, s.address().c_str(),
                out.c_str(), seconds);
    long packets = 0, bytes = 0;
    double start = Now(), until = start + seconds;
    int exit = kOk;
    while (Now() < until && !Interrupted()) {
        // Each wait gets only the time that is left, so the loop ends on time even when no packets
        // arrive.
        auto m = s.WaitFor({YR_SOCKET_ON_MONITOR_VOICE}, until - Now(), &exit);
        if (!m) break;
        ++packets;
        bytes += m->usDataLen;
    }
    // Running out of time is the normal end, so only a lost connection is treated as an error.
    // There is then no terminal to send the stop to.
    if (exit == kNoConnect) {
        std::printf("monitor: connection lost\n");
        return exit;
    }
    // Reached after an interrupt as well, so the terminal is told to stop in that case too.
    if (int e = s.Started("YR_StopMonitor", YR_StopMonitor(s.addr(), static_cast<int32_t>(ch))))
        return e;
    // Kept instead of returned at once, so that the totals and the WAV line are printed even if
    // the stop failed. That failure also takes precedence over "no audio arrived".
    int e = s.Outcome(YR_SOCKET_STOP_MONITOR_OK, YR_SOCKET_STOP_MONITOR_FAILED);
    std::printf("monitor line %ld: %ld packets, %ld bytes in %.1f s\n", ch, packets, bytes,
                Now() - start);
    ShowWav(a);
    if (e == kOk && packets == 0) {
        std::fprintf(stderr, "yrctl: no audio arrived\n");
        return kTimedOut;
    }
    return e;
}

int CmdListen(const Args &a) {
    // The default length is the largest 32-bit signed value and in effect means up to the end of
    // the file.
    double offset = 0, length = 0x7FFFFFFF;
    if (!a.Number("--offset", offset) || !a.Number("--length", length)) return kUsage;
    std::string out = SoundOutput(a);
    std::string remote = RemotePath(a.pos[1]);
    std::vector<char> r = Writable(remote);
    Session s(a);
    if (int e = s.Start()) return e;
    if (!VoiceFormat(a)) return kUsage;
    if (int e = s.Connect(a.pos[0])) return e;
    int16_t rc = YR_StartPlaySound2(s.addr(), r.data(), static_cast<int32_t>(offset),
                                    static_cast<int32_t>(length), 0);
    if (int e = s.Started("YR_StartPlaySound2", rc)) return e;
    int exit = kOk;
    // The start event and both failures are awaited together, so a missing remote file is reported
    // at once and not after the time-out.
    auto m = s.WaitFor({YR_SOCKET_LISTEN_FILE_START, YR_SOCKET_LISTEN_FILE_NOT_EXIST,
                        YR_SOCKET_LISTEN_FILE_FAILED},
                       s.timeout(), &exit);
    if (!m) return exit;
    if (m->usMsgCode != YR_SOCKET_LISTEN_FILE_START) {
        std::printf("listen %s: %s\n", remote.c_str(), EventName(m->usMsgCode));
        return kRefused;
    }
    // "local path,file size": the listen file is deleted once it has been played.
    std::string data = Text(*m);
    // The last comma is the separator, so a path may hold commas itself: "C:\a,b.wav,80000" gives
    // the path "C:\a,b.wav" and the size 80000. Without a comma the whole text is the path and the
    // size is 0.
    auto comma = data.rfind(',');
    std::string local = NativePath(data.substr(0, comma));
    long size = comma == std::string::npos ? 0 : std::atol(data.c_str() + comma + 1);
    // The smaller of the requested length and what remains after the offset. With 80000 bytes,
    // offset 16000 and the default length this is 64000.
    long played = static_cast<long>(length) < size - static_cast<long>(offset)
                      ? static_cast<long>(length)
                      : size - static_cast<long>(offset);
    std::printf("listening to %s (%ld bytes) on %s\n", remote.c_str(), size, out.c_str());
    // Playing time is counted at 8000 bytes a second, so 64000 bytes get 8 seconds, with the
    // session's time-out added as a margin.
    double start = Now(), until = start + played / 8000.0 + s.timeout();
    uint64_t ignored = 0;
    // No event marks the end of playing; the disappearance of the local file does. The short wait
    // inside paces this polling and picks up failures meanwhile.
    while (FileSize(local, ignored) && Now() < until && !Interrupted()) {
        auto f =
            s.WaitFor({YR_SOCKET_LISTEN_FILE_FAILED, YR_SOCKET_LISTEN_FILE_NOT_EXIST}, 0.05, &exit);
        if (f) {
            std::printf("listen %s: %s\n", remote.c_str(), EventName(f->usMsgCode));
            return kRefused;
        }
        // A wait that merely ran out is expected on each pass, so other exit codes are ignored.
        if (exit == kNoConnect) return exit;
    }
    // The file is still there, so the loop ended by the deadline or an interrupt and playing has
    // to be stopped. Both cases exit with kTimedOut.
    if (FileSize(local, ignored)) {
        YR_StopPlaySound2(s.addr());
        std::printf("listen %s: not played to its end\n", remote.c_str());
        return kTimedOut;
    }
    std::printf("listen %s: played in %.1f s\n", remote.c_str(), Now() - start);
    ShowWav(a);
    return kOk;
}

}  // namespace yrctl
