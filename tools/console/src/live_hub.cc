// The monitor's life (start, share, stop with the last listener) and the
// listeners' bounded queues: a slow reader loses its oldest audio, never
// holds up the others.
#include "live_hub.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>

#include "library_bridge.h"
#include "yrsocket.h"

namespace yrconsole {

namespace {

constexpr uint8_t kDataOnly = 0x80;
constexpr auto kStopGiveUp = std::chrono::seconds(5);
// How long Listen waits for the terminal to take the monitor on.
constexpr auto kStartAnswer = std::chrono::seconds(3);

// Expands 8-bit A-law to 16-bit linear samples. The table is built once, on first use, and C++
// makes that initialisation thread-safe.
const std::array<int16_t, 256> &AlawTable() {
    static const std::array<int16_t, 256> table = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            // A-law is sent with its even bits inverted; this undoes it. 0xD5 becomes 0x80
            // (exponent 0, mantissa 0, sign bit set) and gives +8, while 0x55 gives -8. The
            // largest, 0xAA, becomes 0xFF: (240 + 264) << 6 = 32256, which still fits int16_t.
            int a = i ^ 0x55;
            int exponent = (a >> 4) & 7, mantissa = a & 15;
            int v =
                exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
            t[i] = static_cast<int16_t>((a & 0x80) ? v : -v);
        }
        return t;
    }();
    return table;
}

// One listener's buffer, filled by the hub and emptied by Read(). Push() and End() are called with
// the core's mu held and then take mu_, so nothing here may take the core's mu while holding mu_.
class Queue : public LiveListener {
  public:
    Queue(std::shared_ptr<LiveHub::Core> core) : core_(std::move(core)) {}
    ~Queue() override;
    bool Read(std::string &out, std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return !buf_.empty() || ended_; });
        out.append(buf_.begin(), buf_.end());
        buf_.clear();
        // A timeout returns true with nothing added. Audio left at the end is handed out first,
        // and false comes on the next call. As out is appended to, the caller has to pass it in
        // empty to see the end.
        return !ended_ || !out.empty();
    }
    void Push(const std::string &pcm) {
        std::lock_guard<std::mutex> lock(mu_);
        buf_.insert(buf_.end(), pcm.begin(), pcm.end());
        if (buf_.size() > LiveHub::kQueueBytes) {
            size_t drop = buf_.size() - LiveHub::kQueueBytes;
            // Samples are two bytes; dropping an odd count would swap the halves of all that
            // follow. An excess of 3 bytes drops 4.
            drop += drop & 1;  // whole samples
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        cv_.notify_all();
    }
    void End() {
        std::lock_guard<std::mutex> lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

  private:
    std::shared_ptr<LiveHub::Core> core_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<char> buf_;
    bool ended_ = false;
};

}  // namespace

int16_t AlawSample(uint8_t a) {
    return AlawTable()[a];
}

// The state of the one monitor, shared by the hub and its listeners, so a listener that outlives
// the hub can still leave it. The bare Queue pointers are valid because a Queue takes itself out
// under mu before it is destroyed.
struct LiveHub::Core {
    enum class State { kNone, kStarting, kRunning, kStopping };
    std::mutex mu;
    State state = State::kNone;
    int terminal = -1, line = -1;
    std::string address;
    std::vector<Queue *> listeners;
    std::chrono::steady_clock::time_point stop_since{};
    std::condition_variable changed;  // the state moved on

    // Ends the listeners and forgets the stream; under mu.
    void EndAll() {
        for (Queue *q : listeners) q->End();
        listeners.clear();
        state = State::kNone;
        terminal = line = -1;
        changed.notify_all();
    }
    // Waits (under `lock`) until the start of the monitor that `q` listens to
    // is answered; false when it was refused or ended meanwhile. No answer in
    // time counts as taken on: the audio may still come.
    bool Answered(std::unique_lock<std::mutex> &lock, Queue *q) {
        // The wait gives up the lock, so OnEvent() can move the state on. A refusal shows as q
        // missing from the list, since EndAll() empties it.
        changed.wait_for(lock, kStartAnswer, [&] { return state != State::kStarting; });
        return std::find(listeners.begin(), listeners.end(), q) != listeners.end();
    }
    void Leave(Queue *q) {
        std::string address;
        int line_now = -1;
        {
            std::lock_guard<std::mutex> lock(mu);
            auto it = std::find(listeners.begin(), listeners.end(), q);
            // The stream has ended already, so there is nothing left to stop.
            if (it == listeners.end()) return;
            listeners.erase(it);
            if (!listeners.empty() || state == State::kNone) return;
            // Held until the library answers the stop or Tick() gives up, and Listen() refuses
            // newcomers meanwhile, so an old stop's answer cannot end a new monitor.
            state = State::kStopping;
            stop_since = std::chrono::steady_clock::now();
            address = this->address;
            line_now = line;
        }
        // Called without mu, on copies of the address and line, so events can be handled while the
        // library is busy.
        std::vector<char> a = Writable(address);
        if (YR_StopMonitor(a.data(), kDataOnly | line_now) != 1) {
            std::lock_guard<std::mutex> lock(mu);
            // A refused stop brings no answer to wait for. The state is tested again because it
            // may have moved on while mu was free.
            if (state == State::kStopping && listeners.empty()) EndAll();
        }
    }
};

// Leave() takes the core's mu, so the last reference to a Queue must not be dropped while that is
// held.
Queue::~Queue() {
    core_->Leave(this);
}

LiveHub::LiveHub() : core_(std::make_shared<Core>()) {}

LiveHub::~LiveHub() {
    StopAll();
}

