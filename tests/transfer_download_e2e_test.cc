// The in-band download end to end against a simulated terminal: the blocks
// on the wire, the local file and its times, the progress file, resuming,
// every start result, block errors, a failing write, the stall report, the
// stop and a closing connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "transfer/transfer_state.h"
#include "transfer_fixture.h"

namespace {

using namespace std::chrono_literals;
using yrsim::Bytes;
using yrsim::Reply;
using yrtest::Pattern;
using yrtest::ReadAll;
using yrtest::ReadText;

// Five backslashes, all sent as slashes: the terminal sees /rec/2014/06/25/a.wav. Only the first
// five are changed, as the case with seven below shows.
const std::string kDev = "\\rec\\2014\\06\\25\\a.wav";
constexpr uint32_t kTime = 1400000000;

Bytes TextZ(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes Slice(const Bytes &b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// One block request as it is on the wire: 4 bytes of offset, then 2 of length, six in all.
struct Block {
    uint32_t offset;
    uint16_t length;
    bool operator==(const Block &o) const { return offset == o.offset && length == o.length; }
};

std::ostream &operator<<(std::ostream &os, const Block &b) {
    return os << "(" << b.offset << "," << b.length << ")";
}

class TransferDownload : public yrtest::TransferFixture {
  protected:
    // Block requests the terminal received from packet index `from` on.
    std::vector<Block> Blocks(size_t from = 0) {
        std::vector<Block> out;
        for (const auto &p : t_.PacketsWith(0x03)) {
            // `from` is a value of Mark(), which keeps the requests of earlier cases out when one
            // test runs several downloads.
            if (p.index < from || p.payload.size() != 6) continue;
            out.push_back({yrsim::wire::GetU32(p.payload, 0), yrsim::wire::GetU16(p.payload, 4)});
        }
        return out;
    }
    size_t Mark() { return t_.Packets().size(); }
    size_t StartRequests(size_t from) {
        size_t n = 0;
        for (const auto &p : t_.PacketsWith(0x25)) n += p.index >= from;
        return n;
    }
    // Takes any of the three ways a download ends, so a wrong ending shows at once as a wrong code
    // and not as a timeout.
    const MsgInfo *WaitEnd(std::chrono::milliseconds timeout = 3000ms) {
        return WaitEvent(
            [](const MsgInfo &m) {
                return m.usMsgCode == YR_SOCKET_DOWN_FILE_END ||
                       m.usMsgCode == YR_SOCKET_DOWN_FILE_NOT_EXIST ||
                       m.usMsgCode == YR_SOCKET_DOWN_FILE_FAILED;
            },
            timeout);
    }
    // Waits for nothing itself: a test that must catch a late event lets time pass first, and then
    // expects 0 here.
    int EndEvents() {
        return CountFor(YR_SOCKET_DOWN_FILE_END, 0ms) + CountFor(YR_SOCKET_DOWN_FILE_FAILED, 0ms) +
               CountFor(YR_SOCKET_DOWN_FILE_NOT_EXIST, 0ms);
    }
    std::string ProgressPath(const std::string &address) {
        return Native(Win("yrem_info_" + address + ".txt"));
    }
    std::string Progress() { return ReadText(ProgressPath(ep_)); }
    // The whole progress file is this one line: done mark, terminal path, local path, offset. The
    // mark is 0 until the download has finished and 1 afterwards; the offset is the place to
    // resume from, counted from the start of the file.
    static std::string Line(char done, const std::string &dev, const std::string &local,
                            long offset) {
        return std::string(1, done) + "," + dev + "," + local + "," + std::to_string(offset);
    }
    // The API takes char *, so the strings are copied into writable ones. Variant 1 takes a name
    // below the save path and the terminal's address, the other two a full local path. Only
    // variant 3 passes the offset on; it is ignored for 1 and 2.
    int32_t Download(int variant, const std::string &address, const std::string &dev,
                     const std::string &local, int32_t offset = 0) {
        std::string a = address, d = dev, l = local;
        switch (variant) {
            case 1:
                return YR_DownloadFile(a.data(), d.data(), l.data());
            case 2:
                return YR_DownloadFile2(a.data(), d.data(), l.data());
        }
        return YR_DownloadFile3(a.data(), d.data(), offset, l.data());
    }
    int32_t Download2(const std::string &dev, const std::string &local) {
        return Download(2, ep_, dev, local);
    }
    // State kept in the connection's record. It has to be back at kDownIdle after every ending, or
    // the next start on that connection is refused as already in progress.
    uint8_t Flag() { return yr::DownloadOf(Slot()).ucDownFileFlag.load(); }
    // Waits for the block request after `first`: the block before it is written.
    std::optional<yrsim::Received> NextBlockRequest(const std::optional<yrsim::Received> &first) {
        // A failed earlier wait is passed on, so one ASSERT covers both. Searching from the next
        // index keeps the same request from being found again.
        if (!first) return std::nullopt;
        return t_.WaitForPacket(0x03, 2000ms, first->index + 1);
    }
    static time_t ModTime(const std::string &native) {
        struct stat st {};
        return stat(native.c_str(), &st) == 0 ? st.st_mtime : -1;
    }
};

// A download of 2500 bytes step by step: blocks of 1000, 1000 and 500, with the progress file read
// before the first block, after it and at the end.
TEST_F(TransferDownload, BlocksProgressFileAndTimes) {
    Bytes data = Pattern(2500);
    t_.AddFile(kDev, data, kTime);
    // Each block comes late, so the progress file can be read between them.
    t_.SetReply(0x03, Reply::Default(150));
    std::string local = Win("a.wav");
    ASSERT_EQ(Download2(kDev, local), 1);
    EXPECT_EQ(Progress(), Line('0', kDev, local, 0));
    auto start = t_.WaitForPacket(0x25, 1000ms);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->payload, TextZ("/rec/2014/06/25/a.wav"));
    // The second request goes out only when the first block is in the file and in the progress
    // line, so 1000 can be expected here without a pause.
    auto second = NextBlockRequest(t_.WaitForPacket(0x03, 1000ms));
    ASSERT_TRUE(second);
    EXPECT_EQ(Progress(), Line('0', kDev, local, 1000));

    const MsgInfo *end = WaitEnd();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_DOWN_FILE_END);
    // The event carries the local path with its closing zero, which usDataLen counts.
    EXPECT_EQ(end->usDataLen, local.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(end->ucData)), local);
    EXPECT_EQ(end->usChannel, YR_CHANNEL_TERMINAL);
    EXPECT_EQ(std::string(end->szIpAddr), t_.address());
    EXPECT_EQ(end->usPort, t_.port());
    EXPECT_EQ(Blocks(), (std::vector<Block>{{0, 1000}, {1000, 1000}, {2000, 500}}));
    EXPECT_EQ(Progress(), Line('1', kDev, local, 2500));
    // Before the file is read, which moves its access time.
    struct stat st {};
    ASSERT_EQ(stat(Native(local).c_str(), &st), 0);
    // Both times are the terminal's file time, set once the download is complete; a stopped one
    // does not get it, as StopKeepsTheFilesAsTheyAre checks.
    EXPECT_EQ(st.st_mtime, kTime);
    EXPECT_EQ(st.st_atime, kTime);
    EXPECT_EQ(ReadAll(Native(local)), data);
    EXPECT_EQ(Flag(), yr::kDownIdle);
    EXPECT_TRUE(LogHas("YR_DownloadFile2: IP=" + ep_ + ", FileName=" + kDev));
    EXPECT_TRUE(LogHas("DoSockDataFunc: YRSOCKET_DOWN_FILE, lFileOffset=2500, lFileSize=2500."));
}

