/*
 * Builds and parses the names of directory-channel message files. Addresses take three characters
 * and sequences four base-36 digits. A name is joined from sender, separator, sequence, a dot and
 * receiver.
 */
#include "client/wire/names.h"

#include <cstdio>

namespace nxc {
namespace {

constexpr char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~';
}

}  // namespace

std::string EncodeAddress(uint32_t address) {
  if (address < 1000) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03u", address);
    return buf;
  }
  // For example, 2296 gives m = 1296, then high = 1 and low = 0, which encodes as "B00".
  uint32_t m = address - 1000;
  uint32_t high = m / 1296;
  uint32_t low = m % 1296;
  std::string out;
  // Every high value from 26 upward is written as the same "~".
  out += high < 26 ? static_cast<char>('A' + high) : '~';
  out += kDigits36[low / 36];
  out += kDigits36[low % 36];
  return out;
}

std::string EncodeSequence(uint32_t sequence) {
  std::string out(4, '0');
  // The digits fill from the right, and anything above four base-36 digits is dropped. For
  // example, 1331 (36·36 + 35) gives "010Z".
  for (int i = 3; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kDigits36[sequence % 36];
    sequence /= 36;
  }
  return out;
}

std::string MessageFileName(uint32_t sender, uint32_t sequence, uint32_t receiver, bool complete) {
  return EncodeAddress(sender) + (complete ? "_" : "@") + EncodeSequence(sequence) + "." +
         EncodeAddress(receiver);
}

std::optional<MessageName> ParseMessageName(std::string_view name) {
  // "???_*.???": three characters, "_", a sequence of any width, ".", three.
  if (name.size() < 9 || name[3] != '_' || name[name.size() - 4] != '.') return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == 3 || i == name.size() - 4) continue;
    if (!IsNameChar(name[i])) return std::nullopt;
  }
  // Sender and receiver are returned as the raw characters, not decoded back into numbers.
  return MessageName{std::string(name.substr(0, 3)), std::string(name.substr(name.size() - 3))};
}

}  // namespace nxc
