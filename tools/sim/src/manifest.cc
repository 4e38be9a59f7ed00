/*
 * Writes a text file with one tab-separated line per recording: terminal identity, path, size and
 * SHA-256. Sync compares each terminal's recordings version with the one its section was built
 * from, hashes what has no cached hash, rebuilds the changed sections and replaces the file.
 * sections_ runs parallel to terminals_, so index i means the same terminal in both.
 */
#include "sim/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace yrsim {

std::string Sha256Hex(const Bytes &data) {
    static const int ready = sodium_init();  // once, before any other use
    (void)ready;
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, data.data(), data.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, h, sizeof h);
    return hex;
}

Manifest::Manifest(std::string path, std::vector<Terminal *> terminals)
    : path_(std::move(path)), terminals_(std::move(terminals)), sections_(terminals_.size()) {}

bool Manifest::Sync() {
    struct Todo {
        size_t terminal;
        std::string path;
        Key key;
        std::string hash;
    };
    std::vector<size_t> changed;
    std::vector<std::vector<RecordingEntry>> lists(terminals_.size());
    std::vector<Todo> todo;
    for (size_t i = 0; i < terminals_.size(); ++i) {
        Section &s = sections_[i];
        uint64_t v = terminals_[i]->RecordingsVersion();
        // made is tested as well, so a section not built yet is not skipped when its initial
        // version happens to match.
        if (s.made && s.version == v) continue;
        changed.push_back(i);
        s.version = v;
        lists[i] = terminals_[i]->Recordings();
        for (const RecordingEntry &e : lists[i]) {
            Key k{e.path, e.size, e.info.start};
            if (!s.hashes.count(k)) todo.push_back({i, e.path, k, {}});
        }
    }
    // Until a write has succeeded once, an unchanged call still goes on to write the file.
    if (changed.empty() && written_) return true;

    // Generating and hashing thousands of recordings is the slow part of a start.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t j; (j = next++) < todo.size();) {
            auto f = terminals_[todo[j].terminal]->File(todo[j].path);
            todo[j].hash = f ? Sha256Hex(f->data) : "";
        }
    };
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    // 7 recordings stay on the calling thread, 8 may use two threads, 24 or more up to four.
    threads = std::min(threads, todo.size() / 8 + 1);
    std::vector<std::thread> pool;
    for (size_t n = 1; n < threads; ++n) pool.emplace_back(work);
    work();
    for (auto &th : pool) th.join();
    for (Todo &d : todo) sections_[d.terminal].hashes[d.key] = std::move(d.hash);

    for (size_t i : changed) {
        Section &s = sections_[i];
        std::map<Key, std::string> kept;
        s.text.clear();
        for (const RecordingEntry &e : lists[i]) {
            Key k{e.path, e.size, e.info.start};
            const std::string &hash = s.hashes[k];
            s.text += terminals_[i]->identity() + "\t" + e.path + "\t" + std::to_string(e.size) +
                      "\t" + hash + "\n";
            kept[k] = hash;
        }
        s.hashes = std::move(kept);  // forgets what has gone
        s.made = true;
    }

    // Written beside the target and renamed over it, so a reader never meets a half-written file.
    std::string temp = path_ + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (const Section &s : sections_)
        ok = ok && std::fwrite(s.text.data(), 1, s.text.size(), f) == s.text.size();
    // fclose stands first so that it runs even after a failed write; it can itself report buffered
    // data that did not reach the disk.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path_.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    written_ = true;
    return true;
}

}  // namespace yrsim
