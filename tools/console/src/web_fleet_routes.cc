// The fleet: its consoles, and adding a terminal to the list.
#include <cctype>
#include <string_view>

#include "web_context.h"
#include "web_json.h"

namespace yrconsole {
namespace {

constexpr size_t kMaxHost = 253;  // the longest DNS name
constexpr size_t kMaxText = 64;   // name, user and password, in characters

// A DNS name or an IPv4 or IPv6 address: nothing a resolver would take as
// anything else.
bool IsHost(std::string_view s) {
    if (s.empty() || s.size() > kMaxHost) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    return true;
}

bool HasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Characters, not bytes: the parser has already refused text that is not UTF-8.
size_t Characters(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

// Reads a body into `t`; the reason it cannot, or "". Never quotes the values,
// so a password put in the wrong field is not echoed either.
std::string ParseNewTerminal(const std::string &text, NewTerminal *t) {
    auto body = nlohmann::json::parse(text, nullptr, false);
    if (!body.is_object()) return "expected {\"host\", \"port\", \"user\", \"password\", \"name\"}";
    for (const auto &[key, value] : body.items()) {
        if (key == "port") {
            if (!value.is_number_integer() || value.get<int64_t>() < 1 ||
                value.get<int64_t>() > 65535)
                return "port must be a number from 1 to 65535";
            t->port = static_cast<uint16_t>(value.get<int64_t>());
            continue;
        }
        std::string *field = key == "host"       ? &t->host
                             : key == "user"     ? &t->user
                             : key == "password" ? &t->password
                             : key == "name"     ? &t->name
                                                 : nullptr;
        if (!field) return "unknown field \"" + key + "\"";
        if (!value.is_string()) return key + " must be text";
        *field = value.get<std::string>();
    }
    if (!body.contains("host")) return "host is missing";
    if (!IsHost(t->host))
        return "host must be a host name or address (letters, digits, . - _ :), at most 253 "
               "characters";
    if (t->user.empty() || Characters(t->user) > kMaxText || HasControl(t->user))
        return "user must be 1 to 64 characters, without control characters";
    if (Characters(t->password) > kMaxText || t->password.find('\0') != std::string::npos)
        return "password must be at most 64 characters";
    if (Characters(t->name) > kMaxText || HasControl(t->name))
        return "name must be at most 64 characters, without control characters";
    return "";
}

int StatusOf(int refusal) {
    switch (refusal) {
        case kAddBadValue:
            return 400;
        case kAddUnavailable:
            return 503;
        default:
            return 409;
    }
}

void AddTerminal(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    if (!Admit(ctx, req, res, Need::kChange)) return;
    NewTerminal t;
    if (std::string bad = ParseNewTerminal(req.body, &t); !bad.empty())
        return SendError(res, 400, bad);
    std::string why;
    const int id = ctx.backend.AddTerminal(t, &why);
    if (id < 0) return SendError(res, StatusOf(id), why.empty() ? "cannot add it now" : why);
    SendJson(res, {{"id", id}}, 201);
}

}  // namespace

void AddFleetRoutes(httplib::Server &s, WebContext &ctx) {
    s.Get("/api/nodes", [&ctx](const httplib::Request &req, httplib::Response &res) {
        if (!Admit(ctx, req, res, Need::kRead)) return;
        nlohmann::json out = nlohmann::json::array();
        for (const auto &n : ctx.backend.Nodes()) out.push_back(ToJson(n));
        SendJson(res, out);
    });
    s.Post("/api/terminals", [&ctx](const httplib::Request &req, httplib::Response &res) {
        AddTerminal(ctx, req, res);
    });
}

}  // namespace yrconsole
