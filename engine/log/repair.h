#pragma once
// Repairs of a damaged table: of its constant part (NXREPAIRTABLE) and of its
// modification log (NXREPAIRTABLELOG).
//
// Both claim the table for themselves (its exclusive share lock, -56 when this
// context has it open, -57 when another user has) without opening it, read
// its description directly (passwords checked, -9), finish or undo an earlier
// interrupted file switch, and write their new files under new names beside
// the table's files. The new files take the places of the old ones through
// the crash-safe file switch (engine/log/file_switch.h): a process killed at
// any moment leaves the table with all its old or all its new files. The old
// files stay beside the new ones as backups, under names whose extension
// begins with "~" (N.~DT, N.~AS, N.~DN, N.~DR). A repair that fails deletes
// its new files and leaves the table as it was. A successful repair raises
// the table's generation, so results taken before it are obsolete.
//
// Constant part. The packed records of N.NDT are read one by one and each is
// accepted when it carries the expected record number and unpacks: every
// readable record is kept, also one whose values lie outside their fields'
// domains (verification reports those, -92). A record found unreadable at the place
// where the previous one ended is looked for at its place in the old
// record-offset table, then by scanning forward for the next readable record;
// the records passed over are lost. The survivors are renumbered 1..M in
// order into a new N.NDT with a new N.NAS (record-offset table and, for a
// keyed table, every index rebuilt). When records were lost, or the log's
// highest record number no longer fits the constant part, the log is rewritten
// to match: entries of lost records are dropped, the other entries and images
// carry the new record numbers. The host hears "%ld record(s) repaired"
// (information 12) with the survivors' count; progress kind 10. The result is
// the number of constant-part records lost. A log that is itself damaged
// gives -80 (repair the log first); a log owned by a running transaction
// that would have to be rewritten gives -43.
//
// Log. Entries are examined in order: for a log owned by a transaction those
// the header counts; otherwise all that the files hold, at most |-limit|
// entries for a negative limit, at most |limit| images for a positive one. An
// entry is kept when it fits the log as rebuilt so far (a deletion of a
// record that exists; an image of an existing record or of the next new one)
// and its image is whole, carries the entry's record number and holds values
// inside the domains. Images that are dropped are appended to N.KLL (the image
// itself is damaged: "killed") or N.SKP (a whole image whose entry cannot be
// kept or lies beyond the limit: "skipped"), each with a line in N.FIX:
//   "%24.24s : .NDR item# %ld %s (see %s%s%s)\n"
// (time stamp, image number, "killed" or "skipped", directory, name, ".kll" or
// ".skp"). Earlier N.FIX, N.KLL and N.SKP are deleted first. An added record
// whose image is killed keeps its number: the new log adds it as an empty
// record and deletes it at once, so the records added after it keep theirs.
// Progress kind 11. The result is the number of entries dropped.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::log {

StatusOr<uint32_t> RepairTable(Context& cx, std::string_view table_name, const char* read_password,
                               const char* write_password);

StatusOr<uint32_t> RepairTableLog(Context& cx, std::string_view table_name,
                                  const char* read_password, const char* write_password,
                                  int32_t limit);

}  // namespace nx::log
