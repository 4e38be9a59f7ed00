// yrctl query, delete, note: the terminal's catalogue of recordings.
#include <cstdio>
#include <ctime>
#include <string>

#include "yrctl.h"

namespace yrctl {

namespace {

// "--from"/"--to" as date and time texts of 12 bytes each (writable).
struct Range {
    std::vector<char> d1, t1, d2, t2;
    // Both selectors go to the library unchanged; 0 is passed when the options are not given.
    int32_t sel1 = 0, sel2 = 0;
};

// Cuts the text at its first space. A date alone gets the time 00:00:00, so "2024-05-01" means the
// start of that day, for --to as well as for --from.
bool Split(const std::string &text, std::vector<char> &date, std::vector<char> &time) {
    auto sp = text.find(' ');
    std::string d = text.substr(0, sp),
                t = sp == std::string::npos ? "00:00:00" : text.substr(sp + 1);
    // Only the lengths and the two dashes are tested: 10 characters for the date, 8 for the time.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-' || t.size() != 8) {
        std::fprintf(stderr, "yrctl: '%s' is not \"YYYY-MM-DD hh:mm:ss\"\n", text.c_str());
        return false;
    }
    date = Writable(d);
    time = Writable(t);
    // Room for 12 bytes and a closing zero; the bytes added after the text are zeros.
    date.resize(13, 0);
    time.resize(13, 0);
    return true;
}

// Fills the whole range or returns false. The default texts span 1970 to 2099, so leaving out both
// options selects everything between those dates.
bool ParseRange(const Args &a, Range &r) {
    double s1 = 0, s2 = 0;
    if (!a.Number("--selector1", s1) || !a.Number("--selector2", s2)) return false;
    r.sel1 = static_cast<int32_t>(s1);
    r.sel2 = static_cast<int32_t>(s2);
    return Split(a.Get("--from", "1970-01-01 00:00:00"), r.d1, r.t1) &&
           Split(a.Get("--to", "2099-12-31 23:59:59"), r.d2, r.t2);
}

}  // namespace

// A query has two stages: the terminal first accepts or refuses it, then a later event says that
// the search ended or was broken off. The range is parsed before the session starts, so a bad date
// never reaches the terminal.
int CmdQuery(const Args &a) {
    Range r;
    if (!ParseRange(a, r)) return kUsage;
    bool no_answer = a.Has("--no-answer");
    std::vector<char> name = Writable(a.pos[1]),
                      save = Writable(a.Get("--save-path", "C:\\record"));
    Session s(a);
    if (int e = s.Start()) return e;
    // The save path is set before the query is sent, so it is in place when the result arrives.
    YR_SetSavePath(save.data());
    if (int e = s.Connect(a.pos[0])) return e;
    int e = no_answer
                ? s.Started("YR_QueryNoAnswerRecord",
                            YR_QueryNoAnswerRecord(s.addr(), r.d1.data(), r.t1.data(), r.d2.data(),
                                                   r.t2.data(), r.sel1, r.sel2, name.data()))
                : s.Started("YR_QueryFile",
                            YR_QueryFile(s.addr(), r.d1.data(), r.t1.data(), r.d2.data(),
                                         r.t2.data(), r.sel1, r.sel2, name.data()));
    if (e) return e;
    uint16_t ok = no_answer ? YR_SOCKET_QUERY_NO_ANSWER_RECORD_OK : YR_SOCKET_QUERY_FILE_OK;
    // The failure code is taken as the number just below the success code. A new query kind used
    // here must keep to that numbering.
    if ((e = s.Outcome(ok, static_cast<uint16_t>(ok - 1)))) return e;
    uint16_t end = no_answer ? YR_SOCKET_QUERY_NO_ANSWER_END : YR_SOCKET_QUERY_FILE_END;
    uint16_t abort = no_answer ? YR_SOCKET_QUERY_NO_ANSWER_ABORT : YR_SOCKET_QUERY_FILE_ABORT;
    // The end and the abort are awaited together, since either one finishes the search. When
    // neither comes, WaitFor leaves the exit code in e.
    auto m = s.WaitFor({end, abort}, s.timeout(), &e);
    if (!m) {
        std::fprintf(stderr, "yrctl: the search did not end within the time-out\n");
        return e;
    }
    // Both events carry the path of the result file as text, so a partial result is also shown,
    // though it exits with kRefused.
    std::string path = Text(*m);
    uint64_t size = 0;
    // A result file that cannot be found is not an error here; it is shown with 0 bytes.
    bool there = FileSize(NativePath(path), size);
    std::printf("%s: %s\n", m->usMsgCode == end ? "result" : "broken off, partial result",
                path.c_str());
    std::printf("file: %s (%llu bytes)\n", NativePath(path).c_str(),
                static_cast<unsigned long long>(there ? size : 0));
    return m->usMsgCode == end ? kOk : kRefused;
}

