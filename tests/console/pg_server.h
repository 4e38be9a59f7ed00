// A throw-away PostgreSQL server for the tests: its own folder under the
// temp dir, no TCP (a Unix socket in that folder), fsync off, a database per
// test. PostgreSQL refuses to run as root, so under root its programs run as
// `nobody` (setpriv) in a folder handed to that user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace yrconsole::test {

class PgServer {
  public:
    // The server's programs, or "" when PostgreSQL is not installed.
    static std::string BinDir() {
        static const std::string dir = FindBinDir();
        return dir;
    }
    static bool Available() { return !BinDir().empty(); }
    static constexpr const char *kSkip =
        "PostgreSQL server binaries not found (Debian package postgresql)";

    // Makes and starts a server; `password` non-empty: logins need it
    // (scram-sha-256) instead of being trusted.
    explicit PgServer(std::string password = "") : password_(std::move(password)) {
        if (!Available()) return;
        std::string templ = (std::filesystem::temp_directory_path() / "yrc-pg-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) return;
        dir_ = buf.data();
        chmod(dir_.c_str(), 0755);
        port_ = 20000 + static_cast<int>(getpid() % 20000);
        if (geteuid() == 0) {
            passwd *pw = getpwnam("nobody");
            group *gr = getgrnam("nogroup");
            if (!pw || !gr || chown(dir_.c_str(), pw->pw_uid, gr->gr_gid) != 0) return;
            as_nobody_ = true;
        }
        std::vector<std::string> init = {
            BinDir() + "/initdb", "-D",         Data(), "-U",  "yrconsole",
            "--no-sync",          "--locale=C", "-E",   "UTF8"};
        if (password_.empty()) {
            init.insert(init.end(), {"-A", "trust"});
        } else {
            std::string pwfile = dir_ + "/pwfile";
            std::ofstream(pwfile) << password_ << "\n";
            if (as_nobody_) Chown(pwfile);
            init.insert(init.end(), {"-A", "scram-sha-256", "--pwfile=" + pwfile});
        }
        if (RunServerTool(init) != 0) return;
        std::ofstream conf(Data() + "/postgresql.conf", std::ios::app);
        conf << "listen_addresses = ''\n"
             << "unix_socket_directories = '" << dir_ << "'\n"
             << "port = " << port_ << "\n"
             << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
             << "shared_buffers = 16MB\nmax_connections = 200\n";
        conf.close();
        made_ = true;
        Start();
    }
    ~PgServer() {
        if (running_)
            RunServerTool(
                {BinDir() + "/pg_ctl", "stop", "-D", Data(), "-m", "immediate", "-w", "-s"});
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    bool Running() const { return running_; }
    // Starts the server again on the same data (after Stop()).
    bool Start() {
        if (!made_) return false;
        running_ = RunServerTool({BinDir() + "/pg_ctl", "start", "-D", Data(), "-w", "-t", "30",
                                  "-s", "-l", dir_ + "/server.log"}) == 0 &&
                   Ready();
        return running_;
    }
    // A fast stop: sessions are ended, the data stays.
    bool Stop() {
        if (!running_) return true;
        running_ = RunServerTool({BinDir() + "/pg_ctl", "stop", "-D", Data(), "-m", "fast", "-w",
                                  "-t", "30", "-s"}) != 0;
        return !running_;
    }

    // A fresh, empty database; its name ("" on failure).
    std::string CreateDatabase() {
        std::string name = "t_" + std::to_string(++databases_);
        return Psql("postgres", "CREATE DATABASE " + name) ? name : "";
    }
    // Runs one SQL command as the server's owner in `db`.
    bool Psql(const std::string &db, const std::string &sql) {
        return Run({BinDir() + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", dir_, "-p",
                    std::to_string(port_), "-U", "yrconsole", "-d", db, "-c", sql},
                   false) == 0;
    }

    // The libpq URI of database `db`, holding the password when the server
    // has one (or `password` when given, e.g. a wrong one).
    std::string Uri(const std::string &db, const std::string &password = "") const {
        const std::string &pw = password.empty() ? password_ : password;
        return "postgresql://yrconsole" + (pw.empty() ? "" : ":" + Encode(pw)) + "@/" + db +
               "?host=" + dir_ + "&port=" + std::to_string(port_);
    }
    const std::string &SocketDir() const { return dir_; }
    int Port() const { return port_; }
    const std::string &Password() const { return password_; }
    std::string Log() const {
        std::ifstream in(dir_ + "/server.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static std::string Encode(const std::string &s) {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : s) {
            if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                out += static_cast<char>(c);
            else
                out += {'%', hex[c >> 4], hex[c & 15]};
        }
        return out;
    }
    static std::string FindBinDir() {
        auto has_server = [](const std::string &d) {
            return !d.empty() && access((d + "/initdb").c_str(), X_OK) == 0 &&
                   access((d + "/pg_ctl").c_str(), X_OK) == 0 &&
                   access((d + "/postgres").c_str(), X_OK) == 0;
        };
        std::string dir;
        if (FILE *p = popen("pg_config --bindir 2>/dev/null", "r")) {
            char line[512];
            if (fgets(line, sizeof line, p)) dir = line;
            pclose(p);
            while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
        }
        if (has_server(dir)) return dir;
        int best = -1;
        dir.clear();
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            int version = std::atoi(e.path().filename().c_str());
            std::string bin = e.path().string() + "/bin";
            if (version > best && has_server(bin)) best = version, dir = bin;
        }
        return dir;
    }
    std::string Data() const { return dir_ + "/data"; }
    void Chown(const std::string &path) const {
        passwd *pw = getpwnam("nobody");
        group *gr = getgrnam("nogroup");
        if (pw && gr) (void)!chown(path.c_str(), pw->pw_uid, gr->gr_gid);
    }
    // Waits (bounded) until the server takes connections.
    bool Ready() {
        for (int i = 0; i < 100; ++i) {
            if (Run({BinDir() + "/pg_isready", "-q", "-h", dir_, "-p", std::to_string(port_)},
                    false) == 0)
                return true;
            usleep(100 * 1000);
        }
        return false;
    }
    int RunServerTool(std::vector<std::string> argv) {
        if (as_nobody_)
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        return Run(argv, true);
    }
    // Runs a program in the server's folder, its output to tools.log; its
    // exit status (-1 when it could not run).
    int Run(const std::vector<std::string> &argv, bool server_env) const {
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        std::string log = dir_ + "/tools.log";
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, 0);
            if (chdir(dir_.c_str()) != 0) _exit(126);
            setenv("LC_ALL", "C", 1);
            if (!password_.empty()) setenv("PGPASSWORD", password_.c_str(), 1);
            if (server_env) setenv("HOME", dir_.c_str(), 1);
            execvp(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string password_;
    std::string dir_;
    int port_ = 0;
    bool as_nobody_ = false;
    bool made_ = false;
    bool running_ = false;
    int databases_ = 0;
};

// The server the tests of this process share, started on first use.
inline PgServer &SharedPgServer() {
    static PgServer server;
    return server;
}

}  // namespace yrconsole::test
