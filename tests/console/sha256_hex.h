// The SHA-256 of some bytes as lower-case hex, as the archive index keeps it.
#pragma once

#include <sodium.h>

#include <string>

namespace consoletest {

inline std::string Sha256Hex(const std::string &bytes) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    char hex[2 * sizeof h + 1];
    sodium_bin2hex(hex, sizeof hex, h, sizeof h);
    return hex;
}

}  // namespace consoletest
