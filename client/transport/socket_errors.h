#pragma once
// Socket failures are named as the socket interface of the original platform
// named them: "[WSAECONNREFUSED] Connection refused". errno values map to the
// nearest of those errors; anything else is "Unknown error".

#include <string>

namespace nxc {

std::string SocketErrorText(int errno_value);
// The resolver's "host not found" failure.
std::string HostNotFoundText();

}  // namespace nxc
