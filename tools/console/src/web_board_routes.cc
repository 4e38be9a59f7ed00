// The board: terminals, a line's recent events, and the event stream.
#include <chrono>
#include <memory>

#include "web_context.h"
#include "web_json.h"

namespace yrconsole {
namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 250ms;     // how soon a stream notices Stop
constexpr auto kKeepAlive = 15s;  // a comment line keeps proxies and the page content

void LineEvents(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    if (!Admit(ctx, req, res, Need::kRead)) return;
    int64_t id = PathNumber(req.matches[1]), line = PathNumber(req.matches[2]);
    if (!HasLine(ctx.backend, id, line)) return SendError(res, 404, "no such line");
    int64_t max = 50;
    if (req.has_param("max")) {
        max = PathNumber(req.get_param_value("max"));
        if (max < 1) return SendError(res, 400, "max must be a positive number");
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto &e : ctx.backend.Recent(static_cast<int>(id), static_cast<int>(line),
                                            static_cast<size_t>(std::min<int64_t>(max, 1000))))
        out.push_back(ToJson(e));
    SendJson(res, out);
}

// Keeps no newline in a field that goes on one line of the stream.
std::string OneLine(std::string s) {
    for (char &c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

struct StreamState {
    int64_t last = 0;
    std::chrono::steady_clock::time_point last_write;
    bool started = false;
};

// One turn of a stream: what came since the last, or a keep-alive now and
// then. False ends the stream.
bool SendEvents(WebContext &ctx, StreamState &st, httplib::DataSink &sink) {
    if (ctx.stopping) return false;
    std::string out;
    if (!st.started) {
        out = "retry: 2000\n\n";  // the page reconnects soon after a break
        st.started = true;
    } else {
        for (const auto &e : ctx.backend.Events(st.last, kPoll)) {
            out += "id: " + std::to_string(e.seq) + "\nevent: " + OneLine(e.type) +
                   "\ndata: " + Dump(ToJson(e)) + "\n\n";
            st.last = e.seq;
        }
        if (ctx.stopping) return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (out.empty() && now - st.last_write >= kKeepAlive) out = ": keep-alive\n\n";
    if (out.empty()) return true;
    st.last_write = now;
    return sink.write(out.data(), out.size());
}

void Events(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    if (!Admit(ctx, req, res, Need::kRead)) return;
    auto st = std::make_shared<StreamState>();
    // A page resumes from the last event it saw; one that saw more than this
    // run has made comes from before a restart and starts afresh.
    const int64_t newest = ctx.backend.LastSeq();
    int64_t resume = PathNumber(req.get_header_value("Last-Event-ID"));
    st->last = resume >= 0 && resume <= newest ? resume : newest;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider("text/event-stream",
                                     [&ctx, st](size_t, httplib::DataSink &sink) {
                                         try {
                                             return SendEvents(ctx, *st, sink);
                                         } catch (const std::exception &) {
                                             return false;  // ends this stream, not the server
                                         }
                                     });
}

}  // namespace

void AddBoardRoutes(httplib::Server &s, WebContext &ctx) {
    s.Get("/api/terminals", [&ctx](const httplib::Request &req, httplib::Response &res) {
        if (!Admit(ctx, req, res, Need::kRead)) return;
        nlohmann::json out = nlohmann::json::array();
        for (const auto &t : ctx.backend.Terminals()) out.push_back(ToJson(t));
        SendJson(res, out);
    });
    s.Get(
        R"(/api/terminals/(\d+)/lines/(\d+)/events)",
        [&ctx](const httplib::Request &req, httplib::Response &res) { LineEvents(ctx, req, res); });
    s.Get("/api/events",
          [&ctx](const httplib::Request &req, httplib::Response &res) { Events(ctx, req, res); });
}

}  // namespace yrconsole
