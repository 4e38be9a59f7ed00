// Live-monitor latency per voice format: the simulator's write of the live
// packet that completes a 1000-byte chunk of the stream -> the decoded chunk
// handed to the sound output (the times file of the output). The pacing,
// one chunk of audio, is excluded by starting at the completing packet.
// Bound: one way of a plain TCP ping-pong of the same sizes on 127.0.0.1,
// measured in the same run.
//
//   monitor_latency_bench [seconds of audio per format]     (default 60)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audio/voice_format.h"
#include "bench_util.h"
#include "lib_session.h"
#include "percentiles.h"
#include "ping_pong.h"
#include "sim/fleet.h"
#include "thread_cpu.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;
using yrbench::Clock;

constexpr size_t kChunkBytes = 1000;  // the library's live ring chunk
constexpr size_t kHeaderBytes = 12;   // of every packet on the wire
constexpr int kChannel = 3;
constexpr double kTargetMs = 5;

// The last two fields have to agree at 16 bytes of PCM per millisecond: A-law's 2000 bytes are 125
// ms and G.729's 16000 are 1000 ms. Monitor counts chunks from the duration and Analyse checks
// hand-overs against the size.
struct Format {
    const char *name;
    int16_t code;
    size_t pcm_per_chunk;  // bytes one chunk decodes to
    int chunk_ms;          // audio in one chunk: the pacing
};

struct Handed {
    long long ns;
    size_t bytes;
};

// Lines "<steady ns> <bytes>" of the times file.
std::vector<Handed> ReadTimes(const std::string &path) {
    std::vector<uint8_t> raw = yrbench::Slurp(path);
    // sscanf needs a terminated string, and the file's bytes don't bring a terminator.
    raw.push_back(0);
    std::vector<Handed> out;
    const char *p = reinterpret_cast<const char *>(raw.data());
    long long ns;
    size_t bytes;
    int used;
    // %n stores how many characters the line took, which moves the pointer to the next one. It
    // doesn't count towards the return value, so 2 means both numbers were read. The loop ends at
    // the first text that doesn't fit the pattern, normally the end of the file.
    while (std::sscanf(p, "%lld %zu\n%n", &ns, &bytes, &used) == 2) {
        out.push_back({ns, bytes});
        p += used;
    }
    return out;
}

struct Run {
    bool ok = false;
    std::vector<std::vector<uint8_t>> received;  // 0x4089 payloads, start OK to stop OK
    uint64_t received_bytes = 0;
    int late_events = 0;  // 0x4089 after the stop OK
    std::vector<yrsim::LivePacket> sent;
    std::vector<Handed> handed;
    double seconds = 0;  // start call to stop OK
    std::map<int, yrbench::ThreadCpu> cpu;
};

// Collects 0x4089 until the event `until`, `until_bytes` received, or the
// time-out; false for the time-out or a failed event.
bool Collect(Run &r, uint16_t until, uint64_t until_bytes, Clock::duration timeout) {
    bool failed = false;
    const bool done = yrbench::PollUntil(
        [&](const MsgInfo &m) {
            if (m.usMsgCode == YR_SOCKET_ON_MONITOR_VOICE) {
                // The payload is copied out because PollUntil reuses one message for the next
                // event.
                r.received.emplace_back(m.ucData, m.ucData + m.usDataLen);
                r.received_bytes += m.usDataLen;
                // A goal of 0 bytes switches this test off, so the wait then ends by event or
                // time-out only.
                return until_bytes && r.received_bytes >= until_bytes;
            }
            if (m.usMsgCode == YR_SOCKET_START_MONITOR_FAILED ||
                m.usMsgCode == YR_SOCKET_STOP_MONITOR_FAILED) {
                std::fprintf(stderr, "event 0x%04x\n", m.usMsgCode);
                failed = true;
                return true;
            }
            return m.usMsgCode == until;
        },
        timeout);
    return done && !failed;
}

