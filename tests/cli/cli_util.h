// Running the yrctl and yrsim binaries from tests: a fresh library root per
// test, the command's exit code, stdout and stderr.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

// Runs a command through the shell and hands back its exit code and both output streams. RunBinary
// quotes each argument, reads stdout from the pipe and collects stderr from a file in the given
// directory. A RootDir has to exist before the command is started, since it creates that directory
// and sets the environment the child inherits. The environment belongs to the whole process, so
// the RootDir made last decides the root.
struct Result {
    int exit = -1;
    std::string out, err;
};

inline std::string Quote(const std::string &s) {
    std::string q = "'";
    // A quote cannot be escaped inside single quotes, so the string is closed, a quoted one added
    // and the string reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const std::string &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Runs a binary with arguments (no shell interpretation of them).
inline Result RunBinary(const std::string &binary, const std::vector<std::string> &args,
                        const std::string &dir) {
    // Tests call this from several threads at once under one process id; the counter keeps their
    // stderr files apart.
    static std::atomic<int> serial{0};
    std::string err_path =
        dir + "/stderr." + std::to_string(getpid()) + "." + std::to_string(++serial);
    std::string cmd = Quote(binary);
    for (const auto &a : args) cmd += " " + Quote(a);
    // popen offers a single pipe, which carries stdout, so stderr goes to a file and is read after
    // the exit.
    cmd += " 2>" + Quote(err_path);
    Result r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    // If the shell did not exit normally the result is -1, the same value as when popen fails.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadFile(err_path);
    return r;
}

inline Result Yrctl(const std::vector<std::string> &args, const std::string &dir) {
    return RunBinary(YRCTL, args, dir);
}

// A fresh $YRSOCKET_ROOT for each test; the children inherit it.
class RootDir {
  public:
    RootDir() {
        char tmpl[] = "/tmp/yrctl-test.XXXXXX";
        path_ = mkdtemp(tmpl);
        setenv("YRSOCKET_ROOT", path_.c_str(), 1);
        unsetenv("YRSOCKET_SOUND");
    }
    ~RootDir() {
        std::error_code ec;
        // The error_code overload reports instead of throwing, which a destructor must not do.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

inline std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    // i * 31 alone repeats every 256 bytes; adding i >> 8 shifts each block. With seed 1, byte 0
    // is 7 and byte 256 is 8, so swapped blocks do not compare equal.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

inline std::vector<uint8_t> Bytes(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace clitest