TEST_F(TransferDownload, UnderSavePathMakesSixFolderLevels) {
    Bytes data = Pattern(1500, 3);
    t_.AddFile(kDev, data, kTime);
    struct Case {
        const char *name;
        int32_t result;
    } cases[] = {
        {"\\2014\\06\\25\\a.wav", 1},
        {"\\a\\b\\c\\d\\e\\f.wav", 1},       // the address and five more levels
        {"\\a\\b\\c\\d\\e\\f\\g.wav", -11},  // a seventh would be needed
    };
    for (const Case &c : cases) {
        std::string local = std::string(kSave) + "\\127.0.0.1" + c.name;
        EXPECT_EQ(Download(1, ep_, kDev, c.name), c.result) << c.name;
        if (c.result == 1) {
            const MsgInfo *end = WaitEnd();
            ASSERT_NE(end, nullptr) << c.name;
            EXPECT_EQ(end->usMsgCode, YR_SOCKET_DOWN_FILE_END) << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(end->ucData)), local);
            EXPECT_EQ(ReadAll(Native(local)), data) << c.name;
        } else {
            EXPECT_TRUE(yrtest::FileExists(Native(Win("127.0.0.1\\a\\b\\c\\d\\e"))));
            EXPECT_FALSE(yrtest::FileExists(Native(Win("127.0.0.1\\a\\b\\c\\d\\e\\f"))));
            EXPECT_TRUE(LogHas("YR_DownloadFile: YR_ERR_CREATE_FILE_FAILED"));
        }
        EXPECT_EQ(Flag(), yr::kDownIdle) << c.name;
    }
}

