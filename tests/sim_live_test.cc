// Live monitoring of a simulated terminal, driven by a bare socket that plays
// the library: packet sizes per voice format, the audio decoded with decoders
// of the test's own (A-law, ADPCM) or of the codec libraries (G.729, Speex),
// pacing, and the faults the rules give.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "sim/codecs.h"
#include "sim/fleet.h"
#include "sim/live_audio.h"
#include "sim/terminal.h"
#include "sim_peer.h"

extern "C" {
#include <bcg729/decoder.h>
}

namespace {

using simtest::Answer;
using simtest::B;
using simtest::Peer;
using simtest::Pkt;
using simtest::ReadAnswer;
using yrsim::Bytes;
using yrsim::LiveConfig;
using yrsim::Reply;
using yrsim::Terminal;
using namespace std::chrono_literals;
using Pcm = std::vector<int16_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRtVoice = 0x06, kStartMonitor = 0x24, kStopMonitor = 0x19;

// G.711 A-law expansion, from the standard's segment table.
int16_t AlawDecode(uint8_t byte) {
    int v = byte ^ 0x55;
    int segment = (v >> 4) & 7;
    int mantissa = v & 15;
    int magnitude =
        segment == 0 ? mantissa * 16 + 8 : (mantissa << (segment + 3)) + (0x108 << (segment - 1));
    return static_cast<int16_t>(v & 0x80 ? magnitude : -magnitude);
}

// The terminals' ADPCM decoder: step table, index adjustment, 12-bit predictor.
class AdpcmDecoder {
  public:
    int16_t Decode(int code) {
        static const int steps[49] = {
            16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
            80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
            408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1408, 1552};
        static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        int step = steps[index_];
        int d = step / 8 + (code & 1 ? step / 4 : 0) + (code & 2 ? step / 2 : 0) +
                (code & 4 ? step : 0);
        predictor_ = std::clamp(predictor_ + (code & 8 ? -d : d), -2048, 2047);
        index_ = std::clamp(index_ + adjust[code & 7], 0, 48);
        return static_cast<int16_t>(predictor_ * 16);
    }
    int predictor() const { return predictor_; }

  private:
    int predictor_ = 0;
    int index_ = 0;
};

// One channel's stream of packets back to linear samples.
class Decoder {
  public:
    virtual ~Decoder() = default;
    virtual Pcm Decode(const Bytes &packet) = 0;
};

class AlawStream : public Decoder {
  public:
    Pcm Decode(const Bytes &packet) override {
        Pcm out;
        for (uint8_t b : packet) out.push_back(AlawDecode(b));
        return out;
    }
};

class AdpcmStream : public Decoder {
  public:
    Pcm Decode(const Bytes &packet) override {
        Pcm out;
        for (uint8_t b : packet) {
            out.push_back(state_.Decode(b >> 4));  // high nibble first
            out.push_back(state_.Decode(b & 15));
        }
        return out;
    }

  private:
    AdpcmDecoder state_;
};

class G729Stream : public Decoder {
  public:
    G729Stream() : ctx_(initBcg729DecoderChannel()) {}
    ~G729Stream() override { closeBcg729DecoderChannel(ctx_); }
    Pcm Decode(const Bytes &packet) override {
        Pcm out;
        for (size_t at = 0; at + 10 <= packet.size(); at += 10) {
            int16_t frame[80];
            bcg729Decoder(ctx_, packet.data() + at, 10, 0, 0, 0, frame);
            out.insert(out.end(), frame, frame + 80);
        }
        return out;
    }

  private:
    bcg729DecoderChannelContextStruct *ctx_;
};

class SpeexStream : public Decoder {
  public:
    SpeexStream() : state_(speex_decoder_init(&speex_nb_mode)) {
        spx_int32_t on = 1;
        speex_decoder_ctl(state_, SPEEX_SET_ENH, &on);
        speex_bits_init(&bits_);
    }
    ~SpeexStream() override {
        speex_bits_destroy(&bits_);
        speex_decoder_destroy(state_);
    }
    Pcm Decode(const Bytes &packet) override {
        Pcm out;
        for (size_t at = 0; at + 20 <= packet.size(); at += 20) {
            std::vector<char> frame(packet.begin() + at, packet.begin() + at + 20);
            speex_bits_read_from(&bits_, frame.data(), 20);
            spx_int16_t pcm[160];
            speex_decode_int(state_, &bits_, pcm);
            out.insert(out.end(), pcm, pcm + 160);
        }
        return out;
    }

