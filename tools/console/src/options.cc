// The command line and the config file: both set the same Options, the file
// by keys named as the flags. Anything unknown is an error, so a typo never
// passes silently.
#include "options.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "pg_conn.h"

namespace yrconsole {

namespace {

using json = nlohmann::json;

// Turns arguments and JSON into a filled Options, or into one error message. ParseCommandLine
// walks the arguments in order and hands each name and value to Parser::Set, which finds the
// setter in a table; Config feeds most keys of a file through the same table. The parser's current
// user and password are shared state: a terminal or the listen port copies them at the moment it
// is set, so order matters. Defaults that depend on other settings, and checks between settings,
// wait until the arguments are used up. After a failure, Options may be partly filled.
bool Port(const std::string &text, uint16_t &out, bool zero_ok = false) {
    unsigned v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be digits: "80x" parses as 80 but stops at the x and is refused, as are
    // "" and "70000". `out` then keeps its old value.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > 65535 ||
        (v == 0 && !zero_ok))
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// Both bounds are inclusive, and text that overflows an int or has trailing characters fails
// without touching `out`.
bool Number(const std::string &text, int lo, int hi, int &out) {
    int v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool NodeName(const std::string &name) {
    static const std::regex kName("[A-Za-z0-9._-]{1,64}");
    // The pattern allows dots, so "." and ".." would match it and are refused separately.
    return std::regex_match(name, kName) && name != "." && name != "..";
}

std::string HostName() {
    char buf[256] = {};
    // One byte less than the zeroed buffer is offered, so the name ends in a null even if it was
    // cut short.
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    return buf;
}

// The first variable that is set and not empty wins; an empty one counts as unset.
// YRSOCKET_ROOT=/srv/yr gives /srv/yr/console, while XDG_DATA_HOME=/srv/yr gives
// /srv/yr/yrsocket/console.
std::string DefaultDataDir() {
    const char *r = std::getenv("YRSOCKET_ROOT");
    if (r && *r) return std::string(r) + "/console";
    const char *x = std::getenv("XDG_DATA_HOME");
    if (x && *x) return std::string(x) + "/yrsocket/console";
    const char *h = std::getenv("HOME");
    if (h && *h) return std::string(h) + "/.local/share/yrsocket/console";
    return "/tmp/yrsocket/console";
}

// What --user/--password set for the terminals that follow them.
struct Parser {
    // References to the caller's objects: settings land in them directly, and both must outlive
    // the parser.
    Options &o;
    std::string &error;
    std::string user = "admin", password = "admin";

    // Returns false so that a caller can report and leave in one statement.
    bool Fail(const std::string &why) {
        error = why;
        return false;
    }

    bool AddTerminal(const std::string &spec) {
        TerminalSetting t;
        t.user = user;
        t.password = password;
        size_t colon = spec.rfind(':');
        // Without a colon, substr takes the whole text and the port keeps its default: "pbx" is
        // named "pbx:12345", "pbx:5000" keeps its own port, and "pbx:" fails on the empty port.
        t.host = spec.substr(0, colon);
        if (colon != std::string::npos && !Port(spec.substr(colon + 1), t.port))
            return Fail("--terminal " + spec + ": the port is not 1..65535");
        if (t.host.empty()) return Fail("--terminal " + spec + ": no host");
        t.name = t.host + ":" + std::to_string(t.port);
        o.terminals.push_back(std::move(t));
        return true;
    }

    // One setting by its flag name (without "--"); `value` is empty for switches.
    bool Set(const std::string &name, const std::string &value) {
        // Built once and shared by every parser, so the setters capture nothing and get the parser
        // as an argument. A setter returns false on a bad value and may leave its own message in
        // `error`.
        static const std::map<std::string, std::function<bool(Parser &, const std::string &)>>
            kSettings = {
                {"port", [](Parser &p, const std::string &v) { return Port(v, p.o.port); }},
                {"bind", [](Parser &p, const std::string &v) { return Assign(p.o.bind, v); }},
                {"data", [](Parser &p, const std::string &v) { return Assign(p.o.data_dir, v); }},
                {"listen",
                 [](Parser &p, const std::string &v) {
                     // A snapshot of the credentials: a --user given after --listen does not
                     // change it.
                     p.o.listen_user = p.user;
                     p.o.listen_password = p.password;
                     return Port(v, p.o.listen_port);
                 }},
                {"password-file",
                 [](Parser &p, const std::string &v) { return Assign(p.o.password_file, v); }},
                {"tls-cert",
                 [](Parser &p, const std::string &v) { return Assign(p.o.tls_cert, v); }},
                {"tls-key", [](Parser &p, const std::string &v) { return Assign(p.o.tls_key, v); }},
                {"user", [](Parser &p, const std::string &v) { return Assign(p.user, v); }},
                {"password", [](Parser &p, const std::string &v) { return Assign(p.password, v); }},
                {"terminal", [](Parser &p, const std::string &v) { return p.AddTerminal(v); }},
                {"db", [](Parser &p, const std::string &v) { return p.Db(v); }},
                {"node-name",
                 [](Parser &p, const std::string &v) {
                     return NodeName(v) ? Assign(p.o.node_name, v)
                                        : p.Fail("--node-name: '" + v +
                                                 "' is not 1..64 of A-Z a-z 0-9 . _ -");
                 }},
                {"url",
                 [](Parser &p, const std::string &v) {
                     // Pages are sent there: only a web address will do.
                     static const std::regex kUrl("https?://[^\\s\"'<>\\\\]+");
                     // regex_match needs the whole value to fit, so a space, quote, angle bracket
                     // or backslash anywhere refuses it.
                     return std::regex_match(v, kUrl)
                                ? Assign(p.o.url, v)
                                : p.Fail("--url: '" + v +
                                         "' is not an http:// or https:// address");
                 }},
                {"max-terminals",
                 [](Parser &p, const std::string &v) {
                     // Fail runs only when Number refuses the value, and its false becomes the
                     // result, so "301" gets this message instead of the general one.
                     return Number(v, 1, 300, p.o.max_terminals) ||
                            p.Fail("--max-terminals: '" + v + "' is not 1..300");
                 }},
                {"lease-seconds",
                 [](Parser &p, const std::string &v) {
                     return Number(v, 3, 3600, p.o.lease_seconds) ||
                            p.Fail("--lease-seconds: '" + v + "' is not 3..3600");
                 }},
            };
        auto it = kSettings.find(name);
        if (it == kSettings.end()) return Fail("unknown setting --" + name + " (see --help)");
        // With `error` known to be empty here, any text found after the setter runs is the
        // setter's own.
        if (!error.empty()) return false;
        if (!it->second(*this, value)) {
            // Covers setters that fail silently, such as Port and Assign. Assign refuses only
            // empty text, so a refused password shows as ''.
            if (error.empty()) error = "--" + name + ": '" + value + "' is not a valid value";
            return false;
        }
        return true;
    }

    // The database's URI may hold a password: messages show it redacted.
    bool Db(const std::string &v) {
        if (v.rfind("sqlite:", 0) == 0 || IsPostgres(v)) return Assign(o.db, v);
        // Writing a message here also keeps Set from adding its general one, which would quote the
        // value unredacted.
        return Fail("--db: '" + RedactUri(v) + "' is neither sqlite:PATH nor a postgresql:// URI");
    }

    // An empty value is a mistake, not a reset: "--bind=" fails and the old address stays.
    static bool Assign(std::string &to, const std::string &v) {
        if (v.empty()) return false;
        to = v;
        return true;
    }

    bool TerminalFromJson(const json &t) {
        if (!t.is_object()) return Fail("config: each of \"terminals\" is an object");
        TerminalSetting s;
        // The current credentials are the starting point; the object's own "user" and "password"
        // override them for this terminal alone.
        s.user = user;
        s.password = password;
        for (auto &[key, v] : t.items()) {
            if (key == "host" && v.is_string())
                s.host = v.get<std::string>();
            else if (key == "port" && v.is_number_unsigned() && v.get<unsigned>() >= 1 &&
                     v.get<unsigned>() <= 65535)
                s.port = static_cast<uint16_t>(v.get<unsigned>());
            else if (key == "user" && v.is_string())
                s.user = v.get<std::string>();
            else if (key == "password" && v.is_string())
                s.password = v.get<std::string>();
            else if (key == "name" && v.is_string())
                s.name = v.get<std::string>();
            else
                return Fail("config: terminal key \"" + key + "\" is unknown or not valid");
        }
        if (s.host.empty()) return Fail("config: a terminal has no \"host\"");
        // Done after the loop because the default name needs the final host and port, whatever
        // order the keys came in.
        if (s.name.empty()) s.name = s.host + ":" + std::to_string(s.port);
        o.terminals.push_back(std::move(s));
        return true;
    }

    bool Config(const std::string &path) {
        std::ifstream in(path);
        if (!in) return Fail("--config " + path + ": cannot be read");
        // The false turns exceptions off: bad JSON comes back as a discarded value, tested next.
        json j = json::parse(in, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            return Fail("--config " + path + ": not a JSON object");
        // Credentials first: they apply to the terminals and the listen port.
        for (const char *key : {"user", "password"})
            if (j.contains(key)) {
                if (!j[key].is_string()) return Fail(std::string("config: \"") + key + "\"");
                // The change outlasts the file: terminals given after --config on the command line
                // use these credentials too.
                if (!Set(key, j[key].get<std::string>())) return false;
            }
        for (auto &[key, v] : j.items()) {
            // Already applied above. Object keys are walked in sorted order, so "listen" would
            // otherwise be set before "password" and "user".
            if (key == "user" || key == "password") continue;
            if (key == "terminals") {
                if (!v.is_array()) return Fail("config: \"terminals\" is an array");
                for (const json &t : v)
                    if (!TerminalFromJson(t)) return false;
            } else if (key == "no-archive") {
                if (!v.is_boolean()) return Fail("config: \"no-archive\" is true or false");
                // The sense is inverted, and false switches archiving back on even after an
                // earlier --no-archive.
                o.archive = !v.get<bool>();
            } else if (key == "config" || key == "help") {
                return Fail("config: \"" + key + "\" is not allowed in a config file");
            } else {
                // Numbers become text so that the table's setters do the range checks for both
                // sources: 8080 is passed on as "8080". Negative and fractional numbers are
                // refused as the wrong type.
                std::string text;
                if (v.is_string())
                    text = v.get<std::string>();
                else if (v.is_number_unsigned())
                    text = std::to_string(v.get<unsigned>());
                else
                    return Fail("config: \"" + key + "\" has a value of the wrong type");
                if (!Set(key, text)) {
                    // Set's wording speaks of a flag and --help, so an unknown key is reworded for
                    // the file; other messages pass through.
                    if (error.rfind("unknown setting", 0) == 0)
                        error = "config: unknown key \"" + key + "\"";
                    return false;
                }
            }
        }
        return true;
    }
};

}  // namespace

bool ParseCommandLine(int argc, char **argv, Options &o, bool &help, std::string &error) {
    help = false;
    error.clear();
    Parser p{o, error};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Returns at once, before the defaults and cross-checks below, so Options is not
            // complete when `help` is set. A mistake earlier on the line has already failed.
            help = true;
            return true;
        }
        if (arg == "--no-archive") {
            o.archive = false;
            continue;
        }
        if (arg.rfind("--", 0) != 0) return p.Fail("unexpected argument '" + arg + "'");
        std::string name = arg.substr(2), value;
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < argc) {
            // The next argument is taken as it stands, even if it begins with "--", and the loop
            // then skips it.
            value = argv[++i];
        } else {
            return p.Fail(arg + " needs a value");
        }
        // The file is applied at its place on the line: flags after --config override it, flags
        // before it are overridden. Terminals add up instead.
        bool ok = name == "config" ? p.Config(value) : p.Set(name, value);
        if (!ok) return false;
    }
    if (o.data_dir.empty()) o.data_dir = DefaultDataDir();
    // True when exactly one of the two is empty.
    if (o.tls_cert.empty() != o.tls_key.empty())
        return p.Fail("--tls-cert and --tls-key go together");
    const Options defaults;
    if (IsPostgres(o.db)) {
        // A lease is held by a console that dials out; one that is dialled
        // cannot give its terminals to another console.
        if (o.listen_port > 0) return p.Fail("--listen cannot be used with a PostgreSQL --db");
    } else {
        // Compares values, not whether the flag was given: --max-terminals 300 passes with SQLite
        // because it equals the default.
        if (o.max_terminals != defaults.max_terminals)
            return p.Fail("--max-terminals needs a PostgreSQL --db (a fleet)");
        if (o.lease_seconds != defaults.lease_seconds)
            return p.Fail("--lease-seconds needs a PostgreSQL --db (a fleet)");
    }
    if (o.node_name.empty()) {
        // Cut to the 64 characters NodeName allows; a host name with other characters falls back
        // to "console".
        o.node_name = HostName().substr(0, 64);
        if (!NodeName(o.node_name)) o.node_name = "console";
    }
    if (o.url.empty())
        o.url = std::string(o.tls_cert.empty() ? "http" : "https") + "://" + HostName() + ":" +
                std::to_string(o.port) + "/";
    return true;
}

