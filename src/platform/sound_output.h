// The PC's sound output: 16-bit signed mono PCM at 8000 samples a second,
// with the four operations the playback engine relies on (open, close, queue,
// count the queued buffers) and the wave-out volume word of device 0.
//
// Which output is opened is read from YRSOCKET_SOUND at each open:
//   alsa | alsa:<device>   ALSA playback (unset: alsa:default); the open fails
//                          when the device does not open
//   wav:<path>             every queued buffer is appended to a 16-bit mono
//                          8000 Hz WAV at <path> (a native path), a valid WAV
//                          after every append; buffers count as played at once
//   null                   buffers are discarded, played at once
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace yr {

// One opened output. Queue returns at once and does not keep the caller's
// buffer; Queued counts the buffers handed over and not yet played.
class SoundSink {
  public:
    virtual ~SoundSink() = default;
    virtual void Queue(const int16_t *samples, size_t bytes) = 0;
    virtual int Queued() = 0;
};

// The format every output plays.
inline constexpr unsigned kSoundRate = 8000;  // samples a second, one channel

// The output YRSOCKET_SOUND names, or null when it cannot be opened.
std::unique_ptr<SoundSink> OpenSoundSinkFromEnvironment();

// The outputs it can name, each null when it does not open.
std::unique_ptr<SoundSink> OpenAlsaSink(const char *device);
std::unique_ptr<SoundSink> OpenWavSink(const char *native_path);
std::unique_ptr<SoundSink> OpenNullSink();

// Tests only: the next opens use this maker instead of the environment
// (nullptr restores the environment).
using SoundSinkMaker = std::unique_ptr<SoundSink> (*)();
void SetSoundSinkMakerForTesting(SoundSinkMaker maker);

// The four operations on the one output of the process.
bool SoundOpen();   // true when the output is open (opening it if needed)
void SoundClose();  // closes it; a later SoundOpen opens anew
// Scales the samples by the volume word (see below) and queues them; does
// nothing while the output is closed.
void SoundQueue(const int16_t *samples, size_t bytes);
int SoundQueued();  // 0 while closed

// The wave-out volume word of device 0: the left channel in the low 16 bits,
// the right one in the high 16 bits; 0xFFFFFFFF when the process starts.
// Queued samples are scaled by the mean of the two channels' high bytes over
// 255 (a mono output; 0xFF on both passes the samples unchanged).
bool GetWaveOutVolume(uint32_t *word);
bool SetWaveOutVolume(uint32_t word);

}  // namespace yr
