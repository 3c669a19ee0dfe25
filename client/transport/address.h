#pragma once
// The server text of the initialisation record:
//   "tcpip:/" host [":" decimal port]       (a "/" right after the prefix is skipped)
//   "spx:/" [network "."] node [":" socket] (hexadecimal: 4-byte network, 6-byte node)
//   anything else: the path of the message directory (empty: the current one)
// A TCP address must carry a port: a connection to port 0 is never attempted.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/wire/status.h"

namespace nxc {

enum class ChannelKind { kTcp, kSpx, kDirectory };

struct ServerAddress {
  ChannelKind kind = ChannelKind::kDirectory;
  std::string host;   // TCP: dotted IPv4 address or a name
  uint16_t port = 0;  // TCP
  uint32_t spx_network = 0;
  uint64_t spx_node = 0;
  uint16_t spx_socket = 0;
  std::string directory;  // ends with "/" (or is empty for the current directory)
};

// Parses the server text; failures carry -20003 and a text.
Status ParseServerText(const char* text, ServerAddress* out);

}  // namespace nxc
