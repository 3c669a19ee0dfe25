/*
 * Parses fuzzed INI text and checks that every listed key reads back consistently. Get must find
 * it, GetString must give a prefix of the value below the buffer limit, sized copies must stay
 * within their buffer, and GetInt must agree with ParseProfileInt.
 */
#include <algorithm>
#include <iterator>
#include <optional>

#include "engine/fuzz/fuzz_steps.h"
#include "engine/os/ini_file.h"

namespace nx::fuzz {

std::string FuzzIniProblem(std::string_view input) {
  const os::IniFile ini = os::IniFile::Parse(input);
  for (const std::string& section : ini.Sections()) {
    for (const std::string& key : ini.Keys(section)) {
      const std::optional<std::string> value = ini.Get(section, key);
      if (!value) return "a listed key is not found: [" + section + "] " + key;
      const std::string s = ini.GetString(section, key, "default");
      if (s.size() >= os::kIniBufferSize) return "a value longer than 259 characters";
      if (value->compare(0, s.size(), s) != 0) return "GetString is not the value's beginning";
      for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
        char buf[8];
        std::fill(std::begin(buf), std::end(buf), '\x7f');
        const size_t n = ini.GetString(section, key, "", buf, size);
        // The 0x7f fill shows any write. Size 0 must write nothing and give 0. Any other size must
        // give n below the size with a zero byte at buf[n]; e.g. size 2 allows n of 0 or 1.
        if (size == 0 ? n != 0 || buf[0] != '\x7f' : n >= size || buf[n] != '\0') {
          return "a value copied past its buffer";
        }
      }
      const int32_t a = ini.GetInt(section, key, 12345);
      if (a != os::ParseProfileInt(*value)) return "GetInt differs from ParseProfileInt";
    }
  }
  (void)ini.Get("", "");
  (void)ini.GetInt("Limits", "LockTout", 3);
  return {};
}

}  // namespace nx::fuzz
