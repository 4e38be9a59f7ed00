// The library is linked into applications that own their standard output:
// a whole session must not write a byte to descriptor 1 or 2. Public calls only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../bench/lib_session.h"
#include "sim/fleet.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;

// Points a descriptor at a file until Restore, which returns what was written.
class Capture {
  public:
    Capture(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
        std::fflush(nullptr);
        saved_ = dup(fd_);
        int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ok_ = saved_ >= 0 && file >= 0 && dup2(file, fd_) == fd_;
        if (file >= 0) close(file);
    }
    ~Capture() { Restore(); }
    bool ok() const { return ok_; }
    std::string Restore() {
        if (saved_ >= 0) {
            std::fflush(nullptr);  // what stdio still holds belongs to the capture
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    int fd_;
    std::string path_;
    int saved_ = -1;
    bool ok_ = false;
};

bool WaitCode(uint16_t code) {
    return yrbench::PollUntil([code](const MsgInfo &m) { return m.usMsgCode == code; }, 10s);
}

TEST(CoreStdout, LibraryPrintsNothing) {
    yrtest::TempRoot root;
    const std::string out_path = root.path() + "/stdout.txt",
                      err_path = root.path() + "/stderr.txt";
    yrsim::Bytes recording(5500);
    for (size_t i = 0; i < recording.size(); ++i) recording[i] = static_cast<uint8_t>(i * 7);
    std::filesystem::create_directories(root.path() + "/c/out");

    // Nothing may be checked with gtest while the descriptors are captured:
    // its messages would land in the files. The steps are noted instead.
    std::string failed_step;
    auto step = [&](bool ok, const char *what) {
        if (!ok && failed_step.empty()) failed_step = what;
        return ok;
    };
    std::string out, err;
    {
        Capture cout_(1, out_path), cerr_(2, err_path);
        if (step(cout_.ok() && cerr_.ok(), "capture") &&
            step(YR_InitializeSystem() == 0, "YR_InitializeSystem")) {
            std::string save = "C:\\out";  // the download's progress file goes there
            YR_SetSavePath(save.data());
            {
                yrsim::Fleet fleet(1);
                yrsim::Terminal &t = fleet.Add({});
                t.AddFile("\\rec\\a.wav", recording);
                std::string ep = t.endpoint(), dev = "\\rec\\a.wav", local = "C:\\out\\a.wav";
                step(yrbench::ConnectAll({&t}, 10s) == 1, "connect") &&
                    step(YR_GetTerminalID(ep.data(), 0) == 1 &&
                             WaitCode(YR_SOCKET_GET_TERMINAL_ID_OK),
                         "YR_GetTerminalID") &&
                    step(YR_GetTerminalTime(ep.data(), 0) == 1 &&
                             WaitCode(YR_SOCKET_GET_TERMINAL_TIME_OK),
                         "YR_GetTerminalTime") &&
                    step(YR_GetChnlStatus(ep.data(), 0) == 1 &&
                             WaitCode(YR_SOCKET_GET_CHNL_STATUS_OK),
                         "YR_GetChnlStatus") &&
                    step(YR_DownloadFile2(ep.data(), dev.data(), local.data()) == 1 &&
                             WaitCode(YR_SOCKET_DOWN_FILE_END),
                         "YR_DownloadFile2") &&
                    step(YR_Disconnect(ep.data()) == 1 && WaitCode(YR_SOCKET_DIS_CONNECT),
                         "YR_Disconnect");
            }
            step(YR_CloseSystem() == 0, "YR_CloseSystem");
        }
        out = cout_.Restore();
        err = cerr_.Restore();
    }
    ASSERT_EQ(failed_step, "") << "the session failed at this step";
    EXPECT_EQ(yrtest::ReadAll(root.path() + "/c/out/a.wav"), recording);
    EXPECT_EQ(out, "") << "written to standard output";
    EXPECT_EQ(err, "") << "written to standard error";
}

}  // namespace
