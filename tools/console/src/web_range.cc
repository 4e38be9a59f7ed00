/*
 * Turns a Range header and a body length into the whole body, one inclusive part, or an
 * unsatisfiable range. ParseRange strips blanks with Trim and reads each bound with Number; text
 * it cannot read falls back to the whole body.
 */
#include "web_range.h"

#include <charconv>
#include <optional>

namespace yrconsole {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<uint64_t> Number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Checking the end pointer refuses "12x", and the error code refuses a number too big for 64
    // bits.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

ByteRange ParseRange(std::string_view header, uint64_t size) {
    ByteRange whole;
    header = Trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit) return whole;
    std::string_view spec = Trim(header.substr(kUnit.size()));
    if (spec.find(',') != std::string_view::npos) return whole;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view a = Trim(spec.substr(0, dash)), b = Trim(spec.substr(dash + 1));

    ByteRange r;
    r.kind = ByteRange::kPart;
    if (a.empty()) {  // the last b bytes
        auto n = Number(b);
        if (!n) return whole;
        if (*n == 0 || size == 0) return {ByteRange::kUnsatisfiable};
        // For 2000 bytes, "-500" gives 1500 to 1999, and "-5000" gives 0 to 1999.
        r.first = *n >= size ? 0 : size - *n;
        r.last = size - 1;
        return r;
    }
    auto first = Number(a);
    if (!first) return whole;
    std::optional<uint64_t> last;
    if (!b.empty()) {
        last = Number(b);
        if (!last || *last < *first) return whole;
    }
    // This also catches an empty body, so size - 1 below cannot wrap.
    if (*first >= size) return {ByteRange::kUnsatisfiable};
    r.first = *first;
    // For 2000 bytes, both "100-" and "100-9999" end at 1999.
    r.last = last && *last < size ? *last : size - 1;
    return r;
}

}  // namespace yrconsole
