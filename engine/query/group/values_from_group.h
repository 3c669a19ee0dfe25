#pragma once
// Value lists taken from a group table or a histogram (NXVALUESFROMGROUP).
//
// The bytes at |offset| of every row, |key|'s width of them, become the items
// of a value list of |key| of the source's table, with the source's stamp.
// Repeated values are kept. At offset 0 the values keep the source's order
// (a group table's first key, a histogram's values); at any other offset they
// are sorted by the key's value order (stable, by an external merge sort).
// For a histogram the key is its own and the offset 0, whatever is asked.
//
// Outcomes: -5 null result or source, or a key that runs past the row; -6 a
// source that is neither a group table nor a histogram; -4 no content; -20.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

Status ValuesFromGroup(Context& cx, void* result, int key, int offset, void* source);

}  // namespace nx::query
