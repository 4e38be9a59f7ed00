/*
 * Maps Windows-form path texts to places below a root folder and creates the folders they rely on.
 * The environment decides the root, and a drive letter becomes a folder under it. The folder
 * makers start from the same root, so what they create is where translated paths point.
 */
#include "platform/path.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace yr {

namespace {

std::string EnvText(const char *name) {
    const char *v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

// mkdir -p for the root only: above the root nothing is ours to mirror.
void MakeParents(const std::string &path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // "/a/b" makes "/a" at the second slash and "/a/b" at the end; the leading slash is
            // skipped while cur is empty. Existing folders just fail with EEXIST, which is
            // ignored.
            if (!cur.empty()) mkdir(cur.c_str(), 0755);
        }
        if (i < path.size()) cur.push_back(path[i]);
    }
}

}  // namespace

std::string RootFolder() {
    std::string root = EnvText("YRSOCKET_ROOT");
    if (!root.empty()) return root;
    root = EnvText("XDG_DATA_HOME");
    if (!root.empty()) return root + "/yrsocket";
    root = EnvText("HOME");
    if (!root.empty()) return root + "/.local/share/yrsocket";
    return "/tmp/yrsocket";
}

std::string NativePath(const char *path, char *drive) {
    if (drive) *drive = 0;
    if (!path) return std::string();
    std::string out;
    const char *p = path;
    if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        if (drive) *drive = letter;
        out = RootFolder();
        out.push_back('/');
        out.push_back(letter);
        p += 2;
        // "C:" alone or "C:x" still lands below the drive folder.
        if (*p && *p != '\\' && *p != '/') out.push_back('/');
    }
    for (; *p; ++p) out.push_back(*p == '\\' ? '/' : *p);
    return out;
}

void EnsureDriveFolder(char drive) {
    if (!drive) return;
    std::string root = RootFolder();
    MakeParents(root);
    std::string d = root + "/" + drive;
    mkdir(d.c_str(), 0755);
}

void EnsureSystemFolders() {
    EnsureDriveFolder('c');
    // mkdir makes one level only, so the drive folder, this one and then the temp folder must
    // follow in that order.
    std::string win = NativePath(kWindowsFolder);
    mkdir(win.c_str(), 0755);
    std::string tmp = NativePath(kTempFolder);
    mkdir(tmp.c_str(), 0755);
}

}  // namespace yr
