/*
 * Gives the machine's IPv4 address as text, from a test override if one is set, otherwise by
 * resolving the host name through the Net in use.
 */
#include "platform/local_address.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net.h"

namespace yr {

namespace {

std::mutex g_override_mu;
// Three states: unset means the real lookup, empty means no address, other text is the answer.
std::optional<std::string> g_override;

}  // namespace

bool LocalAddressText(char *out, size_t size) {
    if (!out || size == 0) return false;
    {
        std::lock_guard<std::mutex> lock(g_override_mu);
        if (g_override) {
            if (g_override->empty()) return false;
            std::snprintf(out, size, "%s", g_override->c_str());
            return true;
        }
    }
    char host[256] = {};
    // The last byte is held back and stays zero, so a cut-off name is still terminated.
    if (gethostname(host, sizeof host - 1) != 0) return false;
    uint32_t addr = 0;
    if (!net::Resolve(host, &addr)) return false;
    std::snprintf(out, size, "%s", net::AddressText(addr).c_str());
    return true;
}

void SetLocalAddressForTesting(const char *text) {
    std::lock_guard<std::mutex> lock(g_override_mu);
    if (text)
        g_override = text;
    else
        g_override.reset();
}

}  // namespace yr
