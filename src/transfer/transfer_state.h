// Per-connection state of the file transfers: the in-band download and the
// update push. Part of every connection record.
#pragma once

#include <atomic>
#include <cstdint>

namespace yr {

struct DownloadState {
    std::atomic<uint8_t> ucDownFileFlag{0};  // 0 idle, 1 in-band, 2 fast download, 3 fast upload
};

struct UpdateState {};

}  // namespace yr