std::shared_ptr<LiveListener> LiveHub::Listen(int terminal, const std::string &address, int line,
                                              std::string *why) {
    auto say = [&](const std::string &s) {
        if (why) *why = s;
        return nullptr;
    };
    if (line < 0 || line > 0x7F) return say("no such line");
    // Declared outside the locked blocks below, so on a refusal it is destroyed after the lock is
    // released; its destructor needs the same mutex.
    auto q = std::make_shared<Queue>(core_);
    auto refused = [&] {
        return say("the terminal did not start monitoring line " + std::to_string(line));
    };
    {
        std::unique_lock<std::mutex> lock(core_->mu);
        Core &c = *core_;
        if (c.state == Core::State::kStarting || c.state == Core::State::kRunning) {
            if (c.terminal == terminal && c.line == line) {
                c.listeners.push_back(q.get());
                // A listener joining during the start waits for the same answer; once the monitor
                // runs, this returns at once.
                if (c.Answered(lock, q.get())) return q;
                return refused();
            }
            return say("another line (line " + std::to_string(c.line) + " of terminal " +
                       std::to_string(c.terminal) +
                       ") is live now; the library monitors one line at a time");
        }
        if (c.state == Core::State::kStopping)
            return say("the previous live listen is still stopping; try again in a moment");
        // Set before the library is called, since its answer may arrive on the poll thread before
        // YR_StartMonitor returns.
        c.state = Core::State::kStarting;
        c.terminal = terminal;
        c.line = line;
        c.address = address;
        c.listeners.push_back(q.get());
    }
    std::vector<char> a = Writable(address);
    int32_t rc = YR_StartMonitor(a.data(), kDataOnly | line);
    if (rc == 1) {
        std::unique_lock<std::mutex> lock(core_->mu);
        if (core_->Answered(lock, q.get())) return q;
        return refused();
    }
    {
        std::lock_guard<std::mutex> lock(core_->mu);
        core_->listeners.clear();
        core_->EndAll();
    }
    switch (rc) {
        case YR_ERR_SOCKET_NO_CONNECT:
            return say("the terminal is not connected");
        case YR_ERR_IN_PROCESS_OF_LISTENING:
            return say("a monitor runs already");
        default:
            return say("the library refused the monitor (" + std::to_string(rc) + ")");
    }
}

bool LiveHub::OnEvent(int terminal, uint16_t code, uint16_t channel, const uint8_t *data,
                      size_t n) {
    Core &c = *core_;
    switch (code) {
        case YR_SOCKET_ON_MONITOR_VOICE: {
            // Converted before the lock is taken. Each byte becomes two, low byte first: -8 is
            // 0xFFF8 and goes out as F8 FF.
            std::string pcm(2 * n, '\0');
            for (size_t i = 0; i < n; ++i) {
                uint16_t s = static_cast<uint16_t>(AlawSample(data[i]));
                pcm[2 * i] = static_cast<char>(s & 0xFF);
                pcm[2 * i + 1] = static_cast<char>(s >> 8);
            }
            std::lock_guard<std::mutex> lock(c.mu);
            if (c.terminal != terminal || c.line != (channel & 0x7F)) return true;
            // Audio proves that the monitor runs, even if the start's own answer is late.
            if (c.state == Core::State::kStarting) {
                c.state = Core::State::kRunning;
                c.changed.notify_all();
            }
            for (Queue *q : c.listeners) q->Push(pcm);
            return true;
        }
        case YR_SOCKET_START_MONITOR_OK: {
            std::lock_guard<std::mutex> lock(c.mu);
            // Only a start in progress is confirmed; a late answer must not revive a monitor that
            // is being stopped.
            if (c.terminal == terminal && c.state == Core::State::kStarting) {
                c.state = Core::State::kRunning;
                c.changed.notify_all();
            }
            return true;
        }
        case YR_SOCKET_START_MONITOR_FAILED: {
            std::lock_guard<std::mutex> lock(c.mu);
            // While stopping, the stop's own answer ends the stream instead.
            if (c.terminal == terminal && c.state != Core::State::kStopping) c.EndAll();
            return true;
        }
        case YR_SOCKET_STOP_MONITOR_OK:
        case YR_SOCKET_STOP_MONITOR_FAILED: {
            std::lock_guard<std::mutex> lock(c.mu);
            // After StopAll() or a disconnect the terminal is -1, so a late answer finds no match
            // here.
            if (c.terminal == terminal && c.state == Core::State::kStopping) c.EndAll();
            return true;
        }
        default:
            return false;
    }
}

void LiveHub::OnDisconnected(int terminal) {
    std::lock_guard<std::mutex> lock(core_->mu);
    // No stop is sent, as the connection it would use is gone.
    if (core_->terminal == terminal) core_->EndAll();
}

void LiveHub::Tick() {
    std::lock_guard<std::mutex> lock(core_->mu);
    // Without this, a stop that is never answered would leave kStopping in place and Listen()
    // refusing for good.
    if (core_->state == Core::State::kStopping &&
        std::chrono::steady_clock::now() - core_->stop_since > kStopGiveUp)
        core_->EndAll();
}

void LiveHub::StopAll() {
    std::string address;
    int line = -1;
    {
        std::lock_guard<std::mutex> lock(core_->mu);
        // In kStopping the last listener's Leave() already sends the stop, so line stays -1 and
        // none is sent here.
        if (core_->state == Core::State::kStarting || core_->state == Core::State::kRunning) {
            address = core_->address;
            line = core_->line;
        }
        // Comes after the copies, because it resets line, and before the library call, so readers
        // wake without waiting for it.
        core_->EndAll();
    }
    if (line >= 0) {
        std::vector<char> a = Writable(address);
        YR_StopMonitor(a.data(), kDataOnly | line);
    }
}

}  // namespace yrconsole
