// One byte range of a Range header, as the audio routes honour it.
#pragma once

#include <cstdint>
#include <string_view>

namespace yrconsole {

struct ByteRange {
    enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
    uint64_t first = 0, last = 0;  // inclusive, for kPart
};

// `header` is the Range header's value (empty when there is none) and `size`
// the length of the whole body. A header this does not understand, or one
// asking for several ranges, gets the whole body, as HTTP allows.
ByteRange ParseRange(std::string_view header, uint64_t size);

}  // namespace yrconsole
