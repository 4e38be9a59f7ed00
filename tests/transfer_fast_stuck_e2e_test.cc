// A terminal that stops reading the data connection of a fast upload: the
// upload ends within the connection's time-out, and a shut-down meanwhile
// returns at once instead of waiting on the stuck send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lib_fixture.h"
#include "sim/fleet.h"
#include "transfer_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char *kAddress = "127.0.91.1";

// The fast transfer's side of the terminal (ports P + 2 and P + 1): accepts
// the upload, opens the data connection and then reads nothing of it.
class NonReadingPeer {
  public:
    explicit NonReadingPeer(uint16_t port) {
        ctrl_listener_ = Listen(port + 2);
        data_listener_ = Listen(port + 1);
        thread_ = std::thread([this] { Run(); });
    }
    ~NonReadingPeer() { Stop(); }
    // Closes everything: a library still sending then finds the connection reset.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {ctrl_, data_, ctrl_listener_, data_listener_})
            if (fd >= 0) close(fd);
        ctrl_ = data_ = ctrl_listener_ = data_listener_ = -1;
    }
    bool listening() const { return ctrl_listener_ >= 0 && data_listener_ >= 0; }
    bool stuck() const { return stuck_; }

  private:
    static int Listen(uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1, small = 4096, segment = 88;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Inherited by the accepted connection: its window, and the
        // library's send buffer towards it, fill after a few KB.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, kAddress, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    bool Readable(int fd) {
        for (auto end = Clock::now() + 10s; !stop_ && Clock::now() < end;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }
    // The next line from the library, without its CR LF ("" when none came).
    std::string Line() {
        std::string line;
        char c;
        while (Readable(ctrl_) && read(ctrl_, &c, 1) == 1) {
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }
    void Say(const char *text) {
        std::string s = std::string(text) + "\r\n";
        EXPECT_EQ(write(ctrl_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void Run() {
        if (!Readable(ctrl_listener_)) return;
        ctrl_ = accept(ctrl_listener_, nullptr, nullptr);
        if (Line().rfind("yr_put0 ", 0) != 0) return;
        Say("yr_put_r ok01 accepted");
        if (Line() != "yr_put1" || !Readable(data_listener_)) return;
        data_ = accept(data_listener_, nullptr, nullptr);
        Say("yr_put_r ok04 ready");
        stuck_ = true;
        while (!stop_) std::this_thread::sleep_for(5ms);
    }

    int ctrl_listener_ = -1, data_listener_ = -1, ctrl_ = -1, data_ = -1;
    std::atomic<bool> stop_{false}, stuck_{false};
    std::thread thread_;
};

class TransferFastStuck : public yrtest::LibFixture {
  protected:
    void SetUp() override {
        LibFixture::SetUp();
        ASSERT_TRUE(Connect(t_));
        peer_ = std::make_unique<NonReadingPeer>(t_.port());
        ASSERT_TRUE(peer_->listening());
        ep_ = t_.endpoint();
        std::filesystem::create_directories(root_.Native("C:\\up"));
        yrtest::WriteAll(root_.Native(kLocal), yrtest::Pattern(4 << 20, 3));
    }
    void TearDown() override {
        peer_.reset();
        LibFixture::TearDown();
    }
    int32_t Upload() {
        std::string local = kLocal, device = "\\rec\\up.al", rate = "1m";
        return YR_UploadFileFast(ep_.data(), 0, local.data(), rate.data(), 0, device.data());
    }
    bool WaitStuck() {
        for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(5ms))
            if (peer_->stuck()) return true;
        return false;
    }

    static constexpr const char *kLocal = "C:\\up\\big.al";
    yrsim::Fleet fleet_;
    yrsim::Terminal &t_ = fleet_.Add({.address = kAddress, .ftp = false});
    std::unique_ptr<NonReadingPeer> peer_;
    std::string ep_;
};

TEST_F(TransferFastStuck, UploadEndsWithinTheTimeout) {
    ASSERT_EQ(YR_SetNetTimeout(ep_.data(), 2), 1);
    ASSERT_TRUE(WaitCode(YR_SOCKET_SET_NET_TIMEOUT_OK));
    ASSERT_EQ(Upload(), 1);
    ASSERT_TRUE(WaitStuck());
    auto start = Clock::now();
    const MsgInfo *m = WaitEvent(
        [](const MsgInfo &e) {
            return e.usMsgCode == YR_SOCKET_UP_FILE_END || e.usMsgCode == YR_SOCKET_UP_FILE_FAILED;
        },
        10s);
    ASSERT_TRUE(m) << "the upload did not end";
    EXPECT_EQ(m->usMsgCode, YR_SOCKET_UP_FILE_FAILED);
    std::string text = reinterpret_cast<const char *>(m->ucData);
    EXPECT_EQ(text.substr(text.rfind(',') + 1), "-19") << text;
    // Not before the window filled and the time-out ran out.
    EXPECT_GE(Clock::now() - start, 1500ms);
}

TEST_F(TransferFastStuck, ShutDownDoesNotWaitForTheStuckSend) {
    ASSERT_EQ(Upload(), 1);
    ASSERT_TRUE(WaitStuck());
    std::this_thread::sleep_for(500ms);  // the library's buffer is full by now
    auto start = Clock::now();
    EXPECT_EQ(YR_CloseSystem(), 0);
    EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
