/*
 * Reads texts out of login packets, whose payload starts after three header bytes. Lengths come
 * from the bytes received, not from the packet's own length field, and a packet of three bytes or
 * fewer counts as empty.
 */
#include "transport/login_payload.h"

#include <cstring>

namespace yr {

std::string PayloadText(const uint8_t *reply, int32_t n) {
    size_t len = n > 3 ? static_cast<size_t>(n - 3) : 0;
    const char *p = reinterpret_cast<const char *>(reply + 3);
    return std::string(p, strnlen(p, len));
}

bool IdentityBehind(const uint8_t *reply, int32_t n, const char *password, std::string *identity) {
    size_t len = n > 3 ? static_cast<size_t>(n - 3) : 0;
    const char *p = reinterpret_cast<const char *>(reply + 3);
    size_t plen = std::strlen(password);
    if (len < plen || std::memcmp(p, password, plen) != 0) return false;
    size_t at = plen;
    // Skips one optional NUL: password "1234", a NUL and 19 characters give at = 5 and a full
    // identity.
    if (at < len && p[at] == '\0') ++at;
    *identity = std::string(p + at, strnlen(p + at, len - at));
    return identity->size() == kLoginIdentityChars;
}

std::string PairingIdentity(const uint8_t *reply, int32_t n) {
    return PayloadText(reply, n).substr(0, kLoginIdentityChars);
}

}  // namespace yr