  private:
    void *state_;
    SpeexBits bits_{};
};

std::unique_ptr<Decoder> DecoderFor(int format) {
    switch (format) {
        case 1:
            return std::make_unique<AdpcmStream>();
        case 3:
            return std::make_unique<G729Stream>();
        case 5:
            return std::make_unique<SpeexStream>();
        default:
            return std::make_unique<AlawStream>();
    }
}

double SnrDb(const Pcm &want, const Pcm &got) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        signal += double(want[i]) * want[i];
        noise += double(want[i] - got[i]) * (want[i] - got[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// Goertzel: the power of one frequency in a run of samples.
double PowerAt(const Pcm &x, size_t from, size_t count, double hz) {
    double c = 2 * std::cos(2 * std::numbers::pi * hz / 8000), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) {
        double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Root-mean-square level of each window of `size` samples.
std::vector<double> Levels(const Pcm &x, size_t size) {
    std::vector<double> out;
    for (size_t at = 0; at + size <= x.size(); at += size) {
        double sum = 0;
        for (size_t i = at; i < at + size; ++i) sum += double(x[i]) * x[i];
        out.push_back(std::sqrt(sum / size));
    }
    return out;
}

double Correlation(const std::vector<double> &a, const std::vector<double> &b) {
    size_t n = std::min(a.size(), b.size());
    double ma = std::accumulate(a.begin(), a.begin() + n, 0.0) / n;
    double mb = std::accumulate(b.begin(), b.begin() + n, 0.0) / n;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

class SimLive : public ::testing::Test {
  protected:
    Terminal &Start(LiveConfig live) { return fleet_.Add({.live = live}); }

    Peer Login(Terminal &t) {
        Peer p = simtest::LogIn(t.address(), t.port());
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(t.WaitConnected(2s));
        return p;
    }

    static void Monitor(Peer &p, int channel, int cmd = kStartMonitor) {
        p.Send(Pkt(cmd, channel));
        Answer a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, cmd);
        EXPECT_EQ(a.sub, channel);
        EXPECT_TRUE(a.payload.empty());
    }

    // Rounds of one live request per channel, each sent when the last
    // answer is in, as the library asks; the answers by channel.
    static std::map<int, std::vector<Answer>> Pull(Peer &p, const std::vector<int> &channels,
                                                   int rounds) {
        std::map<int, std::vector<Answer>> out;
        for (int r = 0; r < rounds; ++r) {
            for (int ch : channels) {
                p.Send(Pkt(kRtVoice, ch));
                out[ch].push_back(ReadAnswer(p));
            }
        }
        return out;
    }
    static std::vector<Answer> Pull(Peer &p, int channel, int rounds) {
        return Pull(p, std::vector<int>{channel}, rounds)[channel];
    }

    yrsim::Fleet fleet_;
};

TEST_F(SimLive, PacketSizesPerFormat) {
    struct Case {
        int format, packet_ms;
        size_t bytes, samples;
    };
    const Case cases[] = {
        {0, 20, 160, 160}, {1, 20, 80, 160},     {3, 20, 20, 160}, {5, 20, 20, 160},
        {4, 20, 160, 160}, {0, 125, 1000, 1000}, {1, 1, 4, 8},     {3, 25, 30, 240},
        {5, 30, 40, 320},  {3, 5, 10, 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.packet_ms) +
                     " ms");
        Terminal &t = Start({.format = c.format, .packet_ms = c.packet_ms, .paced = false});
        Peer p = Login(t);
        Monitor(p, 2);
        std::vector<Answer> got = Pull(p, 2, 5);
        auto sent = t.LivePacketsSent();
        ASSERT_EQ(sent.size(), got.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].cmd, kRtVoice);
            EXPECT_EQ(got[k].sub, 2);
            EXPECT_EQ(got[k].payload.size(), c.bytes);
            EXPECT_EQ(sent[k].chunk.payload, got[k].payload);
            EXPECT_EQ(sent[k].chunk.channel, 2);
            EXPECT_EQ(sent[k].chunk.format, c.format);
            EXPECT_EQ(sent[k].chunk.samples, c.samples);
            EXPECT_EQ(sent[k].chunk.first_sample, k * c.samples);
            EXPECT_EQ(sent[k].session, 1);
        }
    }
}

// Two channels streamed side by side, 1.2 s each, so that a stream sharing
// its encoder or clock with the other shows, and the envelope's silence and
// swell are both in it.
TEST_F(SimLive, EveryFormatCarriesEachChannelsSignal) {
    struct Case {
        const char *name;
        int format;
        double min_snr_db;  // waveform coders only
    };
    const Case cases[] = {
        {"A-law", 0, 30},   {"ADPCM", 1, 18},   {"GSM served as A-law", 4, 30},
        {"G.729", 3, -1e9}, {"Speex", 5, -1e9},
    };
    const std::vector<int> channels = {1, 6};
    const int rounds = 60;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal &t = Start({.format = c.format, .paced = false});
        Peer p = Login(t);
        for (int ch : channels) Monitor(p, ch);
        auto answers = Pull(p, channels, rounds);
        for (int ch : channels) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            auto decoder = DecoderFor(c.format);
            Pcm got;
            for (const auto &a : answers[ch]) {
                ASSERT_EQ(a.cmd, kRtVoice);
                Pcm part = decoder->Decode(a.payload);
                got.insert(got.end(), part.begin(), part.end());
            }
            ASSERT_EQ(got.size(), size_t{rounds} * 160);
            const Pcm want = yrsim::LiveSignal(ch, 0, got.size());
            EXPECT_GE(SnrDb(want, got), c.min_snr_db);

            // The channel's own tones, 300 + 40c and 1100 + 60c Hz, stand
            // far above the other channel's in the loud middle of a second.
            const int other = ch == 1 ? 6 : 1;
            auto tones = [&](int of) {
                return PowerAt(got, 3000, 2000, 300 + 40 * of) +
                       PowerAt(got, 3000, 2000, 1100 + 60 * of);
            };
            EXPECT_GT(tones(ch), 1000 * tones(other));

            // The level follows the source, 20 ms window by window.
            auto want_levels = Levels(want, 160), got_levels = Levels(got, 160);
            EXPECT_GE(Correlation(want_levels, got_levels), 0.95);
            const double peak = *std::max_element(got_levels.begin(), got_levels.end());
            // The second 100 ms of silence (the first has the codec start-up).
            const double quiet = std::max(got_levels[51], got_levels[52]);
            EXPECT_LT(quiet, peak / 50);
        }
    }
}

