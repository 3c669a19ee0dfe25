#pragma once
// ScopedEnv: sets or unsets one environment variable for the life of the
// object and restores the previous state (value or absence) afterwards.
// Not thread-safe (setenv is not): use from the test's own thread, before
// starting threads that read the environment.

#include <optional>
#include <string>
#include <string_view>

namespace nx::testing {

class ScopedEnv {
 public:
  // value nullopt unsets the variable.
  ScopedEnv(std::string_view name, std::optional<std::string_view> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes contents as NORVEX.INI in dir (named "NORVEX.INI") and points
// $NORVEX_INI at it for the life of the object.
class ScopedIniFile {
 public:
  ScopedIniFile(const std::string& dir, std::string_view contents);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<ScopedEnv> env_;
};

}  // namespace nx::testing
