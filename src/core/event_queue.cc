// Many producers under the event lock, one consumer without a lock: the head
// is published with release after the record is complete, the tail likewise
// after the record is copied out, so neither side sees a torn record.
#include "core/event_queue.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"

namespace yr {

namespace {

// One slot stays empty so that equal indexes mean an empty ring and never a full one; it thus
// holds at most 8999 unread events.
MsgInfo gtMsgQueue[kMsgQueueSize];
std::atomic<uint16_t> gusMsgHead{0};
std::atomic<uint16_t> gusMsgTail{0};
std::mutex g_event_lock;
std::atomic<uint32_t> g_dropped{0};
std::atomic<uint32_t> g_empty_polls{0};

uint16_t Next(uint16_t i) {
    return static_cast<uint16_t>(i + 1 == kMsgQueueSize ? 0 : i + 1);
}

}  // namespace

bool PutSockMsg(uint16_t code, uint16_t channel, uint16_t length, const void *data,
                const char *address, uint16_t port) {
    if (code < kMinEventCode || code > kMaxEventCode) return false;
    if (length > kMaxEventData) length = kMaxEventData;
    std::lock_guard<std::mutex> lock(g_event_lock);
    uint16_t head = gusMsgHead.load(std::memory_order_relaxed);
    uint16_t next = Next(head);
    // A head just behind the tail means full. The acquire pairs with the release in GetSockMsg, so
    // a slot is reused only once its record has been copied out.
    if (next == gusMsgTail.load(std::memory_order_acquire)) {
        // Full: the unread events stay whole, the new one is counted.
        g_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    MsgInfo &m = gtMsgQueue[head];
    m.usMsgCode = code;
    m.usChannel = channel;
    m.usDataLen = length;
    if (data) {
        std::memcpy(m.ucData, data, length);
        // The data gets a NUL when there is room; at the full 1024 bytes there is none, so a
        // reader must go by usDataLen.
        if (length < kMaxEventData) m.ucData[length] = 0;
    } else {
        m.ucData[0] = 0;
    }
    size_t alen = address ? strnlen(address, sizeof m.szIpAddr) : 0;
    std::memcpy(m.szIpAddr, address ? address : "", alen);
    if (alen < sizeof m.szIpAddr) m.szIpAddr[alen] = '\0';
    m.usPort = port;
    gusMsgHead.store(next, std::memory_order_release);
    return true;
}

// Only one thread at a time may call this: the tail is read and stored without a lock, and two
// callers could take the same record.
int16_t GetSockMsg(MsgInfo *record) {
    uint16_t tail = gusMsgTail.load(std::memory_order_relaxed);
    if (tail == gusMsgHead.load(std::memory_order_acquire)) return -1;
    std::memcpy(record, &gtMsgQueue[tail], sizeof(MsgInfo));
    gusMsgTail.store(Next(tail), std::memory_order_release);
    if (LogEnabled()) {
        // Reading and clearing in one step keeps a drop that a producer counts meanwhile from
        // being lost. With the log off the count is left to grow.
        uint32_t dropped = g_dropped.exchange(0, std::memory_order_relaxed);
        if (dropped)
            LogF(kTagCore, "YR_GetMessageForWindows: %u events dropped, queue full", dropped);
        char name[64];
        EventName(record->usMsgCode, record->ucData[0], name, sizeof name);
        LogF(record->usChannel, "YR_GetMessageForWindows %s", name);
    }
    g_empty_polls.store(0, std::memory_order_relaxed);
    return 0;
}

// The lock holds back producers only; a GetSockMsg running at the same time could store its old
// tail over the 0.
void ResetEventQueue() {
    std::lock_guard<std::mutex> lock(g_event_lock);
    gusMsgHead.store(0, std::memory_order_release);
    gusMsgTail.store(0, std::memory_order_release);
    g_empty_polls.store(0, std::memory_order_relaxed);
    g_dropped.store(0, std::memory_order_relaxed);
}

uint32_t PendingDroppedEvents() {
    return g_dropped.load(std::memory_order_relaxed);
}

}  // namespace yr

using namespace yr;

// Each call raises the poll count and a delivered event sets it back to 0, so the 200th call in a
// row without one writes a log line and starts the count again.
extern "C" YR_API int16_t YR_GetMessageForWindows(int32_t /*window*/, MsgInfo *record) {
    uint32_t polls = g_empty_polls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!LibraryIsStarted()) {
        if (polls >= 200) {
            g_empty_polls.store(0, std::memory_order_relaxed);
            WriteSockLog(kTagCore, "YR_GetMessageForWindows device no open");
        }
        return -1;
    }
    if (record && GetSockMsg(record) == 0) return 0;
    if (polls >= 200) {
        g_empty_polls.store(0, std::memory_order_relaxed);
        WriteSockLog(kTagCore, "YR_GetMessageForWindows No message");
    }
    return -1;
}

extern "C" YR_API int16_t YR_CheckMessageForWindows(int32_t, int32_t) {
    return -1;
}

extern "C" YR_API int32_t YR_GetMessage(int32_t) {
    return 1;
}

// The two loads are separate, so while events move the pair is not one snapshot. The unread events
// number (head - tail + 9000) % 9000: head 2 and tail 8998 give 4.
extern "C" YR_API int32_t YR_GetMessageHeadTail(uint16_t *head, uint16_t *tail) {
    if (head) *head = gusMsgHead.load(std::memory_order_acquire);
    if (tail) *tail = gusMsgTail.load(std::memory_order_acquire);
    return 1;
}
