#include "sql/run/runner.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/base/byte_order.h"
#include "sql/builtin/builtins.h"
#include "sql/code/opcodes.h"
#include "sql/run/call_frame.h"
#include "sql/run/operators.h"
#include "sql/run/variable_io.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {

std::atomic<QueryInstructionHandler> g_query_handler{nullptr};
std::atomic<QueryInstructionHandler> g_modify_handler{nullptr};

// Results written into a named table are a modification; without a name
// they start a union, which query execution serves.
bool ServedByModification(Op op, const uint8_t* instruction) {
  if (op == Op::kResults) return LoadLeI16(instruction + 1) >= 0;
  return IsModifyInstruction(op);
}

bool IsQueryInstruction(Op op) {
  switch (op) {
    case Op::kQuery: case Op::kAssignRow: case Op::kUnionPart: case Op::kEndUnion:
    case Op::kResults: case Op::kScalarQuery: case Op::kCountQuery: case Op::kBrowseResults:
    case Op::kBrowseTable:
      return true;
    default:
      return false;
  }
}

// Binds the variable names of the code to slots (see runner.h).
bool BindNames(SqlContext& cx, Cursor& cursor) {
  if (cursor.bound) return true;
  const CompiledStatement& st = cursor.statement;
  const std::vector<uint8_t>& code = st.code;
  size_t pc = 0;
  while (pc < code.size()) {
    const OpInfo* info = FindOp(code[pc]);
    if (info == nullptr || pc + info->length > code.size()) break;  // the run reports it
    if (info->op == Op::kPushVar || info->op == Op::kCallVar) {
      int16_t offset = LoadLeI16(&code[pc + 1]);
      std::optional<std::string_view> name = st.StringAt(offset);
      int slot = name ? cx.variables().Find(*name) : -1;
      if (slot < 0) {
        cx.RecordError(SqlErr::kUnknownVariable,
                       ErrorArg::Text(name ? std::string(*name) : std::string()));
        cursor.slots.clear();
        return false;
      }
      cursor.slots[static_cast<int32_t>(pc)] = slot;
    }
    if (info->op == Op::kStop && pc + 1 < code.size() && code[pc + 1] == 0) break;
    pc += info->length;
  }
  cursor.bound = true;
  return true;
}

class Run {
 public:
  // The statement's code area.
  Run(SqlContext& cx, Cursor& cursor)
      : cx_(cx),
        cursor_(cursor),
        code_(cursor.statement.code),
        limit_(static_cast<size_t>(cx.settings().stack_size - 1)) {
    stack_.reserve(limit_);
  }
  // A fragment of the constant area, evaluated for one row.
  Run(SqlContext& cx, Cursor& cursor, const std::vector<uint8_t>& code, size_t start,
      const ColumnSource* columns)
      : cx_(cx),
        cursor_(cursor),
        code_(code),
        limit_(static_cast<size_t>(cx.settings().stack_size - 1)),
        pc_(start),
        fragment_(true),
        columns_(columns) {
    stack_.reserve(limit_);
  }

  void Execute();
  // After a fragment: its value, or nullopt when an instruction failed.
  std::optional<Value> FragmentResult();

 private:
  // One instruction at pc_; sets next_ and gives false when it failed.
  bool Step(const OpInfo& info);

  bool Push(Value v) {
    if (stack_.size() >= limit_) return Fail(SqlErr::kStackOverflow);
    stack_.push_back(std::move(v));
    return true;
  }
  // Pops the top entry; records 54 and empties the stack when there is none.
  std::optional<Value> PopRaw() {
    if (stack_.empty()) {
      Fail(SqlErr::kStackUnderflow);
      return std::nullopt;
    }
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return v;
  }
  std::optional<Value> PopValue() {
    std::optional<Value> raw = PopRaw();
    if (!raw) return std::nullopt;
    return Dereference(cx_, *raw);
  }
  bool Fail(SqlErr e, ErrorArg arg = ErrorArg::None()) {
    cx_.RecordError(e, std::move(arg));
    return false;
  }
  int16_t Operand(size_t index) const { return LoadLeI16(&code_[pc_ + 1 + 2 * index]); }

  bool Binary(Op op);
  bool Assign();
  bool JumpTo(int16_t target);
  bool CallBuiltinOp();
  bool CallVariable();
  bool Call(size_t argc, auto&& body);

