// The fast transfer against simulated terminals, dialling and in listen
// mode: whole files both ways, empty files, and the terminal's refusals.
#include <cstring>
#include <set>

#include "listen_fixture.h"
#include "sim/ftp.h"
#include "transfer_fixture.h"

namespace {

using namespace std::chrono_literals;
using yrsim::Bytes;

// A local path below the test's root, in the library's form.
std::string Local(const std::string &name) {
    return "C:\\fast\\" + name;
}

// What one fast transfer ended with: its event and that event's text.
struct Outcome {
    // Stays 0 when neither event came in time, so a check for the expected code fails then too.
    uint16_t code = 0;
    std::string text;
};

// Shared by the dialling and the listening fixture, so both run the same RoundTrip. The base
// depends on the template parameter, which is why its members are reached through this->.
template <class Fixture>
class FastBase : public Fixture {
  protected:
    void SetUp() override {
        Fixture::SetUp();
        std::filesystem::create_directories(this->root_.Native("C:\\fast"));
    }
    // Waits for either ending, so a failed transfer is reported at once instead of using up the
    // timeout. The event's text is read up to its terminating NUL and copied into the Outcome.
    Outcome Wait(uint16_t ok, uint16_t failed, std::chrono::milliseconds timeout = 10000ms) {
        const MsgInfo *m = this->WaitEvent(
            [&](const MsgInfo &e) { return e.usMsgCode == ok || e.usMsgCode == failed; }, timeout);
        if (!m) return {};
        return {m->usMsgCode, reinterpret_cast<const char *>(m->ucData)};
    }
    // The strings are taken by value because the library wants writable char pointers, which
    // data() of a local copy gives. A result of 1 only means that the transfer began; how it ended
    // comes later as an event, to be fetched with DownloadOutcome.
    int32_t Download(std::string ep, std::string device, std::string local,
                     std::string rate = "64k") {
        return YR_DownloadFileFast(ep.data(), 0, device.data(), rate.data(), 0, local.data());
    }
    // The local path comes before the device path here, the reverse of Download.
    int32_t Upload(std::string ep, std::string local, std::string device, std::string rate = "1m") {
        return YR_UploadFileFast(ep.data(), 0, local.data(), rate.data(), 0, device.data());
    }
    Outcome DownloadOutcome() { return Wait(YR_SOCKET_DOWN_FILE_END, YR_SOCKET_DOWN_FILE_FAILED); }
    Outcome UploadOutcome() { return Wait(YR_SOCKET_UP_FILE_END, YR_SOCKET_UP_FILE_FAILED); }
    // Copies the file out inside the callback, so the result can be examined after EditModel has
    // returned. It is empty when the terminal holds no such file.
    static std::optional<yrsim::StoredFile> Stored(yrsim::Terminal &t, const std::string &path) {
        std::optional<yrsim::StoredFile> out;
        t.EditModel([&](yrsim::Model &m) { out = m.File(path); });
        return out;
    }

    // A download and an upload with their contents compared, and both ways
    // with an empty file.
    void RoundTrip(yrsim::Terminal &t, const std::string &ep) {
        Bytes big = yrtest::Pattern(3 << 20, 5);
        t.AddFile("/rec/big.al", big, 1500000000);
        std::string local = Local("big.al");
        ASSERT_EQ(Download(ep, "\\rec\\big.al", local), 1);
        Outcome down = DownloadOutcome();
        ASSERT_EQ(down.code, YR_SOCKET_DOWN_FILE_END) << down.text;
        // On success the text is the bare local path; a failure adds a comma and the result
        // number.
        EXPECT_EQ(down.text, local);
        std::string native = this->root_.Native(local);
        EXPECT_TRUE(yrtest::ReadAll(native) == big);
        struct stat st {};
        ASSERT_EQ(stat(native.c_str(), &st), 0);
        // The local file takes over the modification time that the terminal's file was given
        // above.
        EXPECT_EQ(st.st_mtime, 1500000000);
        auto get = t.WaitForFtpLine("yr_get0", 1000ms);
        ASSERT_TRUE(get);
        // The device path goes out with forward slashes, and the rate "64k" as the number 64.
        EXPECT_EQ(get->text, "yr_get0 /rec/big.al 64");

        std::string up = Local("up.al");
        // 2097169 bytes, an odd size, so the upload cannot be made up of equal power-of-two blocks
        // alone.
        Bytes mine = yrtest::Pattern((2 << 20) + 17, 9);
        yrtest::WriteAll(this->root_.Native(up), mine);
        ASSERT_EQ(Upload(ep, up, "\\rec\\up.al"), 1);
        Outcome sent = UploadOutcome();
        ASSERT_EQ(sent.code, YR_SOCKET_UP_FILE_END) << sent.text;
        EXPECT_EQ(sent.text, up);
        auto stored = Stored(t, "/rec/up.al");
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->data == mine);
        auto put = t.WaitForFtpLine("yr_put0", 1000ms);
        ASSERT_TRUE(put);
        // rfind with position 0 tests for a prefix. What stands between the path and the size is
        // left unchecked; the next check wants " 2097169 1024", where 1024 is the default rate
        // "1m".
        EXPECT_EQ(put->text.rfind("yr_put0 /rec/up.al ", 0), 0u);
        EXPECT_NE(put->text.find(" " + std::to_string(mine.size()) + " 1024"), std::string::npos);

