/*
 * Turns a query's compiled where code into engine record sets through two nested stack machines.
 * WhereProgram::Run walks the clause's opcodes and hands each search fragment to a Predicate,
 * which evaluates that fragment's postfix code over its own operand stack of fields, constants and
 * sets and leaves exactly one record set. Link fragments become LinkRecord entries, and and-group,
 * or and not opcodes combine entries on the shared stack_. Predicate reads and edits that same
 * stack so a search that continues an and-group can narrow inside the set pushed just before it.
 * Every engine set comes from q.TakeSlot, and each failure is recorded on the context before false
 * is returned.
 */
#include "sql/query/where.h"

#include <cstring>

#include "engine/base/byte_order.h"
#include "sql/code/opcodes.h"
#include "sql/query/field_codec.h"
#include "sql/query/subquery.h"
#include "sql/run/variable_io.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {

// An operand of a predicate fragment.
struct Operand {
  // A field operand uses table and field (the element index in the registered table), a value
  // operand uses value, and a set operand owns an engine result slot in set.
  enum class Kind { kField, kValue, kSet };
  Kind kind = Kind::kValue;
  int table = -1;
  int16_t field = 0;
  Value value;
  SlotHolder set;
};

// Maps a comparison or range opcode to the engine's search condition byte; any other opcode gives
// EMPTY_COND.
uint8_t ConditionOf(Op op) {
  switch (op) {
    case Op::kEq: return EQUAL;
    case Op::kGt: return GREAT;
    case Op::kGe: return GREAT_EQUAL;
    case Op::kLt: return LESS;
    case Op::kLe: return LESS_EQUAL;
    case Op::kNe: return NOT_EQUAL;
    case Op::kLike: return WILDCARD;
    case Op::kLikeCase: return WILDCASE;
    case Op::kInRange: return BETWEEN;
    case Op::kBetween: return IN_RANGE;
    case Op::kOutRange: return NOT_BETWEEN;
    case Op::kNotBetween: return NOT_IN_RANGE;
    default: return EMPTY_COND;
  }
}

// A missing set gives -1, so the checks for result type 0 reject it instead of reading through a
// null pointer.
int32_t ResultType(TSAB* sab) { return sab != nullptr ? NXRESULTSTYPE(sab) : -1; }

// Evaluates one predicate fragment.
class Predicate {
 public:
  // where is the program's entry stack, so the predicate can look at and relabel the entry below
  // it; continuation is true only when the opcode just before was and-next.
  Predicate(Query& q, std::vector<WhereEntry>& where, bool continuation)
      : q_(q), where_(where), continuation_(continuation) {}

  bool Run(int16_t fragment);
  SlotHolder TakeResult() { return std::move(result_); }
  int table() const { return table_; }
  bool narrowed() const { return narrowed_; }

 private:
  // Returns false so that callers can write return Fail(...) in a single step.
  bool Fail(SqlErr e, ErrorArg arg = ErrorArg::None()) {
    q_.cx().RecordError(e, std::move(arg));
    return false;
  }
  // Takes the top operand; an empty stack means the fragment's code is malformed and is recorded
  // as a stack underflow.
  bool Pop(Operand* out) {
    if (ops_.empty()) return Fail(SqlErr::kStackUnderflow);
    *out = std::move(ops_.back());
    ops_.pop_back();
    return true;
  }
  bool PushField(int16_t table, int16_t name_at);
  bool Compare(Op op);
  bool Range(Op op);
  bool Search(const Operand& field, uint8_t condition, const Value* a, const Value* b);
  bool TwoFields(const Operand& left, const Operand& right);
  bool Negate();
  bool In(int16_t descriptor);
  bool Exists();
  bool Cursno(int16_t table_position);

  Query& q_;
  std::vector<WhereEntry>& where_;
  bool continuation_;
  // Cleared by Run's prescan when the fragment contains a not, because narrowing would confine the
  // complement to the set below.
  bool may_narrow_ = true;
  bool narrowed_ = false;
  std::vector<Operand> ops_;
  SlotHolder result_;
  int table_ = -1;
};

