#pragma once
// NXCREATEEMPTYJOIN: a join of the given tables, in that order, without rows;
// byte 48 is 255.
//
// Outcomes: -5 a count of 0 or less or a null array; -66 more than 64
// tables; -7 a bad handle; -63, -64 the join limits.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

Status CreateEmptyJoin(Context& cx, void* result, const int16_t* handles, int count);

}  // namespace nx::query
