// yrctl events: every event of one or more terminals, one line each.
#include <cstdio>

#include "yrctl.h"

namespace yrctl {

int CmdEvents(const Args &a) {
    double count = 0, seconds = 0, port = 0;
    if (!a.Number("--count", count) || !a.Number("--seconds", seconds) ||
        !a.Number("--listen", port))
        return kUsage;
    bool listen = a.Has("--listen");
    if (listen == !a.pos.empty()) {
        std::fprintf(stderr, "yrctl events: either --listen PORT or terminals\n");
        return kUsage;
    }
    Session s(a);
    if (int e = s.Start()) return e;
    if (listen) {
        if (int e = s.Listen(static_cast<int>(port))) return e;
    } else {
        // Each connect starts at once; its outcome is printed as an event.
        for (const std::string &t : a.pos)
            if (int e = s.Dial(t)) return e;
    }
    bool json = a.Has("--json");
    double until = seconds > 0 ? Now() + seconds : 1e300;
    long printed = 0;
    while ((count <= 0 || printed < count) && !Interrupted()) {
        double left = until - Now();
        if (left <= 0) break;
        auto m = s.Next(left < 0.2 ? left : 0.2);
        if (!m) continue;
        std::printf("%s\n", json ? EventJson(*m, listen).c_str() : EventLine(*m, listen).c_str());
        ++printed;
    }
    return kOk;
}

}  // namespace yrctl
