#include "platform/temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/path.h"

namespace yr {

namespace {

constexpr char kUniqueSuffix[] = "XXXXXX";
constexpr size_t kUniqueLen = sizeof kUniqueSuffix - 1;

// The folder part of a path text with its separator: "C:\a\" of "C:\a\b.mp3",
// "C:" of "C:b.mp3", empty for a bare name.
std::string FolderOf(const std::string &path) {
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) return path.substr(0, sep + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return std::string();
}

}  // namespace

std::unique_ptr<File> CreateTempFileBeside(const char *near_path, const char *prefix,
                                           std::string *path) {
    if (near_path == nullptr || prefix == nullptr || path == nullptr) return nullptr;
    std::string text = FolderOf(near_path) + prefix + kUniqueSuffix;
    char drive = 0;
    std::string native = NativePath(text.c_str(), &drive);
    EnsureDriveFolder(drive);
    // The translation keeps the name's characters, so the six that mkstemp
    // fills in are the last six of both texts.
    const int fd = mkstemp(native.data());
    if (fd < 0) return nullptr;
    close(fd);
    text.replace(text.size() - kUniqueLen, kUniqueLen, native, native.size() - kUniqueLen,
                 kUniqueLen);
    std::unique_ptr<File> file = GetEnv()->Open(text.c_str(), OpenMode::kOpenExisting);
    if (!file) {
        unlink(native.c_str());
        return nullptr;
    }
    *path = std::move(text);
    return file;
}

}  // namespace yr
