#pragma once
// Canonical table names.
//
// A name given by a caller (either separator, any case, maybe an extension)
// becomes a directory and a base name: leading and trailing spaces are
// stripped (an empty name: kPathNotFound, -22); a name longer than 140
// characters gives kFileNameTooLong (-62); the last component may have at most
// 8 characters before its extension (-62); the directory is made full and
// canonical (realpath; a missing directory: -22); the extension is dropped.
// The directory plus base name must be at least 4 characters (-22) and at most
// 140 (-62).
//
// Thread rules: may be called from any thread (reads the file system only).

#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/table/file_header.h"

namespace nx::table {

inline constexpr size_t kMaxTableName = 140;
inline constexpr size_t kMaxBaseName = 8;

struct TableName {
  std::string dir;   // full, canonical, ends in '/'
  std::string base;  // 1..8 characters, as the caller spelled it

  std::string Full() const { return dir + base; }
  // The path of one of the table's files in its directory (types 0..5).
  std::string PathOf(FileType type) const;
  // The extension of a file type: ".NXB", ".NAS", ".NDT", ".NDN", ".NDR", ".NLK".
  static const char* Extension(FileType type);
};

StatusOr<TableName> CanonicalName(std::string_view given);

// True when both name the same table (directory equal, base names equal
// ignoring ASCII case).
bool SameTable(const TableName& a, const TableName& b);

}  // namespace nx::table
