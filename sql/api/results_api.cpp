// Exports that read the results of a query.
#include <cstring>

#include "nxsql.h"
#include "sql/api/api_guard.h"
#include "sql/query/field_codec.h"
#include "sql/query/having.h"
#include "sql/query/packed_rows.h"
#include "sql/query/result_rows.h"
#include "sql/query/result_slots.h"
#include "sql/run/session.h"

using namespace nx::sql;

namespace {

// The cursor's query results with the cursor selected, or nullptr after
// recording 40 or 14.
QueryResults* Results(SqlContext& cx, int32_t number, Cursor** cursor) {
  // Both failure paths leave the error recorded in cx, which is why each caller answers
  // cx.last_error() on nullptr.
  Cursor* c = SelectCursor(cx, number);
  if (c == nullptr) return nullptr;
  if (cursor) *cursor = c;
  return QueryResultsOf(cx, *c);
}

// Replaces the result's host buffers. A null list or zero count unbinds them all. Otherwise there
// must be exactly one buffer per result item, in item order; on a mismatch the error is recorded
// and the old bindings stay.
bool Bind(SqlContext& cx, QueryResults& r, const TNlHostBuffer* buffers, int32_t count) {
  if (buffers == nullptr || count == 0) {
    r.buffers.clear();
    return true;
  }
  if (count != static_cast<int32_t>(r.items.size())) {
    cx.RecordError(SqlErr::kBufferCountMismatch, ErrorArg::Int(count));
    return false;
  }
  r.buffers.clear();
  for (int32_t i = 0; i < count; ++i) {
    r.buffers.push_back({buffers[i].Address, buffers[i].Type, buffers[i].Length});
  }
  return true;
}

// With no records this answers 0 without reading. Only a read that returns 1 copies the row out
// through StoreRow, which needs the cursor. The answer is whatever error the read or store
// recorded.
int32_t ReadNext(SqlContext& cx, Cursor& cursor, QueryResults& r) {
  if (r.record_count == 0) return 0;
  int got = ReadRow(cx, r);
  if (got == 1) StoreRow(cx, cursor, r);
  return cx.last_error();
}

// The query results of a cursor for the exports that answer -7 / -14.
QueryResults* PlainResults(SqlContext& cx, int32_t number, Cursor** cursor, int32_t* code) {
  // Unlike Results, this looks the cursor up without selecting it and records no error; the caller
  // gets the code through *code.
  Cursor* c = cx.FindCursor(number);
  if (c == nullptr) {
    *code = -7;
    return nullptr;
  }
  if (cursor) *cursor = c;
  auto* r = dynamic_cast<QueryResults*>(c->results.get());
  // The cursor's last statement must also be of kind 71.
  if (r == nullptr || c->last_kind != 71) {
    *code = -14;
    return nullptr;
  }
  return r;
}

}  // namespace

extern "C" NXSQLAPI int32_t SQLOPENRESULTS(int32_t cursor, const TNlHostBuffer* buffers,
                                           int32_t count) {
  // Binding comes first, so a buffer-count mismatch leaves the rows unopened and answers the
  // recorded error.
  return RunSqlExport([&](SqlContext& cx) {
    QueryResults* r = Results(cx, cursor, nullptr);
    if (r == nullptr || !Bind(cx, *r, buffers, count)) return cx.last_error();
    OpenRows(cx, *r);
    return cx.last_error();
  });
}

extern "C" NXSQLAPI int32_t SQLREADRESULTS(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) {
    Cursor* c = nullptr;
    QueryResults* r = Results(cx, cursor, &c);
    if (r == nullptr) return cx.last_error();
    return ReadNext(cx, *c, *r);
  });
}

extern "C" NXSQLAPI int32_t SQLREADRESULTSBUF(int32_t cursor, const TNlHostBuffer* buffers,
                                              int32_t count) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = nullptr;
    QueryResults* r = Results(cx, cursor, &c);
    if (r != nullptr && Bind(cx, *r, buffers, count)) ReadNext(cx, *c, *r);
    // Unlike SQLREADRESULTS, ReadNext's answer is dropped; the recorded error is answered,
    // narrowed to int16_t and sign-extended back to int32_t.
    return static_cast<int16_t>(cx.last_error());
  });
}