  SqlContext& cx_;
  Cursor& cursor_;
  const std::vector<uint8_t>& code_;
  size_t limit_;
  std::vector<Value> stack_;
  size_t pc_ = 0;
  size_t next_ = 0;
  bool stop_ = false;
  bool fragment_ = false;
  bool fragment_failed_ = false;
  const ColumnSource* columns_ = nullptr;
  // The slot of a variable named in a fragment (fragments are not bound).
  std::optional<int32_t> SlotAt(size_t pc);
  bool FragmentAllows(Op op) const;
};

void Run::Execute() {
  bool failed = false;
  while (!stop_) {
    if (failed && (cx_.flags & kFlagAbort)) break;
    failed = false;
    cx_.Yield();
    if (cx_.break_requested()) {
      Fail(SqlErr::kUserBreak);
      break;
    }
    if (pc_ >= code_.size()) break;
    const OpInfo* info = FindOp(code_[pc_]);
    if (info == nullptr || pc_ + info->length > code_.size()) {
      // No length to skip by: the code cannot be followed any further.
      Fail(SqlErr::kBadStatementFormat, ErrorArg::Int(code_[pc_]));
      break;
    }
    next_ = pc_ + info->length;
    bool ok;
    if (fragment_ && !FragmentAllows(info->op)) {
      ok = Fail(SqlErr::kBadOperandType, ErrorArg::Int(code_[pc_]));
    } else if (fragment_ && info->op == Op::kEnd) {
      break;
    } else {
      ok = Step(*info);
    }
    if (!ok) {
      failed = true;
      fragment_failed_ = true;
    }
    pc_ = next_;
  }
  if (!fragment_) stack_.clear();
}

bool Run::FragmentAllows(Op op) const {
  switch (op) {
    case Op::kEnd: case Op::kPushVar: case Op::kInt: case Op::kString: case Op::kNeg:
    case Op::kAdd: case Op::kSub: case Op::kMul: case Op::kDiv: case Op::kAnd: case Op::kOr:
    case Op::kNot: case Op::kEq: case Op::kNe: case Op::kLt: case Op::kGt: case Op::kLe:
    case Op::kGe: case Op::kAssign: case Op::kColumn: case Op::kDate: case Op::kReal:
    case Op::kCallVar: case Op::kScalarQuery: case Op::kCountQuery: case Op::kPushSlot:
    case Op::kCall:
      return true;
    default:
      return false;
  }
}

