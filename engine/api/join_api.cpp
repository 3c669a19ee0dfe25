// Exports of joins and links: joining record sets, linking joins, empty
// joins, filtered combinations, record sets made back from joins and record
// lists, join element descriptions and the markers of rows.
#include <cstring>
#include <span>

#include "engine/api/api_guard.h"
#include "engine/query/join/empty_join.h"
#include "engine/query/join/filter_tables.h"
#include "engine/query/join/join_element.h"
#include "engine/query/join/joined_records.h"
#include "engine/query/join/markers.h"
#include "engine/query/join/tables_join.h"
#include "engine/query/join/tables_link.h"
#include "nxcore.h"

namespace {

// A result-making call: the result record, or null with the code at its offset 4.
template <typename Body>
TSAB* MakeResult(TSAB* result, Body&& body) {
  // These exports join and link record sets, make empty joins, filter combinations of tables,
  // rebuild record sets from joins or record lists, describe join elements and mark or seek rows.
  // Calls that make a new result go through MakeResult, which stores the code in result->Code and
  // returns the result or null. Calls on an existing record go through OnRecord, which stores the
  // code and returns it. Markers travel to nx::query as raw bytes. The Ex variants pass position
  // -1 with a marker array, while the positioned variants reject negative positions, so -1 reaches
  // the query only from the Ex forms.
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  // The body has already run by now, so a null result still gets its query attempted and only the
  // reporting is skipped. NXFILTERTABLES checks for null before calling.
  if (result == nullptr) return nullptr;
  // A positive code is stored as 0 and the record is still returned.
  result->Code = static_cast<int16_t>(code < 0 ? code : 0);
  return code < 0 ? nullptr : result;
}

// A call on an open result: the code, also left at its offset 4.
template <typename Body>
int32_t OnRecord(TSAB* rec, Body&& body) {
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  // A null record is allowed. The code is then only returned.
  if (rec != nullptr) rec->Code = static_cast<int16_t>(code < 0 ? code : 0);
  return code;
}

// The marker structs are viewed as plain bytes, and their layout is interpreted by the query code.
uint8_t* Bytes(TMarker* m) { return reinterpret_cast<uint8_t*>(m); }
const uint8_t* Bytes(const TMarker* m) { return reinterpret_cast<const uint8_t*>(m); }

}  // namespace

extern "C" NXAPI TSAB* NXTABLESJOIN(TSAB* result, TSAB* left, int16_t left_key, uint8_t condition,
                                    TSAB* right, int16_t right_key, TSAB* matched,
                                    int16_t selector, int16_t outer) {
  (void)condition;  // an equi-join always; callers pass EQUAL
  TSAB* made = MakeResult(result, [&](nx::Context& cx) {
    return nx::query::TablesJoin(cx, result, left, left_key, right, right_key, matched, selector,
                                 outer);
  });
  // On failure the code is copied into matched as well, so the caller sees it on both records.
  // result must be non-null because the code is read from it, and matched is skipped when it is
  // the result itself.
  if (made == nullptr && matched != nullptr && result != nullptr && matched != result)
    matched->Code = result->Code;
  return made;
}

extern "C" NXAPI TSAB* NXTABLESLINK(TSAB* result, TSAB* first, TSAB* second, int16_t ordering,
                                    int16_t flags) {
  return MakeResult(result, [&](nx::Context& cx) {
    return nx::query::TablesLink(cx, result, first, second, ordering, flags);
  });
}

extern "C" NXAPI TSAB* NXCREATEEMPTYJOIN(TSAB* result, const int16_t* handles, int16_t count) {
  return MakeResult(result, [&](nx::Context& cx) {
    return nx::query::CreateEmptyJoin(cx, result, handles, count);
  });
}

extern "C" NXAPI TSAB* NXFILTERTABLES(TSAB* result, TSAB** sets, int16_t count,
                                      const uint16_t* elements, int16_t element_count,
                                      const LINK* links, int16_t link_count,
                                      TNXFILTERTABLESFUNC callback, void* user, int16_t flags) {
  if (result == nullptr) return nullptr;
  return MakeResult(result, [&](nx::Context& cx) {
    // The set array and link records are passed untyped: sets as void pointers, links as raw
    // bytes.
    return nx::query::FilterTables(cx, result, reinterpret_cast<void* const*>(sets), count,
                                   elements, element_count,
                                   reinterpret_cast<const uint8_t*>(links), link_count, callback,
                                   user, flags);
  });
}

