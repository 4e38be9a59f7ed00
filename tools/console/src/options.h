// yrconsole's settings, from the command line and the config file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace yrconsole {

struct TerminalSetting {
    std::string host;  // address or host name
    uint16_t port = 12345;
    std::string user = "admin";
    std::string password = "admin";  // never shown or logged
    std::string name;                // shown on the board; default "host:port"
};

// How long the archive waits before it asks again; tests shorten them.
struct ArchiveTimes {
    using ms = std::chrono::milliseconds;
    ms retry{5000};         // after a failed operation; doubled per failure of one recording
    ms retry_most{300000};  // a recording that keeps failing is tried again at least this often
    ms query{120000};       // a catalogue query that has not ended
    ms stall{60000};        // a download whose file does not grow
};

struct Options {
    // Terminals and the library.
    std::vector<TerminalSetting> terminals;
    uint16_t listen_port = 0;  // > 0: terminals dial in on this port
    std::string listen_user = "admin", listen_password = "admin";
    std::string data_dir;  // archive, index, cache, the console's own secrets
    bool archive = true;   // fetch recordings (off: board and live only)
    // The page.
    std::string bind = "127.0.0.1";
    uint16_t port = 8080;
    std::string password_file;  // the console password, read at first start
    std::string tls_cert, tls_key;
    // The index, and the fleet when it is PostgreSQL.
    std::string db;           // --db: "sqlite:PATH" or "postgresql://..."; "" = SQLite in data_dir
    std::string node_name;    // --node-name: this console in the fleet (default: host name)
    std::string url;          // --url: where others send a page to reach this console
                              // (default: http(s)://<host name>:<port>/)
    int max_terminals = 300;  // --max-terminals: leases this console holds at most (1..300)
    int lease_seconds = 15;   // --lease-seconds: a lease not renewed for this long lapses (>= 3)
    ArchiveTimes archive_times;  // not on the command line
};

// Whether `db` names a PostgreSQL database (the fleet) rather than SQLite.
bool IsPostgres(const std::string &db);

// Fills `o` from the command line (and the --config file it names).
// False with a message in `error` on a mistake; `help` set for --help.
bool ParseCommandLine(int argc, char **argv, Options &o, bool &help, std::string &error);
// The --help text.
const char *HelpText();

}  // namespace yrconsole
