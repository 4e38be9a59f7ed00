/*
 * Builds the JSON objects for lines, terminals, nodes, board events and recordings, and turns a
 * JSON value into text. Each ToJson overload copies its view's fields under fixed keys, and the
 * terminal's overload calls the line's for its nested array. Dump is the separate step from value
 * to text.
 */
#include "web_json.h"

namespace yrconsole {

nlohmann::json ToJson(const LineView &v) {
    return {{"line", v.line},
            {"state", v.state},
            {"caller", v.caller},
            {"dtmf", v.dtmf},
            {"since_ms", v.since_ms}};
}

nlohmann::json ToJson(const TerminalView &v) {
    // Starting from an explicit array makes a terminal without lines come out as []; a
    // default-constructed value would be null.
    nlohmann::json lines = nlohmann::json::array();
    for (const auto &l : v.lines) lines.push_back(ToJson(l));
    return {{"id", v.id},
            {"address", v.address},
            {"name", v.name},
            {"connected", v.connected},
            {"identity", v.identity},
            {"version", v.version},
            {"line_count", v.line_count},
            {"lines", std::move(lines)},
            {"archived", v.archived},
            {"pending", v.pending},
            {"node", v.node},
            {"local", v.local}};
}

nlohmann::json ToJson(const NodeView &v) {
    return {{"name", v.name},           {"url", v.url},
            {"alive", v.alive},         {"self", v.self},
            {"terminals", v.terminals}, {"last_seen_ms", v.last_seen_ms}};
}

nlohmann::json ToJson(const BoardEvent &e) {
    return {{"seq", e.seq},   {"at_ms", e.at_ms}, {"type", e.type}, {"terminal", e.terminal},
            {"line", e.line}, {"kind", e.kind},   {"data", e.data}};
}

nlohmann::json ToJson(const RecordingRow &r) {
    return {{"id", r.id},         {"terminal", r.terminal}, {"line", r.line},
            {"start", r.start},   {"duration", r.duration}, {"direction", r.direction},
            {"number", r.number}, {"format", r.format},     {"size", r.size},
            {"sha256", r.sha256}, {"remote", r.remote}};
}

std::string Dump(const nlohmann::json &j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace yrconsole
