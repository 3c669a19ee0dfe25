#pragma once
// Names of message files on the directory channel:
//   <dir><sender:3><sep><sequence:4>.<receiver:3>
// with "@" as separator while the file is being written and "_" once it is
// complete. An address below 1000 is three decimal digits; from 1000 on,
// n - 1000 is a letter (A..Z for the value div 1296, "~" beyond) and two
// base-36 digits of the value mod 1296. Sequence numbers are four base-36
// digits (they wrap after 36^4 messages).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nxc {

std::string EncodeAddress(uint32_t address);
std::string EncodeSequence(uint32_t sequence);
// File name without the directory.
std::string MessageFileName(uint32_t sender, uint32_t sequence, uint32_t receiver, bool complete);

struct MessageName {
  std::string sender;    // 3 characters, as written
  std::string receiver;  // 3 characters, as written
};
// Parses a complete message name ("???_" sequence "." receiver, the sequence of
// any width); nullopt for anything else.
std::optional<MessageName> ParseMessageName(std::string_view name);

}  // namespace nxc
