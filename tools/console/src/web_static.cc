// The page's files, from the table built into the binary; a request's path
// is only ever compared with that table's names, never used on the disk.
#include <string_view>

#include "web_assets.h"
#include "web_context.h"

namespace yrconsole {
namespace {

// Picks the content type by the name's ending. The name must be longer than the extension, so a
// file called just ".js" gets the general binary type.
const char *TypeOf(std::string_view name) {
    struct Kind {
        std::string_view ext;
        const char *type;
    };
    static const Kind kKinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto &k : kKinds)
        if (name.size() > k.ext.size() && name.substr(name.size() - k.ext.size()) == k.ext)
            return k.type;
    return "application/octet-stream";
}

const Asset *Find(std::string_view path) {
    if (path == "/") path = "/index.html";
    if (path.empty() || path[0] != '/') return nullptr;
    // The table's names are compared without the leading slash: "/app.js" looks for "app.js".
    path.remove_prefix(1);
    for (size_t i = 0; i < kAssetCount; ++i)
        if (kAssets[i].name == path) return &kAssets[i];
    return nullptr;
}

// Answers 404 for whatever no route or asset matched. When Admit refuses, this returns without
// adding an answer of its own.
void NotFound(WebContext &ctx, const httplib::Request &req, httplib::Response &res) {
    // Under /api the caller learns nothing before logging in.
    if (req.path.rfind("/api/", 0) == 0 && !Admit(ctx, req, res, Need::kRead)) return;
    SendError(res, 404, "not found");
}

}  // namespace

// These patterns match every path, and httplib tries handlers in the order they were added, so
// this must be called after the other routes are registered, or their GET, POST, PUT and DELETE
// handlers would not be reached.
void AddStaticRoutes(httplib::Server &s, WebContext &ctx) {
    s.Get(".*", [&ctx](const httplib::Request &req, httplib::Response &res) {
        // API paths skip the table, so an unknown one goes through NotFound's admission check.
        const Asset *a = req.path.rfind("/api/", 0) == 0 ? nullptr : Find(req.path);
        if (!a) return NotFound(ctx, req, res);
        // The browser may keep a copy but must check with the server before using it.
        res.set_header("Cache-Control", "no-cache");
        res.set_content(a->bytes.data(), a->bytes.size(), TypeOf(a->name));
    });
    auto not_found = [&ctx](const httplib::Request &req, httplib::Response &res) {
        NotFound(ctx, req, res);
    };
    s.Post(".*", not_found);
    s.Delete(".*", not_found);
    s.Put(".*", not_found);
}

}  // namespace yrconsole