// The name is an offset into the statement's string area; it must resolve and the table index must
// lie within the query's tables, and then the name must match a field of that table.
bool Predicate::PushField(int16_t table, int16_t name_at) {
  std::optional<std::string_view> name = q_.cursor().statement.StringAt(name_at);
  if (table < 0 || table >= static_cast<int>(q_.results().tables.size()) || !name) {
    return Fail(SqlErr::kBadTableIndex, ErrorArg::Int(table));
  }
  int element = q_.registered(table).FindField(*name);
  if (element < 0) return Fail(SqlErr::kFieldNotFound, ErrorArg::Text(std::string(*name)));
  Operand o;
  o.kind = Operand::Kind::kField;
  o.table = table;
  o.field = static_cast<int16_t>(element);
  ops_.push_back(std::move(o));
  return true;
}

// Encodes the one or two constants in the field's own storage form and runs a single key search on
// that field, pushing the resulting set.
bool Predicate::Search(const Operand& field, uint8_t condition, const Value* a, const Value* b) {
  const TableField& f = q_.registered(field.table).fields[static_cast<size_t>(field.field)];
  std::vector<uint8_t> va, vb;
  auto encode = [&](const Value& v, std::vector<uint8_t>* out) {
    // Like patterns stay text and are null-terminated. When bit 0 of like_options is set, SQL
    // wildcards are rewritten for the engine: "bo%_" becomes "bo*?".
    if (condition == WILDCARD || condition == WILDCASE) {
      std::optional<std::string> text = ToText(v);
      if (!text) return false;
      if (q_.cx().settings().like_options & 1) {
        for (char& ch : *text) {
          if (ch == '%') ch = '*';
          else if (ch == '_') ch = '?';
        }
      }
      out->assign(text->begin(), text->end());
      out->push_back(0);
      return true;
    }
    std::optional<std::vector<uint8_t>> bytes = EncodeField(v, f.type, f.length);
    if (!bytes) return false;
    *out = std::move(*bytes);
    return true;
  };
  // The error names the first constant's type code even when it is the second constant that failed
  // to encode.
  if (!encode(*a, &va) || (b != nullptr && !encode(*b, &vb))) {
    return Fail(SqlErr::kBadSearchOperand, ErrorArg::Int(ToCode(a->type)));
  }
  TSAB* stamp = nullptr;
  if (!q_.StampSource(field.table, &stamp)) return false;
  SlotHolder slot = q_.TakeSlot();
  if (!slot.valid()) return false;
  int16_t handle = q_.results().tables[static_cast<size_t>(field.table)].handle;
  // Narrowing: a continuation of the and-group searches inside the set of
  // the same table made just before it.
  WhereEntry* below = where_.empty() ? nullptr : &where_.back();
  // Narrowing needs all of the following: no not in the fragment, continuation of an and-group,
  // the sub-search link flag, and a plain set (type 0) of the same table directly below on the
  // program stack.
  bool narrow = may_narrow_ && continuation_ && (q_.cx().link_flags & kLinkSubSearch) != 0 &&
                below != nullptr && below->kind == WhereEntry::Kind::kSet &&
                below->table == field.table && ResultType(below->set.sab()) == 0;
  TSAB* made;
  if (narrow) {
    made = NXSUBSEARCH(below->set.sab(), slot.sab(), handle, field.field, condition, va.data(),
                       b ? vb.data() : nullptr);
  } else {
    made = NXSEARCH(stamp, slot.sab(), handle, field.field, condition, va.data(),
                    b ? vb.data() : nullptr);
  }
  if (made == nullptr) return q_.EngineFailed(slot.sab()->Code, SqlErr::kNxSearch);
  // The entry below is relabelled narrowed; Run's end opcode rejects a narrowed entry that is left
  // alone on the stack.
  if (narrow) {
    below->kind = WhereEntry::Kind::kNarrowed;
    narrowed_ = true;
  }
  Operand o;
  o.kind = Operand::Kind::kSet;
  o.table = field.table;
  o.set = std::move(slot);
  ops_.push_back(std::move(o));
  return true;
}

