// yrctl download (in-band, fast, resumed), upload, push.
#include "cli_fixture.h"

namespace clitest {
namespace {

using CliTransfer = CliTerminal;

// Moves generated data through yrctl in both directions and compares it byte for byte, using local
// files on one side and the simulated terminal's file store on the other. Downloads are tried
// in-band, by the fast path and resumed, uploads through upload and push. Pattern data differs
// from block to block, so a shifted or repeated piece is noticed. Failures are told apart by exit
// code: 3 for a refusal, 5 for a local file.
TEST_F(CliTransfer, DownloadInBandFastAndResumed) {
    std::string data = Pattern(25000, 1);
    t_->AddFile("\\rec\\20260101\\a.pcm", Bytes(data));
    std::string local = Path("a.pcm");
    // '/' in the terminal path is turned into '\'.
    Result r = Run({"download", ep_, "/rec/20260101/a.pcm", local});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(local), data);
    EXPECT_NE(r.out.find("download \\rec\\20260101\\a.pcm -> " + local + ": done, 25000 bytes"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);  // no progress line: stdout is no terminal

    std::string fast = Path("fast.pcm");
    r = Run({"download", ep_, "\\rec\\20260101\\a.pcm", fast, "--fast", "--rate", "512k"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(fast), data);
    // The download is already complete, so the request line has been received and a short wait is
    // enough.
    auto line = t_->WaitForFtpLine("yr_get0", std::chrono::milliseconds(100));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, "yr_get0 /rec/20260101/a.pcm 512");  // the rate in KiB/s

    std::string part = Path("part.pcm");
    // Puts the first 12000 bytes in place. The file equals the 25000 bytes only if the other 13000
    // are appended at that offset.
    WriteFile(part, data.substr(0, 12000));
    r = Run({"download", ep_, "\\rec\\20260101\\a.pcm", part, "--resume", "12000"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(part), data);
}

TEST_F(CliTransfer, ProgressLineOnRequestAndRelativePaths) {
    t_->AddFile("\\rec\\b.pcm", Bytes(Pattern(30000, 2)));
    // Goes through the shell directly because Yrctl() cannot change the working directory. The
    // terminal path is in single quotes so that the shell leaves its backslashes alone; the child
    // still inherits the root set by root_.
    std::string cmd = "cd " + Quote(root_.path()) + " && " + Quote(YRCTL) + " download " + ep_ +
                      " '\\rec\\b.pcm' rel.pcm --progress";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(ReadFile(Path("rel.pcm")).size(), 30000u);
    // The line begins with a carriage return, so it can overwrite itself, and it shows the local
    // name as a full path although a relative one was given.
    EXPECT_NE(out.find("\rdownload \\rec\\b.pcm -> " + Path("rel.pcm") + ": 30000 bytes, "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("KiB/s"), std::string::npos);
}

TEST_F(CliTransfer, AMissingRemoteFileIsRefused) {
    Result r = Run({"download", ep_, "\\rec\\none.pcm", Path("none.pcm")});
    EXPECT_EQ(r.exit, 3);
    EXPECT_NE(r.err.find("YR_ERR_FILE_NOT_EXIST"), std::string::npos) << r.err;
}

TEST_F(CliTransfer, UploadAndPushStoreTheFileOnTheTerminal) {
    std::string data = Pattern(20000, 3);
    WriteFile(Path("up.bin"), data);
    Result r = Run({"upload", ep_, Path("up.bin"), "\\mnt\\up.bin"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find(": done, 20000 bytes"), std::string::npos) << r.out;
    auto f = t_->File("\\mnt\\up.bin");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->data, Bytes(data));

    // The path is given with '/' this time, and the confirmation must show it with '\'.
    r = Run({"push", ep_, Path("up.bin"), "/mnt/pushed.bin"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("push " + Path("up.bin") + " -> \\mnt\\pushed.bin: done, 20000 bytes"),
              std::string::npos)
        << r.out;
    f = t_->File("\\mnt\\pushed.bin");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->data, Bytes(data));

    // A missing local file must end in exit 5, not in 3, which would blame the terminal.
    EXPECT_EQ(Run({"upload", ep_, Path("missing.bin"), "\\mnt\\x"}).exit, 5);
    EXPECT_EQ(Run({"push", ep_, Path("missing.bin"), "\\mnt\\x"}).exit, 5);
}

}  // namespace
}  // namespace clitest
