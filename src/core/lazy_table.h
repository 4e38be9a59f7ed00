// A fixed table whose records are built the first time they are used. The
// table's memory is reserved with the library (zero pages that cost nothing
// until written); a record that nobody uses is never written, so a process
// that only converts a file does not pay for 4800 channels or 300 terminals.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

namespace yr {

// What a record gets when it is built, beside its constructor.
struct NoInit {
    template <class T>
    void operator()(T &) const {}
};

template <class T, size_t N, class Init = NoInit>
class LazyTable {
  public:
    constexpr LazyTable() = default;
    LazyTable(const LazyTable &) = delete;
    LazyTable &operator=(const LazyTable &) = delete;
    ~LazyTable() {
        for (size_t i = 0; i < N; ++i)
            if (made_[i].load(std::memory_order_relaxed)) Slot(i)->~T();
    }

    static constexpr size_t size() { return N; }

    // The record i (below N), built and handed to Init on first use, before
    // any other thread sees it.
    T &operator[](size_t i) {
        if (!made_[i].load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(mu_);
            if (!made_[i].load(std::memory_order_relaxed)) {
                Init()(*new (Slot(i)) T());
                made_[i].store(1, std::memory_order_release);
            }
        }
        return *Slot(i);
    }

    // fn(record) on each record built so far, in index order. No record is
    // built meanwhile: one that a thread is building is either done before or
    // waits until after, so a reset that changes what Init gives and then
    // resets the built ones misses none.
    template <class Fn>
    void ForEachMade(Fn &&fn) {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < N; ++i)
            if (made_[i].load(std::memory_order_relaxed)) fn(*Slot(i));
    }

  private:
    T *Slot(size_t i) { return std::launder(reinterpret_cast<T *>(storage_ + i * sizeof(T))); }

    std::mutex mu_;
    std::atomic<uint8_t> made_[N] = {};
    alignas(T) unsigned char storage_[N * sizeof(T)] = {};
};

}  // namespace yr
