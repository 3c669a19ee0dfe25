#pragma once
// The configuration file NORVEX.INI, read with private-profile semantics.
//
// Where it is found (first that exists as a regular file):
//   1. the file named by $NORVEX_INI, when that variable is set and nonempty
//      (when it names no file, no other place is tried: the file is "absent");
//   2. NORVEX.INI, in any case, in the current directory;
//   3. ~/.config/norvex/NORVEX.INI (the last component in any case);
//   4. /etc/norvex/NORVEX.INI (the last component in any case).
// IniFile::path() tells where it was found (nxinfo prints it).
//
// Syntax and semantics:
//   - "[Section]" lines open a section; the name is trimmed and compared
//     without regard to ASCII case. Text after the closing ']' is ignored.
//   - "key=value" lines; key and value are trimmed of blanks (space, tab, CR);
//     a value enclosed in one pair of matching quotes (" or ') loses them.
//     Nothing else is removed: a ';' inside a value is part of it.
//   - Lines starting with ';' or '#' (after blanks), blank lines, and lines
//     without '=' are ignored. Lines before the first section belong to no section.
//   - Sections and keys are matched without regard to ASCII case; the first
//     matching section and within it the first matching key wins. A section
//     that appears twice: only the first is searched (later keys of the same
//     name in a repeated section are not seen).
//   - A missing file, section or key gives the caller's default.
//   - A UTF-8 byte-order mark at the start is skipped; otherwise bytes pass
//     through unchanged (no code-page conversion).
//
// Integers (GetInt), from the value's text: leading blanks skipped, an
// optional '-' or '+', then the decimal digits up to the first non-digit; no
// digits at all gives 0 (not the default: the key is present). The value
// saturates at INT32_MIN/INT32_MAX. Hex is not recognised ("0x10" gives 0).
//
// Strings (GetString): the value, cut to fit a buffer of kIniBufferSize (260)
// bytes including the terminating zero, i.e. at most 259 characters.
//
// Thread rules: an IniFile is read-only once loaded and may be shared.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nx::os {

inline constexpr size_t kIniBufferSize = 260;
inline constexpr std::string_view kIniFileName = "NORVEX.INI";
inline constexpr std::string_view kIniEnvVar = "NORVEX_INI";

class IniFile {
 public:
  IniFile() = default;  // an absent file: every read gives the default

  // Finds NORVEX.INI by the rules above and loads it; absent is not an error.
  static IniFile Load();
  // Loads the file at path (case-resolved); absent or unreadable gives an
  // empty IniFile with found() false.
  static IniFile LoadFrom(std::string_view path);
  // Parses text as the contents of a file (tests); path() stays empty.
  static IniFile Parse(std::string_view text);

  // Where the file was found; empty when absent.
  const std::string& path() const { return path_; }
  bool found() const { return found_; }

  // The trimmed value of the key; nullopt when the section or key is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // The value cut to 259 characters, or def (also cut) when missing.
  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;

  // Copies the value (or def) into buf of size bytes, cut to size - 1 and
  // zero-terminated; gives the number of characters copied. size 0 copies nothing.
  size_t GetString(std::string_view section, std::string_view key, std::string_view def, char* buf,
                   size_t size) const;

  // The integer value (rules above), or def when the key is missing.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;

  // Section names in file order (first spelling of each), and the key names
  // of one section in file order.
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Section* FindSection(std::string_view name) const;

  std::string path_;
  bool found_ = false;
  std::vector<Section> sections_;
};

// Parses an integer as GetInt does (exposed for the tests and the desk).
int32_t ParseProfileInt(std::string_view text);

// Where Load would read from, without reading: the path, or empty when none.
std::string LocateIniFile();

}  // namespace nx::os
