// The page's files, built into the binary from web/.
#pragma once

#include <cstddef>
#include <string_view>

namespace yrconsole {

struct Asset {
    const char *name;  // file name in web/, e.g. "app.js"
    std::string_view bytes;
};

extern const Asset kAssets[];
extern const size_t kAssetCount;

}  // namespace yrconsole
