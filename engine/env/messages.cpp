/*
 * Holds the engine's fixed message tables and turns numbers into text. Each lookup range-checks
 * its index and gives an empty view when the index is out of range, so callers can append the
 * result without checking it first. IoMessage joins an operation text, a file name and a system
 * error text into three lines. FormatInfo fills an information text's %ld and %s conversions from
 * the callback's arguments, and ProgressTitle splices a name into a title. CopyToBuffer hands any
 * of these to a caller's fixed char buffer, and no function keeps state between calls.
 */
#include "engine/env/messages.h"

#include <array>
#include <cstring>

#include "engine/base/completion_codes.h"

namespace nx {
namespace {

// Indexed by operation number 0..10. Each text ends in a line break, so IoMessage can put the file
// name right after it.
constexpr std::array<std::string_view, 11> kOperationTexts = {
    "Seeking the file:\n",  "Reading the file:\n", "Writing the file:\n",
    "Creation the file:\n", "Deleting the file:\n", "Opening the file:\n",
    "Closing the file:\n",  "Flushing the file:\n", "Renaming the file:\n",
    "Creating the directory:\n", "Locking the file:\n",
};

// Entry i is the text of system code i; entry 0 is empty.
constexpr std::array<std::string_view, 89> kSystemErrorTexts = {
    "",
    "Invalid function number",
    "File not found",
    "Path not found",
    "No handle available",
    "Access denied",
    "Invalid handle",
    "Memory control blocks destroyed",
    "Insufficient memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    "Disk full ?",
    "Invalid drive specification",
    "Attempt to remove the current directory",
    "Not same device",
    "No more files",
    "Disk write-protected",
    "Unknown unit",
    "Drive not ready",
    "Unknown command",
    "Disk data error (CRC)",
    "Bad request structure length",
    "Seek error",
    "Unknown media type",
    "Sector not found",
    "Printer out of paper",
    "Write fault",
    "Read fault",
    "General failure",
    "File is being used at network",
    "File locking violation",
    "Invalid disk change",
    "FCB unavailable",
    "Too many files opened for sharing",
    "Interrupted by User",
    "Reached end of file",
    "Unexpected end of file",
    "Network timeout is over",
    "DOS code 29h",
    "DOS code 2Ah",
    "DOS code 2Bh",
    "DOS code 2Ch",
    "DOS code 2Dh",
    "DOS code 2Eh",
    "DOS code 2Fh",
    "DOS code 30h",
    "DOS code 31h",
    "Network request not supported",
    "Remote computer not listening",
    "Duplicate name on network",
    "Network name not found",
    "Network busy",
    "Network device no longer exists",
    "Net BIOS command limit exceeded",
    "Network adapter hardware error",
    "Incorrect response from network",
    "Unexpected network error",
    "Incompatible remote adapter",
    "Print queue full",
    "Not enough space for print file",
    "Print file was deleted",
    "Network name was deleted",
    "Access denied",
    "Network device type incorrect",
    "Network name not found",
    "Network name limit exceeded",
    "Net BIOS session limit exceeded",
    "Temporarily paused",
    "Network request not accepted",
    "Print or disk redirection paused",
    "DOS code 49h",
    "DOS code 4Ah",
    "DOS code 4Bh",
    "DOS code 4Ch",
    "DOS code 4Dh",
    "DOS code 4Eh",
    "DOS code 4Fh",
    "File exists",
    "Reserved",
    "Cannot make directory entry",
    "Critical-error interrupt failure",
    "Too many redirections",
    "Duplicate redirection",
    "Invalid password",
    "Invalid parameter",
    "Network device fault",
};

constexpr std::array<std::string_view, 15> kInfoTexts = {
    "It's needed about %ld Kb free disk space",
    "It's needed about %ld Kb work disk\n and %ld Kb temp.disk avaliable space",
    "Success. No key found",
    "%ld key(s) indexed",
    "%ld key(s) indexed.\n%ld denyed record(s) out to table %s",
    "%ld key element type changed.\n%ld denyed records found.\nElement name %s",
    "%ld key type changed.\n%ld denyed record(s) out to table %s",
    "%ld record(s) exported",
    "%ld record(s) imported",
    "%ld record(s) imported.\n%ld denyed record(s) out to table %s",
    "%ld record(s) unloaded",
    "%ld record(s) processed.\n%ld denyed record(s) out to table %s",
    "%ld record(s) repaired",
    "It's needed about %ld Kb free disk space",
    "It's needed about %ld Kb work disk\n and %ld Kb temp.disk avaliable space",
};

// Kind 5 has no title.
constexpr std::array<std::string_view, 16> kProgressTitles = {
    "Table %s data processing . . .",
    "Key field %s indexing . . .",
    "Group %s indexing . . .",
    "Substring %s indexing . . .",
    "Table %s appending . . .",
    "",
    "Table %s exporting . . .",
    "Table %s importing . . .",
    "Table %s unloading . . .",
    "Out to table %s . . .",
    "Table %s data repairing . . .",
    "Table %s log repairing . . .",
    "Table %s updating . . .",
    "Table %s data verifying . . .",
    "Table %s log verifying . . .",
    "Index for %s verifying . . .",
};

}  // namespace

// Completion code 1's text is reused as the caption, so the caption and that code's text are the
// same string.
std::string_view IoErrorCaption() { return CodeText(1); }

std::string_view OperationText(int op) {
  // Negative and too-large numbers both give an empty view instead of reading outside the table.
  if (op < 0 || op >= static_cast<int>(kOperationTexts.size())) return {};
  return kOperationTexts[static_cast<size_t>(op)];
}

std::string_view SystemErrorText(int code) {
  // Code 0 falls in with the out-of-range codes; its entry is empty in any case.
  if (code <= 0 || code >= static_cast<int>(kSystemErrorTexts.size())) return {};
  return kSystemErrorTexts[static_cast<size_t>(code)];
}

std::string_view InfoText(int message) {
  if (message < 0 || message >= static_cast<int>(kInfoTexts.size())) return {};
  return kInfoTexts[static_cast<size_t>(message)];
}

std::string FormatInfo(int message, intptr_t a, int32_t b, int32_t c) {
  std::string_view format = InfoText(message);
  std::string out;
  // The arguments in the order the texts consume them.
  const intptr_t args[3] = {c, b, a};
  // next counts every %ld and %s consumed, including those past the third, which print nothing.
  size_t next = 0;
  // Trace for message 4 with a pointing to "PROBLEM", b = 7 and c = 120: the first %ld takes
  // args[0] = 120, the second takes 7, and %s takes a. The result is "120 key(s) indexed.\n7
  // denyed record(s) out to table PROBLEM".
  for (size_t i = 0; i < format.size(); ++i) {
    char ch = format[i];
    if (ch != '%') {
      out += ch;
      continue;
    }
    std::string_view rest = format.substr(i + 1);
    // "%%" emits one percent sign and skips the second one.
    if (rest.starts_with("%")) {
      out += '%';
      i += 1;
    } else if (rest.starts_with("ld")) {
      // Integers are narrowed to 32 bits before printing, so a prints like b and c when a text
      // reads it with %ld.
      if (next < 3) out += std::to_string(static_cast<int32_t>(args[next]));
      ++next;
      i += 2;
    } else if (rest.starts_with("s")) {
      // %s reads the argument as a char pointer. A zero value appends nothing, so message 5 with a
      // = 0 ends in a bare "Element name ".
      if (next < 3 && args[next] != 0) out += reinterpret_cast<const char*>(args[next]);
      ++next;
      i += 1;
    } else {
      // A % followed by anything else is copied as it stands, and the following character is
      // handled on the next pass.
      out += ch;
    }
  }
  return out;
}

std::string ProgressTitle(int kind, const char* name) {
  std::string_view title;
  if (kind >= 0 && kind < static_cast<int>(kProgressTitles.size())) {
    title = kProgressTitles[static_cast<size_t>(kind)];
  }
  // Kind 5's empty entry and kinds outside 0..15 both fall back to a bare "%s", which yields the
  // name alone.
  if (title.empty()) title = "%s";
  std::string out;
  // Every title and the fallback hold a "%s", so the text before it and the text after its two
  // characters wrap the name. Kind 0 with "KLIENT" gives "Table KLIENT data processing . . .".
  size_t at = title.find("%s");
  out.append(title.substr(0, at));
  if (name != nullptr) out.append(name);
  out.append(title.substr(at + 2));
  return out;
}

std::string IoMessage(int op, int code, std::string_view file_name) {
  // An unknown operation contributes nothing, not even the line break that ends the operation
  // texts.
  std::string out(OperationText(op));
  out.append(file_name);
  // This break is always added, so an unknown system code still leaves an empty last line: op 2
  // with code 95 gives "Writing the file:\nx.tmp\n".
  out += '\n';
  out.append(SystemErrorText(code));
  return out;
}

char* CopyToBuffer(std::string_view text, char* buffer, size_t size) {
  // A null buffer or size 0 writes nothing, since there is no room even for the terminator.
  if (buffer == nullptr || size == 0) return buffer;
  // Takes the smaller of the text length and size - 1 so the terminator always fits. Size 8 with
  // "Not enough memory" copies 7 bytes, "Not eno".
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer;
}

}  // namespace nx
