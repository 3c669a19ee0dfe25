/*
 * Reads the process environment, resource limits and the user database to provide lookups and
 * directory fallbacks; these functions keep no state of their own.
 */
#include "engine/os/environment.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/os/path.h"

extern char** environ;

namespace nx::os {

std::optional<std::string> GetEnvIgnoreCase(std::string_view name) {
  std::string key(name);
  // Tries an exact match through getenv first, so the scan below runs only when no variable has
  // exactly this name.
  if (const char* exact = std::getenv(key.c_str())) return std::string(exact);
  if (environ == nullptr) return std::nullopt;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries without '=' have no value and are skipped.
    if (eq == nullptr) continue;
    std::string_view entry_name(*e, static_cast<size_t>(eq - *e));
    if (EqualsIgnoreCase(entry_name, name)) return std::string(eq + 1);
  }
  return std::nullopt;
}

std::string DefaultTempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') {
    std::string dir = NormalizeSeparators(tmp);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  return "/tmp";
}

std::string DefaultSystemDirectory() { return "/var/tmp"; }

pid_t CurrentThreadId() { return ::gettid(); }

int64_t RaiseFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur < rl.rlim_max) {
    struct rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    // When setrlimit fails, rl still holds the old soft limit, which is what gets returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return INT64_MAX;
  return static_cast<int64_t>(rl.rlim_cur);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no bound, and 16384 bytes are used in that case.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return "";
}

}  // namespace nx::os