// rfind from position 0 matches only at the start, so this is a case-sensitive prefix test.
bool IsPostgres(const std::string &db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

// The defaults and ranges in this text are literals, so a change to Options or to a setter's
// limits must be repeated here.
const char *HelpText() {
    return "usage: yrconsole [options]\n"
           "A recording centre in the browser: watches terminals' lines, archives\n"
           "every recording, finds and plays calls, listens to lines live.\n"
           "\n"
           "  --port P               web port (8080)\n"
           "  --bind ADDR            web address (127.0.0.1)\n"
           "  --data DIR             archive, index and secrets (<library root>/console)\n"
           "  --config FILE          JSON settings: {\"terminals\":[{\"host\":..,\"port\":..,\n"
           "                         \"user\":..,\"password\":..,\"name\":..}], \"listen\":..,\n"
           "                         and any flag below by its name without \"--\"}\n"
           "  --terminal HOST[:PORT] a terminal to connect to (repeatable; port 12345)\n"
           "  --user U --password P  credentials of the terminals (and --listen) after them\n"
           "                         (admin/admin)\n"
           "  --listen PORT          also accept terminals that dial in on PORT\n"
           "  --password-file FILE   the console password at first start (or\n"
           "                         $YRCONSOLE_PASSWORD; else one is made and printed once)\n"
           "  --tls-cert FILE --tls-key FILE   serve HTTPS\n"
           "  --no-archive           board and live listening only, fetch nothing\n"
           "  --db DB                the index: sqlite:PATH (default <data>/index.sqlite)\n"
           "                         or postgresql://user@host/dbname (a fleet of consoles\n"
           "                         sharing the database and the --data folder; the\n"
           "                         password from the URI or ~/.pgpass, never shown)\n"
           "  --node-name NAME       this console in the fleet (the host name)\n"
           "  --url URL              its page, where other consoles send users\n"
           "                         (http(s)://<host name>:<port>/)\n"
           "  --max-terminals N      terminals this console holds at most (300; 1..300)\n"
           "  --lease-seconds N      a terminal's lease lapses after N s unrenewed (15; 3..3600)\n"
           "  --help                 this text\n";
}

}  // namespace yrconsole