// Field-to-field equality inside one table: starting from all records, it keeps those whose two
// fields are equal. Fields of two different tables must use a link fragment instead.
bool Predicate::TwoFields(const Operand& left, const Operand& right) {
  if (left.table != right.table) return Fail(SqlErr::kLinkNeedsTwoFields);
  SlotHolder all;
  if (!AllRecords(q_, left.table, &all)) return false;
  SlotHolder slot = q_.TakeSlot();
  if (!slot.valid()) return false;
  if (NXRECORDSFORTWOKEYS(slot.sab(), all.sab(), left.field, EQUAL, right.field) == nullptr) {
    return q_.EngineFailed(slot.sab()->Code, SqlErr::kNxRecordsForTwoKeys);
  }
  Operand o;
  o.kind = Operand::Kind::kSet;
  o.table = left.table;
  o.set = std::move(slot);
  ops_.push_back(std::move(o));
  return true;
}

// Right is popped first because postfix code pushes the left operand first. A field on the right
// is allowed only with equality; otherwise the right side must be a single element constant.
bool Predicate::Compare(Op op) {
  Operand right, left;
  if (!Pop(&right) || !Pop(&left)) return false;
  if (left.kind != Operand::Kind::kField) return Fail(SqlErr::kFieldExpected);
  if (right.kind == Operand::Kind::kField) {
    if (op != Op::kEq) return Fail(SqlErr::kConstantExpected);
    return TwoFields(left, right);
  }
  if (right.kind != Operand::Kind::kValue || !right.value.is_element()) {
    return Fail(SqlErr::kConstantExpected);
  }
  return Search(left, ConditionOf(op), &right.value, nullptr);
}

// Stack order is field, low bound, high bound, so the three pops come back in reverse order.
bool Predicate::Range(Op op) {
  Operand b, a, field;
  if (!Pop(&b) || !Pop(&a) || !Pop(&field)) return false;
  if (field.kind != Operand::Kind::kField) return Fail(SqlErr::kFieldExpected);
  if (a.kind != Operand::Kind::kValue || b.kind != Operand::Kind::kValue ||
      !a.value.is_element() || !b.value.is_element()) {
    return Fail(SqlErr::kBadSearchOperand);
  }
  return Search(field, ConditionOf(op), &a.value, &b.value);
}

// Replaces the top plain set with its complement, keeping the operand's table.
bool Predicate::Negate() {
  Operand top;
  if (!Pop(&top)) return false;
  if (top.kind != Operand::Kind::kSet || ResultType(top.set.sab()) != 0) {
    return Fail(SqlErr::kRecordSetExpected);
  }
  SlotHolder slot = q_.TakeSlot();
  if (!slot.valid()) return false;
  if (NXNOTRESULTS(slot.sab(), top.set.sab()) == nullptr) {
    return q_.EngineFailed(slot.sab()->Code, SqlErr::kNxNotResults);
  }
  top.set = std::move(slot);
  ops_.push_back(std::move(top));
  return true;
}

// Pops the field and pushes the set of its table's records that match the subquery named by the
// descriptor.
bool Predicate::In(int16_t descriptor) {
  Operand field;
  if (!Pop(&field)) return false;
  if (field.kind != Operand::Kind::kField) return Fail(SqlErr::kFieldExpected);
  SlotHolder set;
  if (!InSubquery(q_, field.table, field.field, descriptor, &set)) return false;
  Operand o;
  o.kind = Operand::Kind::kSet;
  o.table = field.table;
  o.set = std::move(set);
  ops_.push_back(std::move(o));
  return true;
}

