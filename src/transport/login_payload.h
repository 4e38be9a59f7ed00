// The texts of the login packets a dialling terminal sends in listen mode:
// its user name, its password with its identity behind, and the identity
// that names it on its file-transfer connection. A packet as RcvCtrlReply
// read it: [0] command, [1..2] length, [3..] payload, n bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace yr {

inline constexpr size_t kLoginIdentityChars = 19;

// The text of a login payload up to its NUL, at most the payload.
std::string PayloadText(const uint8_t *reply, int32_t n);

// The identity of 19 characters behind the password: right behind it, or
// behind its NUL, as terminals send it. False when the payload does not
// start with the password or the identity has another length.
bool IdentityBehind(const uint8_t *reply, int32_t n, const char *password, std::string *identity);

// The identity a file-transfer connection names: its text, at most 19
// characters of it.
std::string PairingIdentity(const uint8_t *reply, int32_t n);

}  // namespace yr
