// Exports of completion codes and messages.
#include <cstdlib>

#include "engine/api/api_guard.h"
#include "engine/base/completion_codes.h"
#include "engine/env/io_failure.h"
#include "engine/env/messages.h"
#include "nxcore.h"

namespace {

std::string_view CodeTextOf(int32_t code) {
  // The absolute value is taken in 64 bits, so INT32_MIN does not overflow. Codes above kCodeCount
  // share kCodeCount's text. For example, -3 reads text 3, and 100000 reads text kCodeCount.
  int64_t n = std::llabs(static_cast<int64_t>(code));
  return nx::CodeText(n > nx::kCodeCount ? nx::kCodeCount : static_cast<int>(n));
}

std::string IoMessageOf(nx::Context* cx) {
  nx::IoFailure f = nx::LastIoFailure(cx);
  return nx::IoMessage(f.op, f.code, f.name);
}

}  // namespace

// A null buffer returns null without entering RunExportOr. The text is copied into at most 80
// bytes.
extern "C" NXAPI char* NXERRORMESSAGE(int32_t code, char* buffer) {
  if (buffer == nullptr) return nullptr;
  return nx::RunExportOr<char*>(nullptr, [&](nx::Context&) {
    return nx::CopyToBuffer(CodeTextOf(code), buffer, 80);
  });
}

extern "C" NXAPI char* NXMESSAGE(int32_t code, char* buffer) {
  if (buffer == nullptr) return nullptr;
  return nx::RunExportOr<char*>(nullptr, [&](nx::Context& cx) {
    // Codes 1 and -1 are answered with the last I/O failure's message rather than the code table's
    // text.
    if (code == 1 || code == -1) return nx::CopyToBuffer(IoMessageOf(&cx), buffer, 160);
    return nx::CopyToBuffer(CodeTextOf(code), buffer, 160);
  });
}

// Without a context these read the process-wide record of the last I/O failure.
extern "C" NXAPI char* NXIOMESSAGE(char* buffer) {
  if (buffer == nullptr) return nullptr;
  // The scope is opened without RunExport, so the call also works on a thread without a context.
  // Any exception leaves an empty string rather than null.
  nx::ExportScope scope;
  nx::Context* cx = scope.has_context() ? &scope.context() : nullptr;
  try {
    return nx::CopyToBuffer(IoMessageOf(cx), buffer, 300);
  } catch (...) {
    buffer[0] = '\0';
    return buffer;
  }
}

extern "C" NXAPI char* NXEXTERROR(int16_t* system_code, int16_t* operation, char* file_name) {
  nx::ExportScope scope;
  nx::Context* cx = scope.has_context() ? &scope.context() : nullptr;
  try {
    nx::IoFailure f = nx::LastIoFailure(cx);
    // All three outputs are optional. The code and operation are narrowed to int16, and the name
    // is copied into at most 141 bytes.
    if (system_code != nullptr) *system_code = static_cast<int16_t>(f.code);
    if (operation != nullptr) *operation = static_cast<int16_t>(f.op);
    return nx::CopyToBuffer(f.name, file_name, 141);
  } catch (...) {
    if (file_name != nullptr) file_name[0] = '\0';
    return file_name;
  }
}

extern "C" NXAPI int32_t NXPURGEERROR(void) {
  return nx::RunExport([](nx::Context& cx) {
    // Clears both the recorded I/O failure and the context's break flag.
    nx::ClearIoFailure(cx);
    cx.ClearBreak();
    return nx::Status::Ok();
  });
}