bool Predicate::Exists() {
  // Exists: all records of the query's first table when the subquery's set
  // is not empty, none when it is.
  Operand sub;
  if (!Pop(&sub)) return false;
  if (sub.kind != Operand::Kind::kSet) return Fail(SqlErr::kRecordSetExpected);
  // Only the count is needed; Reset releases the subquery's set before AllRecords and NXNOTRESULTS
  // take further slots.
  bool found = sub.set.sab()->ItemCount > 0;
  sub.set.Reset();
  SlotHolder all;
  if (!AllRecords(q_, 0, &all)) return false;
  if (!found) {
    SlotHolder none = q_.TakeSlot();
    if (!none.valid()) return false;
    if (NXNOTRESULTS(none.sab(), all.sab()) == nullptr) {
      return q_.EngineFailed(none.sab()->Code, SqlErr::kNxNotResults);
    }
    all = std::move(none);
  }
  Operand o;
  o.kind = Operand::Kind::kSet;
  o.table = 0;
  o.set = std::move(all);
  ops_.push_back(std::move(o));
  return true;
}

// A negative position means the query's first table. The popped operand must be a constant, which
// CursnoSet turns into a set of that table.
bool Predicate::Cursno(int16_t table_position) {
  Operand n;
  if (!Pop(&n)) return false;
  int table = table_position < 0 ? 0 : table_position;
  if (table >= static_cast<int>(q_.results().tables.size())) {
    return Fail(SqlErr::kBadTableIndex, ErrorArg::Int(table));
  }
  if (n.kind != Operand::Kind::kValue) return Fail(SqlErr::kBadSearchOperand);
  SlotHolder set;
  if (!CursnoSet(q_, table, n.value, &set)) return false;
  Operand o;
  o.kind = Operand::Kind::kSet;
  o.table = table;
  o.set = std::move(set);
  ops_.push_back(std::move(o));
  return true;
}

