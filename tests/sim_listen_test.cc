// Remote listening to a simulated terminal's recording, driven by a bare
// socket: the ways a listen fails (the plain run is in sim_terminal_test.cc).
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sim/fleet.h"
#include "sim/terminal.h"
#include "sim_peer.h"

namespace {

using simtest::Answer;
using simtest::B;
using simtest::BlockRequest;
using simtest::Peer;
using simtest::Pkt;
using simtest::ReadAnswer;
using simtest::Z;
using yrsim::Bytes;
using yrsim::Model;
using yrsim::Terminal;
using namespace std::chrono_literals;

// The second pair starts and reads a download; it is here to show that a listening fault leaves
// downloads alone.
constexpr int kStart = 0x34, kBlock = 0x35, kDownStart = 0x25, kDownBlock = 0x03;
const std::string kPath = "/mnt/rec/20240625/0001.wav";

// Since 7 is odd, the values repeat only every 256 bytes (3, 10, 17, ...), so a block served from
// a wrong offset shows up unless it is off by a multiple of 256.
Bytes FileBytes() {
    Bytes file(2500);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
    return file;
}

TEST(SimLiveListen, StartThenBlocksAndWhatGoesWrong) {
    const Bytes file = FileBytes();
    // Half-open range: slice(1234, 1241) is the 7 bytes that a request for offset 1234, length 7
    // must return.
    auto slice = [&](size_t from, size_t to) {
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                     file.begin() + static_cast<std::ptrdiff_t>(to));
    };
    struct Exchange {
        int cmd;
        Bytes payload;
        int want_cmd;
        Bytes want;
    };
    struct Case {
        const char *name;
        std::function<void(Terminal &)> after_start;  // run once the start is answered
        std::vector<Exchange> exchanges;
    };
    // Both numbers are little-endian: 0x12345678 is the time given to AddFile, and 2500 = 0x09C4
    // gives C4 09 0 0.
    const Bytes started = B({0x78, 0x56, 0x34, 0x12, 0xC4, 0x09, 0, 0});  // time, 2500 bytes
    // A refusal carries the request's command plus 0x80 (0x34 becomes 0xB4, 0x35 becomes 0xB5) and
    // a single byte as its payload.
    const Case cases[] = {
        {"odd offset and length, path with backslashes",
         [](Terminal &) {},
         {{kStart, Z("\\mnt\\rec\\20240625\\0001.wav"), kStart, started},
          {kBlock, BlockRequest(1234, 7), kBlock, slice(1234, 1241)}}},
        {"no such file",
         [](Terminal &) {},
         {{kStart, Z("/mnt/rec/20240625/0002.wav"), 0xB4, B({5})},
          {kBlock, BlockRequest(0, 1000), 0xB5, B({2})}}},
        {"file removed after the start",
         [](Terminal &t) { t.EditModel([](Model &m) { m.RemoveFile(kPath); }); },
         {{kStart, Z(kPath), kStart, started}, {kBlock, BlockRequest(0, 1000), 0xB5, B({2})}}},
        {"blocks refused from an offset on",
         [](Terminal &t) {
             // Offsets from 1000 on are refused with 9. The request for byte 999 alone is the last
             // one served, and the one starting at 1000 the first refused.
             t.EditModel([](Model &m) { m.listen_fault = Model::BlockFault{1000, 9}; });
         },
         {{kStart, Z(kPath), kStart, started},
          {kBlock, BlockRequest(0, 1000), kBlock, slice(0, 1000)},
          {kBlock, BlockRequest(999, 1), kBlock, slice(999, 1000)},
          {kBlock, BlockRequest(1000, 1000), 0xB5, B({9})},
          {kBlock, BlockRequest(2000, 500), 0xB5, B({9})},
          // The download of the same file is not touched.
          {kDownStart, Z(kPath), kDownStart, started},
          {kDownBlock, BlockRequest(1000, 1000), kDownBlock, slice(1000, 2000)}}},
    };
    yrsim::Fleet fleet;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own terminal, so a removed file or a fault set in one case cannot
        // reach the next.
        Terminal &t = fleet.Add({});
        t.AddFile(kPath, file, 0x12345678);
        Peer p = simtest::LogIn(t.address(), t.port());
        ASSERT_TRUE(p.ok());
        for (size_t i = 0; i < c.exchanges.size(); ++i) {
            const Exchange &x = c.exchanges[i];
            SCOPED_TRACE("exchange " + std::to_string(i));
            p.Send(Pkt(x.cmd, 0xFF, x.payload));
            Answer a = ReadAnswer(p);
            EXPECT_EQ(a.cmd, x.want_cmd);
            EXPECT_EQ(a.sub, 0xFF);
            EXPECT_EQ(a.payload, x.want);
            // Runs after the first answer has been read, so the change falls between the start and
            // the first block request. Made earlier, removing the file would make the start itself
            // fail.
            if (i == 0) c.after_start(t);
        }
    }
}

}  // namespace
