// The fleet key file and the sealing of terminal passwords (libsodium's
// secretbox: XSalsa20-Poly1305, a random nonce per password).
#include "terminal_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace yrconsole {

namespace {

// Load needs more than one round, because the loser of a race has to go round again to read the
// winner's key.
constexpr int kAttempts = 3;

std::string Errno(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// The whole key, or false when the file is not one.
bool ReadKey(const std::string &path, unsigned char *key, size_t size, std::string *error) {
    // O_NOFOLLOW refuses a symbolic link in the key's place.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (error) *error = Errno("cannot read " + path);
        return false;
    }
    struct stat st {};
    // The size must match exactly, so a cut-off or overlong file is refused instead of being used
    // as a key.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<size_t>(st.st_size) == size &&
              ::read(fd, key, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!ok && error) *error = path + " is not a fleet key (" + std::to_string(size) + " bytes)";
    return ok;
}

// Writes a new key aside and links it into place; false with errno EEXIST
// when another console made one first.
bool MakeKey(const std::string &path, const unsigned char *key, size_t size, std::string *error) {
    char suffix[17];
    // Two 32-bit draws fill 64 bits, printed as 16 hex digits; with the ending NUL that is exactly
    // the 17 bytes of suffix.
    uint64_t r = randombytes_random() | (static_cast<uint64_t>(randombytes_random()) << 32);
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(r));
    std::string tmp = path + "." + suffix + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = Errno("cannot write " + tmp);
        return false;
    }
    // The bytes are synced before the file gets its final name, so fleet.key should not appear
    // with its content still unwritten.
    bool ok = ::write(fd, key, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike rename, link fails with EEXIST when the path is taken, so a key another console
    // already uses is not replaced.
    int linked = ok ? ::link(tmp.c_str(), path.c_str()) : -1;
    // unlink may change errno, but the message below and the EEXIST test in Load both depend on
    // the value link left.
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    if (linked != 0 && error) *error = Errno("cannot make " + path);
    return linked == 0;
}

}  // namespace

// Copies are allowed, and each copy wipes its own key bytes when it goes.
TerminalSecret::~TerminalSecret() {
    sodium_memzero(key_.data(), key_.size());
}

std::optional<TerminalSecret> TerminalSecret::Load(const std::string &data_dir,
                                                   std::string *error) {
    if (sodium_init() < 0) {
        if (error) *error = "libsodium did not start";
        return std::nullopt;
    }
    const std::string path = data_dir + "/fleet.key";
    TerminalSecret s;
    for (int i = 0; i < kAttempts; ++i) {
        if (::access(path.c_str(), F_OK) == 0) {
            // A key file that is there but cannot be used ends the load. Making a new key instead
            // would leave the passwords sealed with the old one unreadable.
            if (ReadKey(path, s.key_.data(), s.key_.size(), error)) return s;
            return std::nullopt;
        }
        crypto_secretbox_keygen(s.key_.data());
        if (MakeKey(path, s.key_.data(), s.key_.size(), error)) return s;
        // Only a lost race is worth another round; the key generated above is then overwritten by
        // the one ReadKey finds.
        if (errno != EEXIST) return std::nullopt;
        // Another console linked its key first: read that one.
    }
    return std::nullopt;
}

std::string TerminalSecret::Seal(const std::string &password) const {
    // Layout: 24 bytes of nonce, 16 of authentication tag, then as many bytes as the password has,
    // so 8 characters seal to 48 bytes. The nonce is not secret and is stored because Open needs
    // it again.
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size(), 0);
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    randombytes_buf(p, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(p + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(password.data()), password.size(),
                          p, key_.data());
    return out;
}

std::optional<std::string> TerminalSecret::Open(const std::string &sealed) const {
    const size_t head = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Also keeps the subtraction below from wrapping around. Exactly 40 bytes is allowed and
    // stands for an empty password.
    if (sealed.size() < head) return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(sealed.data());
    std::string out(sealed.size() - head, 0);
    // The tag is checked against the key, so a wrong key or changed bytes give nullopt and not
    // garbage.
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char *>(out.data()), p + crypto_secretbox_NONCEBYTES,
            sealed.size() - crypto_secretbox_NONCEBYTES, p, key_.data()) != 0)
        return std::nullopt;
    return out;
}

}  // namespace yrconsole
