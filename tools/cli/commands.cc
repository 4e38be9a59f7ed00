// The subcommand table and the parsing of a subcommand's command line.
#include <cstdio>
#include <cstdlib>

#include "yrctl.h"

namespace yrctl {

namespace {

// Describes the subcommands as data and turns the words after a subcommand into checked arguments.
// Commands() supplies the entries with their help text, options, argument bounds and handler;
// Parse takes one entry and fills an Args, with positional words in order and options stored by
// name. Handlers then index the positional words within the bounds that Parse has checked, and
// fetch option values with Get and Number. Numeric options stay text until a handler asks for
// them, except --timeout, which Parse converts itself.
const OptSpec kRange[] = {
    {"--from", true, "\"YYYY-MM-DD hh:mm:ss\"  start of the range (default 1970-01-01 00:00:00)"},
    {"--to", true, "\"YYYY-MM-DD hh:mm:ss\"  end of the range (default 2099-12-31 23:59:59)"},
    {"--selector1", true, "N  first selector of the search (default 0)"},
    {"--selector2", true, "N  second selector of the search (default 0)"},
};

// Puts the shared range options first and appends the command's own, so that query and delete
// accept the same range and selectors. For query this gives 4 + 2 = 6 options.
std::vector<OptSpec> Range(std::vector<OptSpec> more = {}) {
    std::vector<OptSpec> v(std::begin(kRange), std::end(kRange));
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// This and the specs below are each used by more than one command, so a changed text or name
// applies to all of them at once. The boolean tells Parse whether the next word is the option's
// value.
const OptSpec kSeconds = {"--seconds", true, "S  stop after S seconds"};
const OptSpec kWav = {"--wav", true, "FILE  sound output to a WAV file (YRSOCKET_SOUND=wav:FILE)"};
const OptSpec kFormat = {"--format", true,
                         "F  the terminal's voice format: alaw, adpcm, g729 (default), gsm, speex"};
const OptSpec kRate = {"--rate", true, "RATE  fast transfer rate, \"64k\" .. \"2m\" (default 1m)"};
const OptSpec kProgress = {"--progress", false,
                           "the progress line also when stdout is no terminal"};

}  // namespace

const std::vector<Command> &Commands() {
    // Built on the first call and kept until the program ends, so references and pointers to
    // entries stay valid. The two numbers before each handler are the least and the most
    // positional arguments that Parse lets through: events takes 0 to 64, because listen mode
    // needs no terminal, and delete takes 1 or 2, because --range can stand in for the file. A
    // handler that reads a.pos[2] needs a minimum of at least 3 or a size test of its own.
    static const std::vector<Command> table = {
        {"events",
         "[--listen PORT | TERMINAL...] [--json] [--count N] [--seconds S]",
         "Connects and prints every event as one line: time, terminal, event name,\n"
         "channel and data (texts, identities and counts decoded, hex otherwise).\n"
         "Outbound: one or more TERMINALs. --listen PORT: terminals dial in on PORT\n"
         "(and PORT + 2); the connect event then carries the terminal's identity.\n"
         "Runs until --count or --seconds is reached, or until interrupted.",
         {{"--listen", true, "PORT  listen mode: terminals dial this port"},
          {"--json", false, "one JSON object per line"},
          {"--count", true, "N  stop after N events"},
          kSeconds},
         0,
         64,
         CmdEvents},
        {"info",
         "TERMINAL",
         "Runs the status and information queries (identity, versions, time, disk\n"
         "space, channel status, line voltages, hardware record) and prints them.",
         {{"--channel", true, "N  also the detailed status of channel N (YR_GetChnlStatus2)"}},
         1,
         1,
         CmdInfo},
        {"set-time",
         "TERMINAL [\"YYYY-MM-DD hh:mm:ss\"]",
         "Sets the terminal's clock (YR_SetDateTime) to the text given, else to now.",
         {},
         1,
         2,
         CmdSetTime},
        {"reboot", "TERMINAL", "Reboots the terminal (YR_RebootDevice).", {}, 1, 1, CmdReboot},
        {"set-timeout",
         "TERMINAL SECONDS",
         "Sets the network time-out of the connection and of the terminal\n"
         "(YR_SetNetTimeout).",
         {},
         2,
         2,
         CmdSetTimeout},
        {"get-config",
         "TERMINAL FILE",
         "Writes the terminal's raw global configuration record (374 bytes,\n"
         "YR_GetGlobalCfg0) or with --channel a channel's (1006 bytes) to FILE.",
         {{"--channel", true, "N  the record of channel N (0..15)"}},
         2,
         2,
         CmdGetConfig},
        {"set-config",
         "TERMINAL FILE",
         "Sends a raw configuration record read from FILE (YR_SetGlobalCfg0, or\n"
         "YR_SetChannelCfg0 with --channel); --save also saves the terminal's ini file.",
         {{"--channel", true, "N  the record of channel N (0..15)"},
          {"--save", false, "then YR_SaveIniFile"}},
         2,
         2,
         CmdSetConfig},
        {"download",
         "TERMINAL REMOTE LOCAL",
         "Downloads the terminal file REMOTE to LOCAL: in-band (YR_DownloadFile2),\n"
         "--resume OFFSET continues an earlier one (YR_DownloadFile3), --fast uses\n"
         "the fast transfer (YR_DownloadFileFast). A progress line on a terminal.",
         {{"--fast", false, "the fast transfer on its own connections"},
          {"--resume", true, "OFFSET  continue at OFFSET into the existing LOCAL"},
          kRate,
          kProgress},
         3,
         3,
         CmdDownload},
        {"upload",
         "TERMINAL LOCAL REMOTE",
         "Uploads LOCAL to the terminal as REMOTE with the fast transfer\n"
         "(YR_UploadFileFast).",
         {kRate, kProgress},
         3,
         3,
         CmdUpload},
        {"push",
         "TERMINAL LOCAL REMOTE",
         "Pushes LOCAL to the terminal as REMOTE as an update (YR_StartUpateFile).",
         {kProgress},
         3,
         3,
         CmdPush},
        {"query", "TERMINAL NAME",
         "Searches the catalogue of recordings (YR_QueryFile) or, with --no-answer,\n"
         "the unanswered calls (YR_QueryNoAnswerRecord) over a time range; the\n"
         "result file goes to \"<save path>\\<terminal>_NAME\" and its path is printed.",
         Range({{"--no-answer", false, "the unanswered calls instead of the recordings"},
                {"--save-path", true, "PATH  the library's save path (default C:\\record)"}}),
         2, 2, CmdQuery},
        {"delete", "TERMINAL [REMOTE]",
         "Deletes the recording REMOTE (YR_DelFile) or, with --range, every\n"
         "recording of the time range (YR_DelSomeFile).",
         Range({{"--range", false, "delete the time range instead of one file"}}), 1, 2, CmdDelete},
        {"note",
         "TERMINAL REMOTE TEXT",
         "Attaches a note to a recording (YR_InsertNote).",
         {{"--year", true, "Y  year of the recording (default this year)"},
          {"--month", true, "M  month of the recording (default this month)"},
          {"--kind", true, "K  kind of the note, 0..12 (default 0)"}},
         3,
         3,
         CmdNote},
        {"monitor",
         "TERMINAL CHANNEL",
         "Plays a line's live audio on the sound output (YR_StartMonitor) until\n"
         "--seconds (default 5) have passed or interrupted; counts what arrived.",
         {kSeconds, kWav, kFormat},
         2,
         2,
         CmdMonitor},
        {"listen",
         "TERMINAL REMOTE",
         "Plays a recording of the terminal while it arrives (YR_StartPlaySound2)\n"
         "and waits until it has been played.",
         {{"--offset", true, "BYTES  start at this offset (default 0)"},
          {"--length", true, "BYTES  play this many bytes (default: to the end)"},
          kWav,
          kFormat},
         2,
         2,
         CmdListen},
        {"convert",
         "FROM TO IN OUT",
         "Converts an audio file. FROM TO pairs:\n"
         "  alaw wav, wav alaw, alaw adpcm, adpcm alaw, wav-alaw gsm, gsm wav-alaw,\n"
         "  speex wav, wav speex, g729 wav, g729 wav-g729 (adds a WAV header),\n"
         "  alaw|adpcm|gsm|wav|wav-alaw|wav-gsm|g729|wav-g729 mp3 (--kbps).\n"
         "alaw, adpcm, gsm, g729 are raw files; wav is 16-bit PCM; wav-alaw, wav-gsm,\n"
         "wav-g729 are WAV files of that coding; speex is the library's Speex file.",
         {{"--kbps", true, "N  MP3 bit rate, 8..64 (default 32)"}},
         4,
         4,
         CmdConvert},
        {"mix",
         "FIRST SECOND OUT",
         "Mixes two raw recordings into one (YR_MixFile).",
         {{"--adpcm", false, "the files are raw ADPCM (default raw A-law)"}},
         3,
         3,
         CmdMix},
        {"agc",
         "KIND IN OUT",
         "Automatic gain control: KIND alaw (YR_AlawAGC, A-law to A-law), alaw-wav\n"
         "(YR_AlawToWaveAGC, A-law to WAV) or wav-alaw (YR_WaveToAlawAGC).",
         {},
         3,
         3,
         CmdAgc},
    };
    return table;
}

// The default applies just when the option is absent. An option stored without a value, such as a
// flag, yields the empty string and not the default.
std::string Args::Get(const std::string &o, const std::string &def) const {
    auto it = opts.find(o);
    return it == opts.end() ? def : it->second;
}

// An absent option counts as success and leaves `out` alone, so the caller sets the default by
// initialising its variable before the call.
bool Args::Number(const std::string &o, double &out) const {
    auto it = opts.find(o);
    if (it == opts.end()) return true;
    char *end = nullptr;
    // strtod also takes fractions and exponents, so "1e3" gives 1000. `out` is written before the
    // check below, so after a failure it must not be used.
    out = std::strtod(it->second.c_str(), &end);
    // The whole text has to be a number: for "10s" the scan stops at the 's' and the value is
    // refused. The empty text needs its own test, because there the scan stops at once on the
    // terminating NUL, which would look like a complete number.
    if (it->second.empty() || *end != 0) {
        std::fprintf(stderr, "yrctl: %s wants a number, not '%s'\n", o.c_str(), it->second.c_str());
        return false;
    }
    return true;
}

// Returns false when the line can't be used. With --help it returns true at once, with `out`
// perhaps half filled and the argument count unchecked, so the caller has to look at `help` before
// it runs the handler.
bool Parse(const Command &c, int argc, char **argv, Args &out, bool &help) {
    bool dashes = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // A word counts as an option just when it starts with two dashes, so "-" and "-5" are
        // positional arguments.
        if (dashes || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            out.pos.push_back(a);
            continue;
        }
        // The separator itself is not stored. Everything after it is positional, which allows a
        // file name that starts with dashes; a second "--" is then an ordinary argument.
        if (a == "--") {
            dashes = true;
            continue;
        }
        // The words are handled from left to right: "--help --bogus" asks for help, while "--bogus
        // --help" already fails at the unknown option.
        if (a == "--help") {
            help = true;
            return true;
        }
        // Takes the next word as the value whatever it looks like, even if it starts with dashes.
        // The lambda advances the loop's own i, so the value is not read again as an argument.
        auto value = [&](std::string &v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "yrctl %s: %s wants a value\n", c.name, a.c_str());
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string v;
        // These options work with every command, so they are tested before the command's own list
        // and need no entry in the table. The time-out is kept as text in opts, since Number reads
        // it from there at the end.
        if (a == "--user" || a == "--password" || a == "--timeout") {
            if (!value(v)) return false;
            if (a == "--user") out.user = v;
            if (a == "--password") out.password = v;
            if (a == "--timeout") out.opts[a] = v;
            continue;
        }
        // An empty value is stored because the presence of the key is what marks the flag as
        // given.
        if (a == "--verbose" || a == "--log") {
            out.opts[a] = "";
            continue;
        }
        const OptSpec *known = nullptr;
        for (const OptSpec &o : c.options)
            if (a == o.name) known = &o;
        if (!known) {
            std::fprintf(stderr, "yrctl %s: unknown option %s\n", c.name, a.c_str());
            return false;
        }
        if (known->takes_value && !value(v)) return false;
        // For a flag, v is still empty here. When an option is repeated, the last value replaces
        // the earlier one.
        out.opts[a] = v;
    }
    // Without --timeout, Number succeeds and out.timeout keeps the value it already had. Zero and
    // negative time-outs are refused, as Finish and other callers hand the value to waits.
    if (!out.Number("--timeout", out.timeout) || out.timeout <= 0) return false;
    // This can be checked only after the loop, since options and positional words may be mixed. It
    // is what lets the handlers index a.pos up to their minimum without a test.
    if (out.pos.size() < c.min_pos || out.pos.size() > c.max_pos) {
        std::fprintf(stderr, "yrctl %s: wrong number of arguments (usage: yrctl %s %s)\n", c.name,
                     c.name, c.synopsis);
        return false;
    }
    return true;
}

}  // namespace yrctl
