// The batching of a node's events into NOTIFY payloads and their relay.
#include "fleet_events.h"

#include <nlohmann/json.hpp>

#include "pg_conn.h"

namespace yrconsole {

namespace {

using json = nlohmann::json;
// The least time between two attempts to bring a lost connection back; the publisher and the
// listener each count it for themselves.
constexpr auto kRetry = std::chrono::seconds(1);
// The longest the listener sleeps or waits at a stretch, so it looks at running_ again soon after
// a stop.
constexpr auto kSlice = std::chrono::milliseconds(100);

// Invalid UTF-8 is replaced, because the JSON library's strict default throws on it, and an
// exception leaving the publisher thread would end the program.
std::string Dump(const json &j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// At most kMaxData bytes, not cutting a UTF-8 sequence.
std::string Cut(const std::string &s) {
    if (s.size() <= FleetEvents::kMaxData) return s;
    // s[n] is the first byte left out; if it is a continuation byte, the cut would split a
    // character. With a two-byte character at bytes 199 and 200, n steps back to 199 and the whole
    // character is dropped.
    size_t n = FleetEvents::kMaxData;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

FleetEvents::FleetEvents(const std::string &node, Apply apply)
    : node_(node), apply_(std::move(apply)) {}

std::unique_ptr<FleetEvents> FleetEvents::Start(const std::string &uri, const std::string &node,
                                                Apply apply, std::string *error) {
    std::unique_ptr<FleetEvents> f(new FleetEvents(node, std::move(apply)));
    f->pub_ = PgConn::Open(uri, error);
    if (!f->pub_) return nullptr;
    f->listen_ = PgConn::Open(uri, error);
    if (!f->listen_) return nullptr;
    if (!f->listen_->Listen(kChannel)) {
        if (error) *error = "cannot listen for the fleet's events";
        return nullptr;
    }
    // Set before the threads start, since both loops end once they read false. The threads hold a
    // bare pointer to the object, which stays valid because Stop() joins them before the members
    // are destroyed.
    f->running_ = true;
    f->publisher_ = std::thread([p = f.get()] { p->Publishing(); });
    f->listener_ = std::thread([p = f.get()] { p->Listening(); });
    return f;
}

FleetEvents::~FleetEvents() {
    Stop();
}

void FleetEvents::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Flipped under mu_, so the publisher cannot test the flag, miss the change and then sleep
        // through the notify. Later calls find it false and return, as does the destructor after a
        // failed Start().
        if (!running_.exchange(false)) return;
    }
    cv_.notify_all();
    if (publisher_.joinable()) publisher_.join();
    if (listener_.joinable()) listener_.join();
}

void FleetEvents::Publish(const BoardEvent &e) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) return;
        queue_.push_back(e);
        // Bounds the memory while the publisher is held up in a database call.
        if (queue_.size() > kMaxQueued) queue_.pop_front();
    }
    cv_.notify_all();
}

std::string FleetEvents::Pack(const std::string &node, std::deque<BoardEvent> &queue) {
    std::string out = "{\"n\":" + Dump(node) + ",\"e\":[";
    const size_t tail = 2;  // "]}"
    bool first = true;
    while (!queue.empty()) {
        const BoardEvent &e = queue.front();
        std::string one = Dump(json::array({e.terminal, e.line, e.kind, Cut(e.data), e.at_ms}));
        // The first event goes in whatever its size, so a call on a non-empty queue always shrinks
        // it. The 1 is the comma: with 6900 bytes written, an event of 98 makes 7001 and waits for
        // the next payload.
        if (!first && out.size() + 1 + one.size() + tail > kMaxPayload) break;
        if (!first) out += ',';
        out += one;
        first = false;
        queue.pop_front();
    }
    return out + "]}";
}

bool FleetEvents::Unpack(const std::string &payload, const std::string &node, const Apply &apply) {
    json j = json::parse(payload, nullptr, false);
    if (!j.is_object() || !j.contains("n") || !j["n"].is_string() || !j.contains("e") ||
        !j["e"].is_array())
        return false;
    // PostgreSQL also delivers a notification to the sender's own listening connection, so without
    // this a node would get its own events back.
    if (j["n"].get<std::string>() == node) return false;
    for (const json &e : j["e"]) {
        // A malformed event is skipped alone; the others of the batch still apply and the result
        // stays true.
        if (!e.is_array() || e.size() != 5 || !e[0].is_number_integer() ||
            !e[1].is_number_integer() || !e[2].is_string() || !e[3].is_string() ||
            !e[4].is_number_integer())
            continue;
        apply(e[0].get<int>(), e[1].get<int>(), e[2].get<std::string>(), e[3].get<std::string>(),
              e[4].get<int64_t>());
    }
    return true;
}

void FleetEvents::Publishing() {
    auto retry = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mu_);
    while (running_) {
        cv_.wait(lock, [&] { return !running_ || !queue_.empty(); });
        if (!running_) break;
        // Gather for a moment, unless a full payload is there already.
        auto until = std::chrono::steady_clock::now() + kGather;
        cv_.wait_until(lock, until, [&] { return !running_ || queue_.size() >= 64; });
        // What does not fit stays queued, and the next wait then returns at once.
        std::string payload = Pack(node_, queue_);
        // Released for the database calls, so Publish() can go on queueing meanwhile.
        lock.unlock();
        // Away: the batch is dropped (the others show the last known state),
        // and the database is tried again now and then, not for each batch.
        auto now = std::chrono::steady_clock::now();
        if (!pub_->Healthy() && now >= retry) {
            retry = now + kRetry;
            pub_->Reset();
        }
        if (pub_->Healthy())
            pub_->Exec("SELECT pg_notify($1, $2)", {std::string(kChannel), payload});
        lock.lock();
    }
    // The last words of a stop (terminals let go) still go out, once.
    if (queue_.empty()) return;
    // One payload at most, so that a stop is not drawn out by a long queue.
    std::string payload = Pack(node_, queue_);
    lock.unlock();
    if (pub_->Healthy()) pub_->Exec("SELECT pg_notify($1, $2)", {std::string(kChannel), payload});
}

void FleetEvents::Listening() {
    auto retry = std::chrono::steady_clock::now();
    while (running_) {
        if (!listen_->Healthy()) {
            if (std::chrono::steady_clock::now() < retry) {
                std::this_thread::sleep_for(kSlice);
                continue;
            }
            retry = std::chrono::steady_clock::now() + kRetry;
            if (!listen_->Reset()) continue;  // listening again when it is back
        }
        for (const auto &[channel, payload] : listen_->WaitNotify(kSlice))
            if (channel == kChannel) Unpack(payload, node_, apply_);
    }
}

}  // namespace yrconsole
