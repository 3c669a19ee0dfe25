/*
 * Holds the state of one SQL session: its settings, the last error with its argument and formatted
 * message, and the open cursors by number. Host callbacks for errors, printing and yielding are
 * guarded by one flag, so a callback that triggers another does not re-enter the host.
 */
#include "sql/run/context.h"

namespace nx::sql {

namespace {
// Marks a callback as running for its scope so that no other is entered.
class CallbackScope {
 public:
  // Sets the flag for the lifetime of the scope and clears it on exit, including when the callback
  // throws.
  explicit CallbackScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~CallbackScope() { flag_ = false; }

 private:
  bool& flag_;
};
}  // namespace

// A stack size of zero or less defaults to 200 and is then raised to kMinStackSize if it is still
// below that; a zero SAB count defaults to 70.
SqlContext::SqlContext(const SqlSettings& settings) : settings_(settings) {
  if (settings_.stack_size <= 0) settings_.stack_size = 200;
  if (settings_.stack_size < kMinStackSize) settings_.stack_size = kMinStackSize;
  if (settings_.sab_count <= 0) settings_.sab_count = 70;
}

void SqlContext::RecordError(int32_t code, ErrorArg arg) {
  // Either sign is accepted and stored negative, so 35 and -35 both record -35.
  if (code < 0) code = -code;
  last_error_ = -code;
  error_arg_ = std::move(arg);
  error_message_ = FormatSqlError(last_error_, error_arg_);
  if (settings_.on_error && !in_callback_) {
    CallbackScope scope(in_callback_);
    settings_.on_error(static_cast<int16_t>(last_error_));
  }
}

// The engine's code is kept next to the SQL error for the operation that failed.
void SqlContext::RecordEngineError(int32_t engine_code, SqlErr operation) {
  engine_code_ = static_cast<int16_t>(engine_code);
  RecordError(operation);
}

void SqlContext::ClearError() {
  last_error_ = 0;
  error_arg_ = ErrorArg::None();
  error_message_.clear();
}

void SqlContext::Print(const std::string& text) {
  if (settings_.on_print && !in_callback_) {
    CallbackScope scope(in_callback_);
    settings_.on_print(text.c_str());
  }
}

void SqlContext::Yield() {
  if (settings_.on_yield && !in_callback_) {
    CallbackScope scope(in_callback_);
    settings_.on_yield();
  }
}

Cursor* SqlContext::FindCursor(int32_t number) {
  auto it = cursors_.find(number);
  return it == cursors_.end() ? nullptr : it->second.get();
}

Cursor* SqlContext::OpenCursor() {
  // With keys in ascending order, this takes the first gap in the run 0, 1, 2 and so on: open
  // cursors 0, 1 and 3 yield 2. Numbers above 32767 are refused.
  int32_t number = 0;
  for (const auto& [n, c] : cursors_) {
    if (n != number) break;
    ++number;
  }
  if (number > 32767) return nullptr;
  auto cursor = std::make_unique<Cursor>();
  cursor->number = number;
  Cursor* raw = cursor.get();
  cursors_.emplace(number, std::move(cursor));
  return raw;
}

bool SqlContext::CloseCursor(int32_t number) { return cursors_.erase(number) > 0; }

}  // namespace nx::sql
