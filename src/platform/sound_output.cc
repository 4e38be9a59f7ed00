// The one sound output of the process: the sink, the volume word, and for
// benchmarks a file of the moments buffers are handed over.
#include "platform/sound_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace yr {

namespace {

std::atomic<uint32_t> g_volume{0xFFFFFFFFu};
std::atomic<SoundSinkMaker> g_maker{nullptr};

// Opens and closes take turns under g_turn, so a slow open or a close that
// waits for the device never holds g_mu, the only lock the playback thread takes.
std::mutex g_turn;
std::mutex g_mu;
std::unique_ptr<SoundSink> g_sink;  // guarded by g_mu
int g_times_fd = -1;                // guarded by g_mu

// Lines gather across opens: a benchmark names a fresh file for its run.
int OpenTimesFile() {
    const char *path = std::getenv("YRSOCKET_SOUND_TIMES");
    if (!path || !*path) return -1;
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// steady_clock is CLOCK_MONOTONIC, which another process can read too.
void WriteTime(int fd, size_t bytes) {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    char line[48];
    int n = std::snprintf(line, sizeof line, "%lld %zu\n", ns, bytes);
    // One write a line, so a reader never sees half of one.
    [[maybe_unused]] ssize_t w = write(fd, line, static_cast<size_t>(n));
}

// m of the scale m/255: the mean of the two channels' high bytes.
int VolumeFactor(uint32_t word) {
    return static_cast<int>(((word >> 8) & 0xFF) + ((word >> 24) & 0xFF)) / 2;
}

}  // namespace

std::unique_ptr<SoundSink> OpenSoundSinkFromEnvironment() {
    const char *value = std::getenv("YRSOCKET_SOUND");
    // Set but empty counts as unset.
    std::string name = value && *value ? value : "alsa:default";
    if (name == "null") return OpenNullSink();
    if (name == "alsa") return OpenAlsaSink("default");
    if (name.starts_with("alsa:")) return OpenAlsaSink(name.c_str() + 5);
    if (name.starts_with("wav:")) return OpenWavSink(name.c_str() + 4);
    return nullptr;
}

void SetSoundSinkMakerForTesting(SoundSinkMaker maker) {
    g_maker.store(maker);
}

bool SoundOpen() {
    std::lock_guard<std::mutex> turn(g_turn);
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_sink) return true;
    }
    SoundSinkMaker maker = g_maker.load();
    std::unique_ptr<SoundSink> sink = maker ? maker() : OpenSoundSinkFromEnvironment();
    if (!sink) return false;
    int fd = OpenTimesFile();
    std::lock_guard<std::mutex> lock(g_mu);
    g_sink = std::move(sink);
    g_times_fd = fd;
    return true;
}

void SoundClose() {
    std::lock_guard<std::mutex> turn(g_turn);
    std::unique_ptr<SoundSink> sink;
    int fd;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        sink = std::move(g_sink);
        fd = g_times_fd;
        g_times_fd = -1;
    }
    sink.reset();  // may wait for the device: outside g_mu
    if (fd >= 0) close(fd);
}

void SoundQueue(const int16_t *samples, size_t bytes) {
    bytes -= bytes % 2;  // whole samples only
    if (!samples || bytes == 0) return;
    const int m = VolumeFactor(g_volume.load(std::memory_order_relaxed));
    const int16_t *out = samples;
    std::vector<int16_t> scaled;
    if (m != 255) {
        // Into a buffer of our own: the caller's samples stay as they are.
        scaled.resize(bytes / 2);
        for (size_t i = 0; i < scaled.size(); ++i)
            scaled[i] = static_cast<int16_t>(samples[i] * m / 255);  // toward zero
        out = scaled.data();
    }
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_sink) return;
    if (g_times_fd >= 0) WriteTime(g_times_fd, bytes);
    g_sink->Queue(out, bytes);
}

int SoundQueued() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_sink ? g_sink->Queued() : 0;
}

// There is no mixer behind the word yet, so neither call can fail.
bool GetWaveOutVolume(uint32_t *word) {
    if (word) *word = g_volume.load();
    return true;
}

bool SetWaveOutVolume(uint32_t word) {
    g_volume.store(word);
    return true;
}

}  // namespace yr
