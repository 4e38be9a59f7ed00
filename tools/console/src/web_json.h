// The page's JSON for the back end's views; names are the members' names.
#pragma once

#include <nlohmann/json.hpp>

#include "backend.h"

namespace yrconsole {

nlohmann::json ToJson(const LineView &v);
nlohmann::json ToJson(const TerminalView &v);
nlohmann::json ToJson(const NodeView &v);
nlohmann::json ToJson(const BoardEvent &e);
// Everything but the local path.
nlohmann::json ToJson(const RecordingRow &r);
// Compact text; bytes that are not UTF-8 (a terminal's text may hold any)
// become U+FFFD instead of an exception.
std::string Dump(const nlohmann::json &j);

}  // namespace yrconsole
