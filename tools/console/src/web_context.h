// What the route handlers share, and the checks every /api route makes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "backend.h"
#include "web_auth.h"
#include "web_limiter.h"
#include "web_sessions.h"

namespace yrconsole {

inline constexpr char kSessionCookie[] = "yrc_session";

struct WebContext {
    WebContext(Backend &b, AuthSecrets s, bool t) : backend(b), secrets(std::move(s)), tls(t) {}
    Backend &backend;
    const AuthSecrets secrets;
    const bool tls;
    SessionTable sessions;
    LoginLimiter limiter;
    std::atomic<bool> stopping{false};
};

enum class Need {
    kRead,    // a session or the API token
    kChange,  // and, with a session, its CSRF token in X-CSRF-Token
};

// True when the request may go on; otherwise `res` holds the refusal.
bool Admit(WebContext &ctx, const httplib::Request &req, httplib::Response &res, Need need);
// The session id of the request's cookie, or empty.
std::string SessionIdOf(const httplib::Request &req);

void SendJson(httplib::Response &res, const nlohmann::json &j, int status = 200);
void SendError(httplib::Response &res, int status, const std::string &message);
// A path parameter that must be a small non-negative number; -1 if not.
int64_t PathNumber(const std::string &s);
// Whether the back end has this terminal and it has this line.
bool HasLine(Backend &b, int64_t terminal, int64_t line);

void AddSessionRoutes(httplib::Server &s, WebContext &ctx);
void AddBoardRoutes(httplib::Server &s, WebContext &ctx);
void AddRecordingRoutes(httplib::Server &s, WebContext &ctx);
void AddLiveRoutes(httplib::Server &s, WebContext &ctx);
void AddFleetRoutes(httplib::Server &s, WebContext &ctx);
// Last: the page's files, and 404 for everything else.
void AddStaticRoutes(httplib::Server &s, WebContext &ctx);

}  // namespace yrconsole
