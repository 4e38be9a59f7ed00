/*
 * Makes synthetic live voice and cuts it into encoded packets. A sample depends only on its
 * channel and number: two tones under an envelope that falls silent at regular intervals. Start
 * gives a channel its own encoder, packet length and start time; Next encodes the following packet
 * and moves the stream on, and needs a channel that was started. Nothing here takes a lock.
 */
#include "sim/live_audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace yrsim {

namespace {

int ToneHz(int channel, int which) {
    // The second modulo brings negative channels into 0..15: -1 becomes 15. Channels 16 apart
    // sound alike.
    int c = ((channel % 16) + 16) % 16;
    return which == 0 ? 300 + 40 * c : 1100 + 60 * c;
}

// Whole frequencies repeat every 8000 samples; reducing the phase there keeps
// sample n exact however long a stream runs.
double Tone(int hz, uint64_t n) {
    uint64_t cycle = (static_cast<uint64_t>(hz) * n) % kSampleRate;
    return std::sin(2 * std::numbers::pi * static_cast<double>(cycle) / kSampleRate);
}

}  // namespace

std::pair<double, double> LiveTones(int channel) {
    return {ToneHz(channel, 0), ToneHz(channel, 1)};
}

double LiveEnvelope(uint64_t n) {
    uint64_t at = n % kEnvelopeSamples;
    if (at < kSilentSamples) return 0;
    double s = std::sin(std::numbers::pi * static_cast<double>(at - kSilentSamples) /
                        (kEnvelopeSamples - kSilentSamples));
    return s * s;
}

int16_t LiveSample(int channel, uint64_t n) {
    // The weights add up to 1, so the mix never exceeds kPeak.
    double mix = 0.6 * Tone(ToneHz(channel, 0), n) + 0.4 * Tone(ToneHz(channel, 1), n);
    return static_cast<int16_t>(std::lround(kPeak * LiveEnvelope(n) * mix));
}

std::vector<int16_t> LiveSignal(int channel, uint64_t first, size_t count) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = LiveSample(channel, first + i);
    return out;
}

size_t PacketSamples(int format, int packet_ms) {
    size_t frame = MakeVoiceEncoder(format)->frame_samples();
    size_t wanted = static_cast<size_t>(std::max(packet_ms, 0)) * kSampleRate / 1000;
    // Rounds up to whole frames, at least one: 30 ms is 240 samples, which with frames of 160
    // becomes 320.
    return std::max<size_t>(1, (wanted + frame - 1) / frame) * frame;
}

void LiveAudio::Start(int channel, Clock::time_point now) {
    Stream &s = streams_[channel];
    s.config = config;
    s.encoder = MakeVoiceEncoder(config.format);
    s.samples = PacketSamples(config.format, config.packet_ms);
    s.start = now;
    s.next = 0;
}

void LiveAudio::Stop(int channel) {
    streams_.erase(channel);
}

bool LiveAudio::Running(int channel) const {
    return streams_.count(channel) > 0;
}

LiveChunk LiveAudio::Next(int channel) {
    Stream &s = streams_.at(channel);
    LiveChunk c;
    c.channel = channel;
    c.format = s.config.format;
    c.first_sample = s.next;
    c.samples = s.samples;
    std::vector<int16_t> pcm = LiveSignal(channel, s.next, s.samples);
    s.encoder->Encode(pcm.data(), pcm.size(), c.payload);
    // Advanced before due is worked out, so a paced packet falls due when its last sample has been
    // spoken.
    s.next += s.samples;
    if (s.config.paced) {
        // 125 us a sample.
        c.due = s.start +
                std::chrono::microseconds(static_cast<int64_t>(s.next) * 1000000 / kSampleRate);
    }
    return c;
}

}  // namespace yrsim
