// The fast transfer of a simulated terminal, driven by bare sockets that play
// the library: outbound (the test dials the terminal's port + 2 and + 1) and
// listen mode (the terminal dials the test's port + 2 after its login and
// port + 1 for each data connection).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/fleet.h"
#include "sim/terminal.h"
#include "sim_peer.h"

namespace {

using simtest::B;
using simtest::Cat;
using simtest::Listener;
using simtest::LoginPkt;
using simtest::Magic;
using simtest::Peer;
using simtest::Text;
using simtest::Z;
using yrsim::Bytes;
using yrsim::FtpFault;
using yrsim::Terminal;
using namespace std::chrono_literals;

constexpr uint32_t kTime = 1500000000;
const std::string kGoAhead = "yr_get_r ok04 The data socket accept successful.";

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

Bytes Head(const Bytes &b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

// A reply line: exactly the pattern, or beginning with it where it ends in
// '*'; an empty pattern wants no line at all.
::testing::AssertionResult Matches(const std::optional<std::string> &line,
                                   const std::string &pattern) {
    if (pattern.empty()) {
        if (!line) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "wanted no line, got \"" << *line << "\"";
    }
    if (!line) return ::testing::AssertionFailure() << "no line, wanted \"" << pattern << "\"";
    const bool prefix = pattern.back() == '*';
    const std::string want = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
    if (prefix ? line->compare(0, want.size(), want) == 0 : *line == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << *line << "\" is not \"" << pattern << "\"";
}

// The library's half of the fast transfer in either mode.
class Library {
  public:
    // Outbound: each transfer dials the terminal's port + 2 afresh.
    explicit Library(Terminal &t) : t_(&t) { Next(); }
    // Listen mode: the terminal's own control connection; its data
    // connections arrive on `data`.
    Library(Terminal &t, Peer control, Listener &data)
        : t_(&t), control_(std::move(control)), data_(&data) {}

    bool listen() const { return data_ != nullptr; }
    Terminal &terminal() { return *t_; }
    Peer &control() { return control_; }

    // Ready for the next transfer: outbound, a new control connection once
    // the last one has been used.
    void Next() {
        if (listen() || (control_.ok() && !used_)) return;
        control_ = Peer();  // the library closes it after each transfer
        control_ = Peer::Connect(t_->address(), static_cast<uint16_t>(t_->port() + 2));
        used_ = false;
        ASSERT_TRUE(control_.ok());
    }
    void Say(const std::string &line) {
        used_ = true;
        EXPECT_TRUE(control_.Send(Text(line + "\r\n")));
    }
    // The next reply, or nothing within a short wait when none is wanted.
    ::testing::AssertionResult Expect(const std::string &pattern) {
        return Matches(control_.ReadLine(pattern.empty() ? 200ms : 3000ms), pattern);
    }

    // After yr_get1 / yr_put1: dials the terminal's port + 1 and takes its
    // ok04, or accepts the terminal's dial and gives the go-ahead.
    Peer OpenData(bool upload) {
        if (!listen()) {
            Peer d = Peer::Connect(t_->address(), static_cast<uint16_t>(t_->port() + 1));
            EXPECT_TRUE(d.ok());
            EXPECT_TRUE(Expect(upload ? "yr_put_r ok04 *" : "yr_get_r ok04 *"));
            return d;
        }
        sockaddr_in from{};
        Peer d = data_->Accept(3000ms, &from);
        EXPECT_TRUE(d.ok());
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        EXPECT_EQ(std::string(ip), t_->address());
        d.SetSendTimeout(3000ms);
        EXPECT_TRUE(d.Quiet(100ms)) << "data before the go-ahead";
        Say(kGoAhead);
        return d;
    }

    // A whole download as a well-behaved library runs it; the bytes it got.
    Bytes Download(const std::string &path, const yrsim::StoredFile &want) {
        Next();
        Say("yr_get0 " + path + " 200");
        EXPECT_TRUE(Expect("yr_get_r ok01 " + std::to_string(want.time) + " " +
                           std::to_string(want.data.size())));
        if (want.data.empty()) {
            Say("yr_get2");
            EXPECT_TRUE(Expect(""));
            return {};
        }
        Say("yr_get1");
        Peer d = OpenData(false);
        Bytes got = d.Read(want.data.size() + 1, 10000ms);
        EXPECT_EQ(d.WaitClosed(), 0);
        EXPECT_TRUE(Expect("yr_get_r ok02 *"));
        Say("yr_get2");
        EXPECT_TRUE(Expect(""));
        return got;
    }

    // A whole upload; the terminal's ok02 (or its absence) is checked by the caller.
    void Upload(const std::string &path, const Bytes &file, uint32_t time, bool expect_ok02) {
        Next();
        Say("yr_put0 " + path + " " + std::to_string(time) + " " + std::to_string(file.size()) +
            " 64");
        EXPECT_TRUE(Expect("yr_put_r ok01 *"));
        if (file.empty()) {
            EXPECT_TRUE(Expect(""));  // no data connection and no ok02 for nothing
            return;
        }
        Say("yr_put1");
        Peer d = OpenData(true);
        EXPECT_TRUE(d.Send(file));
        if (listen()) d = Peer();  // in listen mode the library closes it
        EXPECT_TRUE(Expect(expect_ok02 ? "yr_put_r ok02 *" : ""));
        if (expect_ok02 && !listen()) {
            EXPECT_EQ(d.WaitClosed(), 0);
        }
    }

  private:
    Terminal *t_;
    Peer control_;
    Listener *data_ = nullptr;
    bool used_ = false;
};

// A file, as a table of transfers lists it.
struct FileCase {
    const char *path;
    const Bytes &data;
    uint32_t time;
};

// Reads one packet of the login layout; its command byte, or -1.
int ReadLogin(Peer &p) {
    Bytes h = p.Read(11);
    if (h.size() != 11 || !std::equal(h.begin(), h.begin() + 8, Magic().begin())) return -1;
    p.Read(static_cast<size_t>(h[9] | (h[10] << 8)));
    return h[8];
}

class SimFtp : public ::testing::Test {
  protected:
    Terminal &Outbound(yrsim::TerminalConfig c = {}) {
        if (c.address == "127.0.0.1") c.address = "127.0.0.21";
        return fleet_.Add(c);
    }

    // A terminal that dials the test's listeners in a row P, P + 1, P + 2 and
    // logs in; the library side of its fast transfer.
    Library Dialler(yrsim::TerminalConfig c = {}) {
        if (listeners_.empty()) listeners_ = simtest::ListenersInARow(3);
        if (listeners_.size() != 3) throw std::runtime_error("no three free ports in a row");
        c.address = "127.0.0.22";
        c.dial = true;
        c.dial_port = listeners_[0]->port();
        Terminal &t = fleet_.Add(c);
        Peer login = listeners_[0]->Accept(3000ms);
        EXPECT_EQ(ReadLogin(login), 0x0F);
        login.Send(LoginPkt(0x4F, {}));
        EXPECT_EQ(ReadLogin(login), 0x10);
        login.Send(LoginPkt(0x50, {}));
        EXPECT_TRUE(t.WaitConnected(3000ms));
        logins_.push_back(std::move(login));
        Peer control = listeners_[2]->Accept(3000ms);
        EXPECT_EQ(control.Read(31), Cat(Cat(Magic(), B({0x44, 20, 0})), Z(t.identity())));
        return Library(t, std::move(control), *listeners_[1]);
    }

    Library Open(bool listen, yrsim::TerminalConfig c = {}) {
        return listen ? Dialler(c) : Library(Outbound(c));
    }

    // Runs `body` outbound and in listen mode, each on a terminal of its own.
    void InBothModes(const std::function<void(Library &, Terminal &)> &body) {
        for (bool listen : {false, true}) {
            SCOPED_TRACE(listen ? "listen mode" : "outbound");
            Library lib = Open(listen);
            body(lib, lib.terminal());
        }
    }

    yrsim::Fleet fleet_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<Peer> logins_;
};

TEST_F(SimFtp, DownloadsServeTheStoredFilesInBothModes) {
    const Bytes big = Pattern(5 << 20, 1), one = Pattern(1, 2), empty;
    InBothModes([&](Library &lib, Terminal &t) {
        t.AddFile("\\mnt\\rec\\big.wav", big, kTime);  // stored by '\', asked by '/'
        t.AddFile("/mnt/rec/one.wav", one, kTime + 1);
        t.AddFile("/mnt/rec/empty.wav", {}, kTime + 2);
        for (const FileCase &k : {FileCase{"/mnt/rec/big.wav", big, kTime},
                                  FileCase{"/mnt/rec/one.wav", one, kTime + 1},
                                  FileCase{"/mnt/rec/empty.wav", empty, kTime + 2}}) {
            SCOPED_TRACE(k.path);
            EXPECT_EQ(lib.Download(k.path, {k.time, k.data}), k.data);
        }
        lib.Next();
        lib.Say("yr_get0 /mnt/rec/none.wav 200");
        EXPECT_TRUE(lib.Expect("yr_get_r err02 *"));

        yrsim::Stats s = t.stats();
        EXPECT_EQ(s.ftp_downloads, 3);
        EXPECT_EQ(s.ftp_sent, big.size() + 1);
        std::vector<yrsim::FtpLine> lines = t.FtpLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].text, "yr_get0 /mnt/rec/big.wav 200");
        EXPECT_EQ(lines[1].text, "yr_get1");
        EXPECT_EQ(lines.back().text, "yr_get0 /mnt/rec/none.wav 200");
        // Outbound, each transfer has a control connection of its own.
        EXPECT_EQ(lines.back().connection, lib.listen() ? 1 : 4);
    });
}

TEST_F(SimFtp, UploadsAreStoredAndServedBackInBothModes) {
    const Bytes big = Pattern(3 << 20, 3), small = Pattern(1000, 4), empty;
    InBothModes([&](Library &lib, Terminal &t) {
        for (const FileCase &k :
             {FileCase{"/mnt/up/big.bin", big, kTime}, FileCase{"/up/small", small, 7},
              FileCase{"/up/empty", empty, kTime + 9}}) {
            SCOPED_TRACE(k.path);
            lib.Upload(k.path, k.data, k.time, true);
            std::optional<yrsim::StoredFile> f = t.File(k.path);
            ASSERT_TRUE(f.has_value());
            EXPECT_EQ(f->time, k.time);
            EXPECT_EQ(f->data, k.data);
        }
        yrsim::Stats s = t.stats();
        EXPECT_EQ(s.ftp_uploads, 3);
        EXPECT_EQ(s.ftp_received, big.size() + small.size());
        // The stored upload is what a download then serves.
        EXPECT_EQ(lib.Download("/mnt/up/big.bin", {kTime, big}), big);
    });
}

TEST_F(SimFtp, FaultsInBothModes) {
    const Bytes file = Pattern(300000, 5);
    struct Case {
        const char *name = "";
        FtpFault fault = {};
        bool upload = false;
        std::string request = {};  // reply to get0 / put0
        // Reply to get1 / put1; "ok04": the data connection opens; none: not sent.
        std::string data_reply = {};
        size_t bytes = 0;             // download: what the data connection carries
        std::string end = {};         // after the data
        std::string after_get2 = {};  // download: after the library's get2
        bool stored = false;          // upload
    };
    const std::string ok01 = "yr_get_r ok01 " + std::to_string(kTime) + " 300000";
    const std::string more = "yr_get_r ok01 " + std::to_string(kTime) + " 400000";
    const std::string put_ok01 = "yr_put_r ok01 *", ok02 = "yr_get_r ok02 *";
    const std::string chosen = "yr_get_r ok01 77 5000", err08 = "yr_put_r err08 *";
    const Case cases[] = {
        {"get0 refused", {.request_word = "err01"}, false, "yr_get_r err01 *"},
        {"put0 refused", {.request_word = "err09"}, true, "yr_put_r err09 *"},
        {"any word", {.request_word = "ok07"}, false, "yr_get_r ok07 *"},
        {"no answer", {.silent = true}, false, ""},
        {"get1 refused", {.data_word = "err05"}, false, ok01, "yr_get_r err05 *"},
        {"put1 refused", {.data_word = "err04"}, true, put_ok01, "yr_put_r err04 *"},
        {"closed early", {.close_after = 1000}, false, ok01, "ok04", 1000, "", ""},
        {"time and size of choice", {.time = 77, .size = 5000}, false, chosen, "ok04", 5000, ok02},
        {"more announced than there is", {.size = 400000}, false, more, "ok04", 300000},
        {"ok02 waits for get2", {.ok02_after_get2 = true}, false, ok01, "ok04", 300000, "", ok02},
        {"err08 in the upload", {.err08_after = 100000}, true, put_ok01, "ok04", 0, err08},
        {"plain upload", {}, true, put_ok01, "ok04", 0, "yr_put_r ok02 *", "", true},
    };
    InBothModes([&](Library &lib, Terminal &t) {
        t.AddFile("/d/file.bin", file, kTime);
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            t.EditModel([](yrsim::Model &m) { m.RemoveFile("/u/file.bin"); });
            t.SetFtpFault(k.fault);
            lib.Next();
            lib.Say(k.upload ? "yr_put0 /u/file.bin " + std::to_string(kTime) + " 300000 64"
                             : "yr_get0 /d/file.bin 64");
            EXPECT_TRUE(lib.Expect(k.request));
            if (k.data_reply.empty()) continue;
            lib.Say(k.upload ? "yr_put1" : "yr_get1");
            if (k.data_reply != "ok04") {
                EXPECT_TRUE(lib.Expect(k.data_reply));
                if (lib.listen()) {
                    EXPECT_FALSE(listeners_[1]->Accept(200ms).ok()) << "dialled anyway";
                } else {
                    Peer d = Peer::Connect(t.address(), static_cast<uint16_t>(t.port() + 1));
                    EXPECT_NE(d.WaitClosed(), -1) << "a data connection after the refusal";
                }
                continue;
            }
            Peer d = lib.OpenData(k.upload);
            if (k.upload) {
                EXPECT_TRUE(d.Send(file));
                if (lib.listen()) d = Peer();
            } else {
                EXPECT_EQ(d.Read(file.size() + 1, 5000ms), Head(file, k.bytes));
                EXPECT_EQ(d.WaitClosed(), 0);
            }
            EXPECT_TRUE(lib.Expect(k.end));
            if (!k.upload) {
                lib.Say("yr_get2");
                EXPECT_TRUE(lib.Expect(k.after_get2));
            }
            EXPECT_EQ(t.File("/u/file.bin").has_value(), k.stored);
        }
        // Each fault held for its own transfer only.
        EXPECT_EQ(lib.Download("/d/file.bin", {kTime, file}), file);
    });
}

