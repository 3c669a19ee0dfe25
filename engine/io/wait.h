#pragma once
// Waiting opens, reads and byte-range locks, for the files that users share
// (table files, lock files, the transaction file). Each tries, and while the
// failure is a sharing or lock violation sleeps PollDelay milliseconds (at
// least 1, so a wait never spins), calls the yield callback and tries again,
// for as long as fewer than 18 x LockTout ticks have passed. Then it records
// system code 54 ("Network busy") with operation 5 (open), 1 (read) or 10
// (lock) and gives kIoError. Any other failure ends the wait at once.
//
// A refused shared open is recorded without a message; each refused lock try
// is reported through the I/O error callback (code 33, operation 10).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/files.h"

namespace nx::io {

StatusOr<FileId> OpenWaiting(Context& cx, std::string_view path, os::Access access, Share share);
Status ReadWaiting(Context& cx, FileId id, uint64_t offset, std::span<uint8_t> out);
Status LockWaiting(Context& cx, FileId id, uint64_t offset, uint64_t length, os::LockMode mode);

}  // namespace nx::io