// The file before the call decides what each case proves. Replace starts with 4000 foreign bytes,
// so the 2500 that remain show that the old file was cut. Resume fills only 1000 to 2500. With the
// offset at or past the size no block is asked for and the file stays as it was, yet the download
// ends with the normal event.
TEST_F(TransferDownload, ReplaceResumeAndOffsetsAtOrBeyondTheSize) {
    Bytes data = Pattern(2500, 5);
    t_.AddFile(kDev, data, kTime);
    struct Case {
        const char *what;
        int variant;
        int32_t offset;
        Bytes before;
        std::vector<Block> blocks;
        long last_field;
    } cases[] = {
        {"replace", 2, 0, Pattern(4000, 9), {{0, 1000}, {1000, 1000}, {2000, 500}}, 2500},
        {"resume", 3, 1000, Slice(data, 0, 1000), {{1000, 1000}, {2000, 500}}, 2500},
        {"at the size", 3, 2500, data, {}, 2500},
        {"beyond the size", 3, 3000, data, {}, 3000},
    };
    for (const Case &c : cases) {
        std::string local = Win(std::string(c.what) + ".wav");
        yrtest::WriteAll(Native(local), c.before);
        size_t from = Mark();
        ASSERT_EQ(Download(c.variant, ep_, kDev, local, c.offset), 1) << c.what;
        const MsgInfo *end = WaitEnd();
        ASSERT_NE(end, nullptr) << c.what;
        EXPECT_EQ(end->usMsgCode, YR_SOCKET_DOWN_FILE_END) << c.what;
        EXPECT_EQ(Blocks(from), c.blocks) << c.what;
        EXPECT_EQ(ReadAll(Native(local)), data) << c.what;
        // The last field is where the download stood and not the file's size: an offset of 3000 on
        // 2500 bytes stays 3000.
        EXPECT_EQ(Progress(), Line('1', kDev, local, c.last_field)) << c.what;
    }
}

// Resuming at 1200 shifts the blocks: 1200 to 2200, then the last 300 up to 2500. Progress offsets
// count from the start of the file, while lFileSize in the log is 2500 - 1200 = 1300.
TEST_F(TransferDownload, ResumeWritesItsOffsetIntoTheProgressFile) {
    Bytes data = Pattern(2500, 5);
    t_.AddFile(kDev, data, kTime);
    t_.SetReply(0x03, Reply::Default(150));
    std::string local = Win("r.wav");
    yrtest::WriteAll(Native(local), Slice(data, 0, 1200));
    ASSERT_EQ(Download(3, ep_, kDev, local, 1200), 1);
    EXPECT_EQ(Progress(), Line('0', kDev, local, 1200));
    ASSERT_NE(WaitEnd(), nullptr);
    EXPECT_EQ(Blocks(), (std::vector<Block>{{1200, 1000}, {2200, 300}}));
    EXPECT_EQ(ReadAll(Native(local)), data);
    // Only the bytes of this run count.
    EXPECT_TRUE(LogHas("DoSockDataFunc: YRSOCKET_DOWN_FILE, lFileOffset=2500, lFileSize=1300."));
}

// Unlike the start failures in EveryStartResult, an empty file also sends an event, so a caller
// sees both the return value and YR_SOCKET_DOWN_FILE_FAILED. The local file has been created by
// then and stays, empty.
TEST_F(TransferDownload, ZeroSizeFileFailsTheStartCall) {
    t_.AddFile(kDev, {}, kTime);
    std::string local = Win("empty.wav");
    size_t from = Mark();
    EXPECT_EQ(Download2(kDev, local), YR_ERR_OTHER_ERROR);
    const MsgInfo *m = WaitCode(YR_SOCKET_DOWN_FILE_FAILED, 500ms);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m->ucData)), local);
    ASSERT_TRUE(yrtest::FileExists(Native(local)));
    EXPECT_TRUE(ReadAll(Native(local)).empty());
    EXPECT_TRUE(LogHas(
        "YR_DownloadFile2: YR_SOCKET_DOWN_FILE_FAILED, gtClientSockInfo[i]->lSrcFileSize == 0"));
    EXPECT_EQ(Flag(), yr::kDownIdle);
    // The connection is free for the next download.
    t_.AddFile("\\rec\\b.wav", Pattern(10), kTime);
    EXPECT_EQ(Download2("\\rec\\b.wav", Win("b.wav")), 1);
    ASSERT_NE(WaitEnd(), nullptr);
    EXPECT_EQ(Blocks(from), (std::vector<Block>{{0, 10}}));
}

