// Events across the fleet: the holder of a terminal publishes its line and
// terminal events on the channel yrconsole_events, batched (at most 20 ms, or
// a payload under PostgreSQL's 8000 bytes), and every node relays the other
// nodes' batches into its own board. While the database is away nothing is
// published and nothing waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backend.h"

namespace yrconsole {

class PgConn;

class FleetEvents {
  public:
    static constexpr const char *kChannel = "yrconsole_events";
    static constexpr size_t kMaxPayload = 7000;  // PostgreSQL takes up to 8000
    static constexpr size_t kMaxData = 200;      // so that one event always fits
    static constexpr size_t kMaxQueued = 10000;  // beyond this the oldest go
    static constexpr auto kGather = std::chrono::milliseconds(20);

    // One relayed event of a terminal another node holds.
    using Apply = std::function<void(int terminal, int line, const std::string &kind,
                                     const std::string &data, int64_t at_ms)>;

    static std::unique_ptr<FleetEvents> Start(const std::string &uri, const std::string &node,
                                              Apply apply, std::string *error);
    ~FleetEvents();  // Stop()
    void Stop();

    // Queues one event of a terminal this node holds; never waits.
    void Publish(const BoardEvent &e);

    // The payload of the oldest events of `queue` that fit, taken from it:
    // {"n":node,"e":[[terminal,line,"KIND","data",at_ms],...]}.
    static std::string Pack(const std::string &node, std::deque<BoardEvent> &queue);
    // The events of a payload, unless it is this node's own or malformed.
    static bool Unpack(const std::string &payload, const std::string &node, const Apply &apply);

  private:
    FleetEvents(const std::string &node, Apply apply);
    void Publishing();
    void Listening();

    std::string node_;
    Apply apply_;
    std::unique_ptr<PgConn> pub_, listen_;  // each used by its own thread
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<BoardEvent> queue_;
    std::atomic<bool> running_{false};
    std::thread publisher_, listener_;
};

}  // namespace yrconsole
