// Exports of open tables and the engine callbacks of data modification.
#include "nxsql.h"
#include "sql/api/api_guard.h"
#include "sql/modify/modify.h"
#include "sql/query/bulk_add.h"
#include "sql/run/session.h"

using namespace nx::sql;

extern "C" NXSQLAPI int32_t SQLOPENTABLE(const char* name, const char* read_password,
                                         const char* write_password) {
  return RunSqlExport(
      [&](SqlContext& cx) { return OpenTable(cx, name, read_password, write_password); });
}

extern "C" NXSQLAPI int32_t SQLCLOSETABLE(const char* name) {
  return RunSqlExport([&](SqlContext& cx) { return CloseTable(cx, name); });
}

extern "C" NXSQLAPI int32_t SQLTABLEINFO(const char* name, void* info) {
  return RunSqlExport(
      [&](SqlContext& cx) { return TableInfo(cx, name, static_cast<uint8_t*>(info)); });
}

extern "C" NXSQLAPI int32_t SQLTABLEELEMENTLIST(const char* name, void* list) {
  return RunSqlExport([&](SqlContext& cx) { return TableElements(cx, name, list); });
}

extern "C" NXSQLAPI int32_t SQLRESULTSTOTABLE(int32_t cursor, const char* name) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = SelectCursor(cx, cursor);
    if (c == nullptr) return static_cast<int16_t>(cx.last_error());
    return ResultsToTable(cx, *c, name);
  });
}

extern "C" NXSQLAPI int32_t MDFFUNC(int32_t record_number, void* record, void* user) {
  return ChangeRowCallback(record_number, record, user);
}

// The row callbacks of the engine's copy of results into a table: the record
// the row makes (insert from a query, results table; user is the library's
// RowMaker of the copy); 1 adds it, 0 when a value failed.
extern "C" NXSQLAPI int32_t ADDINSFUNC(const void* row, void* record, void* user) {
  return MakeRowCallback(row, record, user);
}

extern "C" NXSQLAPI int32_t ADDSELFUNC(const void* row, void* record, void* user) {
  return MakeRowCallback(row, record, user);
}

extern "C" NXSQLAPI int32_t ERRRESULTSTOTABLE(int16_t code, void* record, void* user) {
  return DenyOnError(code, record, user);
}