TEST_F(SimFtp, Err08DuringTheDownloadComesBetweenPiecesOfData) {
    const Bytes file = Pattern(300000, 6);
    InBothModes([&](Library &lib, Terminal &t) {
        t.AddFile("/d/f", file, kTime);
        t.SetFtpFault({.err08_after = 1000});
        lib.Say("yr_get0 /d/f 64");
        EXPECT_TRUE(lib.Expect("yr_get_r ok01 " + std::to_string(kTime) + " 300000"));
        lib.Say("yr_get1");
        Peer d = lib.OpenData(false);
        EXPECT_EQ(d.Read(1000), Head(file, 1000));
        // The error comes before the next byte, so a library that looks at
        // the control connection after each piece of data sees it.
        pollfd ready[2] = {{lib.control().fd(), POLLIN, 0}, {d.fd(), POLLIN, 0}};
        ASSERT_GT(poll(ready, 2, 3000), 0);
        EXPECT_TRUE(ready[0].revents & POLLIN) << "the byte came first";
        EXPECT_TRUE(lib.Expect("yr_get_r err08 *"));
        EXPECT_EQ(d.Read(1), Bytes{file[1000]});
        EXPECT_TRUE(d.Quiet(200ms));
        EXPECT_TRUE(lib.Expect(""));
        EXPECT_EQ(t.stats().ftp_downloads, 0);
        EXPECT_EQ(t.stats().ftp_sent, 1001u);
        d = Peer();  // the library gives up
        EXPECT_EQ(lib.Download("/d/f", {kTime, file}), file);
    });
}

