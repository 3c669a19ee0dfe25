/*
 * Shared helpers of the modification instructions: the context's lazily made modification state,
 * decoding string and name-list operands, reaching tables by name, storing a statement's result
 * and recording engine failures. Each helper records its error before it returns its failure
 * value.
 */
#include "sql/modify/modify_state.h"

#include <memory>

#include "nxcore.h"

namespace nx::sql {

ModifyContext::~ModifyContext() {
  for (auto& [name, mark] : transactions) {
    // A script that never committed leaves nothing behind.
    NXROLLBACKTRANSACTION(mark.data());
  }
}

ModifyContext& ModifyOf(SqlContext& cx) {
  // A missing state or a state of another type is treated as absent and replaced by a fresh
  // ModifyContext owned by the context.
  auto* m = dynamic_cast<ModifyContext*>(cx.modify_state());
  if (m == nullptr) {
    auto made = std::make_unique<ModifyContext>();
    m = made.get();
    cx.set_modify_state(std::move(made));
  }
  return *m;
}

std::optional<std::string> StringOperand(SqlContext& cx, const Cursor& cursor, int16_t offset) {
  std::optional<std::string_view> s = cursor.statement.StringAt(offset);
  if (!s) {
    cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(offset));
    return std::nullopt;
  }
  return std::string(*s);
}

std::optional<std::vector<std::string>> NameList(SqlContext& cx, const Cursor& cursor,
                                                 int16_t list, int16_t count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // Entries are 16-bit string offsets two bytes apart, so list 10 with count 2 reads them at 10
    // and 12; the error carries the list's offset.
    std::optional<int16_t> at = cursor.statement.ConstantAt(list + 2 * i);
    if (!at) {
      cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(list));
      return std::nullopt;
    }
    std::optional<std::string> name = StringOperand(cx, cursor, *at);
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

RegisteredTable* ReachTable(SqlContext& cx, std::string_view name) {
  RegisteredTable* t = QueryOf(cx).tables.Reach(cx, name);
  // A bad table name keeps its own error, and error 22 is not added to it.
  if (t == nullptr && cx.last_error() != -static_cast<int32_t>(SqlErr::kBadTableName)) {
    cx.RecordError(SqlErr::kTableOpenFailed, ErrorArg::Text(std::string(name)));
  }
  return t;
}

void SetResult(SqlContext& cx, Cursor& cursor, Op kind, int32_t count) {
  cursor.last_kind = OpByte(kind);
  cursor.record_count = count;
  cx.last_record_count = count;
}

bool EngineFailed(SqlContext& cx, int32_t code, SqlErr operation) {
  cx.RecordEngineError(code, operation);
  return false;
}

}  // namespace nx::sql
