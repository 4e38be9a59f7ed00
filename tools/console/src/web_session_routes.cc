// Login, logout and the page's question "am I logged in?".
#include "web_context.h"

namespace yrconsole {
namespace {

// Login and logout share this because a browser replaces or deletes a cookie only when name and
// path match the stored one. Secure is added only under TLS, since browsers do not return such a
// cookie over plain HTTP.
std::string Cookie(const WebContext &ctx, const std::string &value, bool expire) {
    std::string c =
        std::string(kSessionCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
    if (expire) c += "; Max-Age=0";
    if (ctx.tls) c += "; Secure";
    return c;
}

void Login(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
    // gets the same 400. That happens before Begin, so it does not count as a failed attempt.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("password") || !body["password"].is_string())
        return SendError(res, 400, "expected {\"password\": \"...\"}");
    const std::string &address = req.remote_addr;
    // A zero wait has marked the address busy. A return added between here and Done would leave it
    // busy, and each later attempt would be told to wait 1 s.
    if (auto wait = ctx.limiter.Begin(address); wait.count() > 0) {
        res.set_header("Retry-After", std::to_string(wait.count()));
        return SendError(res, 429,
                         "too many attempts; try again in " + std::to_string(wait.count()) + " s");
    }
    const bool ok = PasswordMatches(ctx.secrets, body["password"].get_ref<const std::string &>());
    ctx.limiter.Done(address, ok);
    if (!ok) return SendError(res, 401, "wrong password");
    // A login does not reuse the browser's earlier session: the old one is removed and a new id
    // issued.
    if (std::string old = SessionIdOf(req); !old.empty()) ctx.sessions.Remove(old);
    auto session = ctx.sessions.Create();
    res.set_header("Set-Cookie", Cookie(ctx, session.id, false));
    SendJson(res, {{"csrf", session.csrf}});
}

}  // namespace

void AddSessionRoutes(httplib::Server &s, WebContext &ctx) {
    s.Post("/api/login",
           [&ctx](const httplib::Request &req, httplib::Response &res) { Login(ctx, req, res); });
    s.Post("/api/logout", [&ctx](const httplib::Request &req, httplib::Response &res) {
        if (!Admit(ctx, req, res, Need::kChange)) return;
        if (std::string id = SessionIdOf(req); !id.empty()) ctx.sessions.Remove(id);
        // The cookie is expired even when the request carried no session id.
        res.set_header("Set-Cookie", Cookie(ctx, "", true));
        res.status = 204;
    });
    s.Get("/api/session", [&ctx](const httplib::Request &req, httplib::Response &res) {
        if (!Admit(ctx, req, res, Need::kRead)) return;
        // With the API token there is no session and so no CSRF token.
        SendJson(res, {{"csrf", ctx.sessions.Find(SessionIdOf(req)).value_or("")}});
    });
}

}  // namespace yrconsole
