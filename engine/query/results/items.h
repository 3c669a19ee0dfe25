#pragma once
// Item operations on a result's content: reading one raw item, including,
// excluding and replacing items, and including a block of them.
//
// Record sets take record numbers: including one sets its bit when the
// record exists (a deleted or already present record leaves the set as it
// was; a single item needs an open result, else -3), excluding clears it; the count and, when the set is open, its first
// and last members follow. Other kinds take item indexes: an item is
// inserted before the index (at the end when it equals the count) or removed
// at it. An index at or beyond the count gives -5 for reads and
// replacements, so nothing outside the content is ever read or written.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

// NXGETRESULTSITEM (record lists and joins only, else -6).
Status GetItem(Context& cx, void* record, int32_t index, void* out);
// NXINCLUDERESULTSITEM.
Status IncludeItem(Context& cx, void* record, int32_t index, const void* item);
// NXINCLUDERESULTSBLOCK.
Status IncludeBlock(Context& cx, void* record, int32_t index, const void* items, int32_t length);
// NXEXCLUDERESULTSITEM.
Status ExcludeItem(Context& cx, void* record, int32_t index);
// NXREPLACERESULTSITEM.
Status ReplaceItem(Context& cx, void* record, int32_t index, const void* item);

}  // namespace nx::query
