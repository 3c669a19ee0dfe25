#pragma once
// Path names on Linux for an engine whose callers think in drive paths.
//
// - Callers may separate with '\' or '/'; inside, and in everything this layer
//   gives back, the separator is '/'.
// - File names are case-insensitive. A lookup takes every component of the
//   path in turn: the exact name first, then the first entry of the directory
//   (in directory order) whose name equals it ignoring ASCII case. The folding
//   is ASCII only: file names inside the engine are 8.3 names in ASCII.
// - New files get lower-case names; a name that already exists in another
//   case is reused, so "KLIENT.NXB" and "klient.nxb" never both exist.
// - There are no short names: the "short form" of a directory is its realpath.
// - The drive root is "/", there are no share roots; "the same drive" means
//   the same st_dev.
//
// Thread rules: all functions are safe to call from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/os/sys_error.h"

namespace nx::os {

// Replaces every '\' with '/'. Nothing else changes.
std::string NormalizeSeparators(std::string_view path);

// ASCII lower-casing of a name (new files are created under this form).
std::string ToLowerAscii(std::string_view name);

// True when a and b are equal ignoring ASCII case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The directory part of a normalised path, without the trailing '/'
// ("a/b/c" -> "a/b", "c" -> ".", "/c" -> "/").
std::string DirName(std::string_view path);
// The last component ("a/b/c" -> "c"; a trailing '/' is ignored).
std::string BaseName(std::string_view path);
// a + '/' + b, with no doubled separator.
std::string JoinPath(std::string_view a, std::string_view b);

// True for the drive root, "/" (also given as "\").
bool IsDriveRoot(std::string_view path);

// The name of an existing file or directory, every component resolved
// case-insensitively (see above). Relative paths stay relative.
// Outcomes: the resolved path; kSysFileNotFound (2) when the last component is
// missing; kSysPathNotFound (3) when a directory on the way is missing or is
// not a directory; another mapped code when a directory cannot be read
// (kSysAccessDenied, ...).
OsResult<std::string> ResolvePath(std::string_view path);

// The name under which a file should be created: the directory part resolved
// as by ResolvePath; the last component reused in its existing case when an
// entry of that name exists in any case, otherwise lower-cased.
// Outcomes: the path; kSysPathNotFound (3) when the directory is missing.
OsResult<std::string> ResolveForCreate(std::string_view path);

// The full, canonical ("short") form of an existing directory or file:
// realpath of the case-resolved path, separators '/', no trailing '/' except
// for the root. Outcomes: the path; 2 / 3 as ResolvePath.
OsResult<std::string> FullPath(std::string_view path);

// Kinds of what a path names.
enum class PathKind { kMissing, kFile, kDirectory, kOther };

// What the case-resolved path names; kMissing when it does not exist (never an
// error for that). Outcomes: the kind; a mapped code when stat fails otherwise.
OsResult<PathKind> GetPathKind(std::string_view path);

// True when both existing paths lie on the same device (st_dev).
// Outcomes: the answer; 2 / 3 when either is missing.
OsResult<bool> SameDrive(std::string_view a, std::string_view b);

}  // namespace nx::os
