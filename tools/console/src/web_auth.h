// The console's own secrets: the password hash and the API token, kept in
// the data directory with mode 0600.
#pragma once

#include <string>
#include <string_view>

#include "options.h"

namespace yrconsole {

struct AuthSecrets {
    std::string password_hash;  // crypto_pwhash_str
    std::string token_hash;     // SHA-256 of the API token, hex
};

// Loads <data>/console-auth.json, making or updating it. A password given
// in YRCONSOLE_PASSWORD (or else in --password-file) becomes the password;
// with neither and nothing stored, a random one is made and handed back in
// `printed_password` for the caller to show once. The API token lives in
// <data>/api-token; a new one is made when that file is missing.
bool LoadOrMakeAuth(const Options &o, AuthSecrets *out, std::string *printed_password,
                    std::string *error);

bool PasswordMatches(const AuthSecrets &s, std::string_view password);
bool TokenMatches(const AuthSecrets &s, std::string_view token);

// Lower-case hex of `n` random bytes.
std::string RandomHex(size_t n);

}  // namespace yrconsole
