#pragma once
// Boolean operations on results and relational division.
//
// Record sets are bitmaps of one stamp: AND, OR and exclusive OR work a byte
// at a time and never read a record. Value lists are ascending under their
// key's value order: the operations are merges. NOT of a record set is the
// set of records existing at the operand's stamp less the operand; NOT of a
// value list is the list of every value of its key at that stamp less the
// operand's values.
//
// Operands are never changed. The result record is zeroed and filled only on
// success (on failure it has kind 0 and the code at offset 4); a result that
// is also an operand has its old content freed once the new one is made.
//
// Outcomes: -5 null operands or the same record twice; -6 kinds other than
// record set and value list, or different kinds; -37 different tables; -42
// different stamps or bitmap lengths; -14 value lists of different key
// lengths; -33, -36 for keys that cannot be read.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

enum class SetOp { kAnd, kOr, kXor };

Status CombineResults(Context& cx, void* result, void* first, void* second, SetOp op);
Status NegateResult(Context& cx, void* result, void* operand);

// NXDIVISION: the values q of the quotient key such that for every value d of
// the divisor some record of the dividend holds d in the divisor's key and q
// in the quotient key; ascending. Either operand empty gives an empty list.
Status Divide(Context& cx, void* result, void* dividend, int quotient_key, void* divisor);

}  // namespace nx::query