TEST_F(TransferDownload, EveryStartResult) {
    t_.AddFile(kDev, Pattern(100), kTime);
    const std::string long_dir = std::string(200, 'd') + "\\";
    // Holds the reply by value, since the returned function runs only later, when its case comes
    // up.
    auto script = [&](Reply r) { return [this, r] { t_.SetReply(0x25, r); }; };
    // The cases share one connection and their order matters: the last needs the start request
    // that the silent case left unanswered. `asked` tells a refusal before anything is sent from
    // one after the terminal's answer. Both kinds can give -11: a local path too long is refused
    // beforehand, a missing local folder is noticed only after the answer.
    struct Case {
        const char *what;
        std::function<void()> terminal;
        int variant;
        std::string address;  // empty: the terminal's
        std::string dev;
        std::string local;
        int32_t result;
        bool asked;        // the start request went out
        std::string wire;  // its payload, when checked
        const char *log;
    } cases[] = {
        {"no such connection", nullptr, 2, "127.0.0.1:1", kDev, Win("x"), -3, false, "",
         "YR_DownloadFile2: YR_ERR_SOCKET_NO_CONNECT"},
        {"one backslash", nullptr, 2, "", "\\a.wav", Win("x"), -5, false, "",
         "YR_DownloadFile2: YR_ERR_FILENAME_IS_ERROR"},
        {"forward slashes only", nullptr, 2, "", "/rec/a/b.wav", Win("x"), -5, false, "",
         "YR_DownloadFile2: YR_ERR_FILENAME_IS_ERROR"},
        {"terminal path of 256", nullptr, 2, "", "\\a\\" + std::string(253, 'x'), Win("x"), -5,
         false, "", "YR_DownloadFile2: YR_ERR_FILENAME_IS_ERROR"},
        {"terminal path of 255", nullptr, 2, "", "\\a\\" + std::string(252, 'x'), Win("x"), -9,
         true, "", "YR_DownloadFile2: YR_ERR_FILE_NOT_EXIST"},
        {"seven backslashes", nullptr, 2, "", "\\a\\b\\c\\d\\e\\f\\g.wav", Win("x"), -9, true,
         "/a/b/c/d/e\\f\\g.wav", "YR_DownloadFile2: YR_ERR_FILE_NOT_EXIST"},
        {"local path of 255", nullptr, 3, "", kDev,
         Win(long_dir + std::string(255 - 6 - long_dir.size(), 'l')), -11, false, "",
         "YR_DownloadFile3: YR_ERR_CREATE_FILE_FAILED"},
        {"local path of 254", nullptr, 3, "", "\\no\\such.wav",
         Win(long_dir + std::string(254 - 6 - long_dir.size(), 'l')), -9, true, "",
         "YR_DownloadFile3: YR_ERR_FILE_NOT_EXIST"},
        {"local name too long below the save path", nullptr, 1, "", kDev,
         "\\" + std::string(240, 'n'), -11, false, "",
         "YR_DownloadFile: YR_ERR_CREATE_FILE_FAILED"},
        {"local folder missing", nullptr, 2, "", kDev, Win("none\\x.wav"), -11, true, "",
         "YR_DownloadFile2: YR_ERR_CREATE_FILE_FAILED"},
        {"refused, reason 2", script(Reply::Error(2)), 2, "", kDev, Win("x"), -9, true, "",
         "YR_DownloadFile2: YR_ERR_FILE_NOT_EXIST"},
        {"not found, reason 5", script(Reply::Error(5)), 2, "", kDev, Win("x"), -9, true, "",
         "YR_DownloadFile2: YR_ERR_FILE_NOT_EXIST"},
        {"reason 3", script(Reply::Error(3)), 2, "", kDev, Win("x"), -8, true, "",
         "YR_DownloadFile2: YR_ERR_ANSWER_OVERTIME"},
        {"reason 3, first variant", script(Reply::Error(3)), 1, "", kDev, "\\x", -8, true, "",
         "YR_DownloadFile: YR_ERR_ANSWER_OVERTIME1"},
        {"reason 4", script(Reply::Error(4)), 2, "", kDev, Win("x"), -10, true, "",
         "YR_DownloadFile2: YR_ERR_SOCKET_ABNORMITY"},
        {"reason 7", script(Reply::Error(7)), 2, "", kDev, Win("x"), -21, true, "",
         "YR_DownloadFile2: YR_ERR_OTHER_ERROR"},
        {"reason 0, then silence", script(Reply::Error(0)), 2, "", kDev, Win("x"), -8, true, "",
         "YR_DownloadFile2: Continue GetSendPacketStatusMsg"},
        {"silent", script(Reply::Silent()), 2, "", kDev, Win("x"), -8, true, "",
         "YR_DownloadFile2: YR_ERR_ANSWER_OVERTIME"},
        // The silent start request of the case before is still pending.
        {"queue refused", nullptr, 2, "", kDev, Win("x"), -6, false, "",
         "YR_DownloadFile2: YR_ERR_WAIT_LAST_CMD_TO_COMPLETE"},
    };
    for (const Case &c : cases) {
        t_.ClearReplies();
        if (c.terminal) c.terminal();
        size_t from = Mark();
        int32_t rc = Download(c.variant, c.address.empty() ? ep_ : c.address, c.dev, c.local);
        EXPECT_EQ(rc, c.result) << c.what;
        // Gives a request time to reach the terminal, so that one sent against the rule is counted
        // as well.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(StartRequests(from), c.asked ? 1u : 0u) << c.what;
        if (!c.wire.empty()) {
            auto req = t_.WaitForPacket(0x25, 100ms, from);
            ASSERT_TRUE(req) << c.what;
            EXPECT_EQ(req->payload, TextZ(c.wire)) << c.what;
        }
        EXPECT_TRUE(LogHas(c.log)) << c.what;
        EXPECT_EQ(Flag(), yr::kDownIdle) << c.what;
        EXPECT_TRUE(Blocks(from).empty()) << c.what;
    }
    // These failures are told by the return value alone; an event on top would give one call two
    // outcomes.
    EXPECT_EQ(EndEvents(), 0);
}

