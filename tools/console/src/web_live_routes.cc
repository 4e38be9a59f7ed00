// Listening to a line as it happens: the monitor's PCM, streamed until the
// page goes away or the monitor ends.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string_view>

#include "web_context.h"

namespace yrconsole {
namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 250ms;  // how soon the stream notices Stop

// One turn of a live stream: what audio came meanwhile. False ends it.
bool SendPcm(WebContext &ctx, LiveListener &listener, httplib::DataSink &sink) {
    if (ctx.stopping) return false;
    std::string pcm;
    bool more;
    try {
        more = listener.Read(pcm, kPoll);
    } catch (const std::exception &) {
        return false;  // ends this stream, not the server
    }
    if (!pcm.empty() && !sink.write(pcm.data(), pcm.size())) return false;
    if (!more) sink.done();
    return !ctx.stopping;
}

// Only a web address is handed to the page to go to: a holder's URL comes
// from the shared database, and "javascript:" there would run in this page.
bool IsWebUrl(const std::string &url) {
    auto starts = [&](std::string_view p) {
        if (url.size() <= p.size()) return false;
        for (size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
        return true;
    };
    return (starts("http://") || starts("https://")) &&
           url.find_first_of(" \t\r\n\"<>") == std::string::npos;
}

// The line's terminal is another console's: the page goes there to listen.
void HeldElsewhere(WebContext &ctx, httplib::Response &res, int64_t id, int64_t line,
                   std::string url) {
    std::string node;
    for (const auto &t : ctx.backend.Terminals())
        if (t.id == id) node = t.node;
    nlohmann::json body = {{"error", "held by " + (node.empty() ? "another console" : node)},
                           {"node", node}};
    if (IsWebUrl(url)) {
        url.erase(std::min(url.find('#'), url.size()));
        url += url.find('?') == std::string::npos ? '?' : '&';
        body["url"] = url + "listen=" + std::to_string(id) + "." + std::to_string(line);
    }
    SendJson(res, body, 409);
}

void Live(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    if (!Admit(ctx, req, res, Need::kChange)) return;
    int64_t id = PathNumber(req.matches[1]), line = PathNumber(req.matches[2]);
    if (!HasLine(ctx.backend, id, line)) return SendError(res, 404, "no such line");
    if (std::string url = ctx.backend.HolderUrl(static_cast<int>(id)); !url.empty())
        return HeldElsewhere(ctx, res, id, line, std::move(url));
    std::string why;
    std::shared_ptr<LiveListener> listener =
        ctx.backend.Listen(static_cast<int>(id), static_cast<int>(line), &why);
    if (!listener) {
        res.status = 409;
        res.set_content(why.empty() ? "this line cannot be listened to now" : why, "text/plain");
        return;
    }
    res.set_header("X-Sample-Rate", "8000");
    res.set_header("Cache-Control", "no-store");
    // The listener lives as long as the response, so the monitor stops as
    // soon as the last page listening to it has gone.
    res.set_chunked_content_provider("application/octet-stream",
                                     [&ctx, listener](size_t, httplib::DataSink &sink) {
                                         return SendPcm(ctx, *listener, sink);
                                     });
}

}  // namespace

void AddLiveRoutes(httplib::Server &s, WebContext &ctx) {
    s.Get(R"(/api/live/(\d+)/(\d+))",
          [&ctx](const httplib::Request &req, httplib::Response &res) { Live(ctx, req, res); });
}

}  // namespace yrconsole
