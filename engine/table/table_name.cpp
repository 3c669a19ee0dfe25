/*
 * Turns a caller's table name into a full directory and a short base name, and builds the paths of
 * the table's files from them. SameTable compares two such names.
 */
#include "engine/table/table_name.h"

#include "engine/os/path.h"

namespace nx::table {

// An unlisted type gives an empty extension, so PathOf then yields the bare directory plus base
// name.
const char* TableName::Extension(FileType type) {
  switch (type) {
    case FileType::kDescription:
      return ".NXB";
    case FileType::kIndex:
      return ".NAS";
    case FileType::kConstPart:
      return ".NDT";
    case FileType::kLogNumbers:
      return ".NDN";
    case FileType::kLogRecords:
      return ".NDR";
    case FileType::kSharedLock:
      return ".NLK";
    default:
      return "";
  }
}

std::string TableName::PathOf(FileType type) const { return dir + base + Extension(type); }

StatusOr<TableName> CanonicalName(std::string_view given) {
  // Only spaces are stripped. For example, "  data\CUST.NXB " becomes "data/CUST.NXB", with base
  // "CUST" and directory FullPath("data") plus '/'.
  size_t b = given.find_first_not_of(' ');
  if (b == std::string_view::npos) return Status(Code::kPathNotFound);
  size_t e = given.find_last_not_of(' ');
  std::string name = os::NormalizeSeparators(given.substr(b, e - b + 1));
  if (name.size() > kMaxTableName) return Status(Code::kFileNameTooLong);
  // A trailing separator leaves no last component to take a base name from.
  if (name.back() == '/') return Status(Code::kPathNotFound);
  std::string last = os::BaseName(name);
  // Everything from the first dot on is dropped: "a.b.c" gives "a", and ".x" gives an empty base,
  // which is refused below.
  std::string base = last.substr(0, last.find('.'));
  if (base.size() > kMaxBaseName) return Status(Code::kFileNameTooLong);
  if (base.empty()) return Status(Code::kPathNotFound);
  // A name without a separator lives in the current directory.
  std::string dir_part = name.find('/') == std::string::npos ? "." : os::DirName(name);
  auto full = os::FullPath(dir_part);
  if (!full.ok()) return Status(Code::kPathNotFound);
  TableName t;
  t.dir = *full;
  if (t.dir.empty() || t.dir.back() != '/') t.dir += '/';
  t.base = base;
  // Checked on directory plus base, after the directory was made full.
  if (t.Full().size() < 4) return Status(Code::kPathNotFound);
  if (t.Full().size() > kMaxTableName) return Status(Code::kFileNameTooLong);
  return t;
}

bool SameTable(const TableName& a, const TableName& b) {
  // Directories must match exactly, case included; only the base name ignores ASCII case.
  return a.dir == b.dir && os::EqualsIgnoreCase(a.base, b.base);
}

}  // namespace nx::table