// The limit of one download holds per connection. 6000 bytes make six blocks of 20 ms each, so the
// first download is still running when the second call on it is refused.
TEST_F(TransferDownload, OneDownloadPerConnectionOthersInParallel) {
    yrsim::Terminal &t2 = fleet_.Add({.address = "127.0.0.2"});
    ASSERT_TRUE(Connect(t2));
    std::string ep2 = t2.endpoint();
    Bytes one = Pattern(6000, 1), two = Pattern(5000, 2);
    t_.AddFile(kDev, one, kTime);
    t2.AddFile(kDev, two, kTime);
    t_.SetReply(0x03, Reply::Default(20));
    t2.SetReply(0x03, Reply::Default(20));
    ASSERT_EQ(Download(2, ep_, kDev, Win("one.wav")), 1);
    EXPECT_EQ(Download(2, ep_, kDev, Win("again.wav")), YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE);
    EXPECT_TRUE(LogHas("YR_DownloadFile2: YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE"));
    ASSERT_EQ(Download(2, ep2, kDev, Win("two.wav")), 1);
    for (const yrsim::Terminal *t : {&t_, &t2}) {
        // The two may end in either order, so the event is matched by address and port.
        const MsgInfo *end = WaitEvent([&](const MsgInfo &m) {
            return m.usMsgCode == YR_SOCKET_DOWN_FILE_END && m.usPort == t->port() &&
                   t->address() == m.szIpAddr;
        });
        ASSERT_NE(end, nullptr);
    }
    EXPECT_EQ(ReadAll(Native(Win("one.wav"))), one);
    EXPECT_EQ(ReadAll(Native(Win("two.wav"))), two);
    EXPECT_FALSE(yrtest::FileExists(Native(Win("again.wav"))));
    // Side by side: the second terminal was asked for its first block before
    // the first terminal for its last.
    EXPECT_LT(t2.PacketsWith(0x03).front().at, t_.PacketsWith(0x03).back().at);
    // Each progress file is named by its own address.
    EXPECT_EQ(ReadText(ProgressPath(ep2)), Line('1', kDev, Win("two.wav"), 5000));
}

// Three refusals of the second block, told apart by event and log text: reason 2 is reported as a
// missing file, 6 and 9 as a failure. The first 1000 bytes and the offset 1000 stay usable for
// YR_DownloadFile3.
TEST_F(TransferDownload, BlockErrorsEndTheDownload) {
    Bytes data = Pattern(3000, 4);
    t_.AddFile(kDev, data, kTime);
    struct Case {
        uint8_t reason;
        uint16_t event;
        const char *log;
    } cases[] = {
        {2, YR_SOCKET_DOWN_FILE_NOT_EXIST, "DoSockDataFunc: YR_SOCKET_DOWN_FILE_NOT_EXIST"},
        {6, YR_SOCKET_DOWN_FILE_FAILED,
         "DoSockDataFunc: YR_SOCKET_DOWN_FILE_FAILED, SK_ANSWER_DOWN_FILE_SEEK_ERR"},
        {9, YR_SOCKET_DOWN_FILE_FAILED, "DoSockDataFunc: YR_SOCKET_DOWN_FILE_FAILED, other error"},
    };
    for (const Case &c : cases) {
        t_.ClearReplies();
        // The first block comes, the second is refused.
        t_.SetReply(0x03, 0xFF, Reply::Default().Times(1));
        t_.SetReply(0x03, Reply::Error(c.reason));
        std::string local = Win("err" + std::to_string(c.reason) + ".wav");
        size_t from = Mark();
        ASSERT_EQ(Download2(kDev, local), 1);
        const MsgInfo *end = WaitEnd();
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->usMsgCode, c.event) << int(c.reason);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(end->ucData)), local);
        EXPECT_TRUE(LogHas(c.log)) << int(c.reason);
        EXPECT_EQ(Blocks(from), (std::vector<Block>{{0, 1000}, {1000, 1000}}));
        // What came stays, with the offset to resume from.
        EXPECT_EQ(ReadAll(Native(local)), Slice(data, 0, 1000));
        EXPECT_EQ(Progress(), Line('0', kDev, local, 1000));
        EXPECT_EQ(Flag(), yr::kDownIdle);
    }
}

