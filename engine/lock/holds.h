#pragma once
// Holds of records and tables between users of network tables.
//
// A user (one context) holds a record or a whole table by setting its bit or
// mark in two lock files (engine/lock/lock_file.h): the shared one, which
// tells everybody that someone holds it, and its own, which tells who. Both
// are changed only under the lock-file lock (an exclusive OFD lock on bytes 0
// to 31 of N.NLK), which is taken after the header lock (bytes 0 to 31 of
// N.NDN) and never held while waiting for it. Every lock is waited for on
// PollDelay up to LockTout (engine/io/wait.h); running out gives -1 with
// system code 54. On a table that is not a network table every hold succeeds
// at once and does nothing.
//
// Holds outlive nothing but their holder: a user's holds end when it releases
// them, closes the table, or when the same network name and context number
// open the table again after a crash. Besides that, the holds of a dead
// process are reclaimed by the next user who meets them: an own lock file
// whose context number's machine-wide claim is free (engine/os/claims.h)
// belongs to nobody alive, so its bits and mark are taken out of the shared
// file and it is deleted. A live user's holds are never wiped.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::lock {

// At the open of a network table, after its data files: creates the shared
// lock file (exclusively, so of two creators one wins and the other opens
// its file) and the own lock file; an own lock file that already existed is
// the leftover of an earlier session of the same user and is emptied, its
// holds taken out of the shared file. Dead users' holds are reclaimed.
Status OpenLockFiles(Context& cx, OpenTable& t);

// At the last close of a network table: takes this user's holds out of the
// shared file and deletes the own lock file. Does nothing for other tables.
Status CloseLockFiles(Context& cx, OpenTable& t);

// NXHOLDRECORD: -43 without the write password, -58 while the table is held
// (by anyone), -44 for r outside 1..highest, -46 held by another user, -100
// held by this user already, -45 deleted.
Status HoldRecord(Context& cx, int handle, uint32_t r);
// NXHOLDREADRECORD: as HoldRecord, but a record this user holds gives -46;
// then reads the record's current version into |record|.
Status HoldReadRecord(Context& cx, int handle, uint32_t r, std::span<uint8_t> record);
// NXRELEASERECORD: clears r's bits unless another user holds it (then nothing
// changes); 0 either way.
Status ReleaseRecord(Context& cx, int handle, uint32_t r);
// NXHOLDTABLE: -43 without the write password; -58 while the table is held;
// -46 while another user holds records of it; otherwise the table becomes
// held (the caller's own record holds stay) and 0.
Status HoldTable(Context& cx, int handle);
// NXRELEASETABLE: -58 when another user holds the table; otherwise clears
// this user's table hold.
Status ReleaseTable(Context& cx, int handle);

// The holder named by the who-holds queries (TNSLock).
struct Holder {
  uint16_t context_number = 0;
  std::string net_name;  // up to 8 characters
};
// The 11-byte TNSLock record:
//   OFFSET SIZE FIELD
//        0    2 holder's context number
//        2    9 holder's network name, zero-terminated
inline constexpr size_t kHolderRecordSize = 11;
void EncodeHolder(const Holder& h, std::span<uint8_t, kHolderRecordSize> out);

// NXWHOLOCKRECORD / NXWHOLOCKTABLE: the first user found whose own lock file
// of that table has r's bit (or the table mark) set, looking through every
// network-name subdirectory of the net files directory (and the directory
// itself). No locks are taken, so a state that is just changing may be seen.
StatusOr<bool> WhoHoldsRecord(Context& cx, std::string_view table_name, uint32_t r, Holder* out);
StatusOr<bool> WhoHoldsTable(Context& cx, std::string_view table_name, Holder* out);
// The same for a set of records (a bitmap laid out as the lock files' own: bit
// r % 8 of byte r / 8): the first user holding any of them.
StatusOr<bool> WhoHoldsAny(Context& cx, const table::TableName& name,
                           std::span<const uint8_t> bits, Holder* out);

// How a record change meets the holds (engine/record calls these).
enum class ChangeKind { kAdd, kModify, kDelete };
// REQUIRES: the caller holds the table's header lock. For a network table:
// -58 when another user holds the table; unless this user holds the table,
// -46 for a modify or delete of a record another user holds, and -48 for a
// modify of a record nobody holds outside a transaction of this context.
Status CheckChange(Context& cx, OpenTable& t, ChangeKind kind, uint32_t r);
// REQUIRES: the header lock. After a deletion: r's bits are cleared in both
// lock files.
Status ForgetRecord(Context& cx, OpenTable& t, uint32_t r);

// The net files directory without the network-name subdirectory, ending in '/'.
std::string NetBaseDir(const Context& cx);

}  // namespace nx::lock
