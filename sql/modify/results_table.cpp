// Results written into a new table: the `results` statement (instruction 78
// with a name) and SQLRESULTSTOTABLE.
//
// The table gets one field per select item, in the item's type and length
// as the packed rows lay them out (a char item's text without its
// terminating zero); the fields are named by the statement's field list,
// else by the field an item shows (made unique with a number), else F1, F2,
// ... It is created with the context's passwords and key, and the rows reach
// it as one engine operation (bulk_add.h), each record made as ADDSELFUNC
// makes it (every item evaluated on the row and stored with conversion). A
// table of that name that already exists is not replaced (error 2017). When
// the rows cannot be written the new table is dropped and the error stays;
// records the engine refuses (a value outside its field's domain) are left
// out and reported as error 2014 with their number, the table keeping the
// records written, whose number is the record count.
#include <algorithm>
#include <cstring>
#include <set>

#include "nxcore.h"
#include "sql/modify/modify.h"
#include "sql/modify/modify_state.h"
#include "sql/query/packed_rows.h"
#include "sql/query/result_rows.h"

namespace nx::sql {
namespace {

std::string UpperName(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// The name of the field item i shows, or "".
std::string ItemFieldName(const QueryResults& r, size_t i) {
  // An item that is one column reference: COLUMN n, END.
  const Fragment& f = r.items[i];
  if (f.size() != 4 || f[0] != OpByte(Op::kColumn) || f[3] != OpByte(Op::kEnd)) return {};
  size_t c = static_cast<size_t>(LoadLeI16(f.data() + 1));
  if (c >= r.columns.size() || r.columns[c].kind != ColumnKind::kField) return {};
  return r.columns[c].field_name;
}

// The results of the select the running statement made last (error 14
// when its last statement was no select).
QueryResults* ResultsOfRun(SqlContext& cx, Cursor& cursor) {
  auto* r = dynamic_cast<QueryResults*>(cursor.results.get());
  if (r == nullptr || cursor.last_kind != OpByte(Op::kQuery)) {
    cx.RecordError(SqlErr::kNoSelectResults);
    return nullptr;
  }
  return r;
}

}  // namespace

bool WriteResultsTable(SqlContext& cx, Cursor& cursor, const std::string& name,
                       const std::vector<std::string>& names, int32_t* written, bool running) {
  *written = 0;
  QueryResults* r = running ? ResultsOfRun(cx, cursor) : QueryResultsOf(cx, cursor);
  if (r == nullptr) return false;
  std::vector<PackedColumn> layout;
  int32_t row_length = 0;
  if (!PackedLayout(cx, cursor, *r, &layout, &row_length)) {
    cx.RecordError(SqlErr::kNxResultsItemLen);
    return false;
  }
  std::vector<TNxElement> elements(layout.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < layout.size(); ++i) {
    TNxElement& e = elements[i];
    std::memset(&e, 0, sizeof e);
    e.Type = static_cast<uint8_t>(ToCode(layout[i].type));
    if (e.Type > 11) {
      cx.RecordError(SqlErr::kNxResultsItemLen);
      return false;
    }
    int32_t width = layout[i].length - (layout[i].type == ValueType::kChar ? 1 : 0);
    e.Width = static_cast<uint16_t>(std::clamp(width, 1, 0xFFFF));
    std::string field = i < names.size() ? names[i] : ItemFieldName(*r, i);
    field = field.substr(0, 10);
    if (field.empty() || taken.count(UpperName(field))) {
      std::string base = field.empty() ? "F" : field.substr(0, 7);
      for (int n = static_cast<int>(i) + 1; field.empty() || taken.count(UpperName(field)); ++n) {
        field = base + std::to_string(n);
        field = field.substr(0, 10);
      }
    }
    taken.insert(UpperName(field));
    std::memcpy(e.Name, field.data(), field.size());
  }

  CloseInRegistry(cx, name);
  int16_t handle = -1;
  int32_t rc = NXTABLECREATE(name.c_str(), elements.data(), static_cast<int16_t>(elements.size()),
                             cx.crypto_key.c_str(), cx.read_password.c_str(),
                             cx.write_password.c_str(),
                             static_cast<uint16_t>(cx.settings().open_mode), &handle);
  if (rc < 0) return EngineFailed(cx, rc, SqlErr::kNxTableCreate);
  RegisteredTable* t = ReachTable(cx, name);
  NXTABLECLOSE(handle);
  bool ok = t != nullptr;
  if (ok && r->record_count > 0) {
    std::vector<int> targets;
    for (size_t i = 0; i < layout.size(); ++i) targets.push_back(static_cast<int>(i) + 1);
    RowCopier copier(cx, cursor, *r, *t, targets);
    BulkOptions o;
    o.error = DenyOnError;
    o.save_denied = true;
    o.operation = SqlErr::kNxResultsToTable;
    std::optional<BulkOutcome> out =
        AddResultRows(cx, *r, {t->handle, t->record_length, TableIsAnsi(t->handle)}, copier, o);
    ok = out.has_value();
    if (ok) *written = out->added;
    if (ok && out->denied > 0) {
      // The records written stand; the refused ones are reported.
      cx.RecordError(SqlErr::kNxResultsToTable, ErrorArg::Int(out->denied));
      return false;
    }
  }
  if (!ok) {
    CloseInRegistry(cx, name);
    NXDROPTABLE(name.c_str(), cx.read_password.c_str(), cx.write_password.c_str());
    *written = 0;
  }
  return ok;
}

// RESULTS name, field-name list (-1: none), field count.
bool ResultsStatement(SqlContext& cx, Cursor& cursor, const uint8_t* ins) {
  std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
  if (!name) return false;
  std::vector<std::string> names;
  if (OperandOf(ins, 1) >= 0) {
    std::optional<std::vector<std::string>> list =
        NameList(cx, cursor, OperandOf(ins, 1), OperandOf(ins, 2));
    if (!list) return false;
    names = *list;
  }
  int32_t written = 0;
  bool ok = WriteResultsTable(cx, cursor, *name, names, &written, true);
  cx.last_record_count = written;
  return ok;
}

int32_t ResultsToTable(SqlContext& cx, Cursor& cursor, const char* name) {
  cx.ClearError();
  int32_t written = 0;
  if (name == nullptr || *name == '\0') {
    cx.RecordError(SqlErr::kBadTableName, ErrorArg::Text(""));
    return static_cast<int16_t>(cx.last_error());
  }
  WriteResultsTable(cx, cursor, name, {}, &written, false);
  cx.last_record_count = written;
  return static_cast<int16_t>(cx.last_error());
}

}  // namespace nx::sql
