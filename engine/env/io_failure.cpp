/*
 * Records each I/O failure in the process-wide fallback record and, when a context is given, in
 * that context too, where it may also raise the I/O error callback; LastIoFailure reads it back
 * from the same place.
 */
#include "engine/env/io_failure.h"

#include "engine/env/context_table.h"

namespace nx {

Status RecordIoFailure(Context* cx, int system_code, int op, std::string_view name,
                       IoReport report) {
  IoFailure f;
  f.op = static_cast<uint16_t>(op);
  f.code = static_cast<uint16_t>(system_code < 0 ? -system_code : system_code);
  f.name = std::string(name.substr(0, IoFailure::kMaxName));
  StoreFallbackIoFailure(f);
  if (cx != nullptr) {
    cx->last_io_failure() = f;
    // Operation 3 (creation) with code 80 ("File exists") is recorded but never passed to the
    // callback.
    bool exists_on_create = f.op == 3 && f.code == 80;
    if (report == IoReport::kReport && !exists_on_create) {
      cx->callbacks().IoError(*cx, f.code, f.op, f.name);
    }
  }
  return Status(Code::kIoError);
}

void ClearIoFailure(Context& cx) { cx.last_io_failure() = IoFailure{}; }

IoFailure LastIoFailure(Context* cx) {
  if (cx != nullptr) return cx->last_io_failure();
  return FallbackIoFailure();
}

}  // namespace nx