TEST_F(SimFtp, UnterminatedReplyRunsPastTheLibrarysBuffer) {
    for (bool upload : {false, true}) {
        Library lib = Open(false);
        lib.terminal().SetFtpFault({.long_reply = 5000});
        lib.Say(upload ? "yr_put0 /u/x 1 10 64" : "yr_get0 /d/x 64");
        Bytes got = lib.control().Read(5000);
        ASSERT_EQ(got.size(), 5000u);
        const std::string text(got.begin(), got.end());
        EXPECT_EQ(text.substr(0, 14), upload ? "yr_put_r ok01 " : "yr_get_r ok01 ");
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_TRUE(lib.control().Quiet(200ms));  // and no end ever comes
    }
}

TEST_F(SimFtp, FaultIsOneOffUnlessEvery) {
    Library lib = Open(false);
    Terminal &t = lib.terminal();
    t.AddFile("/d/f", Pattern(10, 7), kTime);
    const std::string ok01 = "yr_get_r ok01 " + std::to_string(kTime) + " 10";
    enum class Before { kSet, kClear, kNothing };
    struct Step {
        Before before;
        FtpFault fault;
        std::string reply;
    };
    const Step steps[] = {
        {Before::kSet, {.request_word = "err06"}, "yr_get_r err06 *"},
        {Before::kNothing, {}, ok01},
        {Before::kSet, {.request_word = "err07", .every = true}, "yr_get_r err07 *"},
        {Before::kNothing, {}, "yr_get_r err07 *"},
        {Before::kClear, {}, ok01},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(&s - steps);
        if (s.before == Before::kSet) t.SetFtpFault(s.fault);
        if (s.before == Before::kClear) t.ClearFtpFault();
        lib.Next();
        lib.Say("yr_get0 /d/f 64");
        EXPECT_TRUE(lib.Expect(s.reply));
    }
}

