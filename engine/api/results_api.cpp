// Exports of result sets: creating, opening, reading and seeking, item
// operations, copies and files, stamps, statistics and change lists.
#include "engine/api/api_guard.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/items.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/results/result_record.h"
#include "nxcore.h"

namespace {

// Stores the code of a call at offset 4 of its record (when there is one).
void NoteCode(TSAB* rec, int32_t code) {
  // Only negative codes are stored, and every non-negative result is recorded as 0. So Code holds
  // either 0 or an error: a body returning 7 leaves Code 0, one returning -3 leaves Code -3.
  if (rec != nullptr) rec->Code = static_cast<int16_t>(code < 0 ? code : 0);
}

// Runs a Status-returning body under the export guard and mirrors its code into rec. A null rec
// only skips the mirroring; the returned code is the same either way.
template <typename Body>
int32_t OnRecord(TSAB* rec, Body&& body) {
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  NoteCode(rec, code);
  return code;
}

template <typename Body>
int32_t ValueOnRecord(TSAB* rec, Body&& body) {
  int32_t v = nx::RunExportValue([&](nx::Context& cx) { return body(cx); });
  if (v < 0) NoteCode(rec, v);
  else if (rec != nullptr) rec->Code = 0;
  return v;
}

// A result-making call: the result record, or null with the code at its offset 4.
template <typename Body>
TSAB* MakeResult(TSAB* result, Body&& body) {
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  // The full negative code is stored unclamped, because the caller gets only null back and must
  // read the reason from the record. With a null result there is nowhere to put it, and only null
  // comes back.
  if (code < 0) {
    if (result != nullptr) result->Code = static_cast<int16_t>(code);
    return nullptr;
  }
  return result;
}

}  // namespace

extern "C" NXAPI TSAB* NXCREATEEMPTYSAB(TSAB* stamp_source, TSAB* result, int16_t table,
                                        int16_t key, int16_t type) {
  return MakeResult(result, [&](nx::Context& cx) {
    return nx::query::CreateEmpty(cx, stamp_source, result, table, key, type);
  });
}

extern "C" NXAPI int32_t NXOPENRESULTS(TSAB* sab, uint8_t mode, const uint16_t* list,
                                       int16_t count) {
  return OnRecord(sab, [&](nx::Context& cx) {
    return nx::query::OpenResult(cx, sab, mode, list, count);
  });
}