// The second request shows that block one is written. Its answer is 100 ms away, which leaves time
// to make writes fail before it arrives. The offset moves only after a good write, so file and
// progress both end at 1000 and no third request goes out.
TEST_F(TransferDownload, WriteFailureLeavesTheProgressAtTheLastGoodBlock) {
    Bytes data = Pattern(3500, 6);
    t_.AddFile(kDev, data, kTime);
    t_.SetReply(0x03, Reply::Default(100));
    std::string local = Win("w.wav");
    env_.Watch(local);
    ASSERT_EQ(Download2(kDev, local), 1);
    ASSERT_TRUE(NextBlockRequest(t_.WaitForPacket(0x03, 1000ms)));
    env_.FailWrites();
    const MsgInfo *end = WaitEnd();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_DOWN_FILE_FAILED);
    EXPECT_TRUE(LogHas("DoSockDataFunc: YR_SOCKET_DOWN_FILE_FAILED, WriteFile == 0."));
    EXPECT_EQ(Progress(), Line('0', kDev, local, 1000));
    EXPECT_EQ(ReadAll(Native(local)), Slice(data, 0, 1000));
    EXPECT_EQ(Blocks().size(), 2u);
}

// Each 15 s check compares with the check before. At the first, the file has grown from 0 to 1000
// bytes; at the second it is still 1000, and the stall is reported. Skew() moves the clock so that
// the test need not wait. The event's name speaks of an upload, but a download raises it too.
TEST_F(TransferDownload, StallReportedWhileTheDownloadGoesOn) {
    t_.AddFile(kDev, Pattern(3000), kTime);
    t_.SetReply(0x03, 0xFF, Reply::Default().Times(1));
    t_.SetReply(0x03, Reply::Silent());
    ASSERT_EQ(Download2(kDev, Win("s.wav")), 1);
    ASSERT_TRUE(NextBlockRequest(t_.WaitForPacket(0x03, 1000ms)));
    // 15 s on: the file grew since the start, nothing to report.
    env_.Skew(15500);
    EXPECT_EQ(CountFor(YR_SOCKET_ON_UP_FILE_ABNORMITY, 300ms), 0);
    // Another 15 s without a byte.
    env_.Skew(15500);
    const MsgInfo *m = WaitCode(YR_SOCKET_ON_UP_FILE_ABNORMITY, 1000ms);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->usDataLen, 0);
    EXPECT_EQ(m->usPort, t_.port());
    // Once per 15 s, and the download is not ended by it.
    EXPECT_EQ(CountFor(YR_SOCKET_ON_UP_FILE_ABNORMITY, 300ms), 1);
    EXPECT_EQ(Flag(), yr::kDownInBand);
    EXPECT_EQ(EndEvents(), 0);
}

TEST_F(TransferDownload, UnansweredBlockEndsTheDownload) {
    t_.AddFile(kDev, Pattern(2000), kTime);
    t_.SetReply(0x03, Reply::Silent());
    std::string local = Win("t.wav");
    ASSERT_EQ(Download2(kDev, local), 1);
    ASSERT_TRUE(t_.WaitForPacket(0x03, 1000ms));
    // The request must be in the queue before it is aged; ageing makes it overdue without the real
    // wait.
    AgeSendQueue();
    const MsgInfo *end = WaitEnd(2000ms);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_DOWN_FILE_FAILED);
    EXPECT_TRUE(LogHas("YrFileSockThread: YR_SOCKET_DOWN_FILE_FAILED, RCV_ANSWER_STATUS_OVERTIME"));
    EXPECT_EQ(Progress(), Line('0', kDev, local, 0));
    EXPECT_EQ(Flag(), yr::kDownIdle);
}

