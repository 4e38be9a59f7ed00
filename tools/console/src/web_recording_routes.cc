// The archive: search, one row, its audio and its downloads.
#include <charconv>

#include "web_audio.h"
#include "web_context.h"
#include "web_json.h"

namespace yrconsole {
namespace {

// Leaves *out alone when the parameter is absent or empty, so the caller's default stands. False
// means the text is not wholly a number or does not fit 64 bits.
bool Int(const httplib::Request &req, const char *name, int64_t *out) {
    if (!req.has_param(name)) return true;
    const std::string v = req.get_param_value(name);
    if (v.empty()) return true;  // an empty form field means "any"
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
    return ec == std::errc() && p == v.data() + v.size();
}

void Search(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    if (!Admit(ctx, req, res, Need::kRead)) return;
    SearchQuery q;
    // Both are read as 64-bit values and narrowed to int only after the range check or clamp;
    // otherwise 4294967297 could pass as 1.
    int64_t line = q.line, limit = q.limit;
    if (!Int(req, "from", &q.from) || !Int(req, "to", &q.to) || !Int(req, "line", &line) ||
        !Int(req, "limit", &limit) || !Int(req, "before", &q.before_id))
        return SendError(res, 400, "from, to, line, limit and before are whole numbers");
    if (line < -1 || line > 255) return SendError(res, 400, "no such line");
    q.line = static_cast<int>(line);
    // An odd limit is adjusted, not refused: 0 becomes 1 and 5000 becomes 1000.
    q.limit = static_cast<int>(std::clamp<int64_t>(limit, 1, 1000));
    q.terminal = req.get_param_value("terminal");
    q.number = req.get_param_value("number");
    if (q.terminal.size() > 128 || q.number.size() > 64)
        return SendError(res, 400, "terminal or number too long");
    std::vector<RecordingRow> found = ctx.backend.Search(q);
    // An empty result alone does not tell "no matches" from "no database", so reachability is
    // asked only then.
    if (found.empty() && !ctx.backend.IndexReachable())
        return SendError(res, 503, "the index's database cannot be reached now; try again soon");
    nlohmann::json rows = nlohmann::json::array();
    for (const auto &r : found) rows.push_back(ToJson(r));
    SendJson(res, {{"recordings", std::move(rows)}});
}

// Shared by the row and audio routes. When it returns nothing the request has already been dealt
// with, so callers just return. Admission comes before the lookup, so a refused caller does not
// learn which ids exist.
std::optional<RecordingRow> Row(WebContext &ctx, const httplib::Request &req,
                                httplib::Response &res) {
    if (!Admit(ctx, req, res, Need::kRead)) return std::nullopt;
    int64_t id = PathNumber(req.matches[1]);
    auto row = id < 0 ? std::nullopt : ctx.backend.Recording(id);
    if (!row) SendError(res, 404, "no such recording");
    return row;
}

void Audio(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    auto row = Row(ctx, req, res);
    if (!row) return;
    const std::string what = req.matches[2];
    // The route's pattern admits just three names, so whatever is not download.mp3 is WAV.
    const bool mp3 = what == "download.mp3";
    std::string path = ctx.backend.Converted(row->id, mp3);
    // Only the two download names get a file name; audio.wav passes an empty one.
    std::string name = what == "audio.wav" ? "" : DownloadName(*row, mp3);
    if (path.empty() || !SendFile(req, res, path, mp3 ? "audio/mpeg" : "audio/wav", name)) {
        SendError(res, 500, "this recording cannot be converted");
    }
}

}  // namespace

void AddRecordingRoutes(httplib::Server &s, WebContext &ctx) {
    s.Get("/api/recordings",
          [&ctx](const httplib::Request &req, httplib::Response &res) { Search(ctx, req, res); });
    s.Get(R"(/api/recordings/(\d+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
        if (auto row = Row(ctx, req, res)) SendJson(res, ToJson(*row));
    });
    // The second group is what Audio reads as matches[2]; a new name here needs a matching case
    // there.
    s.Get(R"(/api/recordings/(\d+)/(audio\.wav|download\.wav|download\.mp3))",
          [&ctx](const httplib::Request &req, httplib::Response &res) { Audio(ctx, req, res); });
}

}  // namespace yrconsole
