/*
 * Turns the server text into a ServerAddress by its prefix: "tcpip:/" goes to ParseTcp, "spx:/"
 * goes to ParseSpx, and anything else becomes a directory path. Each parser fills only the fields
 * of its kind after ParseServerText has reset the whole record, and failures return kNoState with
 * a message quoting at most 200 characters of the full text.
 */
#include "client/transport/address.h"

#include <cctype>

namespace nxc {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Accepts 1 to max_digits hexadecimal digits in either case, so "2b" gives 43; an empty string or
// a stray character fails without writing *out.
bool ParseHex(std::string_view s, size_t max_digits, uint64_t* out) {
  if (s.empty() || s.size() > max_digits) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 +
        static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  *out = v;
  return true;
}

Status ParseTcp(std::string_view rest, std::string_view whole, ServerAddress* out) {
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    return Status(kNoState,
                  Format("The server address '%.200s' has no port", std::string(whole).c_str()));
  }
  std::string_view host = rest.substr(0, colon);
  std::string_view port = rest.substr(colon + 1);
  unsigned long value = 0;
  bool ok = !host.empty() && !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) ok = false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  // Limiting the port to five digits keeps the sum small, and 0 or anything above 65535 fails; a
  // non-digit still adds to the sum, but it has already cleared ok.
  if (!ok || value == 0 || value > 65535) {
    return Status(kNoState, Format("Invalid server address '%.200s'", std::string(whole).c_str()));
  }
  out->kind = ChannelKind::kTcp;
  out->host = std::string(host);
  out->port = static_cast<uint16_t>(value);
  return Status::Ok();
}

Status ParseSpx(std::string_view rest, std::string_view whole, ServerAddress* out) {
  Status bad(kNoState, Format("Invalid SPX address '%.200s'", std::string(whole).c_str()));
  uint64_t network = 0, node = 0, socket = 0;
  size_t colon = rest.find(':');
  std::string_view addr = rest.substr(0, colon);
  // An optional ":socket" of up to 4 hex digits comes last and an optional "network." of up to 8
  // comes first, so "1A.2B3C:451" gives network 0x1A, node 0x2B3C and socket 0x451.
  if (colon != std::string_view::npos && !ParseHex(rest.substr(colon + 1), 4, &socket)) return bad;
  size_t dot = addr.find('.');
  if (dot != std::string_view::npos) {
    if (!ParseHex(addr.substr(0, dot), 8, &network)) return bad;
    addr = addr.substr(dot + 1);
  }
  if (!ParseHex(addr, 12, &node)) return bad;
  out->kind = ChannelKind::kSpx;
  out->spx_network = static_cast<uint32_t>(network);
  out->spx_node = node;
  out->spx_socket = static_cast<uint16_t>(socket);
  return Status::Ok();
}

}  // namespace

Status ParseServerText(const char* text, ServerAddress* out) {
  *out = ServerAddress();
  std::string_view s = text ? std::string_view(text) : std::string_view();
  if (StartsWith(s, "tcpip:/")) {
    std::string_view rest = s.substr(7);
    if (StartsWith(rest, "/")) rest = rest.substr(1);
    return ParseTcp(rest, s, out);
  }
  if (StartsWith(s, "spx:/")) {
    std::string_view rest = s.substr(5);
    if (StartsWith(rest, "/")) rest = rest.substr(1);
    return ParseSpx(rest, s, out);
  }
  std::string dir(s);
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  // Backslashes become slashes and a slash is appended unless the text is empty, so "C:\msg"
  // becomes "C:/msg/", while a null or empty text stays empty.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  out->kind = ChannelKind::kDirectory;
  out->directory = dir;
  return Status::Ok();
}

}  // namespace nxc
