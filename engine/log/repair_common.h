#pragma once
// What the repairs and the verification of a table share: the table's
// description read straight from its file (so a table whose other files are
// damaged can still be examined), the claim of a table for exclusive use
// without opening it, whole-file reads that tell a missing file from a failed
// read, new files written whole and synced, and the progress indicator.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/env/progress_meter.h"
#include "engine/log/new_file.h"
#include "engine/os/file.h"
#include "engine/table/description.h"
#include "engine/table/schema.h"
#include "engine/table/table_name.h"

namespace nx::log {

// A table's name, description header and schema, its passwords checked.
struct TableFacts {
  table::TableName name;
  table::DescriptionHeader header;
  table::TableSchema schema;
};

// An interrupted switch of the table's files (file_switch.h) is finished or
// undone first, under the exclusive share lock, so that the files read are
// those every open sees. Codes: -22, -62 (name), -56/-57 (a switch to settle
// while the table is open), -9 (a password does not match), -54 and the
// header checks (description), -1 (I/O, the file named).
StatusOr<TableFacts> ReadTableFacts(Context& cx, std::string_view table_name,
                                    const char* read_password, const char* write_password);

// The table held for this operation alone: the exclusive share lock on its
// description, taken without opening the table (its files may be damaged).
// Gives -56 when this context has the table open, -57 when another user has.
// The lock ends when the File is closed or destroyed.
StatusOr<os::File> ClaimTable(Context& cx, const table::TableName& name);

// The whole contents of |path|; nullopt when the file does not exist; -1 for
// a failed read (the file named as the last I/O failure).
StatusOr<std::optional<std::vector<uint8_t>>> ReadIfExists(Context& cx, const std::string& path);

bool FileExists(const std::string& path);

// Deletes |path| when it exists.
Status DeleteIfPresent(Context& cx, const std::string& path);

// A file read through a window of at most 64 KiB, for files too large to
// hold whole. A failed read gives no bytes and is remembered: error() gives
// the first one (recorded as the last I/O failure, the file named).
class FileWindow {
 public:
  // Opens |path| read-only; a missing file gives an empty window (exists()
  // false).
  static StatusOr<FileWindow> Open(Context& cx, const std::string& path);
  FileWindow() = default;
  FileWindow(FileWindow&&) = default;
  FileWindow& operator=(FileWindow&&) = default;

  bool exists() const { return file_.is_open(); }
  uint64_t size() const { return size_; }
  // Copies the bytes at |at| into |out|; gives how many there were (fewer at
  // the end of the file).
  size_t Read(uint64_t at, std::span<uint8_t> out);
  // The bytes at [at, at + n), fewer at the end of the file.
  std::vector<uint8_t> Slice(uint64_t at, size_t n);
  uint32_t Le24(uint64_t at);
  uint32_t Le32(uint64_t at);
  const Status& error() const { return error_; }

 private:
  Context* cx_ = nullptr;
  os::File file_;
  std::string path_;
  uint64_t size_ = 0;
  std::vector<uint8_t> window_;
  uint64_t window_at_ = 0;
  Status error_;
};

// The file extension with its first character (after the dot) replaced:
// (".NDN", '$') gives ".$DN".
std::string ReplacedExt(const char* ext, char first);

}  // namespace nx::log
