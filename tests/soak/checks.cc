/*
 * Turns the numbers a finished run left in Results into printable rows. Checks sets them against
 * limits, some fixed and some scaled from the run's Options, while Activity lists counts without
 * judging them. Both build Row values whose figure and limit are already text, so PrintTable only
 * has to measure and pad, and AnyFailed looks at nothing but the status. No state is kept between
 * calls.
 */
#include "checks.h"

#include <algorithm>
#include <cstdio>

namespace soak {

namespace {

std::string U(uint64_t v) {
    return std::to_string(v);
}

// One decimal and then the unit as given, so F(4.26, " %") yields "4.3 %". snprintf cuts at 48
// bytes, so units must stay short.
std::string F(double v, const char *unit = "") {
    char b[48];
    std::snprintf(b, sizeof b, "%.1f%s", v, unit);
    return b;
}

// The limit itself still passes; with a limit of 0 a single occurrence fails the row.
Row AtMost(std::string name, uint64_t figure, uint64_t limit) {
    return {std::move(name), U(figure), "<= " + U(limit),
            figure <= limit ? Row::kPass : Row::kFail};
}

Row AtLeast(std::string name, uint64_t figure, uint64_t limit) {
    return {std::move(name), U(figure), ">= " + U(limit),
            figure >= limit ? Row::kPass : Row::kFail};
}

// The peak of samples in [from, to) seconds.
uint64_t Peak(const std::vector<std::pair<double, uint64_t>> &samples, double from, double to) {
    // Stays 0 when no sample falls into the window, which the growth figure in Checks treats as a
    // failure.
    uint64_t m = 0;
    for (const auto &[at, bytes] : samples)
        if (at >= from && at < to) m = std::max(m, bytes);
    return m;
}

}  // namespace

std::vector<Row> Checks(const Options &o, const Results &r) {
    std::vector<Row> rows;
    // issued counts only calls the library accepted by returning 1; refused ones are counted apart
    // and shown by Activity.
    uint64_t issued = 0, missing = 0, outcomes = 0;
    for (const ActionCount &c : r.actions) {
        issued += c.issued;
        missing += c.missing;
        outcomes += c.succeeded + c.failed;
    }
    // Ten accepted calls per second of the planned run: 60 s ask for at least 600.
    rows.push_back(AtLeast("calls that returned 1", issued, static_cast<uint64_t>(o.seconds) * 10));
    rows.push_back(AtMost("calls without an outcome after the drain", missing, 0));
    rows.push_back(AtMost("outcome events with no call waiting", r.stray_outcomes, 0));
    rows.push_back(AtMost("refused calls that still had an outcome", r.refused_with_outcome, 0));
    rows.push_back(AtMost("download events naming another path", r.path_mismatch, 0));
    rows.push_back(AtMost("line events lost inside a connection", r.events_lost_mid, 0));
    rows.push_back(AtMost("line events repeated or out of order", r.events_disordered, 0));
    // A quarter of what was sent at the least: restarts and faults lose the rest.
    rows.push_back(
        AtLeast("line events received", r.events_received,
                static_cast<uint64_t>(o.seconds * o.terminals * o.events_per_second / 4)));
    rows.push_back(AtMost("final line events missing (connections up)", r.final_missing, 0));
    // Nine tenths in whole numbers, rounded down: 300 terminals need 270, 15 need 13.
    rows.push_back(AtLeast("connections up at the end", static_cast<uint64_t>(r.up_at_end),
                           static_cast<uint64_t>(o.terminals) * 9 / 10));
    rows.push_back({"event ring peak (of 9000)", U(static_cast<uint64_t>(r.ring_peak)), "< 9000",
                    r.ring_peak < 9000 ? Row::kPass : Row::kFail});
    // The minimum of one keeps the next row honest: zero bad files would also hold if nothing had
    // been downloaded. The update and user-database pairs below work the same way.
    rows.push_back(AtLeast("downloads completed", r.downloads_done, 1));
    rows.push_back(AtMost("completed downloads not byte-identical", r.downloads_bad, 0));
    rows.push_back(AtLeast("update pushes completed", r.updates_done, 1));
    rows.push_back(AtMost("pushed files not byte-identical", r.updates_bad, 0));
    rows.push_back(AtLeast("user-database results completed", r.userdb_done, 1));
    rows.push_back(AtMost("user-database results not identical", r.userdb_bad, 0));
    // A counted connect has to end in one of two ways: by a disconnect event while up, or by still
    // being up when the library was closed.
    const uint64_t ended = r.disconnects + r.closed_by_close;
    rows.push_back({"connects = disconnects + closed by YR_CloseSystem",
                    U(r.connects) + " = " + U(r.disconnects) + " + " + U(r.closed_by_close),
                    "equal", r.connects == ended ? Row::kPass : Row::kFail});
    rows.push_back(AtMost("disconnects announced twice", r.double_disconnects, 0));
    rows.push_back(AtMost("connects announced twice", r.double_connects, 0));
    rows.push_back(AtLeast("reconnects", r.reconnects, 1));

    // Resident memory: the peak of a late window against an early one after
    // warm-up. 30 min: the first and last 10 min; short runs: the second and
    // last quarter, with a looser limit (see the README).
    const double s = r.seconds_run;
    // From 1200 s on, the first and last 600 s no longer overlap; below that the windows are
    // fractions of the run.
    const bool long_run = s >= 1200;
    const double limit = long_run ? 5 : 10;
    // A 400 s run compares 100..200 s with 300..401 s. The extra second takes in a last sample
    // stamped just after the planned end.
    auto window = [&](const std::vector<std::pair<double, uint64_t>> &v, bool late) {
        if (long_run) return late ? Peak(v, s - 600, s + 1) : Peak(v, 0, 600);
        return late ? Peak(v, s * 3 / 4, s + 1) : Peak(v, s / 4, s / 2);
    };
    uint64_t early = window(r.rss, false), late = window(r.rss, true);
    // From 200 MiB to 208 MiB is 4 %. Without an early figure the growth is set to 100, above
    // either limit, so missing samples fail instead of dividing by zero. Shrinking gives a
    // negative value and passes.
    double growth =
        early ? (static_cast<double>(late) / static_cast<double>(early) - 1) * 100 : 100;
    // The shift by 20 rounds down to whole MiB, so both sizes can print alike although the growth,
    // taken from bytes, is not 0.
    rows.push_back({"resident memory growth, late vs early peak",
                    F(growth, " %") + " (" + U(early >> 20) + " -> " + U(late >> 20) + " MiB)",
                    "< " + F(limit, " %"), growth < limit ? Row::kPass : Row::kFail});
    // The same windows of malloc's bytes in use: growth there is held
    // memory, growth of the resident size alone is fragmentation.
    rows.push_back(
        {"heap in use, late vs early peak",
         U(window(r.heap, false) >> 20) + " -> " + U(window(r.heap, true) >> 20) + " MiB", "-",
         Row::kInfo});

    double worst = 0;
    for (double ms : r.close_ms) worst = std::max(worst, ms);
    // With no close measured, worst would be 0 and look fast, hence the test for an empty list.
    rows.push_back({"YR_CloseSystem slowest of " + U(r.close_ms.size()), F(worst, " ms"),
                    "< 2000 ms", worst < 2000 && !r.close_ms.empty() ? Row::kPass : Row::kFail});
    rows.push_back(
        AtMost("YR_InitializeSystem failures", static_cast<uint64_t>(r.init_failures), 0));
    // The excess is the largest seen after any close of the run, so one close that leaves a
    // descriptor open fails the row even if later ones do not.
    rows.push_back({"library descriptors above the start count after close",
                    U(static_cast<uint64_t>(r.fd_excess_max)) + " (start " +
                        U(static_cast<uint64_t>(r.fd_baseline)) + ")",
                    "0", r.fd_excess_max == 0 ? Row::kPass : Row::kFail});
    uint64_t faults = 0;
    int kinds_seen = 0;
    for (int k = 0; k < yrsim::kFaultKinds; ++k) {
        if (k == static_cast<int>(yrsim::FaultKind::kWake)) continue;  // the end of a silence
        faults += r.faults[k];
        // The comparison adds 1 per kind, however often that kind was applied.
        kinds_seen += r.faults[k] > 0;
    }
    rows.push_back(AtLeast("resets that hit a running download", r.drops_mid_transfer, 1));
    rows.push_back(AtLeast("fault kinds injected (of 11)", static_cast<uint64_t>(kinds_seen), 11));
    return rows;
}

// Needs r.actions to be as long as Actions() and in the same order, since one index serves both.
std::vector<Row> Activity(const Results &r) {
    std::vector<Row> rows;
    const auto &acts = Actions();
    for (size_t i = 0; i < acts.size(); ++i) {
        const ActionCount &c = r.actions[i];
        // The part about calls ended by a disconnect appears only when its count is not 0.
        rows.push_back(
            {std::string("call ") + acts[i].name,
             U(c.issued) + " ok " + U(c.succeeded) + " failed " + U(c.failed) + " refused " +
                 U(c.refused) + " cut " + U(c.cut_by_close) +
                 (c.ended_by_close ? " ended by disconnect " + U(c.ended_by_close) : "") +
                 " missing " + U(c.missing),
             "-", Row::kInfo});
    }
    for (int k = 0; k < yrsim::kFaultKinds; ++k)
        rows.push_back({std::string("fault ") + yrsim::FaultName(static_cast<yrsim::FaultKind>(k)),
                        U(r.faults[k]), "-", Row::kInfo});
    rows.push_back({"connects / failed connects / disconnects",
                    U(r.connects) + " / " + U(r.connect_failures) + " / " + U(r.disconnects), "-",
                    Row::kInfo});
    rows.push_back({"line events sent / received", U(r.events_sent) + " / " + U(r.events_received),
                    "-", Row::kInfo});
    rows.push_back({"monitor audio events", U(r.monitor_voice), "-", Row::kInfo});
    rows.push_back({"drain", F(r.drain_seconds, " s"), "-", Row::kInfo});
    // Joins the times with single blanks, in the order of the closes: "12.3 15.0".
    std::string closes;
    for (double ms : r.close_ms) closes += (closes.empty() ? "" : " ") + F(ms);
    rows.push_back({"YR_CloseSystem ms, each", closes, "-", Row::kInfo});
    for (const std::string &d : r.missing_calls) rows.push_back({"no outcome", d, "-", Row::kInfo});
    for (const std::string &d : r.fd_leftovers)
        rows.push_back({"left open after a close", d, "-", Row::kInfo});
    for (const auto &[code, n] : r.stray_by_code)
        rows.push_back({"stray outcome " + code, U(n), "-", Row::kInfo});
    return rows;
}

void PrintTable(const std::vector<Row> &rows) {
    // The starting widths are the lengths of the headings "check", "figure" and "limit", so a
    // column is never narrower than its heading.
    size_t w0 = 5, w1 = 6, w2 = 5;
    for (const Row &r : rows) {
        w0 = std::max(w0, r.name.size());
        w1 = std::max(w1, r.figure.size());
        w2 = std::max(w2, r.limit.size());
    }
    // Indexed by Row::Status, so the order must follow that enum: kPass, kFail, kInfo.
    static const char *const status[] = {"PASS", "FAIL", "info"};
    // The * takes each column's width from an int argument, hence the casts from size_t.
    std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(w0), "check", static_cast<int>(w1),
                "figure", static_cast<int>(w2), "limit", "result");
    for (const Row &r : rows)
        std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(w0), r.name.c_str(),
                    static_cast<int>(w1), r.figure.c_str(), static_cast<int>(w2), r.limit.c_str(),
                    status[r.status]);
    std::fflush(stdout);
}

// Rows that only inform do not count, and an empty list gives false.
bool AnyFailed(const std::vector<Row> &rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const Row &r) { return r.status == Row::kFail; });
}

}  // namespace soak