// Stops with block two requested and 150 ms from arriving. Block one is on disk, so the file and
// the progress line must stay at 1000, ready for a resume.
TEST_F(TransferDownload, StopKeepsTheFilesAsTheyAre) {
    Bytes data = Pattern(5000, 8);
    t_.AddFile(kDev, data, kTime);
    t_.SetReply(0x03, Reply::Default(150));
    std::string local = Win("p.wav");
    ASSERT_EQ(Download2(kDev, local), 1);
    ASSERT_TRUE(NextBlockRequest(t_.WaitForPacket(0x03, 1000ms)));
    ASSERT_EQ(YR_StopDownFile(ep_.data()), 1);
    ASSERT_TRUE(t_.WaitForPacket(0x22, 1000ms));
    const MsgInfo *ok = WaitEvent([](const MsgInfo &m) {
        return m.usMsgCode == YR_SOCKET_STOP_DOWN_FILE_OK ||
               m.usMsgCode == YR_SOCKET_STOP_DOWN_FILE_FAILED;
    });
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->usMsgCode, YR_SOCKET_STOP_DOWN_FILE_OK);
    EXPECT_EQ(Flag(), yr::kDownIdle);
    // The block still out arrives and is dropped; no further block goes.
    CountFor(YR_SOCKET_DOWN_FILE_END, 400ms);
    EXPECT_EQ(EndEvents(), 0);
    EXPECT_EQ(Blocks().size(), 2u);
    EXPECT_EQ(ReadAll(Native(local)), Slice(data, 0, 1000));
    EXPECT_EQ(Progress(), Line('0', kDev, local, 1000));
    EXPECT_NE(ModTime(Native(local)), kTime);
    EXPECT_TRUE(LogHas("YR_StopDownFile: IP=" + ep_));
}

// The call returns 1 even when the terminal refuses; the outcome comes as an event without data. A
// missing connection is told by the return value instead, as the end of the test checks.
TEST_F(TransferDownload, StopOutcomes) {
    struct Case {
        const char *what;
        Reply reply;
        int calls;
        uint16_t event;
        const char *log;
    } cases[] = {
        {"no download: the terminal's answer", Reply::Default(), 1, YR_SOCKET_STOP_DOWN_FILE_OK,
         nullptr},
        {"refused", Reply::Error(2), 1, YR_SOCKET_STOP_DOWN_FILE_FAILED,
         "YR_StopDownFile: YR_ERR_ANSWER_FAILED"},
        {"reason 4 counts as a refusal", Reply::Error(4), 1, YR_SOCKET_STOP_DOWN_FILE_FAILED,
         "YR_StopDownFile: YR_ERR_ANSWER_FAILED"},
        {"reason 3", Reply::Error(3), 1, YR_SOCKET_STOP_DOWN_FILE_FAILED,
         "YR_StopDownFile: YR_ERR_ANSWER_OVERTIME1"},
        {"reason 7", Reply::Error(7), 1, YR_SOCKET_STOP_DOWN_FILE_FAILED,
         "YR_StopDownFile: YR_ERR_OTHER_ERROR"},
        {"second while the first is pending", Reply::Plain({}, 300), 2,
         YR_SOCKET_STOP_DOWN_FILE_FAILED, "YR_StopDownFile: YR_ERR_WAIT_LAST_CMD_TO_COMPLETE"},
    };
    for (const Case &c : cases) {
        t_.SetReply(0x22, c.reply);
        // Outcomes of the case before have the same codes and would be taken for this one's.
        events_.clear();
        taken_.clear();
        for (int i = 0; i < c.calls; ++i) ASSERT_EQ(YR_StopDownFile(ep_.data()), 1) << c.what;
        const MsgInfo *m = WaitEvent([](const MsgInfo &e) {
            return e.usMsgCode == YR_SOCKET_STOP_DOWN_FILE_OK ||
                   e.usMsgCode == YR_SOCKET_STOP_DOWN_FILE_FAILED;
        });
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->usMsgCode, c.event) << c.what;
        EXPECT_EQ(m->usDataLen, 0) << c.what;
        if (c.log) {
            EXPECT_TRUE(LogHas(c.log)) << c.what;
        }
        // Exactly one outcome per call.
        if (c.calls == 2) {
            // The second call fails at once while the first still waits 300 ms for its answer, so
            // its failure is the event found above and the OK of the first follows.
            EXPECT_NE(WaitCode(YR_SOCKET_STOP_DOWN_FILE_OK), nullptr) << c.what;
        }
    }
    std::string nowhere = "127.0.0.1:1";
    EXPECT_EQ(YR_StopDownFile(nowhere.data()), YR_ERR_SOCKET_NO_CONNECT);
    EXPECT_TRUE(LogHas("YR_StopDownFile: YR_ERR_SOCKET_NO_CONNECT"));
}

TEST_F(TransferDownload, ClosedConnectionEndsTheDownloadWithoutAnEvent) {
    t_.AddFile(kDev, Pattern(5000), kTime);
    t_.SetReply(0x03, Reply::Default(100));
    // Taken while the connection is up, as the record has to be looked at after the close.
    yr::ClientSockInfo *slot = Slot();
    ASSERT_EQ(Download2(kDev, Win("c.wav")), 1);
    ASSERT_TRUE(t_.WaitForPacket(0x03, 1000ms));
    t_.Close();
    ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT), nullptr);
    // The record is already idle when the disconnect event is out, so a next connection that gets
    // it starts without a download.
    EXPECT_EQ(yr::DownloadOf(slot).ucDownFileFlag.load(), yr::kDownIdle);
    CountFor(YR_SOCKET_DOWN_FILE_END, 300ms);
    EXPECT_EQ(EndEvents(), 0);
    // The file is closed: a new connection downloads it again from the start.
    t_.ClearReplies();
    ASSERT_TRUE(Connect(t_));
    ASSERT_EQ(Download2(kDev, Win("c.wav")), 1);
    const MsgInfo *end = WaitEnd();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_DOWN_FILE_END);
}

