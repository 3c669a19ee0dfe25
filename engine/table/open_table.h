#pragma once
// OpenTable: one table opened by a context, referred to by one or more table
// handles. It holds the table's name, state bits, the descriptors of its
// files by file type, its schema (field and key-element tables), the password
// tokens, the record counters of the constant part and of the log, and the
// in-memory copy of the log's entries that record lookups use.
//
// The description file (type 0) carries the table's share lock (shared for
// network tables, exclusive otherwise; engine/os/locks.h): it stays open for
// as long as the table is open and the file-handle pool never closes it. The
// other files may be closed by the pool and are reopened at the next use
// (TableFiles::Ensure), which repeats their header checks.
//
// Thread rules: owner thread of the context only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/file_table.h"
#include "engine/table/data_files.h"
#include "engine/table/latest_entries.h"
#include "engine/table/password_token.h"
#include "engine/table/schema.h"
#include "engine/table/table_generation.h"
#include "engine/table/table_name.h"

namespace nx {

// Open flags (NXTABLEOPEN; creation passes its flags through the same checks).
namespace open_flags {
inline constexpr uint16_t kNetwork = 0x0001;
inline constexpr uint16_t kReadOnly = 0x0002;
inline constexpr uint16_t kConstOnly = 0x0004;
inline constexpr uint16_t kWriteThrough = 0x0008;
inline constexpr uint16_t kNoIndexes = 0x0010;
inline constexpr uint16_t kNoPasswords = 0x0020;
inline constexpr uint16_t kDescriptionReadOnly = 0x0100;
inline constexpr uint16_t kWrongWriteFails = 0x0200;
inline constexpr uint16_t kConstNoIndexes = 0x0400;
inline constexpr uint16_t kKept = 0x0800;
inline constexpr uint16_t kConstDropLog = 0x1000;
inline constexpr uint16_t kNoAdd = 0x2000;
inline constexpr uint16_t kNoModify = 0x4000;
inline constexpr uint16_t kNoDelete = 0x8000;
}  // namespace open_flags

// Create flags (NXTABLECREATE).
namespace create_flags {
inline constexpr uint16_t kNetwork = 0x0001;
inline constexpr uint16_t kWindowsCharset = 0x0040;
inline constexpr uint16_t kReplace = 0x0080;
}  // namespace create_flags

namespace table {
namespace open_flags = ::nx::open_flags;
namespace create_flags = ::nx::create_flags;
}  // namespace table

inline constexpr int kFileTypes = 7;

// What a higher layer keeps per open table (the search layer's log digests);
// it lives and dies with the open table.
class OpenTableExtra {
 public:
  virtual ~OpenTableExtra() = default;
};

class OpenTable {
 public:
  table::TableName name;
  int slot = -1;
  uint16_t flags = 0;  // the open flags as applied

  // State bits.
  bool files_open = false;
  bool network = false;
  bool read_only = false;
  bool const_only = false;
  bool no_write_password = false;  // opened without its write password (flag 0x20)
  bool index_missing = true;
  bool indexes_valid = false;
  bool in_transaction = false;
  bool must_rollback = false;
  bool busy = false;
  bool log_present = false;  // the log files exist (false: a read-only table without them)

  std::array<io::FileId, kFileTypes> files;

  table::TableSchema schema;
  table::PasswordToken crypto_token{};
  table::PasswordToken read_token{};
  table::PasswordToken write_token{};

  // Constant part: record count and autoincrement value at the last update.
  uint32_t const_count = 0;
  int32_t const_autoinc = 0;
  // The log header as last read (the table's live counters).
  table::LogNumberHeader log;

  uint32_t cluster_size = 2048;
  uint32_t use_counter = 0;

  // In-memory copy of the log's entries, in order, up to log_cache.size().
  std::vector<table::LogEntry> log_cache;
  // For each record number with entries: its latest entry, whether any of
  // its entries is a deletion, and the chain of its earlier entries.
  table::LatestEntries latest;
  // Raised whenever the entries above are dropped to be read afresh: what was
  // built over them (search digests) starts over when it sees a new epoch.
  uint32_t log_epoch = 0;
  // The table's generation (table_generation.h) the entries were read under,
  // and the last look at it.
  uint32_t log_generation = 0;
  table::GenerationWatch generation_watch;
  // The transaction mark of the log header when the entries were last
  // brought up to date, and this context's own transaction mark while the
  // table is in one of its transactions (zeros otherwise).
  std::array<uint8_t, 6> log_seen_mark{};
  std::array<uint8_t, 6> own_mark{};

  std::unique_ptr<OpenTableExtra> search_state;

  OpenTable() { files.fill(-1); }

  io::FileId file(table::FileType t) const { return files[static_cast<size_t>(t)]; }
  io::FileId& file(table::FileType t) { return files[static_cast<size_t>(t)]; }
  bool has_crypto() const { return !table::IsZeroToken(crypto_token); }
  // The counts the engine allows changes under.
  bool may_change() const { return !read_only && !const_only; }
};

}  // namespace nx
