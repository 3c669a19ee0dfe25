#pragma once
// Adding, replacing and removing the groups and substrings of an existing
// table (NXTABLEAGREGATEAPPEND, NXTABLEAGREGATEMODIFY, NXTABLEAGREGATEDELETE).
//
// A count of 0 or less does nothing and gives 0. Otherwise the table is
// opened for exclusive use and:
//   - each given element record must describe a group or a substring with key
//     kind 0, 1 or 2 (-17); a group names an existing first field and fields
//     that all exist, at most 384 bytes wide together, more than 63 of them
//     only when all are `char` or `array`; a substring names an existing field
//     of type 0 or 1 and lies wholly inside it (-17); names are sanitised as
//     at creation, at most 10 characters;
//   - append adds the elements after the last one (-64 beyond 4095 elements);
//     modify replaces |count| elements from element number |first|, delete
//     removes them; the first must lie after the fields and the last within
//     the element count (-20);
//   - the description's counts and element records are rewritten (a crash-
//     safe replacement of the whole file, description_swap.h) and the indexes
//     are dropped as NXDROPINDEXES drops them, so that the next build covers
//     the new elements.
// The index is dropped before the description is replaced and takes the new
// element count right after; a process killed between those two steps leaves
// an index whose element count does not match (the open gives -51 until the
// index is rebuilt by a table update or repair).
//
// Codes: the open's, -5 for missing element records, -17, -20, -64, I/O
// failures.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/element_record.h"

namespace nx::query {

Status AppendKeyElements(Context& cx, std::string_view name, const char* read_password,
                         const char* write_password, std::span<const table::CallerElement> elements);

Status ModifyKeyElements(Context& cx, std::string_view name, const char* read_password,
                         const char* write_password, std::span<const table::CallerElement> elements,
                         int first);

Status DeleteKeyElements(Context& cx, std::string_view name, const char* read_password,
                         const char* write_password, int first, int count);

}  // namespace nx::query
