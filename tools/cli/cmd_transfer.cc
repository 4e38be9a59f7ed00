// yrctl download, upload, push: file transfers with a progress line.
#include <cstdio>
#include <string>

#include "yrctl.h"

namespace yrctl {

namespace {

// Waits for the transfer's end; the progress line follows `watched` (a local
// file that grows) or only the time when empty. Prints the final line.
int Finish(Session &s, const Args &a, const std::vector<uint16_t> &ends, uint16_t ok,
           const std::string &what, const std::string &watched, uint64_t total) {
    Progress p(what, total, a.Has("--progress"));
    double start = Now();
    uint64_t bytes = 0;
    // WaitFor gets this as a callback, so the progress line can move during one long wait. With an
    // empty `watched` the count stays 0 until the end event, and the line shows little more than
    // the time.
    auto look = [&] {
        if (!watched.empty()) FileSize(watched, bytes);
        p.Update(bytes);
    };
    int exit = kOk;
    // A transfer may take long: the time-out counts while nothing grows.
    std::optional<MsgInfo> m;
    for (;;) {
        // Remembers the size before the wait. If the file grew from 4096 to 8192 bytes by the time
        // WaitFor times out, another full time-out is granted; if it still has 8192 bytes after
        // that one, the loop ends.
        uint64_t before = bytes;
        m = s.WaitFor(ends, s.timeout(), &exit, look);
        // Transfers without a watched file leave after the first wait, because there is no growth
        // to judge them by.
        if (m || exit != kTimedOut || watched.empty() || bytes == before || Interrupted()) break;
    }
    // The file may have grown since the last callback, so its size is read once more for the final
    // line.
    if (!watched.empty()) FileSize(watched, bytes);
    // Without a local file to watch, the success event is the proof that the full size went over;
    // after a failure the count stays 0.
    if (m && m->usMsgCode == ok && watched.empty()) bytes = total;
    p.Update(bytes);
    p.Done();
    double t = Now() - start;
    if (!m) {
        std::printf("%s: %s after %.1f s\n", what.c_str(),
                    exit == kTimedOut ? "timed out" : "connection lost", t);
        return exit;
    }
    if (m->usMsgCode != ok) {
        std::printf("%s: failed: %s %s\n", what.c_str(), EventName(m->usMsgCode), Text(*m).c_str());
        return kRefused;
    }
    // The test of t avoids a division by zero. 1048576 bytes in 2 s print as 512.0 KiB/s.
    std::printf("%s: done, %llu bytes in %.2f s (%.1f KiB/s)\n", what.c_str(),
                static_cast<unsigned long long>(bytes), t, t > 0 ? bytes / t / 1024 : 0.0);
    return kOk;
}

// Opens the file as well as asking for its size, since a size alone does not prove that the file
// can be read. The upload commands call this before they create a Session, so a wrong path ends
// them without a connection.
bool Readable(const std::string &native, uint64_t &size) {
    FILE *f = std::fopen(native.c_str(), "rb");
    if (!f || !FileSize(native, size)) {
        if (f) std::fclose(f);
        std::fprintf(stderr, "yrctl: cannot read %s\n", native.c_str());
        return false;
    }
    std::fclose(f);
    return true;
}

}  // namespace

int CmdDownload(const Args &a) {
    double offset = 0;
    // Without --resume, Number leaves offset at 0 and returns true; a malformed value ends the
    // command before a connection is made.
    if (!a.Number("--resume", offset)) return kUsage;
    std::string remote = RemotePath(a.pos[1]), local = LocalPath(a.pos[2]);
    // The library receives pointers into these vectors. They are locals of the command, so they
    // stay valid through the whole wait in Finish.
    std::vector<char> r = Writable(remote), l = Writable(local),
                      rate = Writable(a.Get("--rate", "1m"));
    Session s(a);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;
    int e;
    // The order of the tests sets the precedence: with both --fast and --resume the fast transfer
    // runs and the offset is not used.
    if (a.Has("--fast"))
        e = s.Started("YR_DownloadFileFast",
                      YR_DownloadFileFast(s.addr(), 0, r.data(), rate.data(), 0, l.data()));
    else if (a.Has("--resume"))
        e = s.Started("YR_DownloadFile3",
                      YR_DownloadFile3(s.addr(), r.data(), static_cast<int32_t>(offset), l.data()));
    else
        e = s.Started("YR_DownloadFile2", YR_DownloadFile2(s.addr(), r.data(), l.data()));
    if (e) return e;
    return Finish(
        s, a, {YR_SOCKET_DOWN_FILE_END, YR_SOCKET_DOWN_FILE_FAILED, YR_SOCKET_DOWN_FILE_NOT_EXIST},
        YR_SOCKET_DOWN_FILE_END, "download " + remote + " -> " + local, NativePath(local), 0);
}

int CmdUpload(const Args &a) {
    std::string local = LocalPath(a.pos[1]), remote = RemotePath(a.pos[2]);
    uint64_t size = 0;
    if (!Readable(NativePath(local), size)) return kFileError;
    // The library wants a backslash in the local path; it maps '\\' to '/'
    // again, so a POSIX path is passed with backslashes.
    std::vector<char> r = Writable(remote), l = Writable(RemotePath(local)),
                      rate = Writable(a.Get("--rate", "1m"));
    Session s(a);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;
    if (int e = s.Started("YR_UploadFileFast",
                          YR_UploadFileFast(s.addr(), 0, l.data(), rate.data(), 0, r.data())))
        return e;
    return Finish(s, a, {YR_SOCKET_UP_FILE_END, YR_SOCKET_UP_FILE_FAILED}, YR_SOCKET_UP_FILE_END,
                  "upload " + local + " -> " + remote, "", size);
}

int CmdPush(const Args &a) {
    std::string local = LocalPath(a.pos[1]), remote = RemotePath(a.pos[2]);
    uint64_t size = 0;
    if (!Readable(NativePath(local), size)) return kFileError;
    std::vector<char> r = Writable(remote), l = Writable(local);
    Session s(a);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;
    if (int e = s.Started("YR_StartUpateFile", YR_StartUpateFile(s.addr(), l.data(), r.data())))
        return e;
    // Each failure code has to be in the list of end events; one left out would not end the wait,
    // and the failure would show up as a time-out.
    return Finish(s, a,
                  {YR_SOCKET_ON_UPDATE_FILE_END, YR_SOCKET_UPDATE_FILE_FAILED,
                   YR_SOCKET_START_UPATE_FILE_FAILED, YR_SOCKET_ON_UP_FILE_ABNORMITY},
                  YR_SOCKET_ON_UPDATE_FILE_END, "push " + local + " -> " + remote, "", size);
}

}  // namespace yrctl
