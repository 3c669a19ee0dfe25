#pragma once
// A table's file set written whole under fresh names beside the table and then
// put in place, so that a process killed at any moment leaves the table with
// all of its old files or all of its new ones, never a mix.
//
// The fresh names: ".NX$" (description), ".NA$" (index), ".ND$" (constant
// part), ".$DN" and ".$DR" (log files).
//
// Two ways of putting the files in place, chosen by whether the table's
// description exists when Begin runs:
//   - the table exists: the crash-safe file switch (file_switch.h) with the
//     description first in the plan; the caller holds the table's exclusive
//     share lock (os::AcquireDestructiveGate), and the new description's own
//     file is locked exclusively before the commit, so no other user opens
//     the table until every file has taken its place. Types not in the new
//     set stay as they are.
//   - the table does not exist: the other files are renamed into place first
//     and files of the other types 1..4 (leftovers of an earlier table of
//     that name) are deleted; the description is renamed in last, which is
//     the moment the table appears, whole.
// A FreshTable destroyed before Install deletes its fresh files (and the
// switch's intent).
//
// Thread rules: owner thread of the context only.

#include <optional>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/log/file_switch.h"
#include "engine/table/file_header.h"
#include "engine/table/table_name.h"

namespace nx::log {

class FreshTable {
 public:
  // |types|: the file types (0..4) the new file set has.
  FreshTable(Context& cx, table::TableName name, std::vector<table::FileType> types);
  ~FreshTable();
  FreshTable(const FreshTable&) = delete;
  FreshTable& operator=(const FreshTable&) = delete;

  // Notes whether the table exists and clears leftovers of earlier fresh
  // files (writes the switch's intent when it exists). Call before the first
  // fresh file is created. -1 on I/O failures.
  Status Begin();
  // The fresh path of a file type (its file is written by the caller, synced
  // and closed before Install).
  std::string PathOf(table::FileType type) const;
  bool existed() const { return existed_; }
  // Puts the fresh files in place (see above). A failure before the switch's
  // commit point leaves the table as it was.
  Status Install();
  // True once Install passed its commit point (the journal written, or the
  // description renamed into place): the new files stand even when Install
  // then failed, and a later open finishes what is left.
  bool committed() const { return committed_; }
  // Deletes the fresh files (a set that will not be installed).
  void Abandon();

 private:
  Context& cx_;
  table::TableName name_;
  std::vector<table::FileType> types_;
  bool existed_ = false;
  bool begun_ = false;
  bool done_ = false;
  bool committed_ = false;
  std::optional<FileSwitch> switch_;
};

// The fresh-name extension of a file type (".NX$", ".NA$", ...).
const char* FreshExtension(table::FileType type);

}  // namespace nx::log
