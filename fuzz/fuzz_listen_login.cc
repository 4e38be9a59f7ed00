// The login a dialling terminal gives in listen mode: arbitrary bytes on its
// connection, read packet by packet as the accept workers read them, each
// packet's texts taken as the user name, the password with the identity
// behind it, and the identity of a file-transfer connection. The first byte
// picks the password expected and the split point; the rest is the stream,
// written whole, byte by byte, in 4-byte pieces and in two, each piece only
// once the reader has taken the one before. Every way must read the same.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "pieces.h"
#include "stream_pair.h"
#include "transport/login_payload.h"
#include "transport/wire.h"

namespace {

constexpr const char *kPasswords[] = {"", "123456", "a-long-password-of-32-characters"};
// The accept workers' buffer.
constexpr size_t kReplySize = 3 + 300;

struct Read {
    int32_t n;
    std::vector<uint8_t> packet;
    std::string text, pairing, identity;
    bool identity_ok;
    bool operator==(const Read &) const = default;
};

// What each packet is taken for, with what must hold of it.
Read Take(const uint8_t *reply, int32_t n, const char *password) {
    Read r{n, std::vector<uint8_t>(reply, reply + n), {}, {}, {}, false};
    size_t len = static_cast<size_t>(n) - 3;
    FUZZ_CHECK(len == static_cast<size_t>(reply[1] | reply[2] << 8));
    r.text = yr::PayloadText(reply, n);
    FUZZ_CHECK(r.text.size() <= len && r.text.find('\0') == std::string::npos);
    FUZZ_CHECK(std::memcmp(r.text.data(), reply + 3, r.text.size()) == 0);
    r.pairing = yr::PairingIdentity(reply, n);
    FUZZ_CHECK(r.pairing.size() <= yr::kLoginIdentityChars && r.text.starts_with(r.pairing));
    r.identity_ok = yr::IdentityBehind(reply, n, password, &r.identity);
    if (r.identity_ok) {
        size_t plen = std::strlen(password);
        FUZZ_CHECK(r.identity.size() == yr::kLoginIdentityChars);
        FUZZ_CHECK(r.identity.find('\0') == std::string::npos);
        FUZZ_CHECK(len >= plen + r.identity.size() && std::memcmp(reply + 3, password, plen) == 0);
        // Right behind the password, or behind its NUL.
        const char *at = reinterpret_cast<const char *>(reply + 3 + plen);
        FUZZ_CHECK(
            std::memcmp(at, r.identity.data(), r.identity.size()) == 0 ||
            (at[0] == '\0' && std::memcmp(at + 1, r.identity.data(), r.identity.size()) == 0));
    }
    return r;
}

std::vector<Read> ReadStream(const uint8_t *data, size_t size, int way, size_t split,
                             const char *password) {
    fuzz::StreamPair pair;
    int *sv = pair.fd;
    std::atomic<bool> reader_done{false};
    std::thread writer([&] {
        bool first = true;
        fuzz::ForEachPiece(data, size, way, split, [&](const uint8_t *p, size_t k) {
            // The next piece only once the reader has taken this one.
            for (int queued = 1; !first && queued > 0 && !reader_done.load();) {
                if (ioctl(sv[0], FIONREAD, &queued) != 0) break;
                if (queued > 0) std::this_thread::yield();
            }
            first = false;
            for (size_t done = 0; done < k && !reader_done.load();) {
                ssize_t w = write(sv[1], p + done, k - done);
                if (w <= 0) return;
                done += static_cast<size_t>(w);
            }
        });
        pair.EndWriting();
    });
    std::vector<Read> reads;
    uint8_t reply[kReplySize];
    // A packet takes 11 bytes at least: bounded.
    for (size_t i = 0; i <= size / yr::kLoginHeaderSize; ++i) {
        int32_t n = yr::RcvCtrlReply(sv[0], reply, sizeof reply, 5000);
        FUZZ_CHECK(n <= static_cast<int32_t>(sizeof reply));
        if (n <= 0) break;
        FUZZ_CHECK(n >= 3);
        reads.push_back(Take(reply, n, password));
    }
    reader_done.store(true);
    writer.join();
    return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const char *password = kPasswords[data[0] % std::size(kPasswords)];
    std::vector<Read> whole = ReadStream(data + 1, size - 1, 0, 0, password);
    for (int way = 1; way < fuzz::kWays; ++way)
        FUZZ_CHECK(ReadStream(data + 1, size - 1, way, data[0] >> 2, password) == whole);
    return 0;
}
