// Exports of the cursor family: cursors as holders of engine result sets.
#include "nxsql.h"
#include "sql/api/api_guard.h"
#include "sql/query/cursor_ops.h"

using namespace nx::sql;

// Every export in this file only forwards its arguments to a cursor_ops function, along with the
// calling thread's context. Without a context the result is -61, except for SQLCURSORINTERNALINFO.
// A thrown bad_alloc gives -2, and any other exception gives -1.
extern "C" NXSQLAPI int32_t SQLCURSORSUBSTSAB(int32_t cursor, TSAB* sab) {
  return RunSqlExport([&](SqlContext& cx) { return CursorSubstitute(cx, cursor, sab); });
}

// The AND, OR and XOR exports differ only in the CursorSetOp they pass to CursorCombine, always
// target first and then other.
extern "C" NXSQLAPI int32_t SQLCURSORAND(int32_t target, int32_t other) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorCombine(cx, target, other, CursorSetOp::kAnd); });
}

extern "C" NXSQLAPI int32_t SQLCURSOROR(int32_t target, int32_t other) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorCombine(cx, target, other, CursorSetOp::kOr); });
}

extern "C" NXSQLAPI int32_t SQLCURSORXOR(int32_t target, int32_t other) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorCombine(cx, target, other, CursorSetOp::kXor); });
}

// This export works on a single cursor, through CursorComplement.
extern "C" NXSQLAPI int32_t SQLCURSORNOT(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) { return CursorComplement(cx, cursor); });
}

extern "C" NXSQLAPI int32_t SQLCURSORTOUCH(int32_t target, int32_t source) {
  return RunSqlExport([&](SqlContext& cx) { return CursorTouch(cx, target, source); });
}

extern "C" NXSQLAPI int32_t SQLCURSORCOPY(int32_t target, int32_t source) {
  return RunSqlExport([&](SqlContext& cx) { return CursorCopy(cx, target, source); });
}

// count and keys go to CursorOrder unchanged; this layer checks neither of them.
extern "C" NXSQLAPI int32_t SQLCURSORORDER(int32_t target, int32_t source, int32_t count,
                                          const int16_t* keys) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorOrder(cx, target, source, count, keys); });
}

extern "C" NXSQLAPI int32_t SQLCURSORHISTOGRAM(int32_t target, int32_t source, int32_t key,
                                              int32_t minimum, int32_t maximum) {
  return RunSqlExport([&](SqlContext& cx) {
    return CursorHistogram(cx, target, source, key, minimum, maximum);
  });
}

extern "C" NXSQLAPI int32_t SQLCURSORVALUESOFKEY(int32_t target, int32_t source, int32_t key) {
  return RunSqlExport([&](SqlContext& cx) { return CursorValuesOfKey(cx, target, source, key); });
}

// The filter callback and its user pointer are forwarded as a pair, and user is passed through
// untouched.
extern "C" NXSQLAPI int32_t SQLFILTERRECORDS(int32_t target, int32_t source, int32_t count,
                                            const uint16_t* elements, TNXFILTERFUNC callback,
                                            void* user) {
  return RunSqlExport([&](SqlContext& cx) {
    return CursorFilter(cx, target, source, count, elements, callback, user);
  });
}

extern "C" NXSQLAPI int32_t SQLCURSORDELETERESULTS(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) { return CursorDeleteResults(cx, cursor); });
}

// The max, min, sum and average exports all call CursorKeyValue and differ only in the
// CursorAggregate they pass. value is the host's buffer for the result.
extern "C" NXSQLAPI int32_t SQLCURSORMAXVALUE(int32_t cursor, int32_t key, void* value) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorKeyValue(cx, cursor, key, value, CursorAggregate::kMax); });
}

extern "C" NXSQLAPI int32_t SQLCURSORMINVALUE(int32_t cursor, int32_t key, void* value) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorKeyValue(cx, cursor, key, value, CursorAggregate::kMin); });
}

extern "C" NXSQLAPI int32_t SQLCURSORSUMVALUE(int32_t cursor, int32_t key, void* value) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorKeyValue(cx, cursor, key, value, CursorAggregate::kSum); });
}

extern "C" NXSQLAPI int32_t SQLCURSORAVGVALUE(int32_t cursor, int32_t key, void* value) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorKeyValue(cx, cursor, key, value, CursorAggregate::kAvg); });
}

// SQLCURSOROPENRESULTS, SQLCURSORREADRESULTS, SQLCURSORSEEKRESULTS and SQLCURSORCLOSERESULTS all
// address the raw results by the same cursor number. item_length and type are out-pointers passed
// straight through.
extern "C" NXSQLAPI int32_t SQLCURSOROPENRESULTS(int32_t cursor, int32_t mode,
                                                int32_t* item_length, int32_t* type) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorOpenRaw(cx, cursor, mode, item_length, type); });
}

extern "C" NXSQLAPI int32_t SQLCURSORREADRESULTS(int32_t cursor, void* buffer, int32_t length) {
  return RunSqlExport([&](SqlContext& cx) { return CursorReadRaw(cx, cursor, buffer, length); });
}

extern "C" NXSQLAPI int32_t SQLCURSORSEEKRESULTS(int32_t cursor, int32_t position, int32_t mode) {
  return RunSqlExport([&](SqlContext& cx) { return CursorSeekRaw(cx, cursor, position, mode); });
}

extern "C" NXSQLAPI int32_t SQLCURSORCLOSERESULTS(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) { return CursorCloseRaw(cx, cursor); });
}

// This is the only cursor export with a no-context result of -4 instead of the default -61.
extern "C" NXSQLAPI int32_t SQLCURSORINTERNALINFO(int32_t cursor, void* buffer, int32_t size,
                                                 int32_t* length) {
  return RunSqlExport(
      [&](SqlContext& cx) { return CursorDescribe(cx, cursor, buffer, size, length); }, -4);
}
