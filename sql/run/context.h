#pragma once
// The SQL context of one thread: its settings from the initialisation record,
// the error model's state, the variables, the cursors, the run state of the
// statement being executed and the return code of `retcode`.
//
// Thread rules: a context is used only by the thread that created it; the one
// exception is the break flag, which any thread may raise (RequestBreak) and
// which the runner polls before every instruction.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/code/statement.h"
#include "sql/run/variables.h"
#include "sql/value/sql_errors.h"
#include "sql/value/value.h"

namespace nx::sql {

using ErrorCallback = int32_t (*)(int32_t code);
using SyntaxCallback = int32_t (*)(int32_t code, int32_t line, int32_t position, int32_t token,
                                   const char* token_text);
using PrintCallback = int32_t (*)(const char* text);
using YieldCallback = int32_t (*)(void);

struct SqlSettings {
  ErrorCallback on_error = nullptr;
  SyntaxCallback on_syntax = nullptr;
  PrintCallback on_print = nullptr;
  YieldCallback on_yield = nullptr;
  int32_t sab_count = 70;
  int32_t stack_size = 200;
  int32_t open_mode = 0;
  int32_t compile_options = 0;
  int32_t like_options = 0;
  bool transactions_enabled = false;
};

inline constexpr int32_t kMinStackSize = 30;

// Bits of the context's flag word (built-ins problem, autoinc, testspace, nxabort).
inline constexpr uint32_t kFlagProblem = 4, kFlagAutoInc = 8, kFlagTestSpace = 16,
                          kFlagAbort = 32;
// Bits of the link word (relation, optlink, subsearch).
inline constexpr uint32_t kLinkRelation1 = 1, kLinkRelation2 = 2, kLinkOptimised = 8,
                          kLinkSubSearch = 16;

// Results a cursor keeps after a query (sql/query/query_results.h).
// Destroying them releases what they hold in the engine.
struct CursorResults {
  virtual ~CursorResults() = default;
};

// The query execution state of a context (sql/query: the result-set slots).
// It outlives every cursor of the context.
struct QueryState {
  virtual ~QueryState() = default;
};

// The modification state of a context (sql/modify: named transactions,
// temporary tables). Destroyed first when the context ends, while its
// tables are still open.
struct ModifyState {
  virtual ~ModifyState() = default;
};

struct Cursor {
  enum class State : uint8_t { kEmpty = 0, kCompiled = 1, kRun = 2 };
  int32_t number = 0;
  State state = State::kEmpty;
  CompiledStatement statement;
  int32_t last_kind = 0;     // opcode of the last statement run (71 select...)
  int32_t record_count = 0;  // records of that statement
  // Variable slots of the names in the code, by instruction offset; filled
  // by the first run and kept while the statement stays.
  bool bound = false;
  std::map<int32_t, int32_t> slots;
  // Results of the last query run (null when none).
  std::unique_ptr<CursorResults> results;

  void SetStatement(CompiledStatement s) {
    results.reset();
    statement = std::move(s);
    state = State::kCompiled;
    bound = false;
    slots.clear();
  }
  void Clear() {
    results.reset();
    statement = CompiledStatement{};
    state = State::kEmpty;
    bound = false;
    slots.clear();
  }
};

// The import/export format of the context (ieformat).
struct IeFormat {
  int32_t k = 3;
  int32_t s = 0;
  std::string f1 = "%- 6.3f";
  std::string f2 = "%- 12.6lE";
  std::string f3 = "%- 8.2lf";
};

class CallFrame;

class SqlContext {
 public:
  explicit SqlContext(const SqlSettings& settings);
  SqlContext(const SqlContext&) = delete;
  SqlContext& operator=(const SqlContext&) = delete;

  SqlSettings& settings() { return settings_; }

  // ---- Error model ----
  // Records error `code` (positive number of any class): it becomes the last
  // error with its argument and formatted message, and is handed to the
  // run-time error callback.
  void RecordError(int32_t code, ErrorArg arg = ErrorArg::None());
  void RecordError(SqlErr e, ErrorArg arg = ErrorArg::None()) {
    RecordError(static_cast<int32_t>(e), std::move(arg));
  }
  // Records an engine failure: its completion code and the operation's error.
  void RecordEngineError(int32_t engine_code, SqlErr operation);
  void ClearError();
  int32_t last_error() const { return last_error_; }
  const ErrorArg& error_arg() const { return error_arg_; }
  const std::string& error_message() const { return error_message_; }
  int32_t engine_code() const { return engine_code_; }
  void set_engine_code(int32_t c) { engine_code_ = c; }
  int32_t error_handler = 0;
  int32_t last_record_count = 0;

  // ---- Callbacks (never re-entered) ----
  void Print(const std::string& text);
  void Yield();
  bool in_callback() const { return in_callback_; }

  // ---- Break ----
  void RequestBreak() { break_.store(true, std::memory_order_relaxed); }
  void ClearBreak() { break_.store(false, std::memory_order_relaxed); }
  bool break_requested() const { return break_.load(std::memory_order_relaxed); }

  // ---- Variables and cursors ----
  VariableList& variables() { return variables_; }
  Cursor* FindCursor(int32_t number);
  // Opens a cursor with the smallest free number; nullptr when 32767 are open.
  Cursor* OpenCursor();
  bool CloseCursor(int32_t number);
  QueryState* query_state() { return query_state_.get(); }
  void set_query_state(std::unique_ptr<QueryState> q) { query_state_ = std::move(q); }
  ModifyState* modify_state() { return modify_state_.get(); }
  void set_modify_state(std::unique_ptr<ModifyState> m) { modify_state_ = std::move(m); }

  // ---- Run state ----
  bool running() const { return running_cursor_ >= 0; }
  int32_t running_cursor() const { return running_cursor_; }
  void set_running_cursor(int32_t c) { running_cursor_ = c; }
  CallFrame* frame() { return frame_; }
  void set_frame(CallFrame* f) { frame_ = f; }

  // ---- Flags and settings of the built-ins ----
  uint32_t flags = 0;
  uint32_t link_flags = 0;
  std::string relation_name;
  IeFormat ie_format;
  std::string read_password, write_password, crypto_key;
  std::string net_name = "NRSQL";
  int32_t last_insert_record = 0;
  int32_t last_surrogate = 0;
  int32_t cluster_handle = -1;

  // ---- retcode ----
  std::optional<Value> retcode;

 private:
  SqlSettings settings_;
  int32_t last_error_ = 0;
  ErrorArg error_arg_;
  std::string error_message_;
  int32_t engine_code_ = 0;
  bool in_callback_ = false;
  std::atomic<bool> break_{false};
  VariableList variables_;
  // Declared before the cursors, so it is destroyed after them.
  std::unique_ptr<QueryState> query_state_;
  std::map<int32_t, std::unique_ptr<Cursor>> cursors_;
  int32_t running_cursor_ = -1;
  CallFrame* frame_ = nullptr;
  // Declared last: destroyed first.
  std::unique_ptr<ModifyState> modify_state_;
};

}  // namespace nx::sql