TEST_F(SimFtp, AbandonedUploadStoresNothing) {
    const Bytes file = Pattern(200000, 8);
    InBothModes([&](Library &lib, Terminal &t) {
        lib.Say("yr_put0 /u/half " + std::to_string(kTime) + " 200000 64");
        EXPECT_TRUE(lib.Expect("yr_put_r ok01 *"));
        lib.Say("yr_put1");
        Peer d = lib.OpenData(true);
        EXPECT_TRUE(d.Send(Head(file, 100000)));
        EXPECT_TRUE(t.WaitUntil(
            [](const yrsim::Observed &o) { return o.stats.ftp_received == 100000; }, 3000ms));
        lib.Say("yr_put2");
        EXPECT_TRUE(lib.Expect(""));
        EXPECT_EQ(d.WaitClosed(), ECONNRESET);
        EXPECT_FALSE(t.File("/u/half").has_value());
        // The same path goes through whole on the next try.
        lib.Upload("/u/half", file, kTime, true);
        EXPECT_EQ(t.File("/u/half")->data, file);
    });
}

TEST_F(SimFtp, ListenModeWaitsForTheGoAheadAndFollowsANewLogin) {
    const Bytes file = Pattern(50000, 9);
    Library lib = Dialler();
    Terminal &t = lib.terminal();
    // Data and its end ahead of the go-ahead line: stored once the line comes.
    lib.Say("yr_put0 /u/early " + std::to_string(kTime) + " 50000 64");
    EXPECT_TRUE(lib.Expect("yr_put_r ok01 *"));
    lib.Say("yr_put1");
    {
        Peer d = listeners_[1]->Accept(3000ms);
        ASSERT_TRUE(d.ok());
        EXPECT_TRUE(d.Send(file));
    }
    EXPECT_TRUE(t.WaitUntil([](const yrsim::Observed &o) { return o.stats.ftp_received == 50000; },
                            3000ms));
    EXPECT_TRUE(lib.Expect(""));
    EXPECT_FALSE(t.File("/u/early").has_value());
    lib.Say(kGoAhead);
    EXPECT_TRUE(lib.Expect("yr_put_r ok02 *"));
    ASSERT_TRUE(t.File("/u/early").has_value());
    EXPECT_EQ(t.File("/u/early")->data, file);

    // Logged in again: the new control connection replaces the old one.
    t.Dial();
    Peer login = listeners_[0]->Accept(3000ms);
    EXPECT_EQ(ReadLogin(login), 0x0F);
    login.Send(LoginPkt(0x4F, {}));
    EXPECT_EQ(ReadLogin(login), 0x10);
    login.Send(LoginPkt(0x50, {}));
    Peer control = listeners_[2]->Accept(3000ms);
    EXPECT_EQ(control.Read(31).size(), 31u);
    EXPECT_EQ(lib.control().WaitClosed(), 0);
    Library again(t, std::move(control), *listeners_[1]);
    EXPECT_EQ(again.Download("/u/early", {kTime, file}), file);
    EXPECT_EQ(t.FtpLines().back().connection, 2);
}

