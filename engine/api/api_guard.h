#pragma once
// The one guard every export of nxcore runs through (except NXINIT,
// NXGLOBALINIT, NXGLOBALSHUT and NXCTRLCTRL):
//   entry: find the calling thread's context by its thread id under the
//          context table's mutex; none gives -87 and touches nothing; raise
//          the call depth (the outermost call takes the console-interrupt
//          ignore while NXCTRLCTRL's switch is on);
//   body:  the export's C++ work on the context;
//   catch: std::bad_alloc becomes -2, anything else an internal failure
//          (-101, logged); nothing crosses the C boundary;
//   report: a failure goes to the completion-code callback with N capped at
//          101 (ReportFailure, the single reporting site);
//   exit:  lower the call depth (the outermost call gives the ignore back).
//
//   RunExport(body)            body: Status(Context&)        -> 0 or the code
//   RunExportValue(body)       body: StatusOr<int32_t>(Context&) -> the value or the code
//   RunExportOr(none, body)    body: T(Context&), for exports with their own
//                              result without a context (a pointer, 0, ...)
//
// Usage:
//   extern "C" NXAPI int32_t NXFOO(int16_t table) {
//     return nx::RunExport([&](nx::Context& cx) { return Foo(cx, table); });
//   }

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/env/context_table.h"
#include "engine/os/log_sink.h"

namespace nx {

// The code of a failure that is none of the engine's own (an unexpected
// exception): "Unknown completion code".
inline constexpr Code kInternalFailure = Code::kUnknown;

// Entry and exit step as a scope.
class ExportScope {
 public:
  ExportScope() : cx_(EnterExport()) {}
  ~ExportScope() {
    if (cx_ != nullptr) LeaveExport(*cx_);
  }
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;

  bool has_context() const { return cx_ != nullptr; }
  Context& context() const { return *cx_; }

 private:
  Context* cx_;
};

namespace api_internal {

inline Status InternalFailure(const char* what) noexcept {
  try {
    os::WriteLogLine(std::string("nxcore: internal failure: ") + what);
  } catch (...) {
  }
  return Status(kInternalFailure);
}

inline int32_t ToC(Code code) { return static_cast<int32_t>(code); }

}  // namespace api_internal

template <typename Body>
int32_t RunExport(Body&& body) noexcept {
  ExportScope scope;
  if (!scope.has_context()) return api_internal::ToC(Code::kNoContext);
  Status s;
  try {
    s = body(scope.context());
  } catch (const std::bad_alloc&) {
    s = Status(Code::kNoMemory);
  } catch (const std::exception& e) {
    s = api_internal::InternalFailure(e.what());
  } catch (...) {
    s = api_internal::InternalFailure("unknown exception");
  }
  if (!s.ok()) ReportFailure(scope.context(), s);
  return api_internal::ToC(s.code());
}

template <typename Body>
int32_t RunExportValue(Body&& body) noexcept {
  ExportScope scope;
  if (!scope.has_context()) return api_internal::ToC(Code::kNoContext);
  Status s;
  int32_t value = 0;
  try {
    StatusOr<int32_t> r = body(scope.context());
    if (r.ok()) {
      value = *r;
    } else {
      s = r.status();
    }
  } catch (const std::bad_alloc&) {
    s = Status(Code::kNoMemory);
  } catch (const std::exception& e) {
    s = api_internal::InternalFailure(e.what());
  } catch (...) {
    s = api_internal::InternalFailure("unknown exception");
  }
  if (!s.ok()) {
    ReportFailure(scope.context(), s);
    return api_internal::ToC(s.code());
  }
  return value;
}

// For exports whose result is no completion code: |none| without a context
// and when the body throws (which is then reported like any failure).
template <typename T, typename Body>
T RunExportOr(T none, Body&& body) noexcept {
  ExportScope scope;
  if (!scope.has_context()) return none;
  Status s;
  try {
    return body(scope.context());
  } catch (const std::bad_alloc&) {
    s = Status(Code::kNoMemory);
  } catch (const std::exception& e) {
    s = api_internal::InternalFailure(e.what());
  } catch (...) {
    s = api_internal::InternalFailure("unknown exception");
  }
  ReportFailure(scope.context(), s);
  return none;
}

}  // namespace nx
