// yrsim: serves simulated terminals on loopback addresses until interrupted,
// with telephone traffic on their lines, and prints what happens.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/activity.h"
#include "sim/chaos.h"
#include "sim/connection_log.h"
#include "sim/fleet.h"
#include "sim/manifest.h"
#include "sim/seeded.h"

namespace {

// Set in the signal handler and polled by main once a round, hence the volatile sig_atomic_t: a
// handler may do little more than store such a flag.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Names a command byte of the data layout for the printed log. An unlisted byte gives "?", so the
// result can go straight to printf; the caller prints the number beside it.
const char *CommandName(uint8_t c) {
    static const std::map<uint8_t, const char *> names = {
        {0x03, "DOWN_FILE"},
        {0x06, "RT_VOICE"},
        {0x07, "DEL_FILE"},
        {0x0E, "HARD_INFO"},
        {0x0F, "USER"},
        {0x10, "PASSWORD"},
        {0x19, "STOP_MONITOR"},
        {0x1A, "HEART"},
        {0x1B, "START_UPDATE_FILE"},
        {0x1C, "UPDATE_FILE"},
        {0x1D, "STOP_UPDATE_FILE"},
        {0x1E, "REBOOT_DEVICE"},
        {0x1F, "SET_DATE_TIME"},
        {0x20, "SET_NET_CFG"},
        {0x21, "GET_CHNL_STATUS"},
        {0x22, "STOP_DOWN_FILE"},
        {0x24, "START_MONITOR"},
        {0x25, "START_DOWN_FILE"},
        {0x26, "QUERY_FILE"},
        {0x27, "QUERY_FILE_NEXT"},
        {0x28, "STOP_QUERY_FILE"},
        {0x2A, "DEL_SOME_FILE"},
        {0x2B, "STOP_DEL_SOME_FILE"},
        {0x2C, "DEL_SOME_FILE_NEXT"},
        {0x2D, "UPDATE_FILE_END"},
        {0x2E, "GET_DISK_FREE_SPACE"},
        {0x2F, "CLOSE"},
        {0x30, "GET_CHNL_STATUS2"},
        {0x31, "GET_LINUX_APP_VERSION"},
        {0x32, "SET_HOOKON_TIME"},
        {0x33, "SET_HOOKOFF_TIME"},
        {0x34, "START_LISTEN_FILE"},
        {0x35, "LISTEN_FILE"},
        {0x36, "GET_GLOBAL_CFG0"},
        {0x37, "SET_GLOBAL_CFG0"},
        {0x38, "GET_CHANNEL_CFG0"},
        {0x39, "SET_CHANNEL_CFG0"},
        {0x3A, "SAVE_INI_FILE"},
        {0x3B, "QUERY_NO_ANSWER_RECORD"},
        {0x3C, "STOP_QUERY_NO_ANSWER"},
        {0x3D, "QUERY_NO_ANSWER_NEXT"},
        {0x41, "GET_LINE_VOL"},
        {0x42, "INSERT_NOTE"},
        {0x43, "GET_TERMINAL_TIME"},
        {0x44, "GET_TERMINAL_ID"},
        {0x45, "GET_BAK_DISK_FREE_SPACE"},
        {0x46, "ADD_OP_RECORD"},
        {0x47, "ADD_PHONE_BOOK_RECORD"},
        {0x48, "DEL_PHONE_BOOK_RECORD"},
        {0x49, "UPDATE_PHONE_BOOK_RECORD"},
        {0x4A, "ADD_USER_INFO_RECORD"},
        {0x4B, "DEL_USER_INFO_RECORD"},
        {0x4C, "UPDATE_USER_INFO_RECORD"},
        {0x4D, "OPEN_DB"},
        {0x4F, "CLOSE_DB"},
        {0x51, "SET_ADMIN_PASSWORD"},
        {0x52, "QUERY_USER_DB"},
        {0x54, "QUERY_USER_DB_NEXT"},
        {0x55, "STOP_QUERY_USER_DB"},
        {0x60, "SET_NEW2_NET_CFG"},
        {0x61, "WRITE_NEW2_DEVICE_ID"},
        {0x62, "READ_NEW2_DEVICE_ID"},
    };
    auto it = names.find(c);
    return it == names.end() ? "?" : it->second;
}

// The login layout reuses command bytes of the data layout for other things.
const char *LoginName(uint8_t c) {
    // 0x4F is USER_OK here but CLOSE_DB in CommandName, so the caller must choose the function by
    // the layout of the packet.
    switch (c) {
        case 0x0F:
            return "USER";
        case 0x10:
            return "PASSWORD";
        case 0x4F:
            return "USER_OK";
        case 0x50:
            return "PASSWORD_OK";
        case 0x8F:
            return "USER_REFUSED";
        case 0x90:
            return "PASSWORD_REFUSED";
    }
    return "?";
}

// Goes to stderr, for --help as well as for a bad command line, and main then exits with 2. The
// defaults quoted in the text are not taken from Options, so a changed default has to be changed
// here too.
void Usage() {
    std::fprintf(stderr,
                 "usage: yrsim [options]\n"
                 "Terminals:\n"
                 "  --terminals N, --count N  how many (default 1)\n"
                 "  --listen-base ADDR        first loopback address (default 127.0.0.2)\n"
                 "  --port P                  each on its own address ADDR, ADDR+1...,\n"
                 "                            port P (default 12345; 0: free ports)\n"
                 "  --base-port P             all on ADDR, ports P, P+3, P+6... (each\n"
                 "                            also uses the two ports above for fast transfer)\n"
                 "  --listen-to HOST:PORT, --dial HOST:PORT\n"
                 "                            listen mode: the terminals dial a library\n"
                 "                            listening at HOST:PORT (and PORT + 2)\n"
                 "  --user U --password P     the login they accept (default admin/admin)\n"
                 "  --lines N                 lines with telephone traffic (default 4)\n"
                 "  --no-ftp                  no fast transfer ports\n"
                 "  --recordings DIR          serve every file below DIR under its path\n"
                 "                            relative to DIR, as \\a\\b.pcm and /a/b.pcm;\n"
                 "                            .pcm .alaw .al .adpcm .gsm .g729 .spx .wav\n"
                 "                            files are in the catalogue (start: mtime)\n"
                 "  --seed-recordings N       each terminal starts with N finished recordings,\n"
                 "                            one an hour over the past N hours, on its lines\n"
                 "  --recording-seconds S     their length (default 60)\n"
                 "  --manifest FILE           keep FILE listing every recording: identity,\n"
                 "                            terminal path, size, SHA-256 (TAB-separated);\n"
                 "                            rewritten whole when the recordings change\n"
                 "  --connection-log FILE     append a line to FILE as each client connection\n"
                 "                            opens or closes: <ms since 1970> <terminal\n"
                 "                            index from 0, in the order listed> open|close\n"
                 "Traffic:\n"
                 "  --no-events               no simulated calls\n"
                 "  --event-rate X            calls X times as often as normal (default 1)\n"
                 "  --live-format 0|1|3|4|5   live voice format (0 A-law, 1 ADPCM, 3 G.729,\n"
                 "                            5 Speex; 4 GSM is sent as A-law)\n"
                 "  --live-packet-ms MS       audio per live packet (20)\n"
                 "  --live-unpaced            live packets as fast as asked, not real time\n"
                 "Faults (for tests of applications):\n"
                 "  --slow MS                 every answer MS milliseconds late\n"
                 "  --silent CMD              never answer command byte CMD (0x44 or 68;\n"
                 "                            repeatable)\n"
                 "  --error CMD               answer command byte CMD with its error form,\n"
                 "                            reason 2 (repeatable)\n"
                 "  --drop-every S            reset each terminal's connection every S seconds\n"
                 "  --garbage-every S         send 32 bytes of garbage every S seconds\n"
                 "  --random-faults SEED      faults at random, a schedule per terminal drawn\n"
                 "                            from SEED (the same seed, the same schedule):\n"
                 "                            resets (also mid-packet), silences, garbage,\n"
                 "                            oversized packets, error, missing and late\n"
                 "                            answers, broken fast transfers\n"
                 "  --fault-rate R            random faults per terminal and minute (2)\n"
                 "Run:\n"
                 "  --seconds S               stop after S seconds (default: until interrupted)\n"
                 "  --loops N                 event-loop threads (default 1)\n"
                 "  --verbose                 also print heartbeats and live requests\n"
                 "When it stops, one summary line per terminal: connections, logins,\n"
                 "requests answered, bytes moved.\n");
}

// The initial values are the defaults, and Parse overwrites only what the command line names. Some
// values stand for "off": a negative base_port or random_faults, and 0 for seconds, drop_every and
// garbage_every. For the first two, 0 is a real setting: free ports, and seed 0.
struct Options {
    std::string base = "127.0.0.2";
    int count = 1;
    int port = 12345;
    std::string user = "admin", password = "admin";
    int lines = 4;
    bool events = true;
    int seconds = 0;
    int loops = 1;
    bool verbose = false;
    bool ftp = true;
    std::string dial;
    yrsim::LiveConfig live;
    int base_port = -1;  // >= 0: all terminals on one address, consecutive ports
    std::string recordings;
    int seed_recordings = 0;
    int recording_seconds = 60;
    std::string manifest;
    std::string connection_log;
    double event_rate = 1;
    int slow_ms = 0;
    // Command bytes that have passed CommandByte, so each fits the uint8_t that ApplyFaults casts
    // it to.
    std::vector<int> silent, error;
    double drop_every = 0, garbage_every = 0;
    long long random_faults = -1;  // the seed; < 0: none
    double fault_rate = 2;
};

// A command byte: "0x44" or "68".
bool CommandByte(const char *v, int &out) {
    char *end = nullptr;
    // Base 0 lets the prefix decide: "0x44" and "68" are the same byte, and a leading 0 means
    // octal, so "010" is 8.
    long c = std::strtol(v, &end, 0);
    out = static_cast<int>(c);
    // The three tests refuse an empty string, trailing text as in "68x", and numbers such as -1 or
    // 256. out is written even then, so it counts only when the result is true.
    return *v && *end == 0 && c >= 0 && c <= 255;
}

// Fills o from the command line and returns false for help, an unknown option, a missing value or
// a setting out of range; o may then be half filled. The chain has a fixed order: options without
// a value come first, then the branch that fetches a value, then the options that use it. A new
// option must go on the right side of that branch, or it would swallow the next argument or find v
// null.
bool Parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on as it reads, so the outer loop does not take the value for an option. The
        // value is not looked at, so it may begin with a dash, as in "--base-port -1".
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--no-events") {
            o.events = false;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--no-ftp") {
            o.ftp = false;
        } else if (a == "--live-unpaced") {
            o.live.paced = false;
        } else if (a == "-h" || a == "--help") {
            return false;
        } else if ((v = value()) == nullptr) {
            return false;
        } else if (a == "--listen-base") {
            o.base = v;
        } else if (a == "--count" || a == "--terminals") {
            // Text that is no number becomes 0 in atoi, which the count > 0 test at the end
            // refuses.
            o.count = std::atoi(v);
        } else if (a == "--base-port") {
            o.base_port = std::atoi(v);
        } else if (a == "--recordings") {
            o.recordings = v;
        } else if (a == "--seed-recordings") {
            o.seed_recordings = std::atoi(v);
        } else if (a == "--recording-seconds") {
            o.recording_seconds = std::atoi(v);
        } else if (a == "--manifest") {
            o.manifest = v;
        } else if (a == "--connection-log") {
            o.connection_log = v;
        } else if (a == "--event-rate") {
            o.event_rate = std::atof(v);
        } else if (a == "--slow") {
            o.slow_ms = std::atoi(v);
        } else if (a == "--silent" || a == "--error") {
            int c = 0;
            if (!CommandByte(v, c)) return false;
            (a == "--silent" ? o.silent : o.error).push_back(c);
        } else if (a == "--drop-every") {
            o.drop_every = std::atof(v);
        } else if (a == "--garbage-every") {
            o.garbage_every = std::atof(v);
        } else if (a == "--random-faults") {
            // A negative seed leaves random faults off, the same as not giving the option.
            o.random_faults = std::atoll(v);
        } else if (a == "--fault-rate") {
            o.fault_rate = std::atof(v);
        } else if (a == "--port") {
            o.port = std::atoi(v);
        } else if (a == "--user") {
            o.user = v;
        } else if (a == "--password") {
            o.password = v;
        } else if (a == "--lines") {
            o.lines = std::atoi(v);
        } else if (a == "--seconds") {
            o.seconds = std::atoi(v);
        } else if (a == "--loops") {
            o.loops = std::atoi(v);
        } else if (a == "--dial" || a == "--listen-to") {
            o.dial = v;
        } else if (a == "--live-format") {
            o.live.format = std::atoi(v);
        } else if (a == "--live-packet-ms") {
            o.live.packet_ms = std::atoi(v);
        } else {
            return false;
        }
    }
    // Format 2 is not among the accepted ones, so a plain range check from 0 to 5 would not do.
    const int f = o.live.format;
    bool format_ok = f == 0 || f == 1 || f == 3 || f == 4 || f == 5;
    // Range checks wait until all options are read, so their order on the command line does not
    // matter. The port limits also keep the later cast of o.port to uint16_t from cutting anything
    // off.
    return o.count > 0 && o.port >= 0 && o.port <= 65535 && format_ok && o.live.packet_ms > 0 &&
           o.base_port <= 65535 && o.event_rate > 0 && o.slow_ms >= 0 && o.seed_recordings >= 0 &&
           o.recording_seconds > 0 && o.recording_seconds <= 86400;
}

