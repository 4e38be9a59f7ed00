// Live listening: one line's audio from the library's monitor, decoded to
// 16-bit PCM and fanned out to every listener of that line. The library
// runs one monitor at a time (a second terminal's stop would end the first's
// stream), so one line is live at a time and its listeners share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"

namespace yrconsole {

class LiveHub {
  public:
    static constexpr size_t kQueueBytes = 64000;  // 4 s of PCM per listener

    LiveHub();
    ~LiveHub();  // ends every listener
    // Starts or joins a listen of the terminal's line; nullptr with `why`.
    std::shared_ptr<LiveListener> Listen(int terminal, const std::string &address, int line,
                                         std::string *why);
    // Monitor events of the terminal; false when the code is none of them.
    bool OnEvent(int terminal, uint16_t code, uint16_t channel, const uint8_t *data, size_t n);
    void OnDisconnected(int terminal);
    // Gives up on a stop that was never confirmed.
    void Tick();
    void StopAll();

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

// A-law byte to a 16-bit sample (ITU-T G.711).
int16_t AlawSample(uint8_t a);

}  // namespace yrconsole
