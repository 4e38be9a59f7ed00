// yrctl: the command line over the library's public C interface. Shared
// pieces: exit codes, the parsed command line, the session with one or more
// terminals, event names and formatting, and the subcommands' entry points.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "yrsocket.h"

namespace yrctl {

// Exit codes, as `yrctl --help` lists them.
enum Exit : int {
    kOk = 0,
    kUsage = 1,
    kNoConnect = 2,
    kRefused = 3,
    kTimedOut = 4,
    kFileError = 5,
};

// One option a subcommand takes (beside the common ones).
struct OptSpec {
    const char *name;  // "--fast"
    bool takes_value;  // "--resume OFFSET"
    const char *help;  // "OFFSET  resume at OFFSET (YR_DownloadFile3)"
};

// The parsed command line of one subcommand.
struct Args {
    std::vector<std::string> pos;
    std::map<std::string, std::string> opts;
    std::string user = "admin", password = "admin";
    double timeout = 10;  // seconds

    bool Has(const std::string &o) const { return opts.count(o) > 0; }
    std::string Get(const std::string &o, const std::string &def = "") const;
    // A number option; false (and a message) when it is not a number.
    bool Number(const std::string &o, double &out) const;
};

struct Command {
    const char *name;
    const char *synopsis;  // after "yrctl NAME "
    const char *help;      // what it does, results and files
    std::vector<OptSpec> options;
    size_t min_pos, max_pos;
    std::function<int(const Args &)> run;
};

const std::vector<Command> &Commands();
// Parses argv (after the subcommand's name); prints the problem and returns false.
bool Parse(const Command &c, int argc, char **argv, Args &out, bool &help);
void PrintHelp(const Command &c);

// Paths: a POSIX path as it is, a relative one made absolute, a Windows-form
// text ("C:\x", "\x") as it is (the library maps it, see NativePath).
std::string LocalPath(const std::string &p);
// Where the library puts a path on this machine, as it maps them (README
// "Files and paths"): "X:" is <root>/x, and '\' is '/'.
std::string NativePath(const std::string &p);
// A terminal path: '/' becomes '\'.
std::string RemotePath(const std::string &p);
std::vector<char> Writable(const std::string &s);  // with its NUL
bool FileSize(const std::string &native, uint64_t &size);

// Event names and their data.
const char *EventName(uint16_t code);
std::string EventData(const MsgInfo &m, bool listen_mode);  // decoded, or hex
std::string EventLine(const MsgInfo &m, bool listen_mode);  // time terminal name channel data
std::string EventJson(const MsgInfo &m, bool listen_mode);
const char *ResultName(int32_t rc);  // "YR_ERR_SOCKET_NO_CONNECT"
// The exit code for a network call's start result other than 1.
int ResultExit(int32_t rc);
std::string Text(const MsgInfo &m);  // the data up to its NUL

// The library started, connected to terminals, and its events.
class Session {
  public:
    explicit Session(const Args &a);
    ~Session();  // disconnects and closes the library
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // YR_InitializeSystem; kOk or an exit code.
    int Start();
    // Outbound: "ip[:port]" dialled and logged in within the time-out.
    int Connect(const std::string &target);
    // Outbound, without waiting: the connect's outcome arrives as an event.
    int Dial(const std::string &target);
    // Listen mode on port (and port + 2).
    int Listen(int port);
    // The address text of the (first) connected terminal, writable.
    char *addr() { return address_.data(); }
    const std::string &address() const { return address_; }

    // The next event (any), waiting up to `seconds`; nullopt at the time-out.
    std::optional<MsgInfo> Next(double seconds);
    // Waits for one of `codes`; `tick` runs every 100 ms. Events of other
    // codes are passed by (printed with --verbose). A disconnect of the
    // terminal ends the wait with kNoConnect in *exit.
    std::optional<MsgInfo> WaitFor(const std::vector<uint16_t> &codes, double seconds, int *exit,
                                   const std::function<void()> &tick = {});
    // A command's outcome: ok event -> kOk (the record in *out), failed -> kRefused.
    int Outcome(uint16_t ok, uint16_t failed, MsgInfo *out = nullptr);
    // A start call's result: 1 -> kOk, else a message and an exit code.
    int Started(const char *call, int32_t rc);

    double timeout() const { return args_.timeout; }

  private:
    const Args &args_;
    bool started_ = false;
    std::vector<std::string> connected_;
    std::string address_;
    std::vector<char> user_, password_;
};

// A progress line on a terminal (stdout a tty), quiet otherwise.
class Progress {
  public:
    // total 0: unknown; force: shown also when stdout is not a terminal.
    Progress(std::string what, uint64_t total, bool force = false);
    void Update(uint64_t bytes);
    void Done();  // ends the line
  private:
    std::string what_;
    uint64_t total_;
    bool tty_;
    double start_;
    bool shown_ = false;
};

double Now();        // seconds, monotonic
bool Interrupted();  // SIGINT or SIGTERM came

// The subcommands.
int CmdEvents(const Args &a);
int CmdInfo(const Args &a);
int CmdSetTime(const Args &a);
int CmdReboot(const Args &a);
int CmdSetTimeout(const Args &a);
int CmdGetConfig(const Args &a);
int CmdSetConfig(const Args &a);
int CmdDownload(const Args &a);
int CmdUpload(const Args &a);
int CmdPush(const Args &a);
int CmdQuery(const Args &a);
int CmdDelete(const Args &a);
int CmdNote(const Args &a);
int CmdMonitor(const Args &a);
int CmdListen(const Args &a);
int CmdConvert(const Args &a);
int CmdMix(const Args &a);
int CmdAgc(const Args &a);

}  // namespace yrctl