extern "C" NXAPI int32_t NXCLOSERESULTS(TSAB* sab) {
  // CloseResult returns nothing, so this body always reports Ok and OnRecord clears sab->Code
  // after closing.
  return OnRecord(sab, [&](nx::Context&) {
    nx::query::CloseResult(sab);
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXCLEARRESULTS(TSAB* sab) {
  // Goes straight through RunExport, so unlike the neighbouring exports it never writes sab->Code.
  return nx::RunExport([&](nx::Context& cx) {
    nx::query::ClearResult(cx, sab);
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXISRESULTOPEN(TSAB* sab) {
  // Yields 1 only when the record exists and its OpenState is set. A null sab gives 0 rather than
  // an error code.
  return nx::RunExportValue([&](nx::Context&) -> nx::StatusOr<int32_t> {
    return sab != nullptr && sab->OpenState != nullptr ? 1 : 0;
  });
}

extern "C" NXAPI int32_t NXREADRESULTS(TSAB* sab, void* buffer, uint32_t size) {
  return ValueOnRecord(sab, [&](nx::Context& cx) {
    return nx::query::ReadResult(cx, sab, buffer, size);
  });
}

extern "C" NXAPI int32_t NXSEEKRESULTS(TSAB* sab, int32_t offset, int32_t mode) {
  return ValueOnRecord(sab, [&](nx::Context& cx) {
    return nx::query::SeekResult(cx, sab, offset, mode);
  });
}

extern "C" NXAPI int32_t NXGETRESULTSITEM(TSAB* sab, int32_t index, void* buffer) {
  return OnRecord(sab, [&](nx::Context& cx) {
    return nx::query::GetItem(cx, sab, index, buffer);
  });
}

extern "C" NXAPI int32_t NXRESULTSITEMCNT(TSAB* sab) {
  return ValueOnRecord(sab, [&](nx::Context&) { return nx::query::ColumnCount(sab); });
}

extern "C" NXAPI int32_t NXRESULTSITEMPARM(TSAB* sab, void* opel) {
  return OnRecord(sab, [&](nx::Context&) {
    return nx::query::ColumnParams(sab, static_cast<uint8_t*>(opel));
  });
}

extern "C" NXAPI int32_t NXRESULTSITEMLEN(TSAB* sab, uint32_t* length) {
  return OnRecord(sab, [&](nx::Context&) -> nx::Status {
    // length is checked before RowLength runs, so a null pointer fails without consulting sab. The
    // signed row length is then written reinterpreted as unsigned.
    if (length == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(int32_t n, nx::query::RowLength(sab));
    *length = static_cast<uint32_t>(n);
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXINCLUDERESULTSITEM(TSAB* sab, int32_t index, const void* item) {
  return OnRecord(sab, [&](nx::Context& cx) {
    return nx::query::IncludeItem(cx, sab, index, item);
  });
}

extern "C" NXAPI int32_t NXINCLUDERESULTSBLOCK(TSAB* sab, int32_t index, const void* items,
                                               int32_t length) {
  return OnRecord(sab, [&](nx::Context& cx) {
    return nx::query::IncludeBlock(cx, sab, index, items, length);
  });
}

extern "C" NXAPI int32_t NXEXCLUDERESULTSITEM(TSAB* sab, int32_t index) {
  return OnRecord(sab, [&](nx::Context& cx) {
    return nx::query::ExcludeItem(cx, sab, index);
  });
}

extern "C" NXAPI int32_t NXREPLACERESULTSITEM(TSAB* sab, int32_t index, const void* item) {
  return OnRecord(sab, [&](nx::Context& cx) {
    return nx::query::ReplaceItem(cx, sab, index, item);
  });
}

extern "C" NXAPI int32_t NXREPLACERESULTSTABLE(TSAB* sab, int16_t table, int16_t position) {
  return OnRecord(sab, [&](nx::Context& cx) {
    return nx::query::ReplaceResultTable(cx, sab, table, position);
  });
}

extern "C" NXAPI int32_t NXRESULTSTABLE(TSAB* sab, int16_t* table) {
  return OnRecord(sab, [&](nx::Context&) -> nx::Status {
    // ResultTable is queried before table is checked, so an error from sab takes precedence over a
    // null output pointer. The handle is narrowed to int16_t.
    NX_ASSIGN_OR_RETURN(int32_t h, nx::query::ResultTable(sab));
    if (table == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    *table = static_cast<int16_t>(h);
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXRESULTSELEMENT(TSAB* sab, int16_t* key) {
  return OnRecord(sab, [&](nx::Context&) -> nx::Status {
    // Same order as NXRESULTSTABLE: a failure from sab wins over a null key pointer, and the
    // element is narrowed to int16_t.
    NX_ASSIGN_OR_RETURN(int32_t k, nx::query::ResultElement(sab));
    if (key == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    *key = static_cast<int16_t>(k);
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXRESULTSTYPE(TSAB* sab) {
  // Returns -1 both for a null sab and for a record without content. It writes no Code, so -1 here
  // is a value, not a stored error.
  return nx::RunExportValue([&](nx::Context&) -> nx::StatusOr<int32_t> {
    if (sab == nullptr) return -1;
    nx::query::ResultRecord r(sab);
    return r.has_content() ? r.type() : -1;
  });
}

extern "C" NXAPI int32_t NXTELLJOINORDER(TSAB* sab, int16_t* handles) {
  return ValueOnRecord(sab, [&](nx::Context&) { return nx::query::TellJoinOrder(sab, handles); });
}

extern "C" NXAPI int32_t NXRESULTSTOHARD(TSAB* sab) {
  // Does not use OnRecord because the stored code depends on the record's state, not just on the
  // returned code.
  int32_t code = nx::RunExport([&](nx::Context& cx) { return nx::query::ResultToFile(cx, sab); });
  // A null sab skips the record update entirely, but the code from ResultToFile is still returned.
  if (sab != nullptr) {
    // An open result is refused with -6; its record says why (-8).
    bool open = sab->OpenState != nullptr && nx::query::ResultRecord(sab).has_content() &&
                sab->ContentLength != 0 && nx::query::ResultRecord(sab).storage() != 2;
    // Trace: a failed call on a record with OpenState set, content, non-zero ContentLength and
    // storage other than 2 stores -8, whatever code it returned. Any other failure stores its own
    // code, success stores 0, and the caller always gets the original code.
    sab->Code = static_cast<int16_t>(open && code < 0 ? -8 : (code < 0 ? code : 0));
  }
  return code;
}

extern "C" NXAPI int32_t NXCOPYRESULTS(TSAB* destination, TSAB* source) {
  return OnRecord(destination, [&](nx::Context& cx) {
    return nx::query::CopyResult(cx, destination, source);
  });
}

extern "C" NXAPI int32_t NXISRESULTOBSOLETE(TSAB* sab) {
  return ValueOnRecord(sab, [&](nx::Context& cx) { return nx::query::IsObsolete(cx, sab); });
}

extern "C" NXAPI TSAB* NXSYNCRESULTS(TSAB* result, TSAB* reference, TSAB* source) {
  return MakeResult(result, [&](nx::Context& cx) {
    // Passes a reference record and false. NXTOUCHRESULTS passes no reference and true to the same
    // SyncResult.
    return nx::query::SyncResult(cx, result, reference, source, false);
  });
}

extern "C" NXAPI TSAB* NXTOUCHRESULTS(TSAB* result, TSAB* source) {
  return MakeResult(result, [&](nx::Context& cx) {
    return nx::query::SyncResult(cx, result, nullptr, source, true);
  });
}

extern "C" NXAPI int32_t NXGETSABSTAT(TSAB* sab, uint32_t* values) {
  return OnRecord(sab, [&](nx::Context& cx) { return nx::query::SabStat(cx, sab, values); });
}

extern "C" NXAPI int32_t NXGETDIFFLENGTH(TSAB* sab) {
  return ValueOnRecord(sab, [&](nx::Context& cx) { return nx::query::DiffLength(cx, sab); });
}

extern "C" NXAPI int32_t NXREADSABCHANGES(TSAB* sab, void* buffer, int32_t wanted,
                                          uint32_t* end) {
  return ValueOnRecord(sab, [&](nx::Context& cx) {
    return nx::query::ReadSabChanges(cx, sab, buffer, wanted, end);
  });
}

extern "C" NXAPI int32_t NXREADTABLECHANGES(int16_t table, uint32_t start, void* buffer,
                                            int32_t wanted, uint32_t* end) {
  // Works from a table handle rather than a record, so no Code is written anywhere and failures
  // show only in the return value.
  return nx::RunExportValue([&](nx::Context& cx) {
    return nx::query::ReadTableChanges(cx, table, start, buffer, wanted, end);
  });
}

extern "C" NXAPI int32_t NXDIFFMARK(void) {
  constexpr auto kMark = static_cast<int32_t>(nx::query::kDiffMark);
  // The body only returns the constant, and the same constant is also given as RunExportOr's first
  // argument.
  return nx::RunExportOr(kMark, [&](nx::Context&) { return kMark; });
}
