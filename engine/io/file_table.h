#pragma once
// The open-file table of a context: NxHandles entries, each either free or
// holding an open file and the name it was opened under (kept for the I/O
// failure record). Every file the engine opens or creates is entered here and
// leaves it when closed, so a context never holds more than NxHandles files
// and nothing stays open after NXSHUT.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/os/file.h"

namespace nx::io {

// Index of an entry of the open-file table, 0..NxHandles-1.
using FileId = int;

class FileTable {
 public:
  FileTable() = default;
  explicit FileTable(int capacity) : entries_(static_cast<size_t>(capacity)) {}
  FileTable(FileTable&&) noexcept = default;
  FileTable& operator=(FileTable&&) noexcept = default;

  int capacity() const { return static_cast<int>(entries_.size()); }
  // Files open now.
  int count() const { return count_; }

  // Enters |file| in the first free entry. kTooFewFileHandles (-59) when every
  // entry is taken (the file is then closed).
  StatusOr<FileId> Add(os::File file, std::string name);
  // The entry's file, or null for a free or out-of-range id.
  os::File* Get(FileId id);
  // The entry's name; empty for a free or out-of-range id.
  const std::string& Name(FileId id) const;
  // Takes the file out of its entry (which becomes free) without closing it,
  // and its name into |name| when given (moved: nothing is allocated). An
  // empty File for a free or out-of-range id.
  os::File Remove(FileId id, std::string* name = nullptr);
  // Closes every file still entered (errors are ignored: nothing more can be
  // done for them at teardown) and frees every entry.
  void CloseAll();
  // Ids of the entries in use, in table order.
  std::vector<FileId> OpenIds() const;

 private:
  struct Entry {
    os::File file;
    std::string name;
  };
  std::vector<Entry> entries_;
  int count_ = 0;
};

}  // namespace nx::io
