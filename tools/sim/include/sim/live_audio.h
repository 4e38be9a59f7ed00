// Live audio of a simulated terminal: a fixed test signal on every channel,
// and for each monitored channel a stream that encodes it packet by packet
// on its own 8 kHz sample clock, restarted by each START_MONITOR.
//
// Channel c carries two tones, LiveTones(c), under an envelope with a period
// of one second: 100 ms of digital silence (zero samples), then a smooth
// swell to a peak of 16000 and back to zero. Channels 16 and up repeat
// 0..15. The signal is a pure function of (channel, sample number), so a
// test can rebuild the PCM of any packet from its LiveChunk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "sim/codecs.h"
#include "sim/wire.h"

namespace yrsim {

using Clock = std::chrono::steady_clock;

struct LiveConfig {
    // Voice format code (codecs.h): 0 A-law, 1 ADPCM, 3 G.729, 5 Speex; 4
    // (GSM, which terminals do not stream live) and unknown codes give A-law.
    int format = voice::kAlaw;
    // Audio per packet, rounded up to whole frames of the format: 20 ms is
    // 160 bytes of A-law, 80 of ADPCM, 20 of G.729 (two frames) or Speex (one).
    int packet_ms = 20;
    // On: a packet is answered once its last sample has been spoken on the
    // stream's clock, so the stream runs at real time. Off: at once.
    bool paced = true;
};

inline constexpr int kEnvelopeSamples = kSampleRate;     // one second
inline constexpr int kSilentSamples = kSampleRate / 10;  // its first 100 ms
inline constexpr double kPeak = 16000;

// The two tone frequencies of a channel, in Hz: 300 + 40c and 1100 + 60c
// for c = channel mod 16, so no two channels share a tone.
std::pair<double, double> LiveTones(int channel);
// Sample n of a channel's signal (n = 0 is the start of a stream).
int16_t LiveSample(int channel, uint64_t n);
std::vector<int16_t> LiveSignal(int channel, uint64_t first, size_t count);
// The envelope at sample n, 0 to 1.
double LiveEnvelope(uint64_t n);

// Samples in one packet: packet_ms of audio rounded up to whole frames.
size_t PacketSamples(int format, int packet_ms);

// One packet of a stream.
struct LiveChunk {
    int channel = 0;
    int format = 0;             // as configured; 4 and unknown codes were encoded as A-law
    uint64_t first_sample = 0;  // on the stream's clock, 0 at START_MONITOR
    size_t samples = 0;
    Bytes payload;
    // Paced: the stream's start + (first_sample + samples) / 8 kHz, the time
    // its last sample has been spoken. Unpaced: the clock's epoch.
    Clock::time_point due{};
};

class LiveAudio {
  public:
    LiveConfig config;  // read by each Start

    // A fresh encoder and sample clock for the channel, starting at `now`.
    void Start(int channel, Clock::time_point now);
    void Stop(int channel);
    bool Running(int channel) const;
    // The next packet of a running channel. A packet is made only when a
    // request is answered with it, so requests answered otherwise (an error
    // form, silence) take no audio: the stream goes on where it was, and
    // paced packets then come at once until it has caught up with its clock.
    LiveChunk Next(int channel);

  private:
    struct Stream {
        LiveConfig config;
        size_t samples = 0;  // per packet
        Clock::time_point start;
        uint64_t next = 0;  // first sample of the next packet
        std::unique_ptr<VoiceEncoder> encoder;
    };
    std::map<int, Stream> streams_;
};

}  // namespace yrsim
