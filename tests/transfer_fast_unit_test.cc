// The fast transfer's reply lines and rate text, without a terminal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/globals.h"
#include "transfer/fast_reply.h"

namespace {

// Reads stop at a shut-down: these run with the library's threads away.
struct Pair {
    Pair() {
        yr::gnSockExit.store(0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    }
    // A test that closes an end itself stores -1 in its place, so that the descriptor is not
    // closed twice.
    ~Pair() {
        if (fd[0] >= 0) close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
    void Say(const std::string &s) {
        ASSERT_EQ(write(fd[1], s.data(), s.size()), ssize_t(s.size()));
    }
    int fd[2] = {-1, -1};
};

TEST(TransferFastUnit, RepliesArrivingTogetherAreReadOneByOne) {
    Pair p;
    yr::FtpReplyReader r;
    // Two whole lines and the start of a third go out in one write, so each call must hand over
    // one line and keep the bytes after it for the next.
    p.Say("yr_get_r ok04 ready\r\nyr_get_r ok02 done\r\nyr_get_r ok");
    ASSERT_EQ(r.Read(p.fd[0], 1), 1);
    EXPECT_EQ(r.Line(), "yr_get_r ok04 ready");
    r.Take();
    ASSERT_EQ(r.Poll(p.fd[0]), 1);
    EXPECT_EQ(yr::ReplyWord(r.Line()), "ok02");
    r.Take();
    // A line not yet whole: nothing yet, then the rest completes it.
    EXPECT_EQ(r.Poll(p.fd[0]), yr::kFtpNothingYet);
    p.Say("01 5 7\r\n");
    ASSERT_EQ(r.Read(p.fd[0], 1), 1);
    EXPECT_EQ(r.Line(), "yr_get_r ok01 5 7");
}

TEST(TransferFastUnit, ReadFailures) {
    {
        Pair p;
        yr::FtpReplyReader r;
        // There is no line end in these 5000 bytes: the reader gives up on the length instead of
        // waiting for more.
        p.Say(std::string(5000, 'x'));
        EXPECT_EQ(r.Read(p.fd[0], 1), yr::kFtpTooLong);
    }
    {
        Pair p;
        yr::FtpReplyReader r;
        // The cut line is not handed out as a reply; the close is what gets reported.
        p.Say("yr_put_r ok0");
        close(p.fd[1]);
        p.fd[1] = -1;
        EXPECT_EQ(r.Read(p.fd[0], 1), yr::kFtpClosed);
    }
    {
        Pair p;
        yr::FtpReplyReader r;
        EXPECT_EQ(r.Read(p.fd[0], 0), yr::kFtpTimedOut);
        EXPECT_EQ(r.Read(p.fd[0], 1), yr::kFtpTimedOut);
        EXPECT_EQ(r.Read(-1, 1), yr::kFtpNoSocket);
    }
}

TEST(TransferFastUnit, ReplyWordsAndRateTexts) {
    EXPECT_EQ(yr::ReplyPrefix("yr_get_r err02 not found"), "yr_get_r");
    EXPECT_EQ(yr::ReplyWord("yr_get_r err02 not found"), "err02");
    EXPECT_EQ(yr::ReplyWord("yr_put_r ok02"), "ok02");
    EXPECT_EQ(yr::ReplyWord("garbage"), "");
    // The expected texts are kbit/s held between 5 and 2048: 3m is 3 * 1024 = 3072 and comes out
    // as 2048, 2k is raised to 5. 500 without a unit gives 200, as the empty text does.
    const std::pair<const char *, const char *> rates[] = {
        {"64K", "64"},
        {"1m", "1024"},
        {"3m", "2048"},
        {"2k", "5"},
        {"500", "200"},
        {"", "200"},
        // Numbers whose scaling to kbit/s overflows a long.
        {"99999999999999999m", "2048"},
        {"-99999999999999999m", "5"},
        {"99999999999999999999999k", "2048"},
    };
    for (auto [in, want] : rates) {
        char out[16];
        yr::FtpRateText(in, out);
        EXPECT_STREQ(out, want) << in;
    }
}

TEST(TransferFastUnit, FileOfferOfTheOkLine) {
    uint32_t time = 1;
    int64_t size = 1;
    yr::FileOffer("yr_get_r ok01 1700000000 5000000000", &time, &size);
    EXPECT_EQ(time, 1700000000u);
    // 5000000000 does not fit in 32 bits, so the size must be parsed at full width.
    EXPECT_EQ(size, 5000000000);
    // Both variables still hold the numbers of the first call; a line without them must overwrite
    // both with 0.
    yr::FileOffer("yr_get_r ok01", &time, &size);
    EXPECT_EQ(time, 0u);
    EXPECT_EQ(size, 0);
}

}  // namespace
