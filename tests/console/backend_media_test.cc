// Recordings converted for the browser, by format: WAV samples that match the
// source, MP3 beside it, both made once and cached.
#include <filesystem>
#include <thread>

#include "archive_index.h"
#include "backend_fixture.h"
#include "live_hub.h"
#include "sim/codecs.h"
#include "sim/live_audio.h"

namespace yrconsole::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSamples = 8000;  // one second

// The PCM samples of a WAV file's data chunk; empty when it is no PCM WAV.
std::vector<int16_t> WavSamples(const std::string &path) {
    std::string w = ReadFile(path);
    if (w.size() < 44 || w.compare(0, 4, "RIFF") != 0 || w.compare(8, 4, "WAVE") != 0) return {};
    size_t at = 12;
    std::vector<int16_t> out;
    bool pcm = false;
    while (at + 8 <= w.size()) {
        std::string id = w.substr(at, 4);
        uint32_t len = static_cast<uint8_t>(w[at + 4]) | static_cast<uint8_t>(w[at + 5]) << 8 |
                       static_cast<uint8_t>(w[at + 6]) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(w[at + 7])) << 24;
        if (id == "fmt ") pcm = w[at + 8] == 1 && w[at + 22] == 16;
        if (id == "data") {
            for (size_t i = at + 8; i + 1 < w.size() && i + 1 < at + 8 + len; i += 2)
                out.push_back(static_cast<int16_t>(static_cast<uint8_t>(w[i]) |
                                                   static_cast<uint8_t>(w[i + 1]) << 8));
            return pcm ? out : std::vector<int16_t>{};
        }
        at += 8 + len + (len & 1);
    }
    return {};
}

class BackendMedia : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        StartConsole({});
        std::string error;
        ix_ = SqliteIndex::Open(Data() + "/index.sqlite", &error);
        ASSERT_TRUE(ix_) << error;
        signal_ = yrsim::LiveSignal(3, 0, kSamples);
    }
    // A recording of this format in the archive (bypassing a terminal).
    int64_t Add(const std::string &format, const yrsim::Bytes &bytes,
                const std::string &name = "") {
        std::string path = Data() + "/archive/T/" + (name.empty() ? format : name) + ".rec";
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        RecordingRow r;
        r.terminal = "T";
        r.remote = "\\rec\\" + (name.empty() ? format : name);
        r.start = 1798106400;
        r.direction = "in";
        r.format = format;
        r.size = static_cast<int64_t>(bytes.size());
        r.sha256 = "x";
        r.path = path;
        return ix_->Insert(r);
    }
    yrsim::Bytes Encoded(int format) {
        auto enc = yrsim::MakeVoiceEncoder(format);
        yrsim::Bytes out;
        enc->Encode(signal_.data(), kSamples - kSamples % enc->frame_samples(), out);
        return out;
    }
    std::unique_ptr<SqliteIndex> ix_;
    std::vector<int16_t> signal_;
};

TEST_F(BackendMedia, AlawBecomesTheSamplesItEncodes) {
    yrsim::Bytes alaw;
    for (int16_t s : signal_) alaw.push_back(yrsim::AlawEncode(s));
    int64_t id = Add("alaw", alaw);
    std::string wav = console_->Converted(id, false);
    ASSERT_EQ(wav, Data() + "/cache/" + std::to_string(id) + ".wav");
    std::vector<int16_t> got = WavSamples(wav);
    ASSERT_EQ(got.size(), alaw.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], AlawSample(alaw[i])) << i;

    std::string mp3 = console_->Converted(id, true);
    ASSERT_EQ(mp3, Data() + "/cache/" + std::to_string(id) + ".mp3");
    std::string m = ReadFile(mp3);
    ASSERT_GT(m.size(), 1000u);
    EXPECT_TRUE(m.compare(0, 3, "ID3") == 0 || static_cast<uint8_t>(m[0]) == 0xFF);

    // Cached: asked again, the same file, not made anew.
    auto when = fs::last_write_time(wav);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(console_->Converted(id, false), wav);
    EXPECT_EQ(fs::last_write_time(wav), when);
    EXPECT_EQ(console_->Converted(id + 100, false), "");  // not in the index
}

TEST_F(BackendMedia, EveryFormatGivesAWavOfItsLength) {
    // Raw GSM from the library's own encoder: an A-law WAV in, its header off.
    yrsim::Bytes alaw_wav(58, 0);
    for (int16_t s : signal_) alaw_wav.push_back(yrsim::AlawEncode(s));
    std::string src = Data() + "/a.wav", dst = Data() + "/g.wav";
    std::ofstream(src, std::ios::binary)
        .write(reinterpret_cast<const char *>(alaw_wav.data()),
               static_cast<std::streamsize>(alaw_wav.size()));
    std::vector<char> s = Writable(src), d = Writable(dst);
    ASSERT_EQ(YR_WavAlawToGsm(s.data(), d.data()), 0);
    std::string gsm_wav = ReadFile(dst);
    yrsim::Bytes gsm(gsm_wav.begin() + 60, gsm_wav.end());

    struct Case {
        const char *format;
        yrsim::Bytes bytes;
    } cases[] = {
        {"adpcm", Encoded(yrsim::voice::kAdpcm)},
        {"g729", Encoded(yrsim::voice::kG729)},
        {"speex", Encoded(yrsim::voice::kSpeex)},
        {"gsm", gsm},
    };
    for (const Case &c : cases) {
        int64_t id = Add(c.format, c.bytes);
        std::string wav = console_->Converted(id, false);
        ASSERT_FALSE(wav.empty()) << c.format;
        std::vector<int16_t> got = WavSamples(wav);
        // Within a frame of the second it holds, and not silence.
        EXPECT_NEAR(static_cast<double>(got.size()), kSamples, 320) << c.format;
        int peak = 0;
        for (int16_t v : got) peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_GT(peak, 1000) << c.format;
        EXPECT_FALSE(console_->Converted(id, true).empty()) << c.format;
    }
    int64_t bad = Add("speex", yrsim::Bytes{}, "empty");
    ASSERT_NE(bad, 0);
    EXPECT_EQ(console_->Converted(bad, false), "");
    // Nothing half-made is left in the cache.
    for (auto &f : fs::directory_iterator(Data() + "/cache")) {
        std::string name = f.path().filename().string();
        EXPECT_TRUE(name.size() > 4 && (name.ends_with(".wav") || name.ends_with(".mp3")) &&
                    name.find(".part") == std::string::npos)
            << name;
    }
}

TEST_F(BackendMedia, ConcurrentRequestsAllGetWholeFiles) {
    yrsim::Bytes alaw;
    for (int i = 0; i < 20; ++i)
        for (int16_t s : signal_) alaw.push_back(yrsim::AlawEncode(s));
    int64_t id = Add("alaw", alaw);
    std::vector<std::string> got(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = console_->Converted(id, i % 2 == 1); });
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], Data() + "/cache/" + std::to_string(id) + (i % 2 ? ".mp3" : ".wav"));
    }
    EXPECT_EQ(WavSamples(got[0]).size(), alaw.size());
}

}  // namespace
}  // namespace yrconsole::test
