#pragma once
// The log sink of the engine's built-in host callbacks (message box, I/O error
// box, progress, ...): one line per message, off by default.
//
// The destination comes from the environment variable NXLOG, read on the
// first use: unset or empty: off; "stderr" (any case): standard error; any
// other value: a file path, opened for appending (created with mode 0666 less
// umask). A file that cannot be opened leaves the sink off.
//
// Thread rules: WriteLogLine may be called from any thread; each line is
// written whole with one write call under a mutex, so lines never interleave.

#include <string>
#include <string_view>

namespace nx::os {

// True when the sink writes somewhere.
bool LogEnabled();

// Writes text as exactly one line: each embedded CR or LF becomes a space
// (trailing ones are dropped) and one line break ends it. Does nothing when off.
void WriteLogLine(std::string_view text);

// Re-reads NXLOG (tests); closes a file opened before.
void ResetLogSink();

}  // namespace nx::os
