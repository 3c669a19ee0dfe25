#pragma once
// Process environment and identity: environment variables looked up without
// regard to case, the directory fallbacks, thread ids, the file limit.
//
// Thread rules: safe from any thread as long as nobody changes the
// environment at the same time (setenv is not thread-safe in libc).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nx::os {

// Engine variable names (looked up case-insensitively).
inline constexpr std::string_view kEnvNetName = "NXNAME";
inline constexpr std::string_view kEnvNetPath = "NXNET";
inline constexpr std::string_view kEnvTmpPath = "NXTMP";
inline constexpr std::string_view kEnvTrtPath = "NXTRT";

// The value of the environment variable whose name equals name ignoring ASCII
// case: an exact match first, else the first case-insensitive match in the
// environment's order. nullopt when there is none (an empty value is a value).
std::optional<std::string> GetEnvIgnoreCase(std::string_view name);

// Fallback of the temporary files directory: $TMPDIR when set and nonempty,
// else "/tmp". No trailing '/'.
std::string DefaultTempDirectory();

// Fallback of the net files and transaction log directories: "/var/tmp".
std::string DefaultSystemDirectory();

// The calling thread's id (gettid), what the context table keys on.
pid_t CurrentThreadId();

// Raises the soft RLIMIT_NOFILE to the hard limit. Gives the soft limit in
// force afterwards (unchanged when raising failed), or -1 when it cannot be read.
int64_t RaiseFileLimit();

// The user's home directory ($HOME, else the password database), or empty.
std::string HomeDirectory();

}  // namespace nx::os
