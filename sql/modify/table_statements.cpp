// The table statements: create, drop, rename, pack, indexes, the drop of a
// modification log, open, close and the release of photos. Every engine
// call passes the context's passwords (and, for creation, its key).
//
// A statement that needs the table closed (drop, rename, pack, index builds
// and drops, drop diff) first closes it in the context's table registry, so
// the context's own handle never stands in its way.
#include <cstdio>

#include "nxcore.h"
#include "sql/modify/modify_state.h"

namespace nx::sql {
namespace {

// The photo of a registered table is released.
void ReleasePhoto(SqlContext& cx, RegisteredTable& t) {
  if (t.photo_slot >= 0) {
    QueryOf(cx).slots.Free(t.photo_slot);
    t.photo_slot = -1;
  }
}


// CREATETABLE name, field-definition list, field count. Each definition is
// four values: name string, element type, length, attribute byte.
bool CreateTable(SqlContext& cx, Cursor& cursor, const uint8_t* ins) {
  const CompiledStatement& st = cursor.statement;
  std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
  if (!name) return false;
  int16_t list = OperandOf(ins, 1), count = OperandOf(ins, 2);
  if (QueryOf(cx).tables.Find(*name) != nullptr) {
    cx.RecordError(SqlErr::kTableExists, ErrorArg::Text(*name));
    return false;
  }
  std::vector<TNxElement> elements(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    std::optional<int16_t> field_at = st.ConstantAt(list + 8 * i);
    std::optional<int16_t> type = st.ConstantAt(list + 8 * i + 2);
    std::optional<int16_t> length = st.ConstantAt(list + 8 * i + 4);
    std::optional<int16_t> attribute = st.ConstantAt(list + 8 * i + 6);
    if (!field_at || !type || !length || !attribute || !IsElementCode(*type)) {
      cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(list));
      return false;
    }
    std::optional<std::string> field = StringOperand(cx, cursor, *field_at);
    if (!field) return false;
    TNxElement& e = elements[static_cast<size_t>(i)];
    e = TNxElement{};
    ValueType t = static_cast<ValueType>(*type);
    e.Width = static_cast<uint16_t>(*type <= 1 ? *length : NaturalWidth(t));
    e.Kind = 0;
    e.Type = static_cast<uint8_t>(*type);
    e.Flags = static_cast<uint8_t>(*attribute);
    std::snprintf(e.Name, sizeof e.Name, "%s", field->c_str());
  }
  int16_t handle = -1;
  int32_t rc = NXTABLECREATE(name->c_str(), elements.data(), count, cx.crypto_key.c_str(),
                             cx.read_password.c_str(), cx.write_password.c_str(),
                             static_cast<uint16_t>(cx.settings().open_mode), &handle);
  if (rc < 0) return EngineFailed(cx, rc, SqlErr::kNxTableCreate);
  // The registry takes its own handle of the table just made.
  RegisteredTable* t = ReachTable(cx, *name);
  NXTABLECLOSE(handle);
  return t != nullptr;
}

// An engine call on a table by name with the passwords, after closing it
// in the registry.
template <typename Call>
bool ByName(SqlContext& cx, Cursor& cursor, const uint8_t* ins, SqlErr error, Call call) {
  std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
  if (!name) return false;
  CloseInRegistry(cx, *name);
  int32_t rc = call(name->c_str(), cx.read_password.c_str(), cx.write_password.c_str());
  if (rc < 0) return EngineFailed(cx, rc, error);
  return true;
}

}  // namespace

bool TableStatement(SqlContext& cx, Cursor& cursor, Op op, const uint8_t* ins) {
  auto flag = [&](uint32_t bit) { return static_cast<int16_t>((cx.flags & bit) ? 1 : 0); };
  switch (op) {
    // CREATETABLE name, field definitions, count.
    case Op::kCreateTable:
      return CreateTable(cx, cursor, ins);
    // DROPTABLE name.
    case Op::kDropTable:
      return ByName(cx, cursor, ins, SqlErr::kNxDropTable, NXDROPTABLE);
    // DROPINDEX name.
    case Op::kDropIndex:
      return ByName(cx, cursor, ins, SqlErr::kNxDropIndex, NXDROPINDEXES);
    // DROPDIFF name: throws away the modification log.
    case Op::kDropDiff:
      return ByName(cx, cursor, ins, SqlErr::kNxDropTableChanges, NXDROPTABLECHANGES);
    // BUILDINDEX name: with the space-test and problem flags.
    case Op::kBuildIndex:
      return ByName(cx, cursor, ins, SqlErr::kNxBuildIndex,
                    [&](const char* n, const char* r, const char* w) {
                      return NXBUILDINDEXES(n, r, w, flag(kFlagTestSpace), flag(kFlagProblem));
                    });
    // PACK name: the log folded into the constant part, indexes rebuilt.
    case Op::kPack:
      return ByName(cx, cursor, ins, SqlErr::kNxUpdateTable,
                    [&](const char* n, const char* r, const char* w) {
                      return NXUPDATETABLE(n, r, w, 1, flag(kFlagTestSpace));
                    });
    // RENAME old, new.
    case Op::kRename: {
      std::optional<std::string> to = StringOperand(cx, cursor, OperandOf(ins, 1));
      if (!to) return false;
      return ByName(cx, cursor, ins, SqlErr::kNxTableRename,
                    [&](const char* n, const char* r, const char* w) {
                      return NXTABLERENAME(n, r, w, to->c_str());
                    });
    }
    // OPENTABLE name.
    case Op::kOpenTable: {
      std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
      return name && ReachTable(cx, *name) != nullptr;
    }
    // CLOSETABLE name: its photo released, its entry removed.
    case Op::kCloseTable: {
      std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
      if (!name) return false;
      CloseInRegistry(cx, *name);
      return true;
    }
    // FIX name: releases that table's photo.
    case Op::kFix: {
      std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
      if (!name) return false;
      if (RegisteredTable* t = QueryOf(cx).tables.Find(*name)) ReleasePhoto(cx, *t);
      return true;
    }
    // FIXALL: releases every photo.
    case Op::kFixAll:
      ReleaseAllPhotos(cx);
      return true;
    default:
      cx.RecordError(SqlErr::kForbidden, ErrorArg::Int(OpByte(op)));
      return false;
  }
}

void CloseInRegistry(SqlContext& cx, const std::string& name) {
  TableRegistry& tables = QueryOf(cx).tables;
  if (RegisteredTable* t = tables.Find(name)) {
    ReleasePhoto(cx, *t);
    tables.Close(name);
  }
}

void ReleaseAllPhotos(SqlContext& cx) {
  QueryOf(cx).tables.ForEach([&](RegisteredTable& t) { ReleasePhoto(cx, t); });
}

}  // namespace nx::sql
