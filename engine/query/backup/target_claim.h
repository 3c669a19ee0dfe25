#pragma once
// What the backup, restore, copy and cluster operations share: claiming a
// table name before its files are replaced, looking at files by path, and
// copying bytes between files in bounded chunks.
//
// Claiming a name: a table of that name open in the calling context gives
// -56; when its description exists, the table's exclusive share lock is
// taken (-57 while another user has it open) and kept by the claim, an
// interrupted file switch of it is finished or undone, and the given
// passwords must match the description's tokens (-9). Nothing is changed by
// a claim.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/log/fresh_table.h"
#include "engine/log/new_file.h"
#include "engine/os/file.h"
#include "engine/table/table_name.h"

namespace nx {
class ProgressMeter;
}

namespace nx::query {

inline constexpr size_t kCopyChunk = 65536;

struct TargetClaim {
  table::TableName name;
  bool existed = false;
  std::optional<os::File> gate;  // the exclusive share lock of an existing table
};

// Claims table |name| (see above). With |check_passwords| false the
// passwords are not compared (a name that must not hold a table at all).
StatusOr<TargetClaim> ClaimTable(Context& cx, const table::TableName& name,
                                 const char* read_password, const char* write_password,
                                 bool check_passwords = true);

// -56 when the context has a table of that name open.
Status RefuseOpenHere(Context& cx, const table::TableName& name);

bool IsFile(const std::string& path);

// Deletes |path| when a file lies there.
Status DeleteIfFile(Context& cx, const std::string& path);

// Deletes the table's shared lock file and the context's own lock file.
Status DeleteLockFiles(Context& cx, const table::TableName& name);

// Appends |length| bytes of |from| starting at |offset| to |to|, in chunks of
// at most 64 KiB, telling |progress| (may be null) as it goes.
Status AppendBytes(Context& cx, io::FileId from, uint64_t offset, uint64_t length, log::NewFile& to,
                   ProgressMeter* progress);

inline constexpr table::FileType kAllTypes[] = {
    table::FileType::kDescription, table::FileType::kIndex, table::FileType::kConstPart,
    table::FileType::kLogNumbers, table::FileType::kLogRecords};

// A temporary table in |dir| named after this context (context numbers are
// claimed machine-wide, so no live user shares the name). Its files, lock
// files and switch files are deleted when it goes; Delete() also clears a
// leftover of an earlier run of this context number.
class TempTable {
 public:
  TempTable(Context& cx, const std::string& dir);
  ~TempTable() { Delete(); }
  TempTable(const TempTable&) = delete;
  TempTable& operator=(const TempTable&) = delete;

  const table::TableName& name() const { return name_; }
  void Delete();

 private:
  Context& cx_;
  table::TableName name_;
};

// Installs |fresh|. Once its commit point has passed the new files stand:
// a later failure (already told to the I/O failure callback) is left for the
// next open of the table to finish, and the result is success, so that no
// caller takes a table that was replaced for one that was not.
Status InstallStanding(log::FreshTable& fresh);

// Renames the five files of |from| to the fresh names of |fresh| (same
// directory) and puts them in place for table |to|.
Status SwitchInTable(Context& cx, const table::TableName& from, log::FreshTable& fresh);

}  // namespace nx::query
