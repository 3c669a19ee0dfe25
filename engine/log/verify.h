#pragma once
// Verification of a table (NXTABLEVERIFY).
//
// The table's files are read directly (never opened as a table), so a damaged
// table can be examined. First the files must be usable: a data file whose
// header cannot be read or disagrees with the description gives -12, a log
// with one file missing or an unreadable header -80, a keyed table without a
// complete index file that fits its constant part -33; nothing is written
// then. Otherwise each finding is appended as one line to the verification
// log "nxvrfy.log" in the table's directory ('%s' is the table's directory
// and name):
//
// Constant part (progress kind 13), its packed records read in order:
//   "VrfyConst '%s' : invalid recno %ld (off=%08x)"  a record that does not
//        carry the next record number or cannot be unpacked (-12; the records
//        after it cannot be told apart, so the scan ends)
//   "VrfyConst '%s' : NULL recno %ld (off=%08x)"     a NULL value not in its
//        canonical encoding (-93)
//   "VrfyConst '%s' : domain (recno %ld, off=%08x)"  a value outside its
//        field's domain (-92)
//   "VrfyConst '%s' : bad surrogate (recno %ld)"     an autoincrement value
//        above the last one the table gave (-94)
//   "VrfyConst '%s' : reccnt != actual cnt (%ld,%ld))" the header's record
//        count and the records found (-12)
// Log (progress kind 14):
//   "VrfyDiff '%s' : NDN is shorter than NDR"        the counted entries carry
//        fewer images than the header counts (-80)
//   "VrfyDiff '%s' : too big recno %ld"              an entry names a record
//        number above the highest one (-80)
//   "VrfyDiff '%s' : bad differ <%ld:%ld>"           entry number and slot: the
//        slot does not continue the log, or its image carries another record
//        number (-80)
//   "VrfyDiff '%s' : broken links N=%d : R=%d || N#=%d : R#=%d"  entries and
//        images the header counts, and those the files hold (fewer: -80)
//   "VrfyDiff '%s' : NULL %ld"                       a non-canonical NULL in an
//        image of record %ld (-96)
//   "VrfyDiff '%s' : domain %ld"                     an image outside its
//        fields' domains (-95)
//   "VrfyDiff '%s' : bad surrogate %ld"              an image's autoincrement
//        value above the last one given (-97)
// Flag 1, the record-offset table against the data file (progress kind 15):
//   "VrfyConst '%s' : invalid recno %ld (off=%08x)"  with the offset the table
//        gives for record %ld, where that record is not found (-10)
// Flag 2, the unique keys over the current records (progress kind 15):
//   "VrfyKey '%s' : doublet %ld (recno %ld)"         element number and the
//        later record holding an earlier record's value (-25)
// Without flag 4 the verification stops at the first finding; with it every
// check runs to its end and the first finding's code is the result.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::log {

inline constexpr uint32_t kVerifyOffsets = 0x1;
inline constexpr uint32_t kVerifyUniqueKeys = 0x2;
inline constexpr uint32_t kVerifyContinue = 0x4;

// Codes: -22, -62 (name), -9 (passwords), -54 (description), -12, -80, -33
// (unusable files), a finding's code (above), -1.
Status VerifyTable(Context& cx, std::string_view table_name, const char* read_password,
                   const char* write_password, uint32_t flags);

}  // namespace nx::log
