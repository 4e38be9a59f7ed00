#include "web_server.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>

#include "web_context.h"

namespace yrconsole {
namespace {

// Each event stream and live listen holds a thread for as long as it runs.
constexpr size_t kThreads = 64;
constexpr size_t kMaxBody = 64 * 1024;

httplib::Headers SecurityHeaders() {
    return {
        {"Content-Security-Policy",
         "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
    };
}

}  // namespace

WebServer::WebServer(Backend &backend, const Options &o, AuthSecrets secrets)
    : options_(o),
      ctx_(std::make_unique<WebContext>(backend, std::move(secrets), !o.tls_cert.empty())) {}

WebServer::~WebServer() {
    Stop();
}

bool WebServer::Start(std::string *error) {
    if (sodium_init() < 0) {
        *error = "libsodium cannot start";
        return false;
    }
    if (ctx_->tls) {
        if (options_.tls_key.empty()) {
            *error = "--tls-cert needs --tls-key";
            return false;
        }
        server_ = std::make_unique<httplib::SSLServer>(options_.tls_cert.c_str(),
                                                       options_.tls_key.c_str());
    } else {
        if (!options_.tls_key.empty()) {
            *error = "--tls-key needs --tls-cert";
            return false;
        }
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
        *error =
            "cannot use the TLS certificate " + options_.tls_cert + " and key " + options_.tls_key;
        server_.reset();
        return false;
    }
    httplib::Server &s = *server_;
    s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    s.set_payload_max_length(kMaxBody);
    s.set_keep_alive_timeout(1);  // Stop waits for idle connections this long at most
    s.set_read_timeout(5);
    // Events go out a few bytes at a time; with Nagle each waited for the
    // browser's delayed ACK of the one before (p99 36 ms at 3000/s).
    s.set_tcp_nodelay(true);
    s.set_write_timeout(10);
    s.set_default_headers(SecurityHeaders());
    // Ranges are ours to answer (single ones, 416 done right), not the
    // library's: it never sees them.
    s.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        const_cast<httplib::Request &>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    AddSessionRoutes(s, *ctx_);
    AddBoardRoutes(s, *ctx_);
    AddRecordingRoutes(s, *ctx_);
    AddLiveRoutes(s, *ctx_);
    AddFleetRoutes(s, *ctx_);
    AddStaticRoutes(s, *ctx_);

    int port = options_.port == 0
                   ? s.bind_to_any_port(options_.bind)
                   : (s.bind_to_port(options_.bind, options_.port) ? options_.port : -1);
    if (port <= 0) {
        *error = "cannot listen on " + options_.bind + ":" + std::to_string(options_.port);
        server_.reset();
        return false;
    }
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stop before the loop runs would not reach it; wait until it does.
    for (int i = 0; i < 5000 && !s.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void WebServer::Stop() {
    if (!server_) return;
    ctx_->stopping = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace yrconsole
