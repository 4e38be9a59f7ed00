// The ALSA output. A writer thread of the sink feeds the PCM, so Queue returns
// at once and Queued counts what the device has not yet taken.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/sound_output.h"

namespace yr {

namespace {

constexpr unsigned kLatencyUs = 100000;
// Far more than the playback engine keeps queued (it waits below 3); past it
// a new buffer is dropped rather than the FIFO growing without end.
constexpr size_t kMaxBuffers = 32;
// How long the writer waits on a full device before it looks for a stop.
constexpr int kWaitMs = 20;
// Failed recoveries in a row after which a buffer is given up.
constexpr int kMaxFailures = 8;

// The library prints nothing, so ALSA's messages go nowhere.
void DiscardAlsaMessage(const char *, int, const char *, int, const char *, ...) {}

class AlsaSink final : public SoundSink {
  public:
    explicit AlsaSink(snd_pcm_t *pcm) : pcm_(pcm) {}

    // Buffers still in the FIFO are dropped; what the device already holds
    // (about the latency) is played out before the PCM closes.
    ~AlsaSink() override {
        if (writer_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                stop_ = true;
            }
            cv_.notify_one();
            writer_.join();
        }
        snd_pcm_nonblock(pcm_, 0);
        snd_pcm_drain(pcm_);
        snd_pcm_close(pcm_);
    }

    bool Start() {
        try {
            writer_ = std::thread([this] { Run(); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    void Queue(const int16_t *samples, size_t bytes) override {
        if (bytes < 2) return;
        std::vector<int16_t> copy(samples, samples + bytes / 2);
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (fifo_.size() >= kMaxBuffers) return;
            fifo_.push_back(std::move(copy));
        }
        cv_.notify_one();
    }

    int Queued() override {
        std::lock_guard<std::mutex> lock(mu_);
        return static_cast<int>(fifo_.size()) + (writing_ ? 1 : 0);
    }

  private:
    void Run() {
        SetCurrentThreadName("YrSoundThread");
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !fifo_.empty(); });
            if (stop_) return;
            std::vector<int16_t> buf = std::move(fifo_.front());
            fifo_.pop_front();
            writing_ = true;
            lock.unlock();
            Write(buf);
            lock.lock();
            writing_ = false;
        }
    }

    // The PCM is non-blocking, so a stop is seen within kWaitMs even while
    // the device is full.
    void Write(const std::vector<int16_t> &buf) {
        const int16_t *p = buf.data();
        snd_pcm_uframes_t left = buf.size();
        int failures = 0;
        while (left > 0 && !stop_) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, left);
            if (n == -EAGAIN || n == 0) {
                int ready = snd_pcm_wait(pcm_, kWaitMs);
                if (ready >= 0) continue;
                n = ready;
            }
            if (n < 0) {
                // Underrun, suspend or a signal; anything else ends the buffer.
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 || ++failures > kMaxFailures)
                    return;
                continue;
            }
            failures = 0;
            p += n;
            left -= static_cast<snd_pcm_uframes_t>(n);
        }
    }

    snd_pcm_t *const pcm_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::vector<int16_t>> fifo_;  // guarded by mu_
    bool writing_ = false;                   // guarded by mu_
    std::atomic<bool> stop_{false};          // set under mu_, read by the writer without it
    std::thread writer_;
};

}  // namespace

std::unique_ptr<SoundSink> OpenAlsaSink(const char *device) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(DiscardAlsaMessage); });
    snd_pcm_t *pcm = nullptr;
    if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    auto sink = std::make_unique<AlsaSink>(pcm);  // closes the PCM from here on
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSoundRate,
                           1, kLatencyUs) < 0 ||
        !sink->Start())
        return nullptr;
    return sink;
}

}  // namespace yr