extern "C" NXSQLAPI int32_t SQLSEEKRESULTS(int32_t cursor, int32_t position, int32_t mode) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    QueryResults* r = Results(cx, cursor, nullptr);
    if (r == nullptr) return cx.last_error();
    // An empty result answers position 0 without calling SeekRows.
    if (r->record_count == 0) return 0;
    int32_t at = SeekRows(cx, *r, position, mode);
    // A negative position from SeekRows stands for failure, so the recorded error is answered
    // instead.
    return at < 0 ? cx.last_error() : at;
  });
}

extern "C" NXSQLAPI int32_t SQLCLOSERESULTS(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) {
    QueryResults* r = Results(cx, cursor, nullptr);
    if (r != nullptr) CloseRows(*r);
    return cx.last_error();
  });
}

extern "C" NXSQLAPI int32_t SQLCLEARRESULTS(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) {
    Cursor* c = SelectCursor(cx, cursor);
    // Resets the owned results object, destroying it. Unlike SQLCLOSERESULTS, this needs only a
    // selected cursor, not results that QueryResultsOf accepts.
    if (c != nullptr) c->results.reset();
    return cx.last_error();
  });
}

extern "C" NXSQLAPI int32_t SQLSABRESULTS(int32_t cursor, TSAB** result) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = SelectCursor(cx, cursor);
    if (c == nullptr) return cx.last_error();
    auto* r = dynamic_cast<QueryResults*>(c->results.get());
    // The TSAB is the one held in the results' slot table at the result's own slot. No query
    // results or an empty slot answers -14 and leaves *result untouched.
    TSAB* sab = r != nullptr ? r->slots->Get(r->slot) : nullptr;
    if (sab == nullptr) return -14;
    if (result) *result = sab;
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLBROWSERESULTS(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) {
    Cursor* c = nullptr;
    QueryResults* r = Results(cx, cursor, &c);
    if (r == nullptr) return cx.last_error();
    return BrowseResults(cx, *c, *r);
  });
}

