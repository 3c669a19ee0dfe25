/*
 * Holds one process-wide log destination behind a mutex. The destination is chosen from NXLOG the
 * first time LogEnabled or WriteLogLine runs, and ResetLogSink forgets it again.
 */
#include "engine/os/log_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "engine/os/environment.h"
#include "engine/os/path.h"

namespace nx::os {
namespace {

// configured says NXLOG has been read. owned says fd must be closed on reset, which is never the
// case for standard error.
struct Sink {
  std::mutex mu;
  bool configured = false;
  int fd = -1;         // -1: off
  bool owned = false;  // fd is a file we opened
};

Sink& GetSink() {
  // Never deleted, so logging during process exit still finds a live mutex.
  static Sink* sink = new Sink();  // lives to the end of the process
  return *sink;
}

// REQUIRES: sink.mu held.
void Configure(Sink& sink) {
  if (sink.configured) return;
  // Set before the variable is read, so an unset variable or a failed open is not retried on every
  // call; only ResetLogSink starts over.
  sink.configured = true;
  std::optional<std::string> target = GetEnvIgnoreCase("NXLOG");
  if (!target || target->empty()) return;
  if (EqualsIgnoreCase(*target, "stderr")) {
    sink.fd = STDERR_FILENO;
    return;
  }
  int fd = ::open(target->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    sink.fd = fd;
    sink.owned = true;
  }
}

}  // namespace

bool LogEnabled() {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  Configure(sink);
  return sink.fd >= 0;
}

void WriteLogLine(std::string_view text) {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  Configure(sink);
  if (sink.fd < 0) return;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  size_t done = 0;
  // write may take only part of the line, so the loop continues from done. EINTR is retried, while
  // an error or a zero-byte write drops the rest.
  while (done < line.size()) {
    ssize_t n = ::write(sink.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written is dropped
    done += static_cast<size_t>(n);
  }
}

void ResetLogSink() {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  // Standard error is never owned, so it is never closed here.
  if (sink.owned) ::close(sink.fd);
  sink.fd = -1;
  sink.owned = false;
  sink.configured = false;
}

}  // namespace nx::os