bool Predicate::Run(int16_t fragment) {
  const CompiledStatement& st = q_.cursor().statement;
  const std::vector<uint8_t>& area = st.constants;
  if (fragment < 0 || static_cast<size_t>(fragment) >= area.size()) {
    return Fail(SqlErr::kBadStatementFormat, ErrorArg::Int(fragment));
  }
  // A `not` anywhere in the fragment keeps its search from narrowing.
  for (size_t pc = static_cast<size_t>(fragment); pc < area.size();) {
    const OpInfo* info = FindOp(area[pc]);
    if (info == nullptr || info->op == Op::kEnd) break;
    if (info->op == Op::kNot) may_narrow_ = false;
    pc += info->length;
  }
  size_t pc = static_cast<size_t>(fragment);
  while (true) {
    // Running past the constants area without meeting an end opcode means the fragment is
    // malformed.
    if (pc >= area.size()) return Fail(SqlErr::kBadStatementFormat, ErrorArg::Int(fragment));
    const OpInfo* info = FindOp(area[pc]);
    if (info == nullptr || pc + info->length > area.size()) {
      return Fail(SqlErr::kBadStatementFormat, ErrorArg::Int(area[pc]));
    }
    // Operand i is a little-endian int16 found 2*i bytes after the opcode byte.
    auto operand = [&](size_t i) { return LoadLeI16(&area[pc + 1 + 2 * i]); };
    bool ok = true;
    switch (info->op) {
      case Op::kEnd: {
        // A well-formed fragment leaves exactly one set; its table becomes the table of the where
        // entry.
        if (ops_.size() != 1 || ops_.back().kind != Operand::Kind::kSet) {
          return Fail(SqlErr::kBadWhereOperand, ErrorArg::Int(0));
        }
        table_ = ops_.back().table;
        result_ = std::move(ops_.back().set);
        ops_.clear();
        return true;
      }
      case Op::kField:
        ok = PushField(operand(0), operand(1));
        break;
      case Op::kInt:
      case Op::kString:
      case Op::kDate:
      case Op::kReal:
      case Op::kPushVar: {
        Operand o;
        if (info->op == Op::kInt) {
          // Int and date constants are 16-bit operands, and a date is read as unsigned. A real
          // holds the 8 raw little-endian bytes of a double placed right after the opcode.
          o.value = Value::Int(operand(0));
        } else if (info->op == Op::kDate) {
          o.value = Value::Date(static_cast<uint16_t>(operand(0)));
        } else if (info->op == Op::kReal) {
          uint64_t bits = LoadLe64(&area[pc + 1]);
          double d;
          std::memcpy(&d, &bits, sizeof d);
          o.value = Value::Double(d);
        } else {
          std::optional<std::string_view> s = st.StringAt(operand(0));
          if (!s) return Fail(SqlErr::kBadStatementFormat, ErrorArg::Int(operand(0)));
          if (info->op == Op::kString) {
            o.value = Value::Char(std::string(*s));
          } else {
            // A variable is looked up by name and loaded at this point, so the search uses its
            // value at the moment the where clause runs.
            int slot = q_.cx().variables().Find(*s);
            Variable* v = slot >= 0 ? q_.cx().variables().At(slot) : nullptr;
            if (v == nullptr) return Fail(SqlErr::kUnknownVariable, ErrorArg::Text(std::string(*s)));
            std::optional<Value> val = LoadVariable(q_.cx(), *v);
            if (!val) return false;
            o.value = std::move(*val);
          }
        }
        ops_.push_back(std::move(o));
        break;
      }
      case Op::kScalarQuery:
      case Op::kCountQuery: {
        // Scalar and count subqueries are run immediately and their single value becomes a
        // constant operand.
        std::optional<Value> v = info->op == Op::kScalarQuery
                                     ? ScalarSubquery(q_.cx(), q_.cursor(), operand(0))
                                     : CountSubquery(q_.cx(), q_.cursor(), operand(0));
        if (!v) return false;
        Operand o;
        o.value = std::move(*v);
        ops_.push_back(std::move(o));
        break;
      }
      case Op::kEq:
      case Op::kNe:
      case Op::kLt:
      case Op::kGt:
      case Op::kLe:
      case Op::kGe:
      case Op::kLike:
      case Op::kLikeCase:
        ok = Compare(info->op);
        break;
      case Op::kBetween:
      case Op::kNotBetween:
      case Op::kInRange:
      case Op::kOutRange:
        ok = Range(info->op);
        break;
      case Op::kNot:
        ok = Negate();
        break;
      case Op::kInQuery:
        ok = In(operand(0));
        break;
      case Op::kExistsQuery: {
        SlotHolder set;
        // The pushed set keeps table -1; it is meant to be consumed by a following exists opcode,
        // which uses only its count.
        if (!ExistsSubquery(q_, operand(0), &set)) return false;
        Operand o;
        o.kind = Operand::Kind::kSet;
        o.set = std::move(set);
        ops_.push_back(std::move(o));
        break;
      }
      case Op::kExists:
        ok = Exists();
        break;
      case Op::kCursno:
        ok = Cursno(operand(0));
        break;
      default:
        return Fail(SqlErr::kBadWhereOperand, ErrorArg::Int(area[pc]));
    }
    if (!ok) return false;
    pc += info->length;
  }
}

}  // namespace

// All records of a table, found as a search for values of field 0 greater than or equal to 0,
// searched from the table's stamp source.
bool AllRecords(Query& q, int table, SlotHolder* out) {
  TSAB* stamp = nullptr;
  if (!q.StampSource(table, &stamp)) return false;
  SlotHolder slot = q.TakeSlot();
  if (!slot.valid()) return false;
  int32_t zero = 0;
  int16_t handle = q.results().tables[static_cast<size_t>(table)].handle;
  if (NXSEARCH(stamp, slot.sab(), handle, 0, GREAT_EQUAL, &zero, nullptr) == nullptr) {
    return q.EngineFailed(slot.sab()->Code, SqlErr::kNxSearch);
  }
  *out = std::move(slot);
  return true;
}