Run Monitor(yrsim::Terminal &t, const Format &f, double seconds, const std::string &times) {
    Run r;
    YR_SetVoiceCompress(f.code);
    // The terminal has to send the same format the library was just told to use. The packet list
    // is then cleared, so that the first packet sent lines up with the first one received in this
    // run.
    t.EditModel([&](yrsim::Model &m) { m.live.config = {f.code, 20, true}; });
    t.ClearLivePackets();
    // The times file keeps growing over the formats, so the lines already there belong to earlier
    // runs. Their count is used at the end to cut them off.
    const size_t lines_before = ReadTimes(times).size();
    std::string ep = t.endpoint();
    const auto cpu0 = yrbench::ThreadCpuNow();
    const auto t0 = Clock::now();
    if (YR_StartMonitor(ep.data(), kChannel) != 1) return r;
    if (!Collect(r, YR_SOCKET_START_MONITOR_OK, 0, 10s)) return r;
    // Adding 0.5 rounds to the nearest whole chunk: 60 s is 480 chunks of A-law, 240 of ADPCM and
    // 60 of G.729 or Speex.
    const size_t chunks = static_cast<size_t>(seconds * 1000 / f.chunk_ms + 0.5);
    // One packet beyond the last wanted chunk, so that it is not in flight.
    const uint64_t want = chunks * kChunkBytes + 1;
    // The stream is paced to real time, so the limit grows with the length asked for: 60 s of
    // audio may take 100 s.
    const auto most = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(seconds * 1.5 + 10));
    if (!Collect(r, 0, want, most) || r.received_bytes < want) return r;
    if (YR_StopMonitor(ep.data(), kChannel) != 1) return r;
    if (!Collect(r, YR_SOCKET_STOP_MONITOR_OK, 0, 10s)) return r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // What arrived up to the stop OK is noted first. The 50 ms wait that follows is expected to
    // time out, so its result is ignored; voice events in it are counted as late and then trimmed
    // off, which keeps them out of the comparison with the sent packets.
    const size_t kept = r.received.size();
    const uint64_t kept_bytes = r.received_bytes;
    Collect(r, 0xFFFF, 0, 50ms);
    r.late_events = static_cast<int>(r.received.size() - kept);
    r.received.resize(kept);
    r.received_bytes = kept_bytes;
    r.cpu = yrbench::CpuBetween(cpu0, yrbench::ThreadCpuNow());
    r.sent = t.LivePacketsSent();
    std::vector<Handed> all = ReadTimes(times);
    // The min keeps the start of the range inside the vector should the file hold fewer lines than
    // before.
    r.handed.assign(all.begin() + static_cast<long>(std::min(lines_before, all.size())), all.end());
    r.ok = true;
    return r;
}

struct Result {
    yrbench::Spread ms;
    size_t chunks_in_stream = 0;  // floor(received bytes / 1000)
    size_t handed_pcm = 0;
    bool sizes_ok = true;   // every hand-over one whole chunk
    bool prefix_ok = true;  // what arrived is what was sent, in order
    int negative = 0;       // hand-overs before their packet: a mismatch
    double last_completed_before_stop_ms = 0;
};

