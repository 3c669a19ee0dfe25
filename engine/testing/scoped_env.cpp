/*
 * Sets or unsets an environment variable for an object's lifetime and restores the earlier value
 * or absence in the destructor. It also writes a NORVEX.INI file and exports its path through such
 * an object.
 */
#include "engine/testing/scoped_env.h"

#include <cstdio>
#include <cstdlib>

namespace nx::testing {

ScopedEnv::ScopedEnv(std::string_view name, std::optional<std::string_view> value) : name_(name) {
  // The old value is copied, because setenv or unsetenv may invalidate the pointer getenv gave.
  if (const char* old = std::getenv(name_.c_str())) old_ = std::string(old);
  if (value) {
    ::setenv(name_.c_str(), std::string(*value).c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedIniFile::ScopedIniFile(const std::string& dir, std::string_view contents)
    : path_(dir + "/NORVEX.INI") {
  FILE* f = std::fopen(path_.c_str(), "wb");
  if (f == nullptr) std::abort();
  // An empty contents string writes nothing and leaves an empty file; a short write aborts.
  if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), f) != contents.size()) {
    std::abort();
  }
  std::fclose(f);
  // The variable is set only after the file is fully written and closed.
  env_.emplace("NORVEX_INI", path_);
}

}  // namespace nx::testing