TEST_F(SimLive, PacedStreamKeepsRealTime) {
    Terminal &t = Start({.format = 0, .packet_ms = 20});
    Peer p = Login(t);
    const auto asked = SteadyClock::now();  // before the stream's clock starts
    Monitor(p, 4);
    for (const auto &a : Pull(p, 4, 25)) ASSERT_EQ(a.cmd, kRtVoice);
    const auto took = SteadyClock::now() - asked;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 800ms);

    // A peer that asks late gets what has been spoken meanwhile at once
    // (25 packets took at least 500 ms, so after 200 more all of the next 10
    // are due), then the stream is back at real time.
    std::this_thread::sleep_for(200ms);
    const auto resumed = SteadyClock::now();
    for (const auto &a : Pull(p, 4, 10)) ASSERT_EQ(a.cmd, kRtVoice);
    EXPECT_LT(SteadyClock::now() - resumed, 100ms);
    for (const auto &a : Pull(p, 4, 5)) ASSERT_EQ(a.cmd, kRtVoice);

    // No packet leaves before its last sample has been spoken.
    auto sent = t.LivePacketsSent();
    ASSERT_EQ(sent.size(), 40u);
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].chunk.first_sample, k * 160);
        EXPECT_GE(sent[k].at - asked, (k + 1) * 20ms) << "packet " << k;
    }
}

TEST_F(SimLive, UnpacedAnswersAtOnce) {
    Terminal &t = Start({.format = 3, .packet_ms = 100, .paced = false});
    Peer p = Login(t);
    Monitor(p, 0);
    const auto asked = SteadyClock::now();
    for (const auto &a : Pull(p, 0, 20)) ASSERT_EQ(a.payload.size(), 100u);
    EXPECT_LT(SteadyClock::now() - asked, 500ms);  // for 2 s of audio
}