// Runs one search fragment and pushes its set as a plain entry. A narrowing search has already
// relabelled the entry below it.
bool WhereProgram::SingleTable(int16_t fragment, bool continuation) {
  Predicate p(q_, stack_, continuation);
  if (!p.Run(fragment)) return false;
  WhereEntry e;
  e.kind = WhereEntry::Kind::kSet;
  e.table = p.table();
  e.set = p.TakeResult();
  stack_.push_back(std::move(e));
  return true;
}

// Pushes a link between two tables that is resolved later by CombineAndGroup, not a set.
bool WhereProgram::CrossTable(int16_t fragment) {
  const CompiledStatement& st = q_.cursor().statement;
  const std::vector<uint8_t>& a = st.constants;
  // Only: FIELD t s, FIELD t s, link operator, END.
  size_t pc = static_cast<size_t>(fragment);
  // The fragment must be exactly 12 bytes: field opcode, table and name at bytes 1-4, field opcode
  // at byte 5, table and name at bytes 6-9, one of four link operator bytes at byte 10, and 0
  // (end) at byte 11.
  if (fragment < 0 || pc + 12 > a.size() || a[pc] != OpByte(Op::kField) ||
      a[pc + 5] != OpByte(Op::kField) || a[pc + 11] != 0 ||
      !(a[pc + 10] == 101 || a[pc + 10] == 98 || a[pc + 10] == 99 || a[pc + 10] == 100)) {
    q_.cx().RecordError(SqlErr::kLinkNeedsTwoFields);
    return false;
  }
  LinkRecord link;
  link.kind = a[pc + 10];
  int16_t tables[2] = {LoadLeI16(&a[pc + 1]), LoadLeI16(&a[pc + 6])};
  int16_t names[2] = {LoadLeI16(&a[pc + 3]), LoadLeI16(&a[pc + 8])};
  int16_t fields[2];
  int classes[2];
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string_view> name = st.StringAt(names[i]);
    if (tables[i] < 0 || tables[i] >= static_cast<int>(q_.results().tables.size()) || !name) {
      q_.cx().RecordError(SqlErr::kBadTableIndex, ErrorArg::Int(tables[i]));
      return false;
    }
    int element = q_.registered(tables[i]).FindField(*name);
    if (element < 0) {
      q_.cx().RecordError(SqlErr::kFieldNotFound, ErrorArg::Text(std::string(*name)));
      return false;
    }
    fields[i] = static_cast<int16_t>(element);
    // The field's key class is capped at 2, so every class of 2 or higher is treated alike.
    classes[i] = std::min(q_.registered(tables[i]).KeyClass(element), 2);
  }
  // A link needs two distinct tables; fields of a single table go through a single-table search
  // instead.
  if (tables[0] == tables[1]) {
    q_.cx().RecordError(SqlErr::kLinkNeedsTwoFields);
    return false;
  }
  link.left_table = tables[0];
  link.right_table = tables[1];
  link.left_field = fields[0];
  link.right_field = fields[1];
  link.left_class = classes[0];
  link.right_class = classes[1];
  WhereEntry e;
  e.kind = WhereEntry::Kind::kLink;
  e.link = link;
  stack_.push_back(std::move(e));
  return true;
}

// Merges the top two plain sets into one entry. The result keeps a table only when both sets
// belong to the same one, and gets -1 otherwise.
bool WhereProgram::Or() {
  if (stack_.size() < 2) {
    q_.cx().RecordError(SqlErr::kRecordSetExpected);
    return false;
  }
  WhereEntry& first = stack_[stack_.size() - 2];
  WhereEntry& second = stack_.back();
  if (first.kind != WhereEntry::Kind::kSet || second.kind != WhereEntry::Kind::kSet ||
      ResultType(first.set.sab()) != 0 || ResultType(second.set.sab()) != 0) {
    q_.cx().RecordError(SqlErr::kRecordSetExpected);
    return false;
  }
  SlotHolder slot = q_.TakeSlot();
  if (!slot.valid()) return false;
  if (NXORRESULTS(slot.sab(), first.set.sab(), second.set.sab()) == nullptr) {
    return q_.EngineFailed(slot.sab()->Code, SqlErr::kNxOrResults);
  }
  int table = first.table == second.table ? first.table : -1;
  stack_.pop_back();
  stack_.back().set = std::move(slot);
  stack_.back().table = table;
  return true;
}