// Every regular file below dir, keyed by its relative path ("\\a\\b.pcm";
// the model keeps it as "/a/b.pcm", so both forms find it).
std::vector<std::pair<std::string, std::string>> Recordings(const std::string &dir) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> out;
    // Throws when dir is missing or cannot be read; main catches that and exits with 1.
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        // Directories are not listed themselves, but the iterator still goes down into them.
        if (!e.is_regular_file()) continue;
        // For DIR/a/b.pcm this gives "a/b.pcm" with forward slashes; the replacement and the
        // leading backslash below turn it into "\a\b.pcm".
        std::string rel = fs::relative(e.path(), dir).generic_string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        out.emplace_back("\\" + rel, e.path().string());
    }
    // The file system hands out entries in no particular order. Sorting by name makes the printed
    // list and the order of adding the same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

// Gives one terminal every listed file. Each call reads the files whole and anew, so start-up time
// grows with the number of terminals times the size of the directory. It stops at the first file
// it cannot open, and the files before that one stay added.
bool Serve(yrsim::Terminal &t, const std::vector<std::pair<std::string, std::string>> &files) {
    for (const auto &[name, path] : files) {
        std::ifstream f(path, std::ios::binary);
        yrsim::Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // A failed open sets failbit without eofbit, which is the case caught here. An empty file
        // passes and is served with no data.
        if (!f.good() && !f.eof()) return false;
        struct stat st {};
        // Seconds since 1970, or 0 when stat fails; a missing time does not keep the file from
        // being served.
        uint32_t time = stat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mtime) : 0;
        yrsim::StoredFile file{time, std::move(data)};
        // Only a name with a known format gets recording details, with a length worked out from
        // the format and the size. Other files can be fetched by path but are not described as
        // recordings.
        if (std::string format = yrsim::FormatOfName(name); !format.empty())
            file.recording = yrsim::RecordingInfo{
                time, yrsim::SecondsOfSize(format, file.data.size()), 0, false, "", format};
        t.AddStored(name, std::move(file));
    }
    return true;
}

