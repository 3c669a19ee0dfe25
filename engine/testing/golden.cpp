/*
 * Converts between hexadecimal text and bytes for golden-byte tests. HexToBytes parses digit
 * pairs, skipping separators and '#' comments, and aborts on malformed text. BytesToHex prints
 * upper-case pairs separated by single spaces.
 */
#include "engine/testing/golden.h"

#include <cstdio>
#include <cstdlib>

namespace nx::testing {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> HexToBytes(std::string_view hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    if (c == '#') {
      while (i < hex.size() && hex[i] != '\n') ++i;
      continue;
    }
    int v = HexValue(c);
    if (v < 0) {
      // Separators are accepted only between bytes: a blank inside a pair, as in "1 A", aborts as
      // a bad character.
      if ((c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-') && high < 0) {
        continue;
      }
      std::fprintf(stderr, "HexToBytes: bad character at %zu\n", i);
      std::abort();
    }
    if (high < 0) {
      high = v;
    } else {
      // For example "2b": high is 2 and v is 11, giving 2 * 16 + 11 = 43 (0x2B).
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) {
    std::fprintf(stderr, "HexToBytes: odd number of digits\n");
    std::abort();
  }
  return out;
}

std::string BytesToHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i != 0) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

}  // namespace nx::testing