std::optional<int32_t> Run::SlotAt(size_t pc) {
  if (!fragment_) {
    auto it = cursor_.slots.find(static_cast<int32_t>(pc));
    if (it == cursor_.slots.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string_view> name = cursor_.statement.StringAt(LoadLeI16(&code_[pc + 1]));
  int slot = name ? cx_.variables().Find(*name) : -1;
  if (slot < 0) {
    cx_.RecordError(SqlErr::kUnknownVariable, ErrorArg::Text(name ? std::string(*name) : ""));
    return std::nullopt;
  }
  return slot;
}

std::optional<Value> Run::FragmentResult() {
  std::optional<Value> result;
  if (!fragment_failed_ && !stack_.empty()) result = Dereference(cx_, stack_.back());
  stack_.clear();
  return result;
}

bool Run::JumpTo(int16_t target) {
  if (target < 0 || static_cast<size_t>(target) >= code_.size()) {
    Fail(SqlErr::kBadStatementFormat, ErrorArg::Int(target));
    stop_ = true;
    return false;
  }
  next_ = static_cast<size_t>(target);
  return true;
}

bool Run::Binary(Op op) {
  std::optional<Value> right = PopValue();
  std::optional<Value> left = PopValue();
  if (!left || !right) return false;
  std::optional<Value> result;
  switch (op) {
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul:
    case Op::kDiv:
      result = Arithmetic(op, *left, *right);
      break;
    case Op::kAnd:
    case Op::kOr:
      result = Logical(op, *left, *right);
      break;
    default:
      result = Compare(op, *left, *right);
      break;
  }
  if (!result) return Fail(SqlErr::kBadOperandType);
  return Push(std::move(*result));
}

bool Run::Assign() {
  std::optional<Value> ref = PopRaw();
  if (!ref) return false;
  std::optional<Value> value = PopValue();
  if (!value) return false;
  if (ref->type != ValueType::kVariable) return Fail(SqlErr::kBadOperandType);
  Variable* v = cx_.variables().At(static_cast<int>(ref->integer));
  if (v == nullptr) return Fail(SqlErr::kUnknownVariable);
  if (!value->is_element()) return Fail(SqlErr::kBadOperandType, ErrorArg::Int(ToCode(value->type)));
  bool stored = StoreVariable(cx_, *v, *value);
  // The value stays on the stack as the assignment's result.
  bool pushed = Push(std::move(*value));
  return stored && pushed;
}

// Runs body(frame) over the top argc entries, then replaces them by the
// frame's result.
bool Run::Call(size_t argc, auto&& body) {
  if (argc > stack_.size()) {
    stack_.clear();
    return Fail(SqlErr::kStackUnderflow);
  }
  size_t base = stack_.size() - argc;
  CallFrame frame(cx_, stack_, base, argc);
  int32_t error_before = cx_.last_error();
  {
    // Restored also when the callee throws (the export guard catches it).
    struct FrameScope {
      SqlContext& cx;
      CallFrame* outer;
      ~FrameScope() { cx.set_frame(outer); }
    } scope{cx_, cx_.frame()};
    cx_.set_frame(&frame);
    body(frame);
  }
  Value result = std::move(frame.result());
  stack_.resize(base);
  bool pushed = Push(std::move(result));
  return pushed && cx_.last_error() == error_before;
}

bool Run::CallBuiltinOp() {
  int code = LoadLeI16(&code_[pc_ + 1]);
  size_t argc = code_[pc_ + 3];
  return Call(argc, [&](CallFrame& frame) { CallBuiltin(cx_, frame, code); });
}

bool Run::CallVariable() {
  size_t argc = code_[pc_ + 3];
  std::optional<int32_t> slot = SlotAt(pc_);
  Variable* v = slot ? cx_.variables().At(*slot) : nullptr;
  if (v == nullptr || v->kind != Variable::Kind::kFunction || v->function == nullptr) {
    cx_.RecordError(SqlErr::kNotAFunction, ErrorArg::Text(v ? v->name : std::string()));
    Call(argc, [](CallFrame&) {});
    return false;
  }
  HostFunction fn = v->function;
  return Call(argc, [fn](CallFrame&) { fn(); });
}

bool Run::Step(const OpInfo& info) {
  switch (info.op) {
    // END: the end byte of the code area.
    // STOP: ends the run.
    case Op::kEnd:
    case Op::kStop:
      stop_ = true;
      return true;

    // PUSHVAR name: pushes a reference to the variable bound to the name.
    // PUSHSLOT slot: pushes a reference to the slot.
    case Op::kPushVar:
    case Op::kPushSlot: {
      int32_t slot = Operand(0);
      if (info.op == Op::kPushVar) {
        std::optional<int32_t> bound = SlotAt(pc_);
        if (!bound) return fragment_ ? false : Fail(SqlErr::kUnknownVariable);
        slot = *bound;
      }
      if (cx_.variables().At(slot) == nullptr) return Fail(SqlErr::kUnknownVariable);
      return Push(Value::Kind(ValueType::kVariable, slot));
    }

    // INT value / DATE day / REAL 8 bytes / STRING offset: push a constant.
    case Op::kInt:
      return Push(Value::Int(Operand(0)));
    case Op::kDate:
      return Push(Value::Date(static_cast<uint16_t>(Operand(0))));
    case Op::kReal: {
      uint64_t bits = LoadLe64(&code_[pc_ + 1]);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Push(Value::Double(d));
    }
    case Op::kString: {
      std::optional<std::string_view> s = cursor_.statement.StringAt(Operand(0));
      if (!s) {
        stop_ = true;
        return Fail(SqlErr::kBadStatementFormat, ErrorArg::Int(Operand(0)));
      }
      return Push(Value::Char(std::string(*s)));
    }

    // NEG: negates the top value.
    case Op::kNeg: {
      std::optional<Value> v = PopValue();
      if (!v) return false;
      std::optional<Value> r = Negate(*v);
      if (!r) return Fail(SqlErr::kBadOperandType);
      return Push(std::move(*r));
    }

    // ADD SUB MUL DIV AND OR EQ NE LT GT LE GE: two operands, one result.
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul:
    case Op::kDiv:
    case Op::kAnd:
    case Op::kOr:
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe:
      return Binary(info.op);

    // NOT: word 1 when the operand is 0, else 0.
    case Op::kNot: {
      std::optional<Value> v = PopValue();
      if (!v) return false;
      std::optional<Value> r = LogicalNot(*v);
      if (!r) return Fail(SqlErr::kBadOperandType);
      return Push(std::move(*r));
    }

    // ASSIGN: top is the variable, below it the value (which stays).
    case Op::kAssign:
      return Assign();

    // JUMP target; JUMPFALSE target: pop, jump when it reads as int 0.
    case Op::kJump:
      return JumpTo(Operand(0));
    case Op::kJumpFalse: {
      std::optional<Value> v = PopValue();
      if (!v) return false;
      std::optional<int32_t> truth = ToInt(*v);
      if (!truth) return Fail(SqlErr::kBadOperandType);
      return *truth == 0 ? JumpTo(Operand(0)) : true;
    }

    // PRINT: pop, convert to char, hand to the print callback.
    case Op::kPrint: {
      std::optional<Value> v = PopValue();
      if (!v) return false;
      std::optional<std::string> text = ToText(*v);
      if (!text) return Fail(SqlErr::kBadOperandType);
      cx_.Print(*text);
      return true;
    }

    // POPN n; POP.
    case Op::kPopN: {
      int n = Operand(0);
      for (int i = 0; i < n; ++i) {
        if (!PopRaw()) return false;
      }
      return true;
    }
    case Op::kPop:
      return PopRaw().has_value();

    // COLUMN n: the value of the row's column n (fragments of a query).
    case Op::kColumn: {
      std::optional<Value> v = columns_ ? (*columns_)(Operand(0)) : std::nullopt;
      if (!v) return Fail(SqlErr::kBadOperand, ErrorArg::Int(Operand(0)));
      return Push(std::move(*v));
    }

    // CALL code argc: built-in function over the top argc values.
    case Op::kCall:
      return CallBuiltinOp();
    // CALLVAR name argc: the host function held in the variable.
    case Op::kCallVar:
      return CallVariable();

    default:
      if (QueryInstructionHandler handler =
              ServedByModification(info.op, &code_[pc_]) ? g_modify_handler.load()
              : IsQueryInstruction(info.op) ? g_query_handler.load()
                                            : nullptr) {
        bool ok = handler(cx_, cursor_, info.op, &code_[pc_], &stack_);
        if (stack_.size() > limit_) {
          stack_.resize(limit_);
          return Fail(SqlErr::kStackOverflow);
        }
        return ok;
      }
      // Modification and table instructions.
      return Fail(SqlErr::kForbidden, ErrorArg::Text(std::string(info.name)));
  }
}

}  // namespace

std::optional<Value> EvaluateFragment(SqlContext& cx, Cursor& cursor, int32_t offset,
                                      const ColumnSource& columns) {
  if (offset < 0 || static_cast<size_t>(offset) >= cursor.statement.constants.size()) {
    cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(offset));
    return std::nullopt;
  }
  Run run(cx, cursor, cursor.statement.constants, static_cast<size_t>(offset), &columns);
  run.Execute();
  return run.FragmentResult();
}

