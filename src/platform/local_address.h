// The PC's own IPv4 address, as the terminal commands that name the PC need it.
#pragma once

#include <cstddef>

namespace yr {

// The first IPv4 address found for this machine's host name, as dotted text
// (at least 16 bytes). False when the name cannot be read or resolved.
bool LocalAddressText(char *out, size_t size);

// Tests only: "" makes the address unavailable, any other text is returned
// as the address, nullptr restores the real lookup.
void SetLocalAddressForTesting(const char *text);

}  // namespace yr
