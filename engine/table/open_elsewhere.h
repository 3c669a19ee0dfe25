#pragma once
// The probe of the whole-table operations (update, key changes, index
// builds) that need a table for themselves: when another user has the table
// open, its description's share lock is taken, and the operation fails at
// once with -57 "Table shared at network" rather than after the open's wait
// with an I/O failure.
//
// Thread rules: owner thread of the context only.

#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::table {

// -57 when another user holds the table `name` open; Ok otherwise, also when
// this context has it open (the open reports that) or the name or the
// description cannot be probed (the open reports those). The probe holds
// nothing when it returns.
Status RefuseWhenOpenElsewhere(Context& cx, std::string_view name);

}  // namespace nx::table