// Sets up the faults that last the whole run, as opposed to the timed ones in main's loop. The
// order matters: first the delay for all 256 command bytes, then the silent ones, then the error
// replies, so that the special cases come after the general one.
void ApplyFaults(const Options &o, yrsim::Terminal &t) {
    if (o.slow_ms > 0)
        for (int c = 0; c < 256; ++c)
            t.SetReply(static_cast<uint8_t>(c), yrsim::Reply::Default(o.slow_ms));
    for (int c : o.silent) t.SetReply(static_cast<uint8_t>(c), yrsim::Reply::Silent());
    for (int c : o.error) {
        auto r = yrsim::Reply::Error(2);
        // The error reply is a new object without the general delay, so it is given here: with
        // --slow 500 --error 0x44, command 0x44 gets its error after 500 ms.
        r.delay_ms = o.slow_ms;
        t.SetReply(static_cast<uint8_t>(c), r);
    }
}

void Summary(yrsim::Terminal &t) {
    // Fetched once, so all figures in the line come from the same call.
    yrsim::Stats st = t.stats();
    // The casts make the counters match %llu whatever integer type they have.
    std::printf(
        "%s summary: %d connections, %d logins (%d refused), %d requests answered "
        "(%d not), %llu bytes in, %llu bytes out, fast transfer %llu sent %llu received "
        "(%d downloads, %d uploads)\n",
        t.endpoint().c_str(), st.accepts, st.logins, st.login_refusals, st.answers, st.unanswered,
        static_cast<unsigned long long>(st.bytes_in), static_cast<unsigned long long>(st.bytes_out),
        static_cast<unsigned long long>(st.ftp_sent),
        static_cast<unsigned long long>(st.ftp_received), st.ftp_downloads, st.ftp_uploads);
}

}  // namespace

