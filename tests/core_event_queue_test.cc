/*
 * Drives the event queue from both ends: yr::PutSockMsg adds records, and YR_GetMessageForWindows
 * or yr::GetSockMsg takes them out again. The fixture starts the library before each test and
 * closes it afterwards, under a temporary root and a fixed clock, so what a poll logs ends up in
 * one known file. The tests cover field cuts, the accepted code range, wrapping, overflow and the
 * log lines of polls. The last test leaves the fixture aside and runs several producers against
 * one consumer with logging switched off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "core/log.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

using yrtest::MakeTime;

class CoreEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::ResetLogForTesting();
        fake_.env().SetLocal(MakeTime(2015, 3, 4, 5, 6, 7));
        ASSERT_EQ(YR_InitializeSystem(), 0u);
    }
    void TearDown() override {
        YR_CloseSystem();
        yr::ResetLogForTesting();
    }
    std::string Log() {
        // The path follows from the time set in SetUp: 2015-03-04 05:06:07 gives folder 20150304
        // and file 05.txt. A test that moves the clock to another hour would have to read another
        // file.
        auto b = yrtest::ReadAll(root_.path() + "/c/yrsock_log/20150304/05.txt");
        return std::string(b.begin(), b.end());
    }
    static size_t Count(const std::string &text, const std::string &what) {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    yrtest::TempRoot root_;
    yrtest::ScopedFakeEnv fake_;
};

TEST_F(CoreEvents, RecordFieldsAndCuts) {
    std::vector<uint8_t> data(1500);
    // Neighbouring bytes differ (1, 8, 15, ...), so a copy that starts at the wrong offset or
    // repeats a byte fails the memcmp.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    yr::PutSockMsg(YR_SOCKET_ON_RING, 3, 1500, data.data(), "192.168.100.200:12345-and-more", 4321);
    yr::PutSockMsg(YR_SOCKET_ON_DTMF, 2, 3, "123", "10.0.0.1", 80);
    yr::PutSockMsg(YR_SOCKET_ON_CONNECT, 0xFFFF, 0, nullptr, "10.0.0.2", 81);

    MsgInfo m;
    // The 0xEE fill is repeated before each poll, so a zero or a terminator found later must have
    // been written by that poll and is not left from before.
    std::memset(&m, 0xEE, sizeof m);
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    EXPECT_EQ(m.usMsgCode, YR_SOCKET_ON_RING);
    EXPECT_EQ(m.usChannel, 3);
    EXPECT_EQ(m.usDataLen, 1024);  // cut; all 1024 bytes kept, no NUL of its own
    EXPECT_EQ(0, std::memcmp(m.ucData, data.data(), 1024));
    EXPECT_EQ(0, std::memcmp(m.szIpAddr, "192.168.100.200:12345-an", 24));  // cut to 24, no NUL
    EXPECT_EQ(m.usPort, 4321);

    std::memset(&m, 0xEE, sizeof m);
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    EXPECT_EQ(m.usDataLen, 3);
    // The put gave a length of 3 without the terminator, so this also shows that a NUL follows
    // data shorter than the buffer.
    EXPECT_STREQ(reinterpret_cast<char *>(m.ucData), "123");
    EXPECT_STREQ(m.szIpAddr, "10.0.0.1");

    std::memset(&m, 0xEE, sizeof m);
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    EXPECT_EQ(m.usDataLen, 0);
    // An event without data still clears the first data byte, so reading it as text gives an empty
    // string.
    EXPECT_EQ(m.ucData[0], 0);
    EXPECT_EQ(m.usChannel, 0xFFFF);
    EXPECT_EQ(YR_GetMessageForWindows(0, &m), -1);
}

TEST_F(CoreEvents, CodesOutsideTheRangeAreDropped) {
    // 0x3FFF and 0x4201 lie just outside the accepted range, whose two ends, 0x4000 and 0x4200,
    // are put below. 0x7031 is dropped here although yr::EventName has a name for it.
    for (uint16_t code : {0x0000, 0x3FFF, 0x4201, 0x7031, 0xFFFF})
        yr::PutSockMsg(code, 0, 0, nullptr, "1.2.3.4", 1);
    yr::PutSockMsg(0x4000, 0, 0, nullptr, "1.2.3.4", 1);
    yr::PutSockMsg(0x4200, 0, 0, nullptr, "1.2.3.4", 1);
    MsgInfo m;
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    EXPECT_EQ(m.usMsgCode, 0x4000);
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    EXPECT_EQ(m.usMsgCode, 0x4200);
    // Only two events were kept, so the five dropped codes left no empty records behind.
    EXPECT_EQ(YR_GetMessageForWindows(0, &m), -1);
}

// Head is the record the next put fills and tail the one the next take reads. Indexes run from 0
// to 8999, so two puts from head 8999 leave it at (8999 + 2) % 9000 = 1.
TEST_F(CoreEvents, RingWrapsAfterTheLastRecord) {
    MsgInfo m;
    // Taking each event at once keeps the ring nearly empty while both indexes move up to the last
    // record.
    for (int i = 0; i < 8999; ++i) {
        yr::PutSockMsg(0x4003, static_cast<uint16_t>(i), 0, nullptr, "a", 1);
        ASSERT_EQ(yr::GetSockMsg(&m), 0);
        ASSERT_EQ(m.usChannel, i);
    }
    uint16_t head = 0, tail = 0;
    EXPECT_EQ(YR_GetMessageHeadTail(&head, &tail), 1);
    EXPECT_EQ(head, 8999);
    yr::PutSockMsg(0x4003, 9000, 0, nullptr, "a", 1);  // lands in record 8999
    yr::PutSockMsg(0x4003, 9001, 0, nullptr, "a", 1);  // lands in record 0
    YR_GetMessageHeadTail(&head, &tail);
    EXPECT_EQ(head, 1);
    EXPECT_EQ(tail, 8999);
    ASSERT_EQ(yr::GetSockMsg(&m), 0);
    EXPECT_EQ(m.usChannel, 9000);
    ASSERT_EQ(yr::GetSockMsg(&m), 0);
    EXPECT_EQ(m.usChannel, 9001);
    YR_GetMessageHeadTail(&head, &tail);
    // Tail has caught up with head at 1, which is the empty state.
    EXPECT_EQ(tail, 1);
}

// One of the 9000 records stays unused, so a full ring never has head equal to tail as an empty
// one does. Of 9005 puts 8999 fit and 6 are lost, namely the last ones.
TEST_F(CoreEvents, FullRingDropsTheNewestAndTheNextPollReportsIt) {
    for (int i = 0; i < 9005; ++i)
        yr::PutSockMsg(0x4003, static_cast<uint16_t>(i), 0, nullptr, "a", 1);
    EXPECT_EQ(yr::PendingDroppedEvents(), 6u);  // 8999 fit
    MsgInfo m;
    for (int i = 0; i < 8999; ++i) {
        ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
        ASSERT_EQ(m.usChannel, i);  // oldest first, none overwritten
    }
    EXPECT_EQ(YR_GetMessageForWindows(0, &m), -1);
    // The loss is logged once with its total, not once for each event or each poll.
    EXPECT_EQ(Count(Log(), "YR_GetMessageForWindows: 6 events dropped, queue full"), 1u);
}

// The 200th empty poll in a row writes the line; the first 199 write nothing.
TEST_F(CoreEvents, EmptyPollsLogOncePer200) {
    MsgInfo m;
    for (int i = 0; i < 199; ++i) ASSERT_EQ(YR_GetMessageForWindows(0, &m), -1);
    EXPECT_EQ(Count(Log(), "YR_GetMessageForWindows No message"), 0u);
    YR_GetMessageForWindows(0, &m);
    EXPECT_EQ(Count(Log(), "YR_GetMessageForWindows No message"), 1u);
    // A delivery restarts the count.
    for (int i = 0; i < 150; ++i) YR_GetMessageForWindows(0, &m);
    yr::PutSockMsg(0x4001, 0xFFFF, 0, nullptr, "a", 1);
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    // These 199 follow 150 earlier empty polls. Had the delivery not restarted the count, the 50th
    // poll here would have logged a second line.
    for (int i = 0; i < 199; ++i) YR_GetMessageForWindows(0, &m);
    EXPECT_EQ(Count(Log(), "YR_GetMessageForWindows No message"), 1u);
}

// The tag is the channel padded to at least three digits: 4 becomes 004, while 65535 keeps its
// five. A code in range but without a name is still delivered, and its line ends after the space.
TEST_F(CoreEvents, TakenEventLogsItsNameWithTheChannelAsTag) {
    yr::PutSockMsg(YR_SOCKET_DIS_CONNECT, 0xFFFF, 0, nullptr, "10.1.1.1", 12345);
    yr::PutSockMsg(0x4050, 4, 0, nullptr, "10.1.1.1", 12345);  // a code without a name
    MsgInfo m;
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    ASSERT_EQ(YR_GetMessageForWindows(0, &m), 0);
    std::string log = Log();
    EXPECT_NE(
        log.find("65535 2015-03-04 05:06:07 YR_GetMessageForWindows YR_SOCKET_DIS_CONNECT\r\n"),
        std::string::npos);
    EXPECT_NE(log.find("004 2015-03-04 05:06:07 YR_GetMessageForWindows \r\n"), std::string::npos);
}

// Polls of a closed library count in steps of 200 as well, with a text of their own, so 400 polls
// give two lines. The event put before the close is never handed out.
TEST_F(CoreEvents, NotStartedPollsFailAndLogEvery200) {
    yr::PutSockMsg(0x4001, 0xFFFF, 0, nullptr, "a", 1);
    ASSERT_EQ(YR_CloseSystem(), 0);
    MsgInfo m;
    for (int i = 0; i < 400; ++i) ASSERT_EQ(YR_GetMessageForWindows(0, &m), -1);
    EXPECT_EQ(Count(Log(), "YR_GetMessageForWindows device no open"), 2u);
    // Start-up empties the ring: the event of the earlier run is gone.
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(YR_GetMessageForWindows(0, &m), -1);
}

// The first data byte fills the placeholder in a form that depends on the code: as a character for
// 3 ('5' gives 5), as four hex digits for 17 (0x2A gives 002A), in decimal for 0x3003 (12 gives
// 12). An unknown code gives an empty text.
TEST(CoreEventNames, LegacyNamesWithPlaceholders) {
    struct Case {
        uint16_t code;
        uint8_t data0;
        const char *name;
    } cases[] = {
        {3, '5', "MESSAGE_HAVE_DTMF 5"},
        {17, 0x2A, "MESSAGE_HAVE_SILENCE_DATA 002A"},
        {0x2000, 3, "MESSAGE_TRUNK_RING 3"},
        {0x3003, 12, "MESSAGE_RECORD_RING 12"},
        {0x7031, 0, "MESSAGE_PLAY_SOUND_END"},
        {0x406D, 0, "YR_SOCKET_ON_DIGITAL_EXTENSION"},
        {29, 0, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        yr::EventName(c.code, c.data0, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.code;
    }
}

// Producers on several threads, the application polling on one: every event
// arrives once, whole, and in each producer's order.
TEST(CoreConcurrencyEvents, ManyProducersOneConsumer) {
    yrtest::TempRoot root;
    // Each event taken would otherwise write a log line, 80000 in all. The switch is shared by the
    // whole process, so it is turned on again at the end.
    YR_SetBugMsg(0);
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    constexpr int kProducers = 4, kEach = 20000;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &done] {
            // The index moves on only after a successful put, so an event refused by a full ring
            // is tried again and none goes missing.
            for (int i = 0; i < kEach;) {
                uint8_t data[16];
                // All 16 bytes carry the low byte of the index that also goes into the port, so a
                // record mixed from two puts shows up as a mismatch.
                std::memset(data, static_cast<uint8_t>(i), sizeof data);
                if (yr::PutSockMsg(0x4003, static_cast<uint16_t>(p), sizeof data, data, "x",
                                   static_cast<uint16_t>(i)))
                    ++i;
                else
                    std::this_thread::yield();  // full: the application catches up
            }
            done.fetch_add(1);
        });
    }
    std::vector<int> next(kProducers, 0);
    int received = 0;
    MsgInfo m;
    while (received < kProducers * kEach) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::yield();
            continue;
        }
        ++received;
        ASSERT_LT(m.usChannel, kProducers);
        // The channel names the producer and the port its running number. 20000 fits in 16 bits,
        // so the number never wraps, and a lost, repeated or reordered event breaks the match.
        ASSERT_EQ(m.usPort, static_cast<uint16_t>(next[m.usChannel]++));
        for (int k = 0; k < 16; ++k) ASSERT_EQ(m.ucData[k], static_cast<uint8_t>(m.usPort));
        ASSERT_EQ(m.usDataLen, 16);
    }
    for (auto &t : producers) t.join();
    YR_CloseSystem();
    YR_SetBugMsg(1);
}

}  // namespace