extern "C" NXSQLAPI int32_t SQLBROWSETABLE(const char* name) {
  return RunSqlExport([&](SqlContext& cx) {
    cx.ClearError();
    // A null name is passed on as an empty one. The answer is 0 whatever BrowseTable records, so a
    // failure shows only in the recorded error.
    BrowseTable(cx, name != nullptr ? name : "");
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLCOLUMNCOUNT(int32_t cursor, int32_t* count) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    int32_t code = 0;
    QueryResults* r = PlainResults(cx, cursor, nullptr, &code);
    if (r == nullptr) return code;
    if (count) *count = static_cast<int32_t>(r->items.size());
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLRESULTSELEMENTLIST(int32_t cursor, TNlResultColumn* list) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    int32_t code = 0;
    Cursor* c = nullptr;
    QueryResults* r = PlainResults(cx, cursor, &c, &code);
    if (r == nullptr) return code;
    std::vector<PackedColumn> layout;
    int32_t length = 0;
    // The packed row length is built but unused here. list must have room for one entry per packed
    // column; a null list only checks that the layout can be built.
    if (!PackedLayout(cx, *c, *r, &layout, &length)) return -1;
    for (size_t i = 0; list != nullptr && i < layout.size(); ++i) {
      list[i].Type = static_cast<int32_t>(layout[i].type);
      list[i].Length = layout[i].length;
      list[i].Offset = layout[i].offset;
    }
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLCOLUMNEXPRTYPE(int32_t cursor, int32_t item, const void* row,
                                              int32_t* type, int32_t* length) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    int32_t code = 0;
    Cursor* c = nullptr;
    QueryResults* r = PlainResults(cx, cursor, &c, &code);
    // Every PlainResults failure answers -44 here, not its -7 or -14.
    if (r == nullptr) return -44;
    size_t size = row != nullptr ? RowSpan(*r) : 0;
    auto t = ItemType(cx, *c, *r, item, static_cast<const uint8_t*>(row), size);
    if (!t) return -1;
    if (type) *type = static_cast<int32_t>(t->first);
    if (length) *length = t->second;
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLCOLUMNEVAL(int32_t cursor, int32_t item, const void* row,
                                          void* buffer, int32_t size) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    int32_t code = 0;
    Cursor* c = nullptr;
    QueryResults* r = PlainResults(cx, cursor, &c, &code);
    // This export answers 1 for every failure, a missing cursor included.
    if (r == nullptr || row == nullptr || buffer == nullptr || size < 0) return 1;
    size_t row_size = RowSpan(*r);
    std::optional<Value> v =
        EvaluateItem(cx, *c, *r, item, static_cast<const uint8_t*>(row), row_size);
    if (!v || !v->is_element()) return 1;
    std::vector<uint8_t> raw;
    // Char values are copied with a terminating zero and arrays as raw bytes. Other element types
    // are converted to the natural width of their own type.
    if (v->type == ValueType::kChar) {
      raw.assign(v->bytes.begin(), v->bytes.end());
      raw.push_back(0);
    } else if (v->type == ValueType::kArray) {
      raw.assign(v->bytes.begin(), v->bytes.end());
    } else {
      raw.assign(static_cast<size_t>(NaturalWidth(v->type)), 0);
      if (!StoreConverted(*v, v->type, NaturalWidth(v->type), raw.data(), false)) return 1;
    }
    // The copy is cut to size bytes, so a short buffer loses the tail without error: a 5-character
    // text with size 4 gets its first 4 bytes and no zero.
    std::memcpy(buffer, raw.data(), std::min(raw.size(), static_cast<size_t>(size)));
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLHIGHOPENRESULTS(int32_t cursor, int32_t* row_length) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    cx.ClearError();
    Cursor* c = cx.FindCursor(cursor);
    // Checks as PlainResults does, except that a cursor with no results object at all also answers
    // -7; a layout failure answers -14.
    if (c == nullptr || c->results == nullptr) return -7;
    auto* r = dynamic_cast<QueryResults*>(c->results.get());
    if (r == nullptr || c->last_kind != 71) return -14;
    std::vector<PackedColumn> layout;
    int32_t length = 0;
    if (!PackedLayout(cx, *c, *r, &layout, &length)) return -14;
    if (!OpenRows(cx, *r)) return cx.last_error();
    // high_open is set only after OpenRows succeeds; *row_length is the packed row length from the
    // layout.
    r->high_open = true;
    if (row_length) *row_length = length;
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLHIGHSEEKREADRESULTS(int32_t cursor, int32_t first, void* buffer,
                                                   int32_t size, int32_t* position) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = cx.FindCursor(cursor);
    auto* r = c != nullptr ? dynamic_cast<QueryResults*>(c->results.get()) : nullptr;
    // Results with records must be open first; an empty result may be read unopened. Each such
    // failure answers -1.
    if (r == nullptr || (!r->open && r->record_count > 0)) return -1;
    return ReadPackedRows(cx, *c, *r, first, static_cast<uint8_t*>(buffer), size, position);
  }, -1);
}

extern "C" NXSQLAPI int32_t SQLHIGHCLOSERESULTS(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = cx.FindCursor(cursor);
    auto* r = c != nullptr ? dynamic_cast<QueryResults*>(c->results.get()) : nullptr;
    // Answers 1, recording no error, when there are no results or they are not open.
    if (r == nullptr || !r->open) return 1;
    CloseRows(*r);
    return 0;
  });
}

extern "C" NXSQLAPI int32_t NLMYHAVING(const void* row, void* user) {
  try {
    // user must point to a HavingContext; any exception answers 0 instead of leaving the C
    // function.
    return EvaluateHaving(row, static_cast<HavingContext*>(user));
  } catch (...) {
    return 0;
  }
}