extern "C" NXAPI TSAB* NXJOINEDRECORDS(TSAB* stamp_source, TSAB* result, TSAB* join,
                                       int16_t position) {
  return MakeResult(result, [&](nx::Context& cx) {
    return nx::query::JoinedRecords(cx, stamp_source, result, join, position);
  });
}

extern "C" NXAPI TSAB* NXSORTEDRECORDS(TSAB* result, TSAB* list) {
  return MakeResult(result, [&](nx::Context& cx) {
    // The same as NXSORTEDRECORDSEX with no stamp_source.
    return nx::query::SortedRecords(cx, result, list, nullptr);
  });
}

extern "C" NXAPI TSAB* NXSORTEDRECORDSEX(TSAB* result, TSAB* list, TSAB* stamp_source) {
  return MakeResult(result, [&](nx::Context& cx) {
    return nx::query::SortedRecords(cx, result, list, stamp_source);
  });
}

extern "C" NXAPI int32_t NXJOINELEMENT(TSAB* join, int16_t position, uint16_t element,
                                       TNxElement* out, int16_t read_name) {
  return OnRecord(join, [&](nx::Context& cx) -> nx::Status {
    // The null check runs inside the guard, so its code also lands in join->Code.
    if (out == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    // On failure this returns the query's status, and out is left unwritten.
    NX_ASSIGN_OR_RETURN(nx::table::CallerElement e,
                        nx::query::JoinElement(cx, join, position, element, read_name != 0));
    // The element is written in the fixed kSize-byte caller layout, the same one Elements in
    // index_api decodes.
    e.EncodeTo(std::span<uint8_t, nx::table::CallerElement::kSize>(
        reinterpret_cast<uint8_t*>(out), nx::table::CallerElement::kSize));
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXMARKRECORD(TSAB* result, TMarker* marker) {
  return OnRecord(result, [&](nx::Context& cx) {
    return nx::query::MarkRecord(cx, result, Bytes(marker));
  });
}

extern "C" NXAPI int32_t NXSEEKMARKEDRECORD(TSAB* result, const TMarker* marker) {
  return OnRecord(result, [&](nx::Context& cx) {
    return nx::query::SeekMarkedRecord(cx, result, Bytes(marker));
  });
}

extern "C" NXAPI int32_t NXMARKJOINEDRECORD(TSAB* join, int16_t position, TMarker* marker) {
  return OnRecord(join, [&](nx::Context& cx) -> nx::Status {
    // A negative position is refused here, so only NXMARKJOINEDRECORDEX can pass -1.
    if (position < 0) return nx::Status(nx::Code::kInvalidOperand);
    return nx::query::MarkJoinedRecord(cx, join, position, Bytes(marker));
  });
}

extern "C" NXAPI int32_t NXMARKJOINEDRECORDEX(TSAB* join, TMarker* markers) {
  return OnRecord(join, [&](nx::Context& cx) {
    // -1 selects the form that fills a marker array, not a single marker.
    return nx::query::MarkJoinedRecord(cx, join, -1, Bytes(markers));
  });
}

extern "C" NXAPI int32_t NXSEEKMARKEDJOIN(TSAB* join, int16_t position, const TMarker* marker) {
  return OnRecord(join, [&](nx::Context& cx) -> nx::Status {
    // The same guard as in marking: -1 is left to NXSEEKMARKEDJOINEX.
    if (position < 0) return nx::Status(nx::Code::kInvalidOperand);
    return nx::query::SeekMarkedJoin(cx, join, position, Bytes(marker));
  });
}

extern "C" NXAPI int32_t NXSEEKMARKEDJOINEX(TSAB* join, const TMarker* markers) {
  return OnRecord(join, [&](nx::Context& cx) {
    return nx::query::SeekMarkedJoin(cx, join, -1, Bytes(markers));
  });
}
