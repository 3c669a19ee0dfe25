#pragma once
// Reading stored records of a table: log images by slot and constant-part
// records by record number, unscrambled. A stored record is the 3-byte record
// number followed by the record (stored length bytes).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/record/log_view.h"
#include "engine/table/open_table.h"

namespace nx::record {

// Reads log image |slot| (1..images of the table's log; else -44).
Status ReadLogImage(Context& cx, OpenTable& t, uint32_t slot, std::span<uint8_t> stored);

// Reads record r of the constant part through the index file's record address
// table. kRecordNotFound (-47) without an index file, for r outside the
// constant part, or for a record that cannot be read or unpacked.
Status ReadConstRecord(Context& cx, OpenTable& t, uint32_t r, std::span<uint8_t> stored);

// Reads record r's latest version as of |snap| (-45 when deleted). Gives where
// it was found. REQUIRES: SyncLogCache done.
StatusOr<Version> ReadLatest(Context& cx, OpenTable& t, uint32_t r, const LogSnapshot& snap,
                             std::span<uint8_t> stored);

}  // namespace nx::record
