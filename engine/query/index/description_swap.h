#pragma once
// Reading and replacing a table's description file for the operations that
// change its keys (key kinds, groups and substrings).
//
// A replacement is crash-safe: the new description is written whole under a
// temporary name beside the old one, synced, locked for exclusive use, renamed
// over the old one, and the directory synced. A crash leaves the old or the
// new description, never a mix. Because the rename puts a new file in place,
// the share lock the open table holds stays on the old file; the lock taken
// on the new file before the rename keeps other openers out until the caller
// drops it (the returned gate), at the end of its operation.
//
// Before anything is written the new bytes are parsed as an open would parse
// them, so that no replacement can leave a description the table cannot be
// opened with (-54 or the parse's code otherwise).
//
// Thread rules: owner thread of the context; the caller has the table opened
// for exclusive use.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/os/file.h"
#include "engine/table/description.h"
#include "engine/table/schema.h"
#include "engine/table/table_name.h"

namespace nx::query {

// The description file's bytes: header and element records.
struct DescriptionImage {
  std::vector<uint8_t> bytes;
  table::DescriptionHeader header;

  // The schema the bytes describe (the open's parse). Codes: -54, -17, -61, -63.
  StatusOr<table::TableSchema> Parse() const;
  // Byte offset of element n's (from 1) 16-byte record.
  static size_t ElementOffset(size_t n) {
    return table::DescriptionHeader::kSize + (n - 1) * table::StoredElement::kSize;
  }
  // Rewrites the header's element and key counts from |schema|.
  void SetCounts(const table::TableSchema& schema);
  // Replaces the key-element records (after the fields) by |schema|'s.
  void SetKeyElements(const table::TableSchema& schema);
};

// Reads the description of table |name|. Codes: I/O failures (-1), the header's.
StatusOr<DescriptionImage> ReadDescription(Context& cx, const table::TableName& name);

// Replaces the description of table |name| by |image| (see above) and gives
// the gate: the new file, opened with the exclusive share lock.
StatusOr<os::File> ReplaceDescription(Context& cx, const table::TableName& name,
                                      const DescriptionImage& image);

}  // namespace nx::query
