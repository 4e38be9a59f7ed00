// yrconsole's web side: the page and its HTTP interface over a Backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "backend.h"
#include "options.h"
#include "web_auth.h"

namespace httplib {
class Server;
}

namespace yrconsole {

struct WebContext;

class WebServer {
  public:
    WebServer(Backend &backend, const Options &o, AuthSecrets secrets);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds to o.bind:o.port (0: any free port) and serves in its own
    // threads. False with a message when the address or the TLS files fail.
    bool Start(std::string *error);
    // Ends every stream and waits for the server's threads.
    void Stop();
    uint16_t port() const { return port_; }

  private:
    const Options options_;
    std::unique_ptr<WebContext> ctx_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    uint16_t port_ = 0;
};

}  // namespace yrconsole
