// A client of a console's event stream (GET /api/events, as the page reads
// it) on a thread of its own: each event's JSON goes to `on_event` on that
// thread as it arrives. A read that ends (a quiet second, a break) is
// resumed from the last event seen, a bounded number of times.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace e2e {

class EventStream {
  public:
    using OnEvent = std::function<void(const nlohmann::json &)>;

    EventStream(int port, httplib::Headers h, OnEvent on_event)
        : on_event_(std::move(on_event)), thread_([this, port, h] { Run(port, h); }) {}
    ~EventStream() {
        stop_ = true;
        thread_.join();
    }
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

  private:
    void Run(int port, const httplib::Headers &h) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(1, 0);
        for (int round = 0; round < 1000 && !stop_; ++round) {
            httplib::Headers with = h;
            if (last_ > 0) with.emplace("Last-Event-ID", std::to_string(last_));
            std::string buf;
            c.Get("/api/events", with, [&](const char *data, size_t n) {
                buf.append(data, n);
                for (size_t end; (end = buf.find("\n\n")) != std::string::npos;) {
                    Parse(buf.substr(0, end));
                    buf.erase(0, end + 2);
                }
                return !stop_.load();
            });
        }
    }
    void Parse(const std::string &block) {
        size_t at = block.find("data: ");
        if (at == std::string::npos) return;
        auto e = nlohmann::json::parse(block.substr(at + 6, block.find('\n', at) - at - 6), nullptr,
                                       false);
        if (!e.is_object()) return;
        last_ = std::max(last_, e.value("seq", int64_t{0}));
        on_event_(e);
    }

    OnEvent on_event_;
    std::atomic<bool> stop_{false};
    int64_t last_ = 0;  // the stream thread's own
    std::thread thread_;
};

}  // namespace e2e