        // Size 0 both ways.
        t.AddFile("/rec/empty.al", {}, 1400000123);
        std::string empty = Local("empty.al");
        ASSERT_EQ(Download(ep, "\\rec\\empty.al", empty), 1);
        ASSERT_EQ(DownloadOutcome().code, YR_SOCKET_DOWN_FILE_END);
        ASSERT_TRUE(yrtest::FileExists(this->root_.Native(empty)));
        EXPECT_TRUE(yrtest::ReadAll(this->root_.Native(empty)).empty());
        ASSERT_EQ(stat(this->root_.Native(empty).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1400000123);
        std::string nothing = Local("nothing.al");
        yrtest::WriteAll(this->root_.Native(nothing), {});
        // Counted before the upload, so that the loop below looks only at this upload's lines: an
        // empty file must end well without a yr_put1 request, whereas the earlier upload's lines
        // are not judged.
        size_t lines = t.FtpLines().size();
        ASSERT_EQ(Upload(ep, nothing, "\\rec\\nothing.al"), 1);
        ASSERT_EQ(UploadOutcome().code, YR_SOCKET_UP_FILE_END);
        ASSERT_TRUE(Stored(t, "/rec/nothing.al"));
        EXPECT_TRUE(Stored(t, "/rec/nothing.al")->data.empty());
        for (size_t i = lines; i < t.FtpLines().size(); ++i)
            EXPECT_NE(t.FtpLines()[i].text, "yr_put1");
    }
};

class TransferFast : public FastBase<yrtest::TransferFixture> {};

TEST_F(TransferFast, WholeFilesBothWays) {
    RoundTrip(t_, ep_);
}

// One row of the fault table: bytes sizes both the terminal's file and the local one, and result
// is the number expected after the comma in the failure text.
struct FaultCase {
    const char *name;
    bool upload;
    yrsim::FtpFault fault;
    size_t bytes;
    int32_t result;
};

// Each refusal or break of the terminal ends the transfer with its result in
// the failure event's text.
TEST_F(TransferFast, TerminalFaultsGiveTheirResults) {
    // Each row sets one field of the fault and leaves the others at their defaults. err02 gives -8
    // in both directions, while err07 on a get and err09 on a put both give -13. The sizes lie
    // well above the thresholds, such as 4000 bytes against a close after 500, so the break falls
    // inside the transfer.
    const FaultCase cases[] = {
        {"err02 to the get request", false, {.request_word = "err02"}, 1000, -8},
        {"err07 to the get request", false, {.request_word = "err07"}, 1000, -13},
        {"not ok04 to get1", false, {.data_word = "err03"}, 1000, -34},
        {"file closed early", false, {.close_after = 500}, 4000, -19},
        {"err08 while the data comes", false, {.err08_after = 1000}, 200000, -21},
        {"a reply line without its end", false, {.long_reply = 5000}, 1000, -3},
        {"err02 to the put request", true, {.request_word = "err02"}, 1000, -8},
        {"err09 to the put request", true, {.request_word = "err09"}, 1000, -13},
        {"err08 while the data goes", true, {.err08_after = 1000}, 16 << 20, -22},
    };
    std::string local = Local("fault.al");
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for every row, whichever way it transfers, so no row depends
        // on what the one before left behind.
        t_.AddFile("/rec/f.al", yrtest::Pattern(c.bytes, 3));
        yrtest::WriteAll(Native(local), yrtest::Pattern(c.bytes, 4));
        t_.SetFtpFault(c.fault);
        Outcome out;
        if (c.upload) {
            ASSERT_EQ(Upload(ep_, local, "\\rec\\g.al"), 1);
            out = UploadOutcome();
            EXPECT_EQ(out.code, YR_SOCKET_UP_FILE_FAILED);
        } else {
            ASSERT_EQ(Download(ep_, "\\rec\\f.al", local), 1);
            out = DownloadOutcome();
            EXPECT_EQ(out.code, YR_SOCKET_DOWN_FILE_FAILED);
        }
        // For the first row this is "C:\fast\fault.al,-8".
        EXPECT_EQ(out.text, local + "," + std::to_string(c.result));
        t_.ClearFtpFault();
    }
    EXPECT_TRUE(LogHas("yr_ftp_get: The file name /rec/f.al is not found!"));
    EXPECT_TRUE(LogHas("yr_ftp_put: The device receive file /rec/g.al error!"));
}

