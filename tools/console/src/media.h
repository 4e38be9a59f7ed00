// Recordings converted for the browser: WAV (16-bit PCM) and MP3, made by the
// library's converters once per recording and kept in the cache folder.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "index_store.h"

namespace yrconsole {

class Media {
  public:
    Media(IndexStore &index, std::string cache_dir);
    // The converted file's path; empty when the recording is not in the
    // index or cannot be converted. Waits while another thread makes it.
    std::string Converted(int64_t id, bool mp3);

  private:
    bool Make(const RecordingRow &r, const std::string &wav, const std::string &mp3, bool want_mp3);

    IndexStore &index_;
    std::string dir_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<int64_t> making_;
};

}  // namespace yrconsole
