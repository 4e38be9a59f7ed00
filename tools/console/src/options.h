// yrconsole's settings, from the command line and the config file.
#pragma once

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
};

// Fills `o` from the command line (and the --config file it names).
// False with a message in `error` on a mistake; `help` set for --help.
bool ParseCommandLine(int argc, char **argv, Options &o, bool &help, std::string &error);
// The --help text.
const char *HelpText();

}  // namespace yrconsole
