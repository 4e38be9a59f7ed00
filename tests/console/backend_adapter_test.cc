// The simulator adapter: catalogue lines, event effects, safe names.
#include <gtest/gtest.h>

#include "adapter.h"
#include "yrsocket.h"

namespace yrconsole {
namespace {

// Calls the adapter's conversion functions directly, with no terminal or console running:
// catalogue text to entries, event codes to line effects, terminal paths to file names, and raw
// records to a line count or a text. The larger checks are tables of cases run through one loop,
// with the case's label or input printed on failure. The tests share no state, so they can run in
// any order. A new format, event or path rule is covered by adding a row.
TEST(BackendAdapter, CatalogueLinesGoodAndBad) {
    // Eight tab-separated fields, closed by a newline: path, start, duration, line, direction,
    // number, format, size. The checks after the loop read this same string back field by field.
    const std::string good =
        "\\rec\\20261224\\01_101502_123.pcm\t1798106102\t42\t1\tin\t5551234\talaw\t336000\n";
    struct Case {
        const char *what;
        std::string line;
        bool parses;
    } cases[] = {
        {"well formed", good, true},
        {"empty number", "\\r\\a.pcm\t10\t1\t0\tout\t\tgsm\t650\n", true},
        {"CRLF ending", "\\r\\a.pcm\t10\t1\t15\tout\t1\twav\t1\r\n", true},
        {"seven fields", "\\r\\a.pcm\t10\t1\t0\tout\t1\talaw\n", false},
        {"nine fields", "\\r\\a.pcm\t10\t1\t0\tout\t1\talaw\t5\tx\n", false},
        {"no backslash in path", "a.pcm\t10\t1\t0\tin\t1\talaw\t5\n", false},
        {"line 16", "\\r\\a.pcm\t10\t1\t16\tin\t1\talaw\t5\n", false},
        {"negative size", "\\r\\a.pcm\t10\t1\t0\tin\t1\talaw\t-5\n", false},
        {"start not a number", "\\r\\a.pcm\t1x\t1\t0\tin\t1\talaw\t5\n", false},
        {"unknown direction", "\\r\\a.pcm\t10\t1\t0\tup\t1\talaw\t5\n", false},
        {"unknown format", "\\r\\a.pcm\t10\t1\t0\tin\t1\tmp3\t5\n", false},
        {"letters in number", "\\r\\a.pcm\t10\t1\t0\tin\t12ab\talaw\t5\n", false},
        {"no final newline (cut result)", good.substr(0, good.size() - 1), false},
    };
    for (const Case &c : cases) {
        // Starting at -1 shows that the parser writes the count itself: a good line must set it to
        // 0, not just leave it alone.
        int bad = -1;
        auto entries = ParseCatalogue(c.line, &bad);
        EXPECT_EQ(entries.size(), c.parses ? 1u : 0u) << c.what;
        // A refused line is counted, not dropped in silence, and that includes a last line cut
        // before its newline.
        EXPECT_EQ(bad, c.parses ? 0 : 1) << c.what;
    }
    auto e = ParseCatalogue(good);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].remote, "\\rec\\20261224\\01_101502_123.pcm");
    EXPECT_EQ(e[0].start, 1798106102);
    EXPECT_EQ(e[0].duration, 42);
    EXPECT_EQ(e[0].line, 1);
    EXPECT_EQ(e[0].direction, "in");
    EXPECT_EQ(e[0].number, "5551234");
    EXPECT_EQ(e[0].format, "alaw");
    EXPECT_EQ(e[0].size, 336000);
}

TEST(BackendAdapter, BadLinesDoNotHideTheGoodOnes) {
    std::string text =
        "\\r\\a.pcm\t10\t1\t0\tin\t1\talaw\t5\n"
        "garbage\n"
        "\n"
        "\\r\\b.pcm\t20\t1\t3\tout\t2\tadpcm\t6\n";
    // Of the four lines, two parse, "garbage" counts as bad, and the empty one is passed over
    // without being counted, hence 1 and not 2.
    int bad = 0;
    auto e = ParseCatalogue(text, &bad);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(e[1].remote, "\\r\\b.pcm");
    EXPECT_EQ(e[1].line, 3);
    EXPECT_TRUE(ParseCatalogue("").empty());
}

TEST(BackendAdapter, EventTable) {
    struct Case {
        uint16_t code;
        const char *kind, *state;
        bool done;
    } cases[] = {
        {YR_SOCKET_ON_RING, "RING", "ringing", false},
        {YR_SOCKET_ON_CID_FSK, "CID", "ringing", false},
        {YR_SOCKET_ON_HOOK_OFF, "HOOK_OFF", "offhook", false},
        {YR_SOCKET_ON_RECORDING, "RECORDING", "recording", false},
        {YR_SOCKET_ON_HOOK_ON, "HOOK_ON", "idle", false},
        {YR_SOCKET_ON_RECORD_IDLE, "RECORD_IDLE", "idle", false},
        {YR_SOCKET_CALL_IN_NO_ANSWER, "CALL_IN_NO_ANSWER", "idle", false},
        {YR_SOCKET_ON_REC_FILE, "REC_FILE", nullptr, true},
        {YR_SOCKET_ON_DTMF, "DTMF", nullptr, false},
    };
    // A null state in the table means the event names no new line state; REC_FILE alone also
    // reports a finished recording.
    for (const Case &c : cases) {
        auto fx = LineEvent(c.code);
        ASSERT_TRUE(fx) << c.kind;
        EXPECT_STREQ(fx->kind, c.kind);
        if (c.state)
            EXPECT_STREQ(fx->state, c.state) << c.kind;
        else
            EXPECT_EQ(fx->state, nullptr) << c.kind;
        EXPECT_EQ(fx->recording_done, c.done) << c.kind;
    }
    EXPECT_FALSE(LineEvent(YR_SOCKET_ON_CONNECT));
    EXPECT_FALSE(LineEvent(YR_SOCKET_DOWN_FILE_END));
}

// Both slash kinds separate folders and only the last part is kept; a dot name or a trailing
// separator leaves an empty name, and colons and control bytes are dropped. The last input is
// split into two literals because "\x1fc" would be read as one hex escape.
TEST(BackendAdapter, SafeFileNames) {
    struct Case {
        const char *remote, *name;
    } cases[] = {
        {"\\rec\\20261224\\01_101502_123.pcm", "01_101502_123.pcm"},
        {"..\\..\\x", "x"},
        {"/etc/passwd", "passwd"},
        {"\\rec\\..", ""},
        {"\\rec\\.", ""},
        {"\\rec\\", ""},
        {"C:evil", "Cevil"},
        {"\\a\\b\x01\x1f"
         "c",
         "bc"},
    };
    for (const Case &c : cases) EXPECT_EQ(SafeFileName(c.remote), c.name) << c.remote;
}

TEST(BackendAdapter, RecordsAndTexts) {
    uint8_t hw[168] = {};
    // The line count is read from byte 52: 16 is accepted, while 200 gives 0.
    hw[52] = 16;
    EXPECT_EQ(LineCountFromHardware(hw, sizeof hw), 16);
    hw[52] = 200;
    EXPECT_EQ(LineCountFromHardware(hw, sizeof hw), 0);
    EXPECT_EQ(LineCountFromHardware(hw, 40), 0);
    const uint8_t text[] = {'Y', 'R', 0x07, 'S', 0, 'X'};
    // The control byte 0x07 is left out and the zero byte ends the text, so the X after it does
    // not appear.
    EXPECT_EQ(EventText(text, sizeof text), "YRS");
}

}  // namespace
}  // namespace yrconsole