Result Analyse(const Run &r, const Format &f) {
    Result out;
    out.chunks_in_stream = static_cast<size_t>(r.received_bytes / kChunkBytes);
    // Fewer packets received than sent is fine, as some may be under way at the stop; more can't
    // be a prefix. The loop then compares payloads in order and ends at the first difference.
    out.prefix_ok = r.received.size() <= r.sent.size();
    for (size_t i = 0; out.prefix_ok && i < r.received.size(); ++i)
        out.prefix_ok = r.received[i] == r.sent[i].chunk.payload;
    for (const Handed &h : r.handed) {
        out.handed_pcm += h.bytes;
        out.sizes_ok = out.sizes_ok && h.bytes == f.pcm_per_chunk;
    }
    std::vector<double> ms;
    uint64_t sum = 0;
    size_t k = 0;
    for (const yrsim::LivePacket &p : r.sent) {
        sum += p.chunk.payload.size();
        // Chunk k is complete once (k + 1) x 1000 bytes have been sent. With 160-byte packets, for
        // example, the seventh brings the sum to 1120 and completes chunk 0, and the thirteenth
        // brings it to 2080 and completes chunk 1. The loop is a while because one large packet
        // may complete several chunks. Pairing by position holds only if hand-overs are whole
        // chunks in order, which the verdict in main checks through the sizes.
        while (k < r.handed.size() && sum >= (k + 1) * kChunkBytes) {
            const long long at =
                std::chrono::duration_cast<std::chrono::nanoseconds>(p.at.time_since_epoch())
                    .count();
            // Both times are nanoseconds of the steady clock, so they can be subtracted directly.
            // A negative result means the chunk was paired with the wrong packet; it is counted,
            // and one is enough to fail the verdict.
            const double d = static_cast<double>(r.handed[k].ns - at) / 1e6;
            if (d < 0) ++out.negative;
            ms.push_back(d);
            ++k;
        }
    }
    out.ms = yrbench::SpreadOf(ms);
    return out;
}

