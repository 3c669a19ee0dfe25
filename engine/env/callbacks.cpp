/*
 * Routes each of the seven host callback kinds to the caller's function, to a built-in form or to
 * nothing, according to the slot kind chosen in Set. Each dispatch runs inside Guarded, which
 * refuses re-entry through a flag and swallows exceptions. The built-in forms do one of three
 * things: log one "caption: text" line, store the last I/O failure in the context, or keep the
 * context's ProgressState, which BarWidth turns into a bar length.
 */
#include "engine/env/callbacks.h"

#include <exception>
#include <string>

#include "engine/base/completion_codes.h"
#include "engine/env/context.h"
#include "engine/env/messages.h"
#include "engine/os/log_sink.h"

namespace nx {
namespace {

void LogMessage(std::string_view caption, std::string_view text) {
  std::string line(caption);
  line += ": ";
  line.append(text);
  os::WriteLogLine(line);
}

// The built-in forms.

void BuiltInError(int n) {
  std::string_view text = CodeText(n);
  if (!text.empty()) LogMessage(kMessageCaption, text);
}

// The log message is built from the stored name, so a name longer than IoFailure::kMaxName is cut
// in both the record and the log.
void BuiltInIoError(Context& cx, int code, int op, std::string_view name) {
  IoFailure& f = cx.last_io_failure();
  f.op = static_cast<uint16_t>(op);
  f.code = static_cast<uint16_t>(code);
  f.name = std::string(name.substr(0, IoFailure::kMaxName));
  LogMessage(IoErrorCaption(), IoMessage(op, code, f.name));
}

void BuiltInInfo(intptr_t a, int32_t b, int32_t c, int32_t message) {
  if (InfoText(message).empty()) return;
  LogMessage(kMessageCaption, FormatInfo(message, a, b, c));
}

void BuiltInProgressStart(Context& cx, const char* name, int32_t total, int32_t kind) {
  ProgressState& p = cx.progress();
  // A second start while one is open is ignored until done resets the state.
  if (p.open) return;
  p.open = true;
  p.done = 0;
  p.total = total < 0 ? 0u : static_cast<uint32_t>(total);
  LogMessage(kMessageCaption, ProgressTitle(kind, name));
}

void BuiltInProgressStep(Context& cx, int32_t amount) {
  ProgressState& p = cx.progress();
  if (!p.open || amount < 0) return;
  // The sum is taken in 64 bits, so a large amount cannot wrap. A step past the total is dropped
  // whole, not clamped: total 100, done 90 and amount 20 give 110, so done stays 90.
  uint64_t next = static_cast<uint64_t>(p.done) + static_cast<uint32_t>(amount);
  if (next > p.total) return;
  p.done = static_cast<uint32_t>(next);
}

void BuiltInProgressDone(Context& cx) { cx.progress() = ProgressState{}; }

// Runs one callback unless it is running already, keeping anything thrown on
// the engine's side out of the caller's frames.
template <typename F>
void Guarded(bool& running, F&& f) noexcept {
  if (running) return;
  running = true;
  try {
    f();
  } catch (...) {
    // A failure while telling the host about something: nothing more to do.
  }
  // Reached after a caught exception as well, so one failure does not silence the callback for
  // good.
  running = false;
}

}  // namespace

// With total 33,554,432 and done 16,777,216, both become 131,072 and 65,536, so width 300 gives
// 150. Width 200, done 30 and total 120 give 50.
uint32_t ProgressState::BarWidth(uint32_t width) const {
  if (total == 0) return 0;
  uint32_t d = done, t = total;
  if (t >= 16777216u) {
    d /= 256;
    t /= 256;
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(width) * d / t);
}

template <typename Fn>
void HostCallbacks::Slot<Fn>::Set(Fn f) {
  if (f == nullptr) {
    kind = Kind::kBuiltIn;
    fn = nullptr;
  } else if (f == NoCallback<Fn>()) {
    kind = Kind::kNone;
    fn = nullptr;
  } else {
    kind = Kind::kCaller;
    fn = f;
  }
}

void HostCallbacks::Set(const CallbackFields& fields) {
  info_.Set(fields.info);
  io_error_.Set(fields.io_error);
  error_.Set(fields.error);
  progress_start_.Set(fields.progress_start);
  progress_step_.Set(fields.progress_step);
  progress_done_.Set(fields.progress_done);
  yield_.Set(fields.yield);
}

void HostCallbacks::Error(Context&, int n) {
  // The two tests are exclusive and kNone matches neither, so an absent callback does nothing. The
  // caller's result is discarded.
  Guarded(error_.running, [&] {
    if (error_.kind == Kind::kCaller) error_.fn(n);
    if (error_.kind == Kind::kBuiltIn) BuiltInError(n);
  });
}

void HostCallbacks::IoError(Context& cx, int system_code, int op, std::string_view name) {
  Guarded(io_error_.running, [&] {
    if (io_error_.kind == Kind::kCaller) {
      // The view need not end in a zero byte, so a terminated copy is passed to the C callback.
      // Only the built-in form records the failure in the context.
      std::string copy(name);
      io_error_.fn(system_code, op, copy.c_str());
    }
    if (io_error_.kind == Kind::kBuiltIn) BuiltInIoError(cx, system_code, op, name);
  });
}

void HostCallbacks::Info(Context&, intptr_t a, int32_t b, int32_t c, int32_t message) {
  Guarded(info_.running, [&] {
    if (info_.kind == Kind::kCaller) info_.fn(a, b, c, message);
    if (info_.kind == Kind::kBuiltIn) BuiltInInfo(a, b, c, message);
  });
}

void HostCallbacks::ProgressStart(Context& cx, const char* name, int32_t total, int32_t kind) {
  Guarded(progress_start_.running, [&] {
    if (progress_start_.kind == Kind::kCaller) progress_start_.fn(name, total, kind);
    if (progress_start_.kind == Kind::kBuiltIn) BuiltInProgressStart(cx, name, total, kind);
  });
}

void HostCallbacks::ProgressStep(Context& cx, int32_t amount) {
  Guarded(progress_step_.running, [&] {
    if (progress_step_.kind == Kind::kCaller) progress_step_.fn(amount);
    if (progress_step_.kind == Kind::kBuiltIn) BuiltInProgressStep(cx, amount);
  });
}

void HostCallbacks::ProgressDone(Context& cx) {
  Guarded(progress_done_.running, [&] {
    if (progress_done_.kind == Kind::kCaller) progress_done_.fn();
    if (progress_done_.kind == Kind::kBuiltIn) BuiltInProgressDone(cx);
  });
}

void HostCallbacks::Yield(Context& cx) {
  // The built-in yield has nothing to pump on this platform.
  if (yield_.kind != Kind::kCaller) return;
  // Only a caller's yield runs, and it is guarded by the context's flag rather than the slot's
  // own.
  Guarded(cx.yield_guard(), [&] { yield_.fn(); });
}
}  // namespace nx
