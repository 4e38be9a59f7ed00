// The conversion chains by recording format, each a row of library calls.
#include "media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "library_bridge.h"
#include "yrsocket.h"

namespace yrconsole {

namespace {

// Turns an indexed recording into a WAV or MP3 path, converting it the first time it is asked for.
// Converted answers from the cache when it can; otherwise it claims the recording id in a set
// guarded by the mutex and calls Make without holding the lock. Make picks the chain for the
// recording's format, runs it into a temporary name and renames the result into place, then
// encodes MP3 from that WAV when wanted. A chain lists its intermediate files so that Make can
// delete them whether or not it succeeded.
constexpr size_t kGsmWavHeader = 60;   // what YR_WavGsmToAlaw skips
constexpr size_t kAlawWavHeader = 58;  // what YR_WavGsmToAlaw writes
constexpr int16_t kMp3KbitPerS = 32;

// An empty file counts as missing, so a converter that reports success but writes nothing is not
// taken for a result.
bool Exists(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool IsRiff(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    char m[4] = {};
    return in.read(m, 4) && std::string(m, 4) == "RIFF";
}

// Copies `src` to `dst` with `skip` bytes dropped at the front and `prefix`
// zero bytes put there instead.
bool Reframe(const std::string &src, const std::string &dst, size_t skip, size_t prefix) {
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    in.seekg(static_cast<std::streamoff>(skip));
    std::vector<char> zeros(prefix, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    // Inserting a stream buffer that yields no bytes sets failbit, so a source with nothing after
    // `skip` makes the function return false.
    out << in.rdbuf();
    return static_cast<bool>(out.flush());
}

bool Call(int16_t (*fn)(char *, char *), const std::string &src, const std::string &dst) {
    std::vector<char> s = Writable(src), d = Writable(dst);
    return fn(s.data(), d.data()) == 0;
}

// A scratch name beside `base`, unique in this process.
std::string Scratch(const std::string &base, const char *what) {
    // Atomic because conversions of different ids can run at the same time. For 7.wav, process
    // 4242 and counter 0, the part file is 7.wav.4242.0.part.
    static std::atomic<unsigned> n{0};
    return base + "." + std::to_string(getpid()) + "." + std::to_string(n++) + "." + what;
}

using Chain = std::function<bool(const std::string &src, const std::string &wav,
                                 std::vector<std::string> &scratch)>;

struct FormatRow {
    const char *format;
    Chain to_wav;
};

const FormatRow kChains[] = {
    {"alaw", [](const std::string &s, const std::string &w,
                std::vector<std::string> &) { return Call(YR_AlawToWave, s, w); }},
    {"adpcm",
     [](const std::string &s, const std::string &w, std::vector<std::string> &tmp) {
         // Listed before it is written, so a half-made file is deleted even when the first call
         // fails.
         tmp.push_back(Scratch(w, "alaw"));
         return Call(YR_AdpcmToAlaw, s, tmp.back()) && Call(YR_AlawToWave, tmp.back(), w);
     }},
    {"g729",
     [](const std::string &s, const std::string &w, std::vector<std::string> &tmp) {
         std::string framed = s;
         if (!IsRiff(s)) {
             tmp.push_back(Scratch(w, "g729"));
             std::vector<char> a = Writable(s), b = Writable(tmp.back());
             // Success is 1 here, not 0, so this call cannot go through Call.
             if (YR_AddWavHeader(a.data(), b.data()) != 1) return false;
             framed = tmp.back();
         }
         return Call(YR_G729ToWave, framed, w);
     }},
    {"speex", [](const std::string &s, const std::string &w,
                 std::vector<std::string> &) { return Call(YR_SpxToWave, s, w); }},
    {"gsm",
     [](const std::string &s, const std::string &w, std::vector<std::string> &tmp) {
         // The library decodes GSM only from its WAV form, into A-law WAV.
         std::string framed = s;
         if (!IsRiff(s)) {
             tmp.push_back(Scratch(w, "gsmwav"));
             if (!Reframe(s, tmp.back(), 0, kGsmWavHeader)) return false;
             framed = tmp.back();
         }
         tmp.push_back(Scratch(w, "alawwav"));
         // A copy, because the next push_back may reallocate the vector and leave a reference
         // dangling.
         std::string alaw_wav = tmp.back();
         tmp.push_back(Scratch(w, "alaw"));
         // A 1058-byte A-law WAV is cut to 1000 bytes before the last call; a failing step stops
         // the rest.
         return Call(YR_WavGsmToAlaw, framed, alaw_wav) &&
                Reframe(alaw_wav, tmp.back(), kAlawWavHeader, 0) &&
                Call(YR_AlawToWave, tmp.back(), w);
     }},
    {"wav",
     [](const std::string &s, const std::string &w, std::vector<std::string> &) {
         std::error_code ec;
         return std::filesystem::copy_file(s, w, std::filesystem::copy_options::overwrite_existing,
                                           ec);
     }},
};

}  // namespace

Media::Media(IndexStore &index, std::string cache_dir)
    : index_(index), dir_(std::move(cache_dir)) {}

std::string Media::Converted(int64_t id, bool mp3) {
    std::optional<RecordingRow> r = index_.Get(id);
    if (!r) return {};
    std::string wav = dir_ + "/" + std::to_string(id) + ".wav";
    std::string mp3_path = dir_ + "/" + std::to_string(id) + ".mp3";
    const std::string &want = mp3 ? mp3_path : wav;
    if (Exists(want)) return want;
    {
        std::unique_lock<std::mutex> lock(mu_);
        // The claim is per id, not per format, because an MP3 request may also make the WAV. A
        // waiter whose predecessor failed finds no file below and makes its own attempt.
        cv_.wait(lock, [&] { return !making_.count(id); });
        if (Exists(want)) return want;
        making_.insert(id);
    }
    bool ok = Make(*r, wav, mp3_path, mp3);
    {
        std::lock_guard<std::mutex> lock(mu_);
        making_.erase(id);
    }
    // One condition variable serves all ids, so every waiter must wake and test its own.
    cv_.notify_all();
    return ok ? want : std::string();
}

bool Media::Make(const RecordingRow &r, const std::string &wav, const std::string &mp3,
                 bool want_mp3) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!Exists(wav)) {
        const FormatRow *row = nullptr;
        for (const FormatRow &f : kChains)
            if (r.format == f.format) row = &f;
        if (!row) return false;
        std::vector<std::string> scratch;
        std::string temp = Scratch(wav, "part");
        // The rename stays within one folder, so a reader sees either no file or a finished one;
        // that lets Converted test for it without the lock.
        bool ok = row->to_wav(r.path, temp, scratch) && Exists(temp) &&
                  std::rename(temp.c_str(), wav.c_str()) == 0;
        for (const std::string &s : scratch) std::remove(s.c_str());
        if (!ok) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (!want_mp3) return true;
    std::string temp = Scratch(mp3, "part");
    std::vector<char> s = Writable(wav), d = Writable(temp);
    bool ok = YR_XToMp3(s.data(), YR_MP3_FROM_WAVE, d.data(), kMp3KbitPerS) == 0 && Exists(temp) &&
              std::rename(temp.c_str(), mp3.c_str()) == 0;
    // The WAV stays when encoding fails, so the next MP3 request starts from it.
    if (!ok) std::remove(temp.c_str());
    return ok;
}

}  // namespace yrconsole
