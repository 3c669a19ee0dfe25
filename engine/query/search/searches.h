#pragma once
// The record-set searches behind the exports: NXSEARCH, NXSUBSEARCH,
// NXRECORDSBYKEY, NXRECORDSFORTWOKEYS and NXFILTERRECORDS. Each fills the
// caller's result record (sab.h) with a closed record set, or leaves it
// zeroed with the failure's code at its offset 4; the source is never changed.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

// |sub|: NXSUBSEARCH (restricts to the source when it is a closed record set
// with content; otherwise the source only gives the stamp).
Status SearchRecords(Context& cx, void* source, void* result, int handle, int key, uint8_t code,
                     const void* a, const void* b, bool sub);

Status RecordsByKey(Context& cx, void* result, void* value_list);

// Different key lengths give -14.
Status RecordsForTwoKeys(Context& cx, void* result, void* source, int first_key, int second_key);

// The filter callback: (record number, row, user data) -> signed 8-bit answer.
using FilterCallback = int32_t (*)(int32_t record, const void* row, void* user);
Status FilterRecords(Context& cx, void* result, void* source, const uint16_t* elements,
                     int count, FilterCallback callback, void* user);

}  // namespace nx::query
