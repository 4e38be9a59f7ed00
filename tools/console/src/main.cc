// yrconsole: reads its settings, starts the back end and the web server,
// says where to open the page, and stops cleanly on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "options.h"
#include "web_auth.h"
#include "web_server.h"

int main(int argc, char **argv) {
    using namespace yrconsole;
    Options o;
    bool help = false;
    std::string error;
    if (!ParseCommandLine(argc, argv, o, help, error)) {
        std::fprintf(stderr, "yrconsole: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    // Blocked before any thread starts, so only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    AuthSecrets secrets;
    std::string made;
    if (!LoadOrMakeAuth(o, &secrets, &made, &error)) {
        std::fprintf(stderr, "yrconsole: %s\n", error.c_str());
        return 1;
    }
    if (!made.empty()) std::fprintf(stderr, "yrconsole: console password: %s\n", made.c_str());
    std::unique_ptr<Console> console = Console::Start(o, &error);
    if (!console) {
        std::fprintf(stderr, "yrconsole: %s\n", error.c_str());
        return 1;
    }
    WebServer web(*console, o, secrets);
    if (!web.Start(&error)) {
        std::fprintf(stderr, "yrconsole: %s\n", error.c_str());
        console->Stop();
        return 1;
    }
    const bool tls = !o.tls_cert.empty();
    const bool v6 = o.bind.find(':') != std::string::npos;
    std::printf("yrconsole: open %s://%s%s%s:%u/\n", tls ? "https" : "http", v6 ? "[" : "",
                o.bind.c_str(), v6 ? "]" : "", web.port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    web.Stop();
    console->Stop();
    return 0;
}
