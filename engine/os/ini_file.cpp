/*
 * Reads an INI-style configuration file into ordered sections of key/value entries and answers
 * lookups with case-insensitive, first-match-wins semantics. LocateIniFile picks the file; Load
 * and LoadFrom read it through ReadWholeFile and hand the text to Parse. Parse builds sections_,
 * which is never changed afterwards. Get is the single lookup that GetString, GetInt, Sections and
 * Keys build on.
 */
#include "engine/os/ini_file.h"

#include <climits>

#include "engine/os/environment.h"
#include "engine/os/file.h"
#include "engine/os/path.h"

namespace nx::os {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Strips the IsBlank characters from both ends, so a CR left by a CRLF line ending is removed as
// well.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes only one pair, and only when the first and last characters are the same quote; "'x\"" is
// kept as it is.
std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

std::string Cut(std::string_view s) {
  // Keeps at most kIniBufferSize - 1 characters, so a 400-character value becomes 259.
  return std::string(s.substr(0, s.size() < kIniBufferSize - 1 ? s.size() : kIniBufferSize - 1));
}

bool IsRegularFile(const std::string& path) {
  OsResult<PathKind> kind = GetPathKind(path);
  return kind.ok() && *kind == PathKind::kFile;
}

}  // namespace

// Leading blanks are skipped, an optional sign is read, then digits are read until the first
// non-digit; no digits yields 0.
int32_t ParseProfileInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    // Clamping the running value at INT32_MAX + 1 stops overflow on long inputs and still lets
    // "-2147483648" reach INT32_MIN; a positive 2147483648 is then clamped to INT32_MAX below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    ++i;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// A set, nonempty variable is the only place tried: if it names no regular file the result is
// empty and the other candidates are skipped.
std::string LocateIniFile() {
  std::optional<std::string> named = GetEnvIgnoreCase(kIniEnvVar);
  if (named && !named->empty()) {
    OsResult<std::string> resolved = ResolvePath(*named);
    if (resolved.ok() && IsRegularFile(*resolved)) return *resolved;
    return "";
  }
  std::vector<std::string> candidates;
  // Candidates are tried in order: current directory, the home configuration directory (only when
  // a home directory is known), then the system directory.
  candidates.push_back(std::string(kIniFileName));
  std::string home = HomeDirectory();
  if (!home.empty()) candidates.push_back(JoinPath(home, ".config/norvex/NORVEX.INI"));
  candidates.push_back("/etc/norvex/NORVEX.INI");
  for (const std::string& c : candidates) {
    OsResult<std::string> resolved = ResolvePath(c);
    if (resolved.ok() && IsRegularFile(*resolved)) {
      // A result without '/' is a bare name in the current directory, so it is made absolute; if
      // FullPath fails, the relative name is returned.
      if (resolved->find('/') == std::string::npos) {
        OsResult<std::string> full = FullPath(*resolved);
        if (full.ok()) return *full;
      }
      return *resolved;
    }
  }
  return "";
}

IniFile IniFile::Load() {
  std::string path = LocateIniFile();
  if (path.empty()) return IniFile();
  return LoadFrom(path);
}

// Any read failure gives a default IniFile with found() false. On success, path_ holds the
// resolved spelling, or the given path if resolution fails.
IniFile IniFile::LoadFrom(std::string_view path) {
  OsResult<std::vector<uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes.ok()) return IniFile();
  IniFile ini =
      Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  OsResult<std::string> resolved = ResolvePath(path);
  ini.path_ = resolved.ok() ? *resolved : std::string(path);
  ini.found_ = true;
  return ini;
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  Section* current = nullptr;
  size_t pos = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // a UTF-8 byte-order mark
  // Using <= gives a last pass for a final line without a newline; for empty text it runs once on
  // an empty line.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // index 0 is '[', so close is at least 1 when found; a missing ']' takes the rest of the
      // line as the name.
      size_t close = line.find(']');
      std::string_view name = Trim(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      ini.sections_.push_back(Section{std::string(name), {}});
      // Taken right after the push, so the pointer stays valid; no other push into sections_
      // happens while it is in use.
      current = &ini.sections_.back();
      continue;
    }
    size_t eq = line.find('=');
    // Lines without '=' and lines before any section header are dropped.
    if (eq == std::string_view::npos || current == nullptr) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = Unquote(Trim(line.substr(eq + 1)));
    current->entries.push_back(Entry{std::string(key), std::string(value)});
  }
  return ini;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  std::string_view wanted = Trim(name);
  for (const Section& s : sections_) {
    if (EqualsIgnoreCase(s.name, wanted)) return &s;
  }
  return nullptr;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  std::string_view wanted = Trim(key);
  for (const Entry& e : s->entries) {
    if (EqualsIgnoreCase(e.key, wanted)) return e.value;
  }
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view def) const {
  std::optional<std::string> value = Get(section, key);
  return value ? Cut(*value) : Cut(def);
}

// Cuts only to size - 1, not to 259, so a larger buffer can receive a longer value.
size_t IniFile::GetString(std::string_view section, std::string_view key, std::string_view def,
                          char* buf, size_t size) const {
  if (buf == nullptr || size == 0) return 0;
  std::optional<std::string> value = Get(section, key);
  std::string_view text = value ? std::string_view(*value) : def;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  for (size_t i = 0; i < n; ++i) buf[i] = text[i];
  buf[n] = '\0';
  return n;
}

int32_t IniFile::GetInt(std::string_view section, std::string_view key, int32_t def) const {
  std::optional<std::string> value = Get(section, key);
  return value ? ParseProfileInt(*value) : def;
}

// Keeps the first spelling of each name, compared without regard to case, so "[LIMITS]" after
// "[Limits]" adds nothing. The cost is quadratic in the number of sections.
std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    bool seen = false;
    for (const std::string& n : names) seen = seen || EqualsIgnoreCase(n, s.name);
    if (!seen) names.push_back(s.name);
  }
  return names;
}

// Keys come only from the first matching section, and duplicate keys are collapsed to their first
// spelling.
std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  const Section* s = FindSection(section);
  if (s == nullptr) return keys;
  for (const Entry& e : s->entries) {
    bool seen = false;
    for (const std::string& k : keys) seen = seen || EqualsIgnoreCase(k, e.key);
    if (!seen) keys.push_back(e.key);
  }
  return keys;
}

}  // namespace nx::os
