// Terminal passwords as the shared list keeps them: sealed with a key that
// lives only in the shared data folder, so a dump of the database alone does
// not give them away.
#pragma once

#include <sodium.h>

#include <array>
#include <optional>
#include <string>

namespace yrconsole {

class TerminalSecret {
  public:
    // Reads <data_dir>/fleet.key, or makes it when there is none yet. Two
    // consoles starting together agree on one key: it is written aside and
    // linked into place, and the one that loses the race reads the winner's.
    // nullopt with a reason in *error.
    static std::optional<TerminalSecret> Load(const std::string &data_dir, std::string *error);

    TerminalSecret(const TerminalSecret &) = default;
    TerminalSecret &operator=(const TerminalSecret &) = default;
    ~TerminalSecret();

    // A fresh nonce followed by the sealed password.
    std::string Seal(const std::string &password) const;
    // The password, or nullopt when `sealed` was not made with this key.
    std::optional<std::string> Open(const std::string &sealed) const;

  private:
    TerminalSecret() = default;
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key_{};
};

}  // namespace yrconsole
