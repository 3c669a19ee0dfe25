// Exports that read the results of a query.
#include "nxsql.h"
#include "sql/api/api_guard.h"

using namespace nx::sql;

namespace {
int32_t NotYet(SqlContext& cx, const char* name) {
  cx.RecordError(SqlErr::kForbidden, ErrorArg::Text(name));
  return cx.last_error();
}
}  // namespace

extern "C" NXSQLAPI int32_t SQLOPENRESULTS(int32_t, const TNlHostBuffer*, int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLOPENRESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLREADRESULTS(int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLREADRESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLREADRESULTSBUF(int32_t, const TNlHostBuffer*, int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLREADRESULTSBUF"); });
}
extern "C" NXSQLAPI int32_t SQLSEEKRESULTS(int32_t, int32_t, int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLSEEKRESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLCLOSERESULTS(int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLCLOSERESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLCLEARRESULTS(int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLCLEARRESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLSABRESULTS(int32_t, TSAB**) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLSABRESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLBROWSERESULTS(int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLBROWSERESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLBROWSETABLE(const char*) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLBROWSETABLE"); });
}
extern "C" NXSQLAPI int32_t SQLCOLUMNCOUNT(int32_t, int32_t*) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLCOLUMNCOUNT"); });
}
extern "C" NXSQLAPI int32_t SQLRESULTSELEMENTLIST(int32_t, TNlResultColumn*) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLRESULTSELEMENTLIST"); });
}
extern "C" NXSQLAPI int32_t SQLCOLUMNEXPRTYPE(int32_t, int32_t, const void*, int32_t*, int32_t*) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLCOLUMNEXPRTYPE"); });
}
extern "C" NXSQLAPI int32_t SQLCOLUMNEVAL(int32_t, int32_t, const void*, void*, int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLCOLUMNEVAL"); });
}
extern "C" NXSQLAPI int32_t SQLHIGHOPENRESULTS(int32_t, int32_t*) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLHIGHOPENRESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLHIGHSEEKREADRESULTS(int32_t, int32_t, void*, int32_t, int32_t*) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLHIGHSEEKREADRESULTS"); });
}
extern "C" NXSQLAPI int32_t SQLHIGHCLOSERESULTS(int32_t) {
  return RunSqlExport([](SqlContext& cx) { return NotYet(cx, "SQLHIGHCLOSERESULTS"); });
}
extern "C" NXSQLAPI int32_t NLMYHAVING(const void*, void*) { return 0; }