// Two modes: --range deletes by date and selectors, otherwise one REMOTE file is deleted. In both,
// arguments are checked before the library starts.
int CmdDelete(const Args &a) {
    Session s(a);
    if (a.Has("--range")) {
        Range r;
        if (!ParseRange(a, r)) return kUsage;
        if (int e = s.Start()) return e;
        if (int e = s.Connect(a.pos[0])) return e;
        int e =
            s.Started("YR_DelSomeFile", YR_DelSomeFile(s.addr(), r.d1.data(), r.t1.data(),
                                                       r.d2.data(), r.t2.data(), r.sel1, r.sel2));
        if (e) return e;
        if ((e = s.Outcome(YR_SOCKET_DEL_SOME_FILE_OK, YR_SOCKET_DEL_SOME_FILE_FAILED))) return e;
        // The OK above only accepts the command. The deletion counts as done when this second
        // event arrives.
        auto m = s.WaitFor({YR_SOCKET_DEL_SOME_FILE_END}, s.timeout(), &e);
        if (!m) return e;
        std::printf("deleted the range %s .. %s\n", a.Get("--from", "1970-01-01 00:00:00").c_str(),
                    a.Get("--to", "2099-12-31 23:59:59").c_str());
        return kOk;
    }
    if (a.pos.size() < 2) {
        std::fprintf(stderr, "yrctl delete: REMOTE, or --range\n");
        return kUsage;
    }
    std::string remote = RemotePath(a.pos[1]);
    std::vector<char> r = Writable(remote);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;
    int32_t rc = YR_DelFile(s.addr(), r.data());
    // A return of -1 is handed to Started as the no-connection error; other values pass unchanged.
    if (int e = s.Started("YR_DelFile", rc == -1 ? YR_ERR_SOCKET_NO_CONNECT : rc)) return e;
    if (int e = s.Outcome(YR_SOCKET_DEL_FILE_OK, YR_SOCKET_DEL_FILE_FAILED)) return e;
    std::printf("deleted %s\n", remote.c_str());
    return kOk;
}

int CmdNote(const Args &a) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The defaults are the current local year and month. tm_year counts from 1900 and tm_mon from
    // 0, so May 2024 is 124 and 4 and becomes 2024 and 5.
    double year = tm.tm_year + 1900, month = tm.tm_mon + 1, kind = 0;
    if (!a.Number("--year", year) || !a.Number("--month", month) || !a.Number("--kind", kind))
        return kUsage;
    // Tested before the cast to an integer, so 12.5 is refused rather than cut to 12.
    if (kind < 0 || kind > 12) {
        std::fprintf(stderr, "yrctl note: --kind is 0..12\n");
        return kUsage;
    }
    std::string remote = RemotePath(a.pos[1]);
    std::vector<char> r = Writable(remote), text = Writable(a.pos[2]);
    Session s(a);
    if (int e = s.Start()) return e;
    if (int e = s.Connect(a.pos[0])) return e;
    if (int e = s.Started("YR_InsertNote", YR_InsertNote(s.addr(), static_cast<int32_t>(year),
                                                         static_cast<int32_t>(month), r.data(),
                                                         static_cast<int32_t>(kind), text.data())))
        return e;
    if (int e = s.Outcome(YR_SOCKET_INSERT_NOTE_OK, YR_SOCKET_INSERT_NOTE_FAILED)) return e;
    std::printf("note added to %s\n", remote.c_str());
    return kOk;
}

}  // namespace yrctl