TEST_F(SimLive, StartStopAndRestart) {
    // Packets longer than the first 100 ms of silence, so that they differ.
    Terminal &t = Start({.format = 1, .packet_ms = 200, .paced = false});
    Peer p = Login(t);
    const Bytes refused = Pkt(0x86, 3, B({2}));
    struct Step {
        const char *name;
        Bytes request;
        Bytes want;  // whole answer; empty: an audio packet
    };
    const Step steps[] = {
        {"not monitored yet", Pkt(kRtVoice, 3), refused},
        {"no such channel", Pkt(kStartMonitor, 16), Pkt(0xA4, 16, B({2}))},
        {"start", Pkt(kStartMonitor, 3), Pkt(kStartMonitor, 3)},
        {"audio", Pkt(kRtVoice, 3), {}},
        {"another channel is not monitored", Pkt(kRtVoice, 5), Pkt(0x86, 5, B({2}))},
        {"audio again", Pkt(kRtVoice, 3), {}},
        {"stop", Pkt(kStopMonitor, 3), Pkt(kStopMonitor, 3)},
        {"stopped", Pkt(kRtVoice, 3), refused},
        {"start again", Pkt(kStartMonitor, 3), Pkt(kStartMonitor, 3)},
        {"audio from the start", Pkt(kRtVoice, 3), {}},
    };
    std::vector<Bytes> audio;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        p.Send(s.request);
        Answer a = ReadAnswer(p);
        if (s.want.empty()) {
            EXPECT_EQ(a.cmd, kRtVoice);
            audio.push_back(a.payload);
        } else {
            EXPECT_EQ(Pkt(a.cmd, a.sub, a.payload), s.want);
        }
    }
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_NE(audio[1], audio[0]);
    EXPECT_EQ(audio[2], audio[0]);  // fresh encoder and clock
    auto sent = t.LivePacketsSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].chunk.first_sample, 0u);
}

// Requests a rule answers take no audio: the stream goes on where it was.
TEST_F(SimLive, FaultsFromTheRules) {
    struct Case {
        const char *name;
        Reply rule;
        bool answered;
    };
    const Case cases[] = {
        {"error form", Reply::Error(2).Times(3), true},
        {"silent", Reply::Silent().Times(3), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal &t = Start({.paced = false});
        Peer p = Login(t);
        Monitor(p, 7);
        ASSERT_EQ(Pull(p, 7, 2)[1].cmd, kRtVoice);
        t.SetReply(kRtVoice, c.rule);
        for (int i = 0; i < 3; ++i) {
            p.Send(Pkt(kRtVoice, 7));
            if (c.answered) {
                EXPECT_EQ(ReadAnswer(p).payload, B({2}));
            } else {
                EXPECT_TRUE(p.Quiet(100ms));
            }
        }
        EXPECT_EQ(t.stats().unanswered, c.answered ? 0 : 3);
        EXPECT_EQ(Pull(p, 7, 1)[0].cmd, kRtVoice);
        auto sent = t.LivePacketsSent();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[2].chunk.first_sample, 2u * 160);
    }
}

// The simulator's own coders against the test's decoders.
TEST(SimLiveCodecs, AlawEncoder) {
    struct Case {
        int sample;
        uint8_t byte;
    };
    const Case cases[] = {{0, 0xD5},     {-1, 0x55},     {-15, 0x55},    {32767, 0xAA},
                          {31744, 0xAA}, {-32768, 0x2A}, {-31744, 0x2A}, {8, 0xD5}};
    for (const auto &c : cases)
        EXPECT_EQ(yrsim::AlawEncode(static_cast<int16_t>(c.sample)), c.byte) << c.sample;
    // Every code is its own value's code.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(yrsim::AlawEncode(AlawDecode(static_cast<uint8_t>(b))), b) << b;
}

TEST(SimLiveCodecs, AdpcmEncoderStaysWithTheDecoder) {
    yrsim::AdpcmEncoder enc;
    AdpcmDecoder dec;
    // Silence, a swell, and full scale both ways, which the predictor
    // reaches at its limits and never passes.
    struct Run {
        Pcm samples;
        int low, high;  // where the predictor ends
    };
    const Run runs[] = {
        {yrsim::LiveSignal(2, 0, 8000), -32, 32},  // the swell ends near 0
        {Pcm(400, 32767), 2000, 2047},
        {Pcm(400, -32768), -2048, -2000},
    };
    for (const auto &run : runs) {
        for (size_t i = 0; i < run.samples.size(); ++i) {
            int code = enc.Encode(run.samples[i]);
            ASSERT_LT(code, 16);
            dec.Decode(code);
            ASSERT_EQ(enc.predictor(), dec.predictor()) << "sample " << i;
        }
        EXPECT_GE(enc.predictor(), run.low);
        EXPECT_LE(enc.predictor(), run.high);
    }
}

}  // namespace
