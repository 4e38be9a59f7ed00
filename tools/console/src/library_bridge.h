// The one thread that polls the library's events and hands each to the
// console, a timer tick on the same thread, and workers for the library calls
// that may wait (connects, transfer starts): calls for one key (a terminal)
// run in the order posted, one at a time; calls for different keys run side
// by side, so a slow terminal holds up only itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "yrsocket.h"

namespace yrconsole {

class LibraryBridge {
  public:
    using Handler = std::function<void(const MsgInfo &)>;
    using Tick = std::function<void()>;

    LibraryBridge(Handler on_event, Tick on_tick, int workers = 8);
    ~LibraryBridge();  // Stop()
    void Start();
    // Ends the poll thread and the workers; calls still queued are dropped.
    void Stop();
    void Post(int key, std::function<void()> call);

  private:
    void Poll();
    void Work();

    Handler on_event_;
    Tick on_tick_;
    int workers_;
    std::atomic<bool> running_{false};
    std::thread poller_;
    std::vector<std::thread> pool_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::pair<int, std::function<void()>>> queue_;
    std::set<int> busy_;
};

// A writable copy of a text, as the library's char * parameters want.
std::vector<char> Writable(const std::string &s, size_t room = 0);

// The library's local form of a path it reports: '\' becomes '/', a drive
// "X:" becomes <library root>/x.
std::string LibraryNativePath(const std::string &path);

// "a.b.c.d:port" of an event's terminal.
std::string EventAddress(const MsgInfo &m);

}  // namespace yrconsole