std::optional<Value> EvaluateCode(SqlContext& cx, Cursor& cursor,
                                  const std::vector<uint8_t>& code, const ColumnSource& columns) {
  if (code.empty()) {
    cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(0));
    return std::nullopt;
  }
  Run run(cx, cursor, code, 0, &columns);
  run.Execute();
  return run.FragmentResult();
}

void InstallQueryHandler(QueryInstructionHandler handler) { g_query_handler = handler; }

bool IsModifyInstruction(Op op) {
  switch (op) {
    case Op::kCreateTable: case Op::kInsertValues: case Op::kUpdate: case Op::kDropTable:
    case Op::kDelete: case Op::kOpenTable: case Op::kDropIndex: case Op::kRename:
    case Op::kBuildIndex: case Op::kInsertQuery: case Op::kCloseTable: case Op::kDropDiff: case Op::kFix: case Op::kFixAll:
    case Op::kBegin: case Op::kCommit: case Op::kRollback: case Op::kTransTime:
    case Op::kPack:
      return true;
    default:
      return false;
  }
}

void InstallModifyHandler(QueryInstructionHandler handler) { g_modify_handler = handler; }

int32_t RunStatement(SqlContext& cx, Cursor& cursor) {
  cx.ClearError();
  if (cursor.state == Cursor::State::kEmpty) {
    cx.RecordError(SqlErr::kNoStatement);
    return cx.last_error();
  }
  if (!BindNames(cx, cursor)) return cx.last_error();
  {
    struct RunningScope {
      SqlContext& cx;
      int32_t outer;
      ~RunningScope() { cx.set_running_cursor(outer); }
    } scope{cx, cx.running_cursor()};
    cx.set_running_cursor(cursor.number);
    Run run(cx, cursor);
    run.Execute();
  }
  cursor.state = Cursor::State::kRun;
  return cx.last_error();
}

}  // namespace nx::sql
