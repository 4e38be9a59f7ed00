// Several yrconsole processes ("nodes") on one PostgreSQL database and one
// data folder, seen from outside: who holds which terminal by the database
// and by each node's board, the simulator's connection log, the index rows.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_check.h"
#include "e2e_process.h"
#include "event_stream.h"
#include "pg_conn.h"
#include "sim_manifest.h"

namespace e2e {

// One console of the fleet on its own port of 127.0.0.1, its library root
// its own, the data folder shared.
struct Node {
    std::string name;
    int port = 0;
    std::string url;  // what it gives other nodes: http://127.0.0.1:<port>/
    std::unique_ptr<Child> child;
    std::string failure;  // when it did not start: what its last try printed

    bool running() { return child && !child->Wait(std::chrono::milliseconds(0)); }
};

// Starts `name` with `args` (and --node-name, --url, --port of its own; the
// port kept when given). A node's name stays taken for a lease after it was
// killed, so a start that ends at once is tried again until `patience` is
// over. The child is null when it never started.
inline Node StartNode(const std::string &binary, const fs::path &dir, const std::string &name,
                      const std::vector<std::string> &args, const std::string &password,
                      int port = 0, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    using namespace std::chrono_literals;
    Node n;
    n.name = name;
    auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        n.port = port > 0 ? port : FreePort();
        n.url = "http://127.0.0.1:" + std::to_string(n.port) + "/";
        std::vector<std::string> all{"--bind",      "127.0.0.1", "--port", std::to_string(n.port),
                                     "--node-name", name,        "--url",  n.url};
        all.insert(all.end(), args.begin(), args.end());
        // Output files of their own: a start must not read an earlier one's.
        static std::atomic<int> starts{0};
        n.child = std::make_unique<Child>(
            binary, all, dir / (name + "-" + std::to_string(++starts)),
            std::vector<std::string>{"YRSOCKET_ROOT=" + (dir / ("root-" + name)).string(),
                                     "YRCONSOLE_PASSWORD=" + password});
        if (!n.child->WaitFor(std::regex("yrconsole: open http://"), 10s).empty()) return n;
        n.failure = n.child->Stdout() + n.child->Stderr();
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(500ms);
    }
    n.child.reset();
    return n;
}

// The holder of each terminal of the shared list ("" while nobody holds it).
inline std::map<int, std::string> DbHolders(yrconsole::PgConn &db, std::string *error) {
    std::map<int, std::string> out;
    auto r = db.Exec("SELECT id, coalesce(holder, '') FROM terminals ORDER BY id");
    if (!r.ok) *error = r.error;
    for (const auto &row : r.rows) out[std::stoi(row[0].value_or("0"))] = row[1].value_or("");
    return out;
}

// How many terminals each node holds by `holders` ("" counts the free ones).
inline std::map<std::string, int> Shares(const std::map<int, std::string> &holders) {
    std::map<std::string, int> out;
    for (const auto &[id, holder] : holders) ++out[holder];
    return out;
}

inline std::string Describe(const std::map<std::string, int> &shares) {
    std::string s;
    for (const auto &[node, n] : shares)
        s += (node.empty() ? "(none)" : node) + "=" + std::to_string(n) + " ";
    return s;
}

// The terminal's identity by its id, and its "host:port", from the list.
inline std::map<int, std::pair<std::string, std::string>> DbTerminals(yrconsole::PgConn &db) {
    std::map<int, std::pair<std::string, std::string>> out;
    auto r = db.Exec("SELECT id, identity, host || ':' || port FROM terminals");
    for (const auto &row : r.rows)
        out[std::stoi(row[0].value_or("0"))] = {row[1].value_or(""), row[2].value_or("")};
    return out;
}

// The index as the database holds it.
inline std::vector<Row> DbRows(yrconsole::PgConn &db, std::string *error) {
    std::vector<Row> rows;
    auto r = db.Exec("SELECT terminal, remote, sha256, path, size FROM recordings");
    if (!r.ok) *error = r.error;
    for (const auto &x : r.rows)
        rows.push_back({x[0].value_or(""), x[1].value_or(""), x[2].value_or(""), x[3].value_or(""),
                        std::stoll(x[4].value_or("0"))});
    return rows;
}

inline int64_t DbCount(yrconsole::PgConn &db, const std::string &from_where) {
    auto r = db.Exec("SELECT count(*) FROM " + from_where);
    return r.ok && !r.rows.empty() ? std::stoll(r.rows[0][0].value_or("-1")) : -1;
}

// What a node's board says of each terminal: the node that holds it and
// whether that is this one.
struct BoardHold {
    std::string node;
    bool local = false;
};

inline std::map<int, BoardHold> BoardHolders(Session &s, std::string *error) {
    std::map<int, BoardHold> out;
    auto r = s.Get("/api/terminals");
    if (!r || r->status != 200) {
        *error = r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error());
        return out;
    }
    for (const auto &t : nlohmann::json::parse(r->body))
        out[t.value("id", -1)] = {t.value("node", std::string()), t.value("local", false)};
    return out;
}

// The simulator's connection log (<ms> <terminal> open|close): each moment a
// terminal had more than one client session open at once.
inline std::vector<std::string> DoubleSessions(const fs::path &log, size_t *lines_read) {
    std::vector<std::string> out;
    std::map<int, int> open;
    std::istringstream in(ReadFile(log));
    *lines_read = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        long long ms = 0;
        int terminal = -1;
        std::string what;
        f >> ms >> terminal >> what;
        ++*lines_read;
        if (what == "open" && ++open[terminal] > 1)
            out.push_back("terminal " + std::to_string(terminal) + " had " +
                          std::to_string(open[terminal]) + " sessions at " + std::to_string(ms));
        else if (what == "close")
            --open[terminal];
        else if (what != "open")
            out.push_back("unreadable line: " + line);
    }
    return out;
}

// Every recording any version of the simulator's manifest listed, read a few
// times a second in the background: calls go on during the test.
class ManifestWatch {
  public:
    explicit ManifestWatch(fs::path path) : path_(std::move(path)), thread_([this] { Run(); }) {}
    ~ManifestWatch() {
        stop_ = true;
        thread_.join();
    }
    // The union so far, and the manifest as it is now.
    std::map<Key, std::string> Ever() {
        Read();
        std::lock_guard<std::mutex> lock(mu_);
        return ever_;
    }
    std::map<Key, std::string> Now() { return Read(); }

  private:
    std::map<Key, std::string> Read() {
        std::map<Key, std::string> now = ReadManifest(path_);
        std::lock_guard<std::mutex> lock(mu_);
        ever_.insert(now.begin(), now.end());
        return now;
    }
    void Run() {
        while (!stop_) {
            Read();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    fs::path path_;
    std::mutex mu_;
    std::map<Key, std::string> ever_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Keeps the line events of a node's event stream.
class EventTap {
  public:
    EventTap(int port, httplib::Headers h)
        : stream_(port, std::move(h), [this](const nlohmann::json &e) {
              if (e.value("type", "") != "line") return;
              std::lock_guard<std::mutex> lock(mu_);
              lines_.push_back(e);
          }) {}
    std::vector<nlohmann::json> Lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }

  private:
    std::mutex mu_;
    std::vector<nlohmann::json> lines_;
    EventStream stream_;  // last: it ends before what it fills
};

}  // namespace e2e