TEST_F(SimFtp, OutboundPortsAndOneTransferAtATime) {
    Terminal &t = Outbound({.address = "127.0.0.23"});
    const uint16_t p = t.port();
    // A data connection that no transfer asked for is closed at once.
    Peer stray = Peer::Connect(t.address(), static_cast<uint16_t>(p + 1));
    ASSERT_TRUE(stray.ok());
    EXPECT_EQ(stray.WaitClosed(), 0);
    // The data port is really taken.
    EXPECT_THROW(
        fleet_.Add({.address = "127.0.0.23", .port = static_cast<uint16_t>(p + 1), .ftp = false}),
        std::runtime_error);

    // A second control connection waits, unread, until the first closes.
    t.AddFile("/d/f", Pattern(10, 10), kTime);
    Peer first = Peer::Connect(t.address(), static_cast<uint16_t>(p + 2));
    Peer second = Peer::Connect(t.address(), static_cast<uint16_t>(p + 2));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_TRUE(first.Send(Text("yr_get0 /d/f 64\r\n")));
    EXPECT_TRUE(Matches(first.ReadLine(), "yr_get_r ok01 *"));
    EXPECT_TRUE(second.Send(Text("yr_get0 /d/f 64\r\n")));
    EXPECT_TRUE(second.Quiet(300ms));
    first = Peer();
    EXPECT_TRUE(Matches(second.ReadLine(), "yr_get_r ok01 *"));

    t.StopListening();
    EXPECT_FALSE(Peer::Connect(t.address(), static_cast<uint16_t>(p + 2)).ok());
    t.StartListening();
    EXPECT_TRUE(Peer::Connect(t.address(), static_cast<uint16_t>(p + 2)).ok());

    Terminal &plain = Outbound({.address = "127.0.0.24", .ftp = false});
    EXPECT_FALSE(Peer::Connect(plain.address(), static_cast<uint16_t>(plain.port() + 2)).ok());
}

TEST_F(SimFtp, SeveralTerminalsTransferAtOnce) {
    std::vector<Terminal *> ts = fleet_.AddMany(4, {.address = "127.0.0.31"});
    std::vector<Bytes> files;
    for (size_t i = 0; i < ts.size(); ++i) {
        files.push_back(Pattern((2 << 20) + i, static_cast<uint32_t>(20 + i)));
        ts[i]->AddFile("/d/f", files[i], kTime);
    }
    std::vector<Bytes> got(ts.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ts.size(); ++i) {
        threads.emplace_back([&, i] {
            Library lib(*ts[i]);
            got[i] = lib.Download("/d/f", {kTime, files[i]});
        });
    }
    for (auto &th : threads) th.join();
    for (size_t i = 0; i < ts.size(); ++i) {
        EXPECT_EQ(got[i], files[i]) << i;
        EXPECT_EQ(ts[i]->stats().ftp_downloads, 1) << i;
    }
}

}  // namespace
