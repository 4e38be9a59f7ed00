/*
 * Decides whether an API request may go on, and holds the small helpers that route handlers use to
 * answer it. Admit accepts either the API token or a session found through the cookie, and asks
 * sessions for a CSRF token on changes. When it returns false it has already written the refusal
 * through SendError, so a handler must simply return.
 */
#include "web_context.h"

#include <sodium.h>

#include <charconv>

#include "web_json.h"

namespace yrconsole {
namespace {

// An empty first value never matches, so a missing header cannot pass.
bool SameSecret(const std::string &a, const std::string &b) {
    return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string SessionIdOf(const httplib::Request &req) {
    const std::string header = req.get_header_value("Cookie");
    std::string_view cookies = header;
    const std::string_view name = kSessionCookie;
    while (!cookies.empty()) {
        size_t end = cookies.find(';');
        std::string_view c = cookies.substr(0, end);
        while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
        // The '=' must follow the name directly, so "yrc_session2=x" is passed over while "a=1;
        // yrc_session=x" gives "x".
        if (c.size() > name.size() && c.substr(0, name.size()) == name && c[name.size()] == '=')
            return std::string(c.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        cookies.remove_prefix(end + 1);
    }
    return {};
}

bool Admit(WebContext &ctx, const httplib::Request &req, httplib::Response &res, Need need) {
    // Once this header is present it alone decides: a wrong token is refused even with a good
    // session cookie. No CSRF check is needed here, because browsers do not add a bearer token to
    // another site's requests by themselves.
    if (req.has_header("Authorization")) {
        const std::string v = req.get_header_value("Authorization");
        constexpr std::string_view kBearer = "Bearer ";
        if (v.size() > kBearer.size() && v.compare(0, kBearer.size(), kBearer) == 0 &&
            TokenMatches(ctx.secrets, std::string_view(v).substr(kBearer.size())))
            return true;
        res.set_header("WWW-Authenticate", "Bearer");
        SendError(res, 401, "wrong API token");
        return false;
    }
    auto csrf = ctx.sessions.Find(SessionIdOf(req));
    if (!csrf) {
        SendError(res, 401, "not logged in");
        return false;
    }
    // The browser sends the cookie on its own, so a change must also carry the session's token in
    // a header.
    if (need == Need::kChange && !SameSecret(req.get_header_value("X-CSRF-Token"), *csrf)) {
        SendError(res, 403, "missing or wrong CSRF token");
        return false;
    }
    return true;
}

void SendJson(httplib::Response &res, const nlohmann::json &j, int status) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(Dump(j), "application/json");
}

void SendError(httplib::Response &res, int status, const std::string &message) {
    SendJson(res, {{"error", message}}, status);
}

int64_t PathNumber(const std::string &s) {
    int64_t v = -1;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be one number that fits: "12" gives 12, while "", "12a", "-3" and an
    // overflow give -1.
    if (ec != std::errc() || p != s.data() + s.size() || v < 0) return -1;
    return v;
}

// Lines count from 0, so a terminal with two lines has 0 and 1. The -1 of PathNumber is refused at
// once.
bool HasLine(Backend &b, int64_t terminal, int64_t line) {
    if (terminal < 0 || line < 0) return false;
    for (const auto &t : b.Terminals())
        if (t.id == terminal) return line < t.line_count;
    return false;
}

}  // namespace yrconsole
