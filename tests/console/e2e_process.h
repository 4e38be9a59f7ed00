// The real yrsim and yrconsole as child processes on loopback, for the tests
// and benchmarks that drive the console over HTTP from outside.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadFile(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path &p, const std::string &data) {
    std::ofstream(p, std::ios::binary) << data;
}

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/yrc-e2e.XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

// A child process with its stdout and stderr in files; killed when dropped.
class Child {
  public:
    Child(const std::string &binary, const std::vector<std::string> &args, const fs::path &out,
          const std::vector<std::string> &env = {})
        : out_(out.string() + ".out"), err_(out.string() + ".err") {
        pid_ = fork();
        if (pid_ == 0) {
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (const auto &kv : env) putenv(const_cast<char *>(kv.c_str()));
            std::vector<char *> argv{const_cast<char *>(binary.c_str())};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !Wait(0ms)) {
            kill(pid_, SIGKILL);
            Wait(5s);
        }
    }
    std::string Stdout() const { return ReadFile(out_); }
    std::string Stderr() const { return ReadFile(err_); }
    const std::string &StdoutPath() const { return out_; }
    const std::string &StderrPath() const { return err_; }

    // Waits up to `timeout` for stdout to match `re`; the first group (or the
    // whole match), empty when it did not come or the child ended.
    std::string WaitFor(const std::regex &re, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        do {
            std::smatch m;
            std::string s = Stdout();
            if (std::regex_search(s, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
            if (Wait(0ms)) return "";
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return "";
    }
    void Signal(int sig) {
        if (pid_ > 0 && status_ < 0) kill(pid_, sig);
    }
    // True once the child has ended within `timeout`; its wait status in status().
    bool Wait(std::chrono::milliseconds timeout) {
        if (status_ >= 0) return true;
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = st;
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    int status() const { return status_; }
    // SIGTERM and the exit: 0 when it ended by itself with status 0.
    int Stop() {
        Signal(SIGTERM);
        if (!Wait(10s)) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_, err_;
};

// A port free on 127.0.0.1 now (bound and let go). A plain socket: an
// httplib listener would stay open, and share the port with the console's.
inline int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// yrsim with `count` terminals on 127.0.0.2 and up, one port for all.
struct Sim {
    std::unique_ptr<Child> child;
    int port = 0;
    std::vector<std::string> identities, endpoints;  // "host:port", in the same order
    std::string Host(size_t i) const { return endpoints[i].substr(0, endpoints[i].find(':')); }
};

// The child is null when it did not start.
inline Sim StartSim(const std::string &binary, const fs::path &dir, int count,
                    const std::vector<std::string> &extra) {
    Sim s;
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Below the ephemeral range; each terminal also takes the two ports above.
        s.port = 20000 + 3 * static_cast<int>(rng() % 3000);
        std::vector<std::string> args{"--terminals",   std::to_string(count),
                                      "--listen-base", "127.0.0.2",
                                      "--port",        std::to_string(s.port)};
        args.insert(args.end(), extra.begin(), extra.end());
        s.child = std::make_unique<Child>(binary, args, dir / "yrsim");
        auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end && !s.child->Wait(0ms)) {
            std::string out = s.child->Stdout();
            std::regex id(R"((?:^|\n)(\S+) listening[^\n]*identity (YRSIM-\S+))");
            s.identities.clear();
            s.endpoints.clear();
            for (std::sregex_iterator it(out.begin(), out.end(), id), e; it != e; ++it) {
                s.endpoints.push_back((*it)[1]);
                s.identities.push_back((*it)[2]);
            }
            if (static_cast<int>(s.identities.size()) == count) return s;
            std::this_thread::sleep_for(20ms);
        }
        s.child.reset();
    }
    return s;
}

// yrconsole on a free port of 127.0.0.1, the library's root inside `dir`.
struct Console {
    std::unique_ptr<Child> child;
    int port = 0;
};

// The child is null when it did not start; its output is then in dir/tag.out, .err.
inline Console StartConsole(const std::string &binary, const fs::path &dir,
                            const std::vector<std::string> &args, const std::string &password,
                            const std::string &tag = "yrconsole") {
    Console c;
    for (int attempt = 0; attempt < 3; ++attempt) {
        c.port = FreePort();
        std::vector<std::string> all{"--bind", "127.0.0.1", "--port", std::to_string(c.port)};
        all.insert(all.end(), args.begin(), args.end());
        c.child = std::make_unique<Child>(
            binary, all, dir / tag,
            std::vector<std::string>{"YRSOCKET_ROOT=" + (dir / "root").string(),
                                     "YRCONSOLE_PASSWORD=" + password});
        if (!c.child->WaitFor(std::regex("yrconsole: open http://"), 10s).empty()) return c;
    }
    c.child.reset();
    return c;
}

// A logged-in HTTP session: its cookie and CSRF token on every request.
class Session {
  public:
    explicit Session(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(5, 0);
        client_.set_connection_timeout(2, 0);
    }
    bool Login(const std::string &password) {
        auto r =
            client_.Post("/api/login", "{\"password\":\"" + password + "\"}", "application/json");
        if (!r || r->status != 200) {
            std::fprintf(stderr, "login: %s %d %s\n", httplib::to_string(r.error()).c_str(),
                         r ? r->status : -1, r ? r->body.c_str() : "");
            return false;
        }
        std::smatch m;
        std::string cookie = r->get_header_value("Set-Cookie");
        if (!std::regex_search(cookie, m, std::regex("yrc_session=([^;]+)"))) return false;
        cookie_ = "yrc_session=" + m[1].str();
        if (!std::regex_search(r->body, m, std::regex(R"re("csrf"\s*:\s*"([^"]+)")re")))
            return false;
        csrf_ = m[1];
        return true;
    }
    httplib::Headers Headers() const { return {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_}}; }
    httplib::Client &client() { return client_; }
    httplib::Result Get(const std::string &path) { return client_.Get(path, Headers()); }

  private:
    httplib::Client client_;
    std::string cookie_, csrf_;
};

}  // namespace e2e