// Closing the download's file takes a while, as on a slow disk: the closing
// connection's record is free by then and may be taken by the next connect.
class SlowCloseFile : public yr::FileWrapper {
  public:
    using FileWrapper::FileWrapper;
    // Runs before the base class lets go of the wrapped file, so the thread that closes it is held
    // for 400 ms with the file still open.
    ~SlowCloseFile() override { std::this_thread::sleep_for(400ms); }
};

// Wraps only the file opened under the given path; other files pass through at full speed. A
// failed open gives null, which is handed on unwrapped so that the library sees the failure.
class SlowCloseEnv : public yr::EnvWrapper {
  public:
    explicit SlowCloseEnv(yr::Env *target, std::string path)
        : EnvWrapper(target), path_(std::move(path)) {}
    std::unique_ptr<yr::File> Open(const char *path, yr::OpenMode mode) override {
        std::unique_ptr<yr::File> f = target()->Open(path, mode);
        if (f && path == path_) return std::make_unique<SlowCloseFile>(std::move(f));
        return f;
    }

  private:
    std::string path_;
};

class TransferDownloadSlowClose : public TransferDownload {
  protected:
    void SetUp() override {
        yr::SetEnvForTesting(&slow_);
        TransferDownload::SetUp();
    }
    void TearDown() override {
        TransferDownload::TearDown();
        // slow_ is destroyed before env_, a member of the base, so the environment must not point
        // at it any longer.
        yr::SetEnvForTesting(&env_);
    }
    SlowCloseEnv slow_{&env_, Win("c.wav")};
};

// The times decide this test. The close starts at 0 and holds its thread until about 400 ms; the
// other terminal connects at 150 ms and may get the same record. The disconnect event comes after
// that, so its address and port must have been kept aside before the record was given up; read
// from the record then, they could be the new terminal's.
TEST_F(TransferDownloadSlowClose, DisconnectNamesItsTerminalWhenTheRecordIsTakenMeanwhile) {
    t_.AddFile(kDev, Pattern(5000), kTime);
    t_.SetReply(0x03, Reply::Default(100));
    ASSERT_EQ(Download2(kDev, Win("c.wav")), 1);
    ASSERT_TRUE(t_.WaitForPacket(0x03, 1000ms));
    yrsim::Terminal &other = fleet_.Add({});
    t_.Close();
    // The closing thread is now in the file's close; the record is free.
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(Connect(other));
    const MsgInfo *gone = WaitCode(YR_SOCKET_DIS_CONNECT);
    ASSERT_NE(gone, nullptr);
    EXPECT_STREQ(gone->szIpAddr, t_.address().c_str());
    EXPECT_EQ(gone->usPort, t_.port());
    EXPECT_EQ(CountFor(YR_SOCKET_DIS_CONNECT, 200ms), 1);
}

// Start-up makes the save folder, so a download needs no YR_SetSavePath.
class DefaultSavePath : public yrtest::LibFixture {
  protected:
    // Start-up makes the folder from this text, so it has to be set before the base SetUp().
    void SetUp() override {
        yr::SetSavePathText("C:\\record");
        LibFixture::SetUp();
    }
};

TEST_F(DefaultSavePath, DownloadWorksBeforeAnySavePathIsSet) {
    EXPECT_TRUE(yrtest::FileExists(root_.Native("C:\\record")));
    yrsim::Fleet fleet;
    yrsim::Terminal &t = fleet.Add({});
    Bytes data = Pattern(2500, 3);
    t.AddFile("\\rec\\first.wav", data);
    ASSERT_TRUE(Connect(t));
    // Writable strings, because the API takes char *. The name is relative: the file lands in
    // C:\record, in a folder named by the terminal's address, as first.wav.
    std::string ep = t.endpoint(), dev = "\\rec\\first.wav", name = "\\first.wav";
    ASSERT_EQ(YR_DownloadFile(ep.data(), dev.data(), name.data()), 1);
    const MsgInfo *end = WaitEvent([](const MsgInfo &m) {
        return m.usMsgCode == YR_SOCKET_DOWN_FILE_END || m.usMsgCode == YR_SOCKET_DOWN_FILE_FAILED;
    });
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_DOWN_FILE_END);
    EXPECT_EQ(ReadAll(root_.Native("C:\\record\\" + t.address() + "\\first.wav")), data);
}

}  // namespace
