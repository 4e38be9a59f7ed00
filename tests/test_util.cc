/*
 * Gives tests a scratch root, whole-file reads and writes, shell commands and a helper process
 * that holds a shared byte. TempRoot points YRSOCKET_ROOT at its folder and its destructor puts
 * the old value back, so nested roots must end in reverse order of their start. The commands and
 * the helper report failure as -1.
 */
#include "test_util.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/path.h"

namespace yrtest {

TempRoot::TempRoot() {
    char tmpl[] = "/tmp/yrtest.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    const char *old = std::getenv("YRSOCKET_ROOT");
    if (old) {
        // Kept apart from the text, so that a variable set to an empty value is not unset later.
        had_old_ = true;
        old_ = old;
    }
    setenv("YRSOCKET_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (had_old_)
        setenv("YRSOCKET_ROOT", old_.c_str(), 1);
    else
        unsetenv("YRSOCKET_ROOT");
    std::error_code ec;
    // A throw from a destructor would end the process, so a failed removal is passed over.
    std::filesystem::remove_all(path_, ec);
}

std::string TempRoot::Native(const std::string &win) const {
    return yr::NativePath(win.c_str());
}

std::vector<uint8_t> ReadAll(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &p, const std::vector<uint8_t> &data) {
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

bool FileExists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

int RunCommand(const std::string &cmd, std::string *out) {
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        if (out) out->append(buf, n);
    int st = pclose(f);
    // A shell ended by a signal has no exit status and gives -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveTool(const char *name) {
    return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

int StartSharedOpenHolder() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(YR_SHARED_OPEN_PROBE, YR_SHARED_OPEN_PROBE, "hold", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With this end left open, the read below would wait forever if the probe ended without a
    // word.
    close(fds[1]);
    char line[16] = {};
    const bool held = pid > 0 && read(fds[0], line, 5) == 5 && std::string(line) == "held\n";
    close(fds[0]);
    if (pid > 0 && !held) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The holder keeps running; the caller has to kill and reap it.
    return held ? pid : -1;
}

}  // namespace yrtest