// Complements the top plain set in place; links and narrowed entries are rejected.
bool WhereProgram::Not() {
  if (stack_.empty() || stack_.back().kind != WhereEntry::Kind::kSet ||
      ResultType(stack_.back().set.sab()) != 0) {
    q_.cx().RecordError(SqlErr::kRecordSetExpected);
    return false;
  }
  SlotHolder slot = q_.TakeSlot();
  if (!slot.valid()) return false;
  if (NXNOTRESULTS(slot.sab(), stack_.back().set.sab()) == nullptr) {
    return q_.EngineFailed(slot.sab()->Code, SqlErr::kNxNotResults);
  }
  stack_.back().set = std::move(slot);
  return true;
}

bool WhereProgram::Run(int16_t where, WhereEntry* out) {
  const std::vector<uint8_t>& a = q_.cursor().statement.constants;
  if (where < 0 || static_cast<size_t>(where) >= a.size()) {
    q_.cx().RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(where));
    return false;
  }
  // The last and-group of the clause is the final one.
  size_t last_group = SIZE_MAX;
  for (size_t pc = static_cast<size_t>(where); pc < a.size();) {
    const OpInfo* info = FindOp(a[pc]);
    if (info == nullptr || info->op == Op::kEnd || pc + info->length > a.size()) break;
    if (info->op == Op::kAndGroup) last_group = pc;
    pc += info->length;
  }
  bool continuation = false;
  size_t pc = static_cast<size_t>(where);
  while (true) {
    if (pc >= a.size()) {
      q_.cx().RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(where));
      return false;
    }
    // The yield callback runs before each opcode, and a requested break stops the clause with a
    // user-break error.
    q_.cx().Yield();
    if (q_.cx().break_requested()) {
      q_.cx().RecordError(SqlErr::kUserBreak);
      return false;
    }
    const OpInfo* info = FindOp(a[pc]);
    if (info == nullptr || pc + info->length > a.size()) {
      q_.cx().RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(a[pc]));
      return false;
    }
    // Only instructions of 3 or more bytes carry an operand; shorter ones read 0.
    int16_t operand = info->length >= 3 ? LoadLeI16(&a[pc + 1]) : 0;
    bool ok = true;
    bool next_continues = false;
    switch (info->op) {
      case Op::kEnd:
        // Success requires exactly one entry, and it must not be a narrowed one.
        if (stack_.size() != 1 || stack_.back().kind == WhereEntry::Kind::kNarrowed) {
          q_.cx().RecordError(SqlErr::kRecordSetExpected);
          return false;
        }
        *out = std::move(stack_.back());
        stack_.clear();
        return true;
      case Op::kSearch:
        ok = SingleTable(operand, continuation);
        break;
      case Op::kLink:
        ok = CrossTable(operand);
        break;
      case Op::kAndNext:
        next_continues = true;
        break;
      case Op::kAndGroup:
        // An and-group's count must lie between 1 and the current stack depth; a group of 3 over 2
        // entries is an error.
        if (operand < 1 || static_cast<size_t>(operand) > stack_.size()) {
          q_.cx().RecordError(SqlErr::kRecordSetExpected);
          return false;
        }
        ok = CombineAndGroup(q_, stack_, operand, pc == last_group);
        break;
      case Op::kOr:
        ok = Or();
        break;
      case Op::kNot:
        ok = Not();
        break;
      default:
        q_.cx().RecordError(SqlErr::kBadWhereOperation, ErrorArg::Int(a[pc]));
        return false;
    }
    if (!ok) return false;
    // Continuation lasts only for the next opcode: and-next sets it, and any other opcode clears
    // it.
    continuation = next_continues;
    pc += info->length;
  }
}

}  // namespace nx::sql
