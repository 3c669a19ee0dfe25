#pragma once
// The coders of a context (NXLOADCODER .. NXPURGECODER): handles 1 to 255,
// the lowest free one taken; handle 0 is never used. A coder lives until it
// is purged or the context shuts down, and is a snapshot of its table.
//
// Loading: the table is the open one of that name in the context, or is
// opened with the given flags and read password and closed again at the end
// (on failure too). The element list names the key field first, then the
// value fields whose concatenation is the expansion. Every existing record
// becomes an item; items are sorted by the key field's value order (stable).
//
// Outcomes: -5 null name or list; -74 no free handle; -20 a key or value
// element that is no field; -77 a key wider than 16 bytes; -78 an expansion
// not longer than the key; -75 a table without records; -76 items over
// 65,536 bytes; the table's open failures. Nothing stays allocated on failure.
// -73 for an unknown handle.
//
// Thread rules: owner thread of the context only.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/coder/coder.h"

namespace nx::query {

inline constexpr int kMaxCoders = 255;

StatusOr<int> LoadCoder(Context& cx, const char* table_name, const char* read_password,
                        uint16_t open_flags, const uint16_t* elements, int count);

// The coder of |handle|: -73 when none is loaded under it.
StatusOr<Coder*> FindCoder(Context& cx, int handle);

// Frees the coder of |handle|; an unknown handle changes nothing.
void PurgeCoder(Context& cx, int handle);

}  // namespace nx::query