TEST_F(TransferFast, OneTransferAtATimeAndTheTerminalPath) {
    t_.AddFile("/rec/a.al", yrtest::Pattern(1000, 1));
    // With no answer from the terminal the first download stays pending, which gives the calls
    // below a running transfer to collide with.
    t_.SetFtpFault({.silent = true});
    Slot()->unNetTimeout.store(1);  // the silent request is given up sooner
    std::string local = Local("a.al");
    ASSERT_EQ(Download(ep_, "\\rec\\a.al", local), 1);
    EXPECT_EQ(Download(ep_, "\\rec\\a.al", local), YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE);
    // The running transfer decides the error: an upload is refused with the downloading code as
    // well, and so is the other download call, YR_DownloadFile2.
    EXPECT_EQ(Upload(ep_, local, "\\rec\\b.al"), YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE);
    std::string dev = "\\rec\\a.al";
    EXPECT_EQ(YR_DownloadFile2(ep_.data(), dev.data(), local.data()),
              YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE);
    Outcome out = DownloadOutcome();
    // The refused calls leave the first download alone; it ends by itself with -3 once the
    // time-out has passed.
    EXPECT_EQ(out.text, local + ",-3");
    t_.ClearFtpFault();

    // This and the next call fail in their return value, so there is no event to wait for.
    EXPECT_EQ(Download(ep_, "no-backslash.al", local), YR_ERR_FILENAME_IS_ERROR);
    EXPECT_EQ(Upload(ep_, "/no/such/file", "\\rec\\b.al"), YR_ERR_OPEN_FILE_FAILED);
    // A POSIX path is a path of folders too.
    std::string posix = root_.path() + "/posix.al";
    yrtest::WriteAll(posix, yrtest::Pattern(3000, 2));
    ASSERT_EQ(Upload(ep_, posix, "\\rec\\posix.al"), 1);
    EXPECT_EQ(UploadOutcome().code, YR_SOCKET_UP_FILE_END);
    ASSERT_TRUE(Stored(t_, "/rec/posix.al"));
    EXPECT_TRUE(Stored(t_, "/rec/posix.al")->data == yrtest::Pattern(3000, 2));
    // Eleven folders and a file name. Only the first ten backslashes become slashes, so "\k\l.al"
    // keeps its own in the request, and the terminal, having no such file, gives -8.
    std::string twelve = "\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l.al";
    ASSERT_EQ(Download(ep_, twelve, local), 1);
    EXPECT_EQ(DownloadOutcome().text, local + ",-8");
    // Earlier downloads in this test have already left yr_get0 lines, so this may find an old one;
    // the loop below therefore picks the last.
    auto line = t_.WaitForFtpLine("yr_get0", 1000ms);
    ASSERT_TRUE(line);
    auto lines = t_.FtpLines();
    std::string last;
    for (auto &l : lines)
        if (l.text.rfind("yr_get0", 0) == 0) last = l.text;
    EXPECT_EQ(last, "yr_get0 /a/b/c/d/e/f/g/h/i/j\\k\\l.al 64");
    std::string none = "127.9.9.9:1";
    EXPECT_EQ(Download(none, "\\rec\\a.al", local), YR_ERR_SOCKET_NO_CONNECT);
}

class TransferFastListen : public FastBase<yrtest::ListenFixture> {};

TEST_F(TransferFastListen, WholeFilesBothWays) {
    yrsim::Terminal &t = fleet_.Add(Dialler("127.0.0.9"));
    // The terminal dials in by itself in this mode, so its announcement has to arrive before its
    // endpoint is used.
    ASSERT_NE(Announced(t), nullptr);
    // A failed ASSERT in RoundTrip leaves only that function, and the lines below still run.
    RoundTrip(t, t.endpoint());
    // The terminal's control connection stays open between transfers.
    Bytes again = yrtest::Pattern(70000, 8);
    t.AddFile("/rec/again.al", again);
    std::string local = Local("again.al");
    ASSERT_EQ(Download(t.endpoint(), "\\rec\\again.al", local), 1);
    ASSERT_EQ(DownloadOutcome().code, YR_SOCKET_DOWN_FILE_END);
    EXPECT_TRUE(yrtest::ReadAll(root_.Native(local)) == again);
    std::set<int> connections;
    for (auto &l : t.FtpLines()) connections.insert(l.connection);
    // The set gathers the connection number of every line, so one entry means that RoundTrip's
    // four transfers and this fifth shared a single control connection.
    EXPECT_EQ(connections.size(), 1u);
}

}  // namespace
