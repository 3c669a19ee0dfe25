#pragma once
// Verification of a table's modification log (NXTABLEVERIFY, the log part).
//
// The table's files are read directly (never opened as a table), so a
// damaged table can be examined. Each finding is appended as one line to the
// verification log "nxvrfy.log" in the table's directory:
//   "VrfyDiff '%s' : too big recno %ld"        an entry names a record number
//                                              above the highest one (-80)
//   "VrfyDiff '%s' : bad differ <%ld:%ld>"     entry number and slot: the slot
//                                              does not continue the log, or
//                                              its image carries another
//                                              record number (-80)
//   "VrfyDiff '%s' : broken links N=%d : R=%d || N#=%d : R#=%d"
//                                              entries and images the header
//                                              counts, and those the files hold
//                                              (fewer than counted: -80)
//   "VrfyDiff '%s' : domain %ld"               an image outside its fields'
//                                              domains (-95)
// Without flag 4 the check stops at the first finding; with it every finding
// is written and the first one's code is the result.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::log {

inline constexpr uint32_t kVerifyContinue = 0x4;

// Codes: -22, -62 (name), -9 (passwords), -54 (description), -80 (an
// unusable log or a finding), -95, -1.
Status VerifyTableLog(Context& cx, std::string_view table_name, const char* read_password,
                      const char* write_password, uint32_t flags);

}  // namespace nx::log
