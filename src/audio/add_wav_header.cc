// Wraps a raw G.729 recording as downloaded from a terminal into a WAV file
// that keeps the recording's file times.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "audio/wav_header.h"
#include "core/log.h"
#include "platform/env.h"
#include "yrsocket.h"

namespace yr {
namespace {

constexpr size_t kCopyBlock = 1024;
constexpr int kMaxFolderLevels = 10;

// Creates each folder on the way to path, as far as its first ten separators;
// folders that exist or cannot be made are left to the create that follows.
void CreateFoldersOf(const char *path) {
    const std::string p = path;
    int levels = 0;
    for (size_t i = 1; i < p.size() && levels < kMaxFolderLevels; ++i) {
        if (p[i] != '\\') continue;
        ++levels;
        GetEnv()->CreateFolder(p.substr(0, i).c_str());
    }
}

// 0 when the source is raw audio, else the result to return.
int32_t CheckRawSource(File &src) {
    char tag[8];
    if (src.Read(tag, 4) != 4) return YR_ADDWAV_READ_FAILED;
    if (std::memcmp(tag, "RIFF", 4) != 0) return 0;
    if (!src.Seek(8) || src.Read(tag, 7) != 7) return YR_ADDWAV_READ_FAILED;
    return std::memcmp(tag, "WAVEfmt", 7) == 0 ? YR_ADDWAV_ALREADY_WAVE : 0;
}

int32_t CopyAll(File &src, File &dst) {
    if (!src.Seek(0)) return YR_ADDWAV_READ_FAILED;
    uint8_t buf[kCopyBlock];
    for (;;) {
        const int64_t got = src.Read(buf, sizeof buf);
        if (got < 0) return YR_ADDWAV_READ_FAILED;
        if (got > 0 && dst.Write(buf, static_cast<size_t>(got)) != got)
            return YR_ADDWAV_WRITE_FAILED;
        if (got < static_cast<int64_t>(sizeof buf)) return 0;
    }
}

int32_t AddWavHeader(const char *src_path, const char *dst_path) {
    Env *env = GetEnv();
    std::unique_ptr<File> src = env->Open(src_path, OpenMode::kRead);
    if (!src) {
        LogF(kTagNet, "Open File Error! filename : %s\n", src_path);
        WriteSockLog(kTagNet, "YR_AddWavHeader: YR_ERR_OPEN_FILE_FAILED\n");
        return YR_ERR_OPEN_FILE_FAILED;
    }
    FileTimes times;
    if (!src->GetTimes(&times)) {
        WriteSockLog(kTagNet, "YR_AddWavHeader: YR_ERR_GET_FILE_INFO_FAILED\n");
        return YR_ERR_GET_FILE_INFO_FAILED;
    }
    if (int32_t rc = CheckRawSource(*src); rc != 0) return rc;

    CreateFoldersOf(dst_path);
    std::unique_ptr<File> dst = env->Open(dst_path, OpenMode::kCreateAlways);
    if (!dst) {
        LogF(kTagNet, "Create File Error! filename : %s\n", dst_path);
        WriteSockLog(kTagNet, "YR_AddWavHeader: YR_ERR_CREATE_FILE_FAILED\n");
        return YR_ERR_CREATE_FILE_FAILED;
    }
    if (!WriteWavHeader(*dst, WavKind::kG729, std::nullopt)) {
        WriteSockLog(kTagNet, "YR_AddWavHeader: YR_ERR_ADD_WAVE_HEADER_FAILED\n");
        return YR_ERR_ADD_WAVE_HEADER_FAILED;
    }
    if (int32_t rc = CopyAll(*src, *dst); rc != 0) return rc;
    if (!FixWavHeader(*dst, WavKind::kG729)) return YR_ADDWAV_WRITE_FAILED;
    if (!dst->SetTimes(times)) return YR_ADDWAV_SET_TIMES_FAILED;
    return YR_OK;
}

}  // namespace
}  // namespace yr

extern "C" YR_API int32_t YR_AddWavHeader(char *src, char *dst) {
    if (src == nullptr || dst == nullptr) return YR_ERR_OPEN_FILE_FAILED;
    return yr::AddWavHeader(src, dst);
}