// CPU of the run's busiest threads, "name s" each.
std::string Busiest(const std::map<int, yrbench::ThreadCpu> &cpu, int n) {
    std::vector<yrbench::ThreadCpu> v;
    for (const auto &[tid, t] : cpu) v.push_back(t);
    std::sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.seconds > b.seconds; });
    std::string s;
    for (int i = 0; i < n && i < static_cast<int>(v.size()); ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "%s%s %.2f", i ? ", " : "", v[i].name.c_str(), v[i].seconds);
        s += b;
    }
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    // The condition is written as a negation so that a NaN from atof is refused too. Text that
    // isn't a number gives 0 and is refused as well.
    if (!(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "usage: monitor_latency_bench [seconds, 0 to 3600]\n");
        return 2;
    }
    yrbench::ScratchRoot root;
    if (!root.ok()) return 1;
    const std::string times = root.path() + "/times.txt";
    // Read when the output first opens, at the first monitor start.
    setenv("YRSOCKET_SOUND", "null", 1);
    setenv("YRSOCKET_SOUND_TIMES", times.c_str(), 1);
    YR_SetBugMsg(0);  // the disk log is not what is measured
    if (YR_InitializeSystem() != 0) return 1;

    // The order matters: runs and results are filled in the same order, and the tables below look
    // up the format by that index.
    const Format formats[] = {
        {"A-law", yr::kVoiceAlaw, 2000, 125},
        {"ADPCM", yr::kVoiceAdpcm, 4000, 250},
        {"G.729", yr::kVoiceG729, 16000, 1000},
        {"Speex", yr::kVoiceSpeex, 16000, 1000},
    };
    std::vector<Run> runs;
    {
        yrsim::Fleet fleet(1);
        yrsim::TerminalConfig cfg;
        cfg.live = {yr::kVoiceAlaw, 20, true};
        yrsim::Terminal &t = fleet.Add(cfg);
        if (yrbench::ConnectAll({&t}, 10s) != 1) {
            std::fprintf(stderr, "terminal did not connect\n");
            return 1;
        }
        for (const Format &f : formats) {
            runs.push_back(Monitor(t, f, seconds, times));
            if (!runs.back().ok) {
                std::fprintf(stderr, "%s: monitor did not run\n", f.name);
                return 1;
            }
        }
    }
    YR_CloseSystem();

    std::printf(
        "live monitor, channel %d, 20 ms packets paced to real time, %.0f s of audio a "
        "format, null output\n",
        kChannel, seconds);
    std::printf(
        "latency: simulator's write of the packet completing a 1000-byte chunk -> "
        "the chunk's PCM handed to the output (ms)\n");
    std::printf(
        "bound: one way of plain TCP ping-pong on 127.0.0.1 (half the median round "
        "trip, 12-byte request, the live packet's size back)\n\n");
    std::printf(
        "| format | pacing (chunk audio) ms | chunks | p50 ms | p99 ms | max ms | "
        "bound us | p50 / bound | p99 / bound | p99 under 5 ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    bool all_met = true, all_whole = true;
    std::vector<Result> results;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Format &f = formats[i];
        const Run &r = runs[i];
        Result a = Analyse(r, f);
        results.push_back(a);
        const size_t packet = r.sent.empty() ? 0 : r.sent.front().chunk.payload.size();
        const auto pp = yrbench::PingPong(kHeaderBytes, kHeaderBytes + packet, 2000);
        if (!pp.ok) return 1;
        // The round trips are in microseconds, and half the median stands for one way. A median of
        // 30 us gives a bound of 15 us, or 0.015 ms, so a latency of 0.15 ms would be shown as
        // 10x.
        const double bound_us = yrbench::SpreadOf(pp.rtt_us).p50 / 2;
        const double bound_ms = bound_us / 1000;
        // The count is tested so that a run without any paired chunk can't meet the target with an
        // empty set of figures.
        const bool met = a.ms.count > 0 && a.ms.p99 < kTargetMs;
        all_met = all_met && met;
        std::printf("| %s | %d | %zu | %.3f | %.3f | %.3f | %.1f | %.0fx | %.0fx | %s |\n", f.name,
                    f.chunk_ms, a.ms.count, a.ms.p50, a.ms.p99, a.ms.max, bound_us,
                    a.ms.p50 / bound_ms, a.ms.p99 / bound_ms, met ? "met" : "NOT met");
    }
    std::printf("\np99 under 5 ms beyond the pacing: %s\n\n", all_met ? "met" : "NOT met");

    std::printf(
        "no gap or overrun: PCM bytes handed over == chunks handed over x bytes a chunk, "
        "and chunks handed over == floor(bytes received before the stop / 1000), or one "
        "less (the chunk in flight at the stop)\n\n");
    std::printf(
        "| format | packets sent | packets received | bytes received | floor(/1000) | "
        "chunks handed | PCM bytes handed | chunks x bytes a chunk | handed before its packet | "
        "verdict |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < runs.size(); ++i) {
        const Format &f = formats[i];
        const Run &r = runs[i];
        const Result &a = results[i];
        const size_t handed = r.handed.size();
        // With 480 whole chunks received, 480 or 479 hand-overs pass while 481 or 478 fail. Adding
        // one to the hand-overs, where one could be taken from the chunks, avoids an unsigned wrap
        // when no chunk was received.
        const bool whole = a.sizes_ok && a.prefix_ok && a.negative == 0 &&
                           a.handed_pcm == handed * f.pcm_per_chunk &&
                           (handed == a.chunks_in_stream || handed + 1 == a.chunks_in_stream);
        all_whole = all_whole && whole;
        std::printf("| %s | %zu | %zu | %llu | %zu | %zu | %zu | %zu | %d | %s%s%s |\n", f.name,
                    r.sent.size(), r.received.size(),
                    static_cast<unsigned long long>(r.received_bytes), a.chunks_in_stream, handed,
                    a.handed_pcm, handed * f.pcm_per_chunk, a.negative, whole ? "ok" : "FAILED",
                    a.prefix_ok ? "" : " (received != sent)",
                    a.sizes_ok ? "" : " (a hand-over not one chunk)");
    }
    std::printf("\nCPU seconds of the busiest threads during each run (start to stop OK):\n");
    for (size_t i = 0; i < runs.size(); ++i)
        std::printf("  %s (%.1f s wall): %s\n", formats[i].name, runs[i].seconds,
                    Busiest(runs[i].cpu, 4).c_str());
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].late_events)
            std::printf("  %s: %d 0x4089 events after the stop OK\n", formats[i].name,
                        runs[i].late_events);
    // Only the completeness of the audio decides the exit code here. The latency target and the
    // late events are printed and leave it unchanged.
    return all_whole ? 0 : 1;
}
