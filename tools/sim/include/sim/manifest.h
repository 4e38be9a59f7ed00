// The list of every recording the simulated terminals hold, with its SHA-256,
// that tests of an archiving application compare their archive against.
// One line per recording:
//   <identity>\t<terminal path>\t<size>\t<sha256, lower-case hex>\n
// written whole to a temporary file and renamed over the old one, so a reader
// never sees half of it.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sim/terminal.h"

namespace yrsim {

// SHA-256 of some bytes in lower-case hex.
std::string Sha256Hex(const Bytes &data);

class Manifest {
  public:
    Manifest(std::string path, std::vector<Terminal *> terminals);

    // Writes the file when a terminal's recordings changed since the last
    // write (or nothing was written yet). Each file is hashed once; the first
    // write hashes on a few threads. False when the file cannot be written.
    bool Sync();

  private:
    // A terminal's recordings are the same bytes while path, size and start are.
    using Key = std::tuple<std::string, size_t, uint32_t>;
    struct Section {
        uint64_t version = 0;
        bool made = false;
        std::string text;
        std::map<Key, std::string> hashes;  // of the recordings it lists
    };

    std::string path_;
    std::vector<Terminal *> terminals_;
    std::vector<Section> sections_;
    bool written_ = false;
};

}  // namespace yrsim
