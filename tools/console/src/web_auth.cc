/*
 * Sets up the console's password hash and API token at startup and checks what clients present
 * against them. LoadOrMakeAuth makes the data directory, reads the stored hashes, applies a
 * password given by the operator or makes a random one, and then brings the token and its hash
 * into line. The auth file is rewritten only when a hash changed. PasswordMatches and TokenMatches
 * work on the resulting AuthSecrets alone and do not touch the disk. LoadOrMakeAuth also starts
 * libsodium, so it should run before the other functions here.
 */
#include "web_auth.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace yrconsole {
namespace {

// sodium_bin2hex also writes an ending NUL, so the buffer has one byte extra that is dropped
// afterwards.
std::string Hex(const unsigned char *p, size_t n) {
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

// Makes both the stored token hash and the one TokenMatches compares with it; a change of form
// here would make stored hashes stop matching until the next load.
std::string Sha256Hex(std::string_view v) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char *>(v.data()), v.size());
    return Hex(h, sizeof h);
}

bool ReadFile(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// Writes through a temporary file so a crash never leaves half a secret;
// the file is 0600 from its first byte.
bool WritePrivate(const std::string &path, const std::string &bytes, std::string *error) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // The mode given to open counts only for a new file, so a .tmp left by an earlier run is made
    // private here, before any secret is written to it.
    bool ok = ::fchmod(fd, 0600) == 0;
    // write may take only part of the bytes, so the loop goes on from what is done. An interrupted
    // call is repeated; any other error, or no progress, ends it.
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The calls stand before "&& ok" so that they run even after a failed write; the other way
    // round the descriptor would stay open.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // rename swaps the file in one step, so a reader finds either the old content or the new.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Makes the missing folders from the top down: "/a//b" tries "/a/" and then "/a/b/". Folders that
// exist are accepted as they are, and new ones are open to their owner only.
bool MakeDirs(const std::string &dir, std::string *error) {
    std::string part;
    std::stringstream ss(dir);
    std::string piece;
    if (!dir.empty() && dir[0] == '/') part = "/";
    while (std::getline(ss, piece, '/')) {
        if (piece.empty()) continue;
        part += piece + "/";
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The password the operator gave, if any; a trailing newline of a file is
// not part of it.
bool GivenPassword(const Options &o, std::string *password, std::string *error) {
    // The environment wins over the file, and an empty variable counts as not set.
    if (const char *env = std::getenv("YRCONSOLE_PASSWORD"); env && *env) {
        *password = env;
        return true;
    }
    // True with the password left empty means that none was given, which is not an error.
    if (o.password_file.empty()) return true;
    if (!ReadFile(o.password_file, password)) {
        *error = "cannot read the password file " + o.password_file;
        return false;
    }
    // "pw\r\n" becomes "pw", while spaces stay part of the password. A file of nothing but line
    // ends is refused below.
    while (!password->empty() && (password->back() == '\n' || password->back() == '\r'))
        password->pop_back();
    if (password->empty()) {
        *error = "the password file " + o.password_file + " is empty";
        return false;
    }
    return true;
}

// The result is one string that carries its own salt and cost settings, so checking a password
// later needs nothing else stored.
bool HashPassword(const std::string &password, std::string *hash, std::string *error) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        *error = "out of memory hashing the password";
        return false;
    }
    *hash = out;
    return true;
}

}  // namespace

// The text is twice as long as n: 12 bytes give 24 characters.
std::string RandomHex(size_t n) {
    std::vector<unsigned char> b(n);
    randombytes_buf(b.data(), n);
    std::string s = Hex(b.data(), n);
    sodium_memzero(b.data(), n);
    return s;
}

bool LoadOrMakeAuth(const Options &o, AuthSecrets *out, std::string *printed_password,
                    std::string *error) {
    if (sodium_init() < 0) {
        *error = "libsodium cannot start";
        return false;
    }
    printed_password->clear();
    if (o.data_dir.empty()) {
        *error = "no data directory for the console's secrets";
        return false;
    }
    if (!MakeDirs(o.data_dir, error)) return false;
    const std::string auth_path = o.data_dir + "/console-auth.json";
    const std::string token_path = o.data_dir + "/api-token";

    // Secrets someone made readable to others are made private again.
    for (const std::string *p : {&auth_path, &token_path}) ::chmod(p->c_str(), 0600);

    AuthSecrets s;
    std::string text;
    if (ReadFile(auth_path, &text)) {
        // With exceptions off, broken JSON gives a value that is not an object. The hash then
        // stays empty and the check below reports the damage.
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_object()) {
            s.password_hash = j.value("password_hash", "");
            s.token_hash = j.value("token_sha256", "");
        }
        // An existing file without a hash is an error, so that damage does not quietly lead to a
        // new password.
        if (s.password_hash.empty()) {
            *error = auth_path + " is damaged; remove it to make a new password";
            return false;
        }
    }
    bool changed = false;

    std::string given;
    if (!GivenPassword(o, &given, error)) return false;
    // Hashing the same password twice gives different strings because of the salt, so the given
    // one is verified against the stored hash. If it already matches, nothing is rewritten; with
    // no hash stored this check fails and the password is hashed.
    if (!given.empty() && !PasswordMatches(s, given)) {
        if (!HashPassword(given, &s.password_hash, error)) return false;
        changed = true;
    } else if (s.password_hash.empty()) {
        // Reached only when there is neither a stored hash nor a given password. The plain text
        // leaves through printed_password and is not written to disk here.
        std::string made = RandomHex(12);
        if (!HashPassword(made, &s.password_hash, error)) return false;
        *printed_password = made;
        changed = true;
    }
    sodium_memzero(given.data(), given.size());

    std::string token;
    if (ReadFile(token_path, &token)) {
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    }
    if (token.empty()) {
        token = RandomHex(32);
        // Written before the auth file: if the program stops between the two, the next load finds
        // a token whose hash differs and stores the right one.
        if (!WritePrivate(token_path, token + "\n", error)) return false;
    }
    // The token file decides and the stored hash follows, so a token replaced by hand counts from
    // the next load.
    if (Sha256Hex(token) != s.token_hash) {
        s.token_hash = Sha256Hex(token);
        changed = true;
    }
    sodium_memzero(token.data(), token.size());

    if (changed) {
        nlohmann::json j = {{"password_hash", s.password_hash}, {"token_sha256", s.token_hash}};
        if (!WritePrivate(auth_path, j.dump(2) + "\n", error)) return false;
    }
    *out = std::move(s);
    return true;
}

bool PasswordMatches(const AuthSecrets &s, std::string_view password) {
    if (s.password_hash.empty()) return false;
    return crypto_pwhash_str_verify(s.password_hash.c_str(), password.data(), password.size()) == 0;
}

bool TokenMatches(const AuthSecrets &s, std::string_view token) {
    if (token.empty()) return false;
    std::string h = Sha256Hex(token);
    // sodium_memcmp takes the same time wherever the strings differ. It needs equal lengths, and
    // an empty stored hash fails on that test.
    return h.size() == s.token_hash.size() &&
           sodium_memcmp(h.data(), s.token_hash.data(), h.size()) == 0;
}

}  // namespace yrconsole
