// Range headers as the audio routes read them.
#include "web_range.h"

#include <gtest/gtest.h>

namespace yrconsole {
namespace {

// Runs ParseRange over a table of header, body size and expected result. Syntax is judged apart
// from fit: a header that cannot be read, including a number too large to hold, gives kWhole,
// while a readable range that covers no byte gives kUnsatisfiable. An empty body therefore has no
// satisfiable range, and neither does "-0", which asks for the last zero bytes.
TEST(ParseRangeTest, Table) {
    using K = ByteRange;
    struct Case {
        const char *header;
        uint64_t size;
        ByteRange::Kind kind;
        // Both ends are inclusive, so 0-0 is one byte and size 100 clips last to 99.
        uint64_t first, last;
    } const kCases[] = {
        {"", 100, K::kWhole, 0, 0},
        {"bytes=0-0", 100, K::kPart, 0, 0},
        {"bytes=0-99", 100, K::kPart, 0, 99},
        {"bytes=10-", 100, K::kPart, 10, 99},
        {"bytes=99-", 100, K::kPart, 99, 99},
        {"bytes=50-1000", 100, K::kPart, 50, 99},
        {"bytes=-1", 100, K::kPart, 99, 99},
        {"bytes=-100", 100, K::kPart, 0, 99},
        {"bytes=-101", 100, K::kPart, 0, 99},
        {" bytes= 5 - 6 ", 100, K::kPart, 5, 6},
        {"bytes=100-", 100, K::kUnsatisfiable, 0, 0},
        {"bytes=100-200", 100, K::kUnsatisfiable, 0, 0},
        {"bytes=-0", 100, K::kUnsatisfiable, 0, 0},
        {"bytes=0-", 0, K::kUnsatisfiable, 0, 0},
        {"bytes=-5", 0, K::kUnsatisfiable, 0, 0},
        // Not understood, or several: the whole body.
        {"bytes=5-4", 100, K::kWhole, 0, 0},
        {"bytes=0-1,3-4", 100, K::kWhole, 0, 0},
        {"items=0-1", 100, K::kWhole, 0, 0},
        {"bytes=a-b", 100, K::kWhole, 0, 0},
        {"bytes=-", 100, K::kWhole, 0, 0},
        {"bytes=1", 100, K::kWhole, 0, 0},
        {"bytes=99999999999999999999999-", 100, K::kWhole, 0, 0},
        {"bytes=+5-", 100, K::kWhole, 0, 0},
    };
    for (const auto &c : kCases) {
        ByteRange r = ParseRange(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        // The positions have a meaning only for kPart; the zeros in the other rows are fillers and
        // are not compared.
        if (c.kind == K::kPart) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}

}  // namespace
}  // namespace yrconsole
