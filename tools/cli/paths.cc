// Local and terminal paths, as yrctl hands them to the library.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "yrctl.h"

namespace yrctl {

namespace {

// Decides by the text of a path how it is passed on: LocalPath leaves absolute and Windows-form
// text alone and puts the working directory before the rest, while NativePath turns a drive letter
// into a folder below Root().
bool Drive(const std::string &p) {
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

std::string Root() {
    const char *r = std::getenv("YRSOCKET_ROOT");
    // A variable that is set but empty counts as unset, so the next choice is tried.
    if (r && *r) return r;
    const char *x = std::getenv("XDG_DATA_HOME");
    if (x && *x) return std::string(x) + "/yrsocket";
    const char *h = std::getenv("HOME");
    if (h && *h) return std::string(h) + "/.local/share/yrsocket";
    return "/tmp/yrsocket";
}

}  // namespace

std::string LocalPath(const std::string &p) {
    if (p.empty() || p[0] == '/' || p[0] == '\\' || Drive(p)) return p;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return p;
    return std::string(cwd) + "/" + p;
}

std::string NativePath(const std::string &p) {
    std::string rest = p, out;
    // With the root /srv/yr, "C:\rec\a.wav" becomes "/srv/yr/c" plus "/rec/a.wav".
    if (Drive(rest)) {
        out = Root();
        out += "/";
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
        rest = rest.substr(2);
    }
    for (char &c : rest)
        if (c == '\\') c = '/';
    // "C:a.wav" has no separator after the drive; without this one it would end in "ca.wav".
    if (!out.empty() && !rest.empty() && rest[0] != '/') out += "/";
    return out + rest;
}

std::string RemotePath(const std::string &p) {
    std::string r = p;
    for (char &c : r)
        if (c == '/') c = '\\';
    return r;
}

std::vector<char> Writable(const std::string &s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

bool FileSize(const std::string &native, uint64_t &size) {
    struct stat st {};
    // A folder or device is refused like a missing file, and size is then left untouched.
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace yrctl
