#pragma once
// The seven host callbacks of a context and the one way the engine calls
// them. Each kind is either absent (the caller gave -1), the built-in form
// (the caller gave 0) or the caller's function. The built-in forms format
// their texts exactly and write one line to the log sink (engine/os/log_sink.h,
// off unless $NXLOG is set); the built-in progress keeps only its done/total
// state; the built-in yield does nothing.
//
// Every call goes through a trampoline (the methods below) that catches
// anything thrown on the engine's side, so no C++ exception reaches a C frame.
// Results of the callbacks are ignored. A callback is never entered again
// while it runs on its context: a host callback that calls an export which
// fails (and so would report again) cannot recurse without end. The yield
// callback's guard is the context's yield guard.
//
// The function pointer types equal the public typedefs TUFINF ... TUFYLD
// (checked in engine/api/abi_checks.cpp).
//
// Thread rules: owner thread only, like the rest of a context.

#include <cstdint>
#include <string_view>

namespace nx {

class Context;

using InfoCallback = int32_t (*)(intptr_t a, int32_t b, int32_t c, int32_t message);
using IoErrorCallback = int32_t (*)(int32_t system_code, int32_t operation, const char* name);
using ErrorCallback = int32_t (*)(int32_t n);
using ProgressStartCallback = int32_t (*)(const char* name, int32_t total, int32_t kind);
using ProgressStepCallback = int32_t (*)(int32_t amount);
using ProgressDoneCallback = int32_t (*)();
using YieldCallback = int32_t (*)();

// The callback fields of an initialisation record, as the caller gave them:
// null = built-in, the all-ones pointer = none, anything else = the caller's.
struct CallbackFields {
  InfoCallback info = nullptr;
  IoErrorCallback io_error = nullptr;
  ErrorCallback error = nullptr;
  ProgressStartCallback progress_start = nullptr;
  ProgressStepCallback progress_step = nullptr;
  ProgressDoneCallback progress_done = nullptr;
  YieldCallback yield = nullptr;
};

// The all-ones value of a callback field: "no callback of this kind".
template <typename Fn>
Fn NoCallback() {
  return reinterpret_cast<Fn>(static_cast<intptr_t>(-1));
}

// The state of the built-in progress indicator. |open| while a progress runs
// (between start and done). Steps that would pass the total are ignored.
struct ProgressState {
  bool open = false;
  uint32_t total = 0;
  uint32_t done = 0;
  // The bar's filled share of |width| pixels: width * done / total, with done
  // and total divided by 256 first when the total is 16,777,216 or more, as
  // the product must not overflow 32 bits. 0 for a total of 0.
  uint32_t BarWidth(uint32_t width) const;
};

class HostCallbacks {
 public:
  enum class Kind : uint8_t { kNone, kBuiltIn, kCaller };

  // All seven built-in.
  HostCallbacks() = default;
  explicit HostCallbacks(const CallbackFields& fields) { Set(fields); }
  void Set(const CallbackFields& fields);

  Kind error_kind() const { return error_.kind; }
  Kind io_error_kind() const { return io_error_.kind; }
  Kind yield_kind() const { return yield_.kind; }

  // Completion-code failure |n| (1..101). Called only by ReportFailure.
  void Error(Context& cx, int n);
  // I/O failure. Called only by the I/O failure recorder.
  void IoError(Context& cx, int system_code, int op, std::string_view name);
  void Info(Context& cx, intptr_t a, int32_t b, int32_t c, int32_t message);
  void ProgressStart(Context& cx, const char* name, int32_t total, int32_t kind);
  void ProgressStep(Context& cx, int32_t amount);
  void ProgressDone(Context& cx);
  // Through the yield guard: skipped while a yield of this context runs.
  void Yield(Context& cx);

 private:
  template <typename Fn>
  struct Slot {
    Kind kind = Kind::kBuiltIn;
    Fn fn = nullptr;
    bool running = false;
    void Set(Fn f);
  };
  Slot<InfoCallback> info_;
  Slot<IoErrorCallback> io_error_;
  Slot<ErrorCallback> error_;
  Slot<ProgressStartCallback> progress_start_;
  Slot<ProgressStepCallback> progress_step_;
  Slot<ProgressDoneCallback> progress_done_;
  Slot<YieldCallback> yield_;
};

}  // namespace nx