// Builds everything in order of dependence: options, connection log, fleet, stored files and
// faults, manifest, line activity, random faults. After that it polls the terminals until a signal
// or --seconds ends the run. It returns 2 for a bad command line, 1 when something cannot be set
// up and 0 after a normal stop.
int main(int argc, char **argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        Usage();
        return 2;
    }
    // Both signals only set the flag, so the loop ends in the ordinary way and the summaries are
    // still printed.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Line by line even into a pipe or file, where stdout would otherwise be held back until a
    // large buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // A template: every terminal starts from these settings, and only the --base-port branch below
    // changes the port one by one.
    yrsim::TerminalConfig base;
    base.address = o.base;
    base.port = static_cast<uint16_t>(o.port);
    base.user = o.user;
    base.password = o.password;
    base.record_limit = 1000;
    base.live = o.live;
    base.ftp = o.ftp;
    if (!o.dial.empty()) {
        auto colon = o.dial.find(':');
        base.dial = true;
        base.dial_address = o.dial.substr(0, colon);
        if (colon != std::string::npos)
            base.dial_port = static_cast<uint16_t>(std::atoi(o.dial.c_str() + colon + 1));
    }

    // Made before the fleet: its loops report into it until they stop.
    std::unique_ptr<yrsim::ConnectionLog> connection_log;
    if (!o.connection_log.empty()) {
        connection_log = std::make_unique<yrsim::ConnectionLog>(o.connection_log);
        // Checked before any terminal exists, so a bad path ends the run before anything listens.
        if (!connection_log->ok()) {
            std::fprintf(stderr, "yrsim: cannot write %s\n", o.connection_log.c_str());
            return 1;
        }
    }
    yrsim::Fleet fleet(o.loops);
    // Connected before the first terminal is added, so that early connections are noted too. The
    // fleet counts terminals from 1 and the log from 0, hence number - 1. The callback borrows the
    // log and does not own it.
    if (connection_log)
        fleet.WatchSessions(
            [log = connection_log.get()](int number, bool open) { log->Note(number - 1, open); });
    // Borrowed pointers to terminals that belong to the fleet. The position in this vector is the
    // terminal's index everywhere below: in activity, in the seen counters and in the fault
    // events.
    std::vector<yrsim::Terminal *> terminals;
    try {
        // Dialling terminals open no port of their own to be spaced out, so --base-port is ignored
        // with --dial.
        if (o.base_port >= 0 && !base.dial) {
            // One address, ports three apart (the fast transfer takes the two above).
            for (int i = 0; i < o.count; ++i) {
                yrsim::TerminalConfig c = base;
                // With base port 5000 the third terminal (i = 2) gets 5006 and leaves 5007 and
                // 5008 for its fast transfer. A base of 0 stays 0 for each terminal, as a request
                // for a free port must not be counted up.
                c.port = static_cast<uint16_t>(o.base_port == 0 ? 0 : o.base_port + 3 * i);
                terminals.push_back(&fleet.Add(c));
            }
        } else {
            // The last argument is false only for listening terminals on free ports.
            terminals = fleet.AddMany(o.count, base, o.port != 0 || base.dial);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "yrsim: %s\n", e.what());
        return 1;
    }
    for (auto *t : terminals) {
        if (base.dial)
            std::printf("%s dialling %s:%u as %s\n", t->address().c_str(),
                        base.dial_address.c_str(), base.dial_port, t->identity().c_str());
        else
            std::printf("%s listening%s, identity %s\n", t->endpoint().c_str(),
                        base.ftp ? " (fast transfer on the two ports above)" : "",
                        t->identity().c_str());
    }

    // Stays empty without --recordings, and Serve then adds nothing and succeeds.
    std::vector<std::pair<std::string, std::string>> files;
    if (!o.recordings.empty()) {
        try {
            files = Recordings(o.recordings);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "yrsim: --recordings %s: %s\n", o.recordings.c_str(), e.what());
            return 1;
        }
        std::printf("serving %zu recordings from %s\n", files.size(), o.recordings.c_str());
        for (const auto &f : files) std::printf("  %s\n", f.first.c_str());
    }
    // Read once for all terminals, so their seeded recordings are laid out back from the same
    // moment.
    const std::time_t now = std::time(nullptr);
    // Stored files, faults and seeded recordings are all in place before the manifest is first
    // written, so that its first version already lists the recordings.
    for (auto *t : terminals) {
        if (!Serve(*t, files)) {
            std::fprintf(stderr, "yrsim: cannot read the recordings\n");
            return 1;
        }
        ApplyFaults(o, *t);
        yrsim::SeedRecordings(*t, o.seed_recordings, o.recording_seconds, o.lines, now);
    }
    if (o.seed_recordings > 0)
        std::printf("each terminal holds %d recordings of %d s\n", o.seed_recordings,
                    o.recording_seconds);
    std::unique_ptr<yrsim::Manifest> manifest;
    // Does nothing without --manifest, so callers need not ask. It captures manifest by reference
    // and therefore works although the object is made further down. A failed write here is only
    // reported, and the run goes on.
    auto sync_manifest = [&] {
        if (manifest && !manifest->Sync())
            std::fprintf(stderr, "yrsim: cannot write %s\n", o.manifest.c_str());
    };
    if (!o.manifest.empty()) {
        manifest = std::make_unique<yrsim::Manifest>(o.manifest, terminals);
        // Unlike later writes, the first must succeed: a wrong path should show at once and not as
        // a message in each round.
        if (!manifest->Sync()) {
            std::fprintf(stderr, "yrsim: cannot write %s\n", o.manifest.c_str());
            return 1;
        }
        std::printf("manifest %s written\n", o.manifest.c_str());
    }

    // One entry per terminal, in the same order. They are made even with --no-events, which only
    // keeps the loop from stepping them. The number passed is 1000 plus the index, so the third
    // terminal gets 1002 on each run.
    std::vector<std::unique_ptr<yrsim::LineActivity>> activity;
    for (size_t i = 0; i < terminals.size(); ++i) {
        activity.push_back(std::make_unique<yrsim::LineActivity>(
            *terminals[i], static_cast<uint32_t>(1000 + i), o.lines));
        // In the manifest before the REC_FILE event tells anyone to look.
        activity.back()->on_recordings_changed = sync_manifest;
    }

    // Declared after terminals and the fleet, so it is destroyed before them; its callback uses
    // the terminals vector by reference.
    std::unique_ptr<yrsim::FaultRunner> chaos;
    // 0 is a valid seed, so only a negative value means no random faults.
    if (o.random_faults >= 0) {
        yrsim::FaultMix mix;
        mix.per_minute = o.fault_rate;
        mix.quiet_start = yrsim::Millis(0);
        // Without --seconds the schedule covers a day.
        auto span = std::chrono::seconds(o.seconds > 0 ? o.seconds : 86400);
        chaos = std::make_unique<yrsim::FaultRunner>(
            terminals, static_cast<uint64_t>(o.random_faults), span, mix,
            [&terminals](const yrsim::FaultEvent &f) {
                std::printf("%s fault: %s\n",
                            terminals[static_cast<size_t>(f.terminal)]->endpoint().c_str(),
                            yrsim::FaultName(f.kind));
            });
        chaos->Start();
    }

    // What has been printed so far, one entry per terminal. seen and ftp_seen hold the index of
    // the next packet or line to print; the other two hold the last state, so that only changes
    // are printed.
    std::vector<size_t> seen(terminals.size(), 0), ftp_seen(terminals.size(), 0);
    std::vector<bool> was_connected(terminals.size(), false);
    std::vector<int> refusals(terminals.size(), 0);
    auto start = yrsim::Clock::now();
    auto next_drop = start, next_garbage = start;
    // Turns seconds with a fraction into clock ticks, so --drop-every 0.5 means 500 ms. The cast
    // is needed because a floating-point duration does not convert to an integer one by itself.
    auto every = [](double sec) {
        return std::chrono::duration_cast<yrsim::Clock::duration>(
            std::chrono::duration<double>(sec));
    };
    // The first fault comes after one full period, not at the start. With a period of 0 these
    // times are never used, as the loop tests the option first.
    next_drop += every(o.drop_every);
    next_garbage += every(o.garbage_every);
    // A fixed seed makes the sequence of garbage bytes the same on each run. The terminals draw
    // from it in turn, so they do not get equal garbage.
    std::mt19937 rng(7);
    while (!g_stop) {
        // Hides the calendar time of the same name above; this one measures intervals. With
        // --event-rate 10, 6 s after start the calls are 60 s along, while drops, garbage and
        // --seconds keep to real time.
        auto now = yrsim::Clock::now();
        // The calls run on a clock --event-rate times as fast.
        auto call_time = start + std::chrono::duration_cast<yrsim::Clock::duration>((now - start) *
                                                                                    o.event_rate);
        // Decided once per round, before the terminals are visited, so one due time hits every
        // connected terminal and not just the first.
        bool drop = o.drop_every > 0 && now >= next_drop;
        // Counted from the planned time and not from now, so the delay of a round does not add up:
        // with a period of 5 s, a reset done at 5.03 s is followed by one at 10 s.
        if (drop) next_drop += every(o.drop_every);
        bool garbage = o.garbage_every > 0 && now >= next_garbage;
        if (garbage) next_garbage += every(o.garbage_every);
        if (o.seconds > 0 && now - start >= std::chrono::seconds(o.seconds)) break;
        for (size_t i = 0; i < terminals.size(); ++i) {
            yrsim::Terminal &t = *terminals[i];
            // Read once and used for the whole visit. After a reset below, up is still true for
            // this round, and the disconnection is printed when a later round sees it.
            bool up = t.connected();
            if (up && drop) {
                std::printf("%s fault: connection reset\n", t.endpoint().c_str());
                t.Reset();
            }
            if (up && garbage) {
                yrsim::Bytes junk(32);
                // Keeps the low 8 bits of each 32-bit number.
                for (auto &b : junk) b = static_cast<uint8_t>(rng());
                std::printf("%s fault: 32 bytes of garbage sent\n", t.endpoint().c_str());
                t.SendRaw(junk);
            }
            // Compares two polls, so a connection lost and regained between them prints nothing
            // here.
            if (up != was_connected[i]) {
                std::printf("%s %s\n", t.endpoint().c_str(), up ? "logged in" : "disconnected");
                was_connected[i] = up;
            }
            // Several refusals between two rounds give one line, with the total so far.
            int refused = t.stats().login_refusals;
            if (refused != refusals[i]) {
                std::printf("%s login refused (%d so far)\n", t.endpoint().c_str(), refused);
                refusals[i] = refused;
            }
            for (const auto &p : t.PacketsFrom(seen[i])) {
                // Moved on before the filter below, so that packets left out of the print are not
                // fetched again: after packet 41 the next round starts at 42.
                seen[i] = p.index + 1;
                // Heartbeats and live requests come many a second.
                bool frequent =
                    p.layout == yrsim::wire::Layout::kData && (p.cmd == 0x1A || p.cmd == 0x06);
                if (frequent && !o.verbose) continue;
                if (p.layout == yrsim::wire::Layout::kLogin)
                    std::printf("%s <- login 0x%02X %s, %zu bytes\n", t.endpoint().c_str(), p.cmd,
                                LoginName(p.cmd), p.payload.size());
                else
                    std::printf("%s <- 0x%02X %s sub 0x%02X, %zu bytes\n", t.endpoint().c_str(),
                                p.cmd, CommandName(p.cmd), p.sub, p.payload.size());
            }
            for (const auto &l : t.FtpLines()) {
                // FtpLines is not given a starting point, so lines printed in earlier rounds are
                // left out here by their index.
                if (l.index < ftp_seen[i]) continue;
                ftp_seen[i] = l.index + 1;
                std::printf("%s <- fast transfer: %s\n", t.endpoint().c_str(), l.text.c_str());
            }
            // The lines stay busy while nobody is connected; those events are lost.
            if (!o.events) continue;
            for (const auto &line : activity[i]->Step(call_time))
                if (up) std::printf("%s\n", line.c_str());
        }
        // After all terminals have been visited, so one call per round covers the changes in any
        // of them.
        sync_manifest();  // deletions by the library
        // Sets the pace of all the polling: at most about 20 rounds a second. Timed faults and the
        // reaction to a signal can come late by about this much.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("yrsim: stopping\n");
    // The terminals must still exist here; the fleet that holds them is destroyed only when main
    // returns.
    for (auto *t : terminals) Summary(*t);
    return 0;
}
