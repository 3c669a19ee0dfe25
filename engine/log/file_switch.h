#pragma once
// The crash-safe switch of a table's files: new files, written whole under new
// names beside the table's files and synced, take the places of the table's
// files in one atomic step; the files they replace are dropped or kept under
// backup names; small byte patches (a description header) ride along; a file
// the caller appends to in place before the commit is cut back to its old
// length when the switch does not commit.
//
// The steps, for table N:
//   Begin     the plan is written to the intent file N.NI$ (temporary name,
//             synced, renamed, directory synced) before any new file exists.
//   ...       the caller writes, syncs and closes its new files.
//   Commit    the plan is written the same way to the journal N.NU$: its
//             rename is the commit point.
//   Complete  every new file still present takes its target's place (the
//             target first renamed to its backup name when one is planned),
//             the patches are written and synced, the intent and the journal
//             are deleted.
//   Abandon   (instead of Commit) the new files are deleted, the files
//             appended to in place are cut back, the intent is deleted.
// The table layer's open runs RecoverFileSwitch first, under the table's
// exclusive share lock (two recoveries at once could each move a file the
// other has just moved): with a journal the switch is completed (each step
// may be repeated after a crash at any point), with only an intent the new
// files it names are deleted and the files it appended to are cut back. A
// process killed at any moment thus leaves the table with all of its old or
// all of its new files, each as long as it was.
//
// File names are given as extensions of the table's base name (".ND$",
// ".NDT", ".~DN"): a dot and 1 to 4 characters, none of them a path separator,
// space or control character.
//
// Journal and intent text (one item a line):
//   "NXSWITCH 1"
//   "F <new> <target> <backup or ->"   a file switched, in the order given
//   "P <target> <offset> <hex bytes>"  a patch, written after the files
//   "C <target> <length>"              cut back to length when not committed
//   "END"
//
// Thread rules: owner thread of the context; the caller has the table for
// itself (opened for exclusive use).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/table_name.h"

namespace nx::log {

// The new file |fresh| takes the place of |target|; with a nonempty |backup|
// the file |target| held before is kept under that name (an earlier file of
// that name is replaced).
struct SwitchedFile {
  std::string fresh;
  std::string target;
  std::string backup;
};

// |bytes| written into |target| at |offset| once the files are switched.
struct FilePatch {
  std::string target;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// |target| is appended to in place before the commit: a switch that does
// not commit cuts it back to |length| (never longer: a shorter file stays).
struct FileCut {
  std::string target;
  uint64_t length = 0;
};

struct SwitchPlan {
  std::vector<SwitchedFile> files;  // switched in this order
  std::vector<FilePatch> patches;   // written after the files, in this order
  std::vector<FileCut> cuts;        // undone appends, on a rollback

  // The plan as journal text, and back. Parse gives kDataFileCorrupted for a
  // text that is not a whole plan with valid names.
  std::string Encode() const;
  static StatusOr<SwitchPlan> Parse(std::string_view text);
};

inline constexpr const char* kSwitchIntentExt = ".NI$";
inline constexpr const char* kSwitchJournalExt = ".NU$";

class FileSwitch {
 public:
  FileSwitch(Context& cx, table::TableName name, SwitchPlan plan);

  // Deletes leftovers of this plan's new files and writes the intent. Call
  // before the first new file is created. -1 on I/O failures; kInvalidOperand
  // for a plan with an invalid name.
  Status Begin();
  // Replaces the plan's patches (bytes known only once the new files are
  // written). Call after Begin, before Commit: the intent needs none.
  void SetPatches(std::vector<FilePatch> patches) { plan_.patches = std::move(patches); }
  // The commit point. On failure the journal (when its write left it) and
  // then the new files and the intent are deleted, and the table keeps its
  // old files; when the journal cannot be deleted everything stays for the
  // next open to complete. The new files must be synced and closed.
  Status Commit();
  // After Commit: switches the files in. A failure here leaves the journal;
  // the next open of the table finishes the switch.
  Status Complete();
  // Deletes the new files and the intent (a switch that will not commit).
  Status Abandon();

  std::string PathOf(std::string_view ext) const { return name_.dir + name_.base + std::string(ext); }

 private:
  Context& cx_;
  table::TableName name_;
  SwitchPlan plan_;
};

// What an open-time recovery did.
enum class SwitchRecovery { kNothing, kRolledBack, kCompleted };

// True when table |name|'s directory holds the journal or the intent of a
// switch (or the temporary file of either): RecoverFileSwitch has work to do.
// Reads nothing but the directory; needs no lock.
bool FileSwitchPending(const table::TableName& name);

// Finishes (journal present) or undoes (intent only) an interrupted switch of
// table |name|'s files. REQUIRES: the caller holds the table's exclusive
// share lock. kDataFileCorrupted when a journal exists that is not
// a whole plan (the table is left untouched); -1 on I/O failures.
StatusOr<SwitchRecovery> RecoverFileSwitch(Context& cx, const table::TableName& name);

}  // namespace nx::log
