// What yrsim --manifest writes: every seeded recording of every terminal.
#pragma once

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "e2e_process.h"

namespace e2e {

using Key = std::pair<std::string, std::string>;  // terminal identity, terminal path

// The manifest: one recording a line, TAB-separated; the fields taken are the
// identity (YRSIM-...), the terminal path (\...) and the 64-digit SHA-256.
inline std::map<Key, std::string> ReadManifest(const fs::path &p) {
    std::map<Key, std::string> out;
    std::istringstream in(ReadFile(p));
    const std::regex hex("[0-9a-f]{64}");
    for (std::string line; std::getline(in, line);) {
        std::string id, path, sha;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');) {
            if (f.rfind("YRSIM-", 0) == 0)
                id = f;
            else if (!f.empty() && f[0] == '\\')
                path = f;
            else if (std::regex_match(f, hex))
                sha = f;
        }
        if (!id.empty() && !path.empty() && !sha.empty()) out[{id, path}] = sha;
    }
    return out;
}

}  // namespace e2e
