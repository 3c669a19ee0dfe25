// Exports of key search: searches into result records and the wildcard matcher.
#include "engine/api/api_guard.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/searches.h"
#include "engine/query/search/wildcard.h"
#include "nxcore.h"

// These asserts pin TSAB's size and each field offset to the constants the search code uses. A
// change to TSAB's layout therefore stops the build instead of shifting reads; Reserved3 is the
// slot those constants call the generation.
static_assert(sizeof(TSAB) == nx::query::kSabSize);
static_assert(offsetof(TSAB, ItemCount) == nx::query::kSabOffCount);
static_assert(offsetof(TSAB, Code) == nx::query::kSabOffCode);
static_assert(offsetof(TSAB, Kind) == nx::query::kSabOffKind);
static_assert(offsetof(TSAB, Table) == nx::query::kSabOffTable);
static_assert(offsetof(TSAB, Key) == nx::query::kSabOffKey);
static_assert(offsetof(TSAB, OpenState) == nx::query::kSabOffOpen);
static_assert(offsetof(TSAB, ContentLength) == nx::query::kSabOffLength);
static_assert(offsetof(TSAB, Where) == nx::query::kSabOffWhere);
static_assert(offsetof(TSAB, ValueA) == nx::query::kSabOffValueA);
static_assert(offsetof(TSAB, ValueB) == nx::query::kSabOffValueB);
static_assert(offsetof(TSAB, Stamp) == nx::query::kSabOffStamp);
static_assert(offsetof(TSAB, Reserved3) == nx::query::kSabOffGeneration);

namespace {

// Runs a search that fills |result|: the result, or null on failure (the
// code is then at the result's offset 4).
template <typename Body>
TSAB* RunSearch(TSAB* result, Body&& body) {
  // On success the caller's own result pointer comes back unchanged, so callers can test it
  // against null or against the pointer they passed.
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  if (code < 0) {
    if (result != nullptr) result->Code = static_cast<int16_t>(code);
    return nullptr;
  }
  return result;
}

}  // namespace

extern "C" NXAPI TSAB* NXSEARCH(TSAB* stamp_source, TSAB* result, int16_t table, int16_t key,
                                uint8_t condition, const void* a, const void* b) {
  // A null result returns null before the guard runs, so no code is recorded anywhere. The other
  // searches reach RunSearch with a null result and also just get null.
  if (result == nullptr) return nullptr;
  return RunSearch(result, [&](nx::Context& cx) {
    // NXSEARCH and NXSUBSEARCH share SearchRecords. This one passes its first record as the stamp
    // source with false; NXSUBSEARCH passes it as the source with true.
    return nx::query::SearchRecords(cx, stamp_source, result, table, key, condition, a, b, false);
  });
}

extern "C" NXAPI TSAB* NXSUBSEARCH(TSAB* source, TSAB* result, int16_t table, int16_t key,
                                   uint8_t condition, const void* a, const void* b) {
  if (result == nullptr) return nullptr;
  return RunSearch(result, [&](nx::Context& cx) {
    return nx::query::SearchRecords(cx, source, result, table, key, condition, a, b, true);
  });
}

extern "C" NXAPI TSAB* NXRECORDSBYKEY(TSAB* result, TSAB* value_list) {
  return RunSearch(result, [&](nx::Context& cx) {
    return nx::query::RecordsByKey(cx, result, value_list);
  });
}

extern "C" NXAPI TSAB* NXRECORDSFORTWOKEYS(TSAB* result, TSAB* source, int16_t first_key,
                                           uint8_t condition, int16_t second_key) {
  (void)condition;  // not examined
  // The caller's condition is discarded, so RecordsForTwoKeys receives only the two keys and the
  // two records.
  return RunSearch(result, [&](nx::Context& cx) {
    return nx::query::RecordsForTwoKeys(cx, result, source, first_key, second_key);
  });
}

extern "C" NXAPI TSAB* NXFILTERRECORDS(TSAB* result, TSAB* source, const uint16_t* elements,
                                       int16_t count, TNXFILTERFUNC callback, void* user) {
  return RunSearch(result, [&](nx::Context& cx) {
    return nx::query::FilterRecords(cx, result, source, elements, count, callback, user);
  });
}

extern "C" NXAPI int32_t NXWILDCMP(const void* value, uint32_t length, const char* pattern,
                                   uint8_t case_mode) {
  // value is read as length raw bytes. No record is involved, so the comparison's outcome or error
  // reaches the caller only through the return value.
  return nx::RunExportValue([&](nx::Context&) -> nx::StatusOr<int32_t> {
    return nx::query::WildCompare(static_cast<const uint8_t*>(value), length, pattern, case_mode);
  });
}
