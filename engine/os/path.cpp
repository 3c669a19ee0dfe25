/*
 * Maps caller paths onto Linux names while ignoring ASCII case. ResolvePath splits a path into
 * components and walks them from the root or the current directory. It tries each name exactly
 * with lstat and falls back to a directory scan in FindFolded, and every component but the last
 * must be a directory. ResolveForCreate, FullPath, GetPathKind and SameDrive all build on
 * ResolvePath's result. The string helpers only rewrite separators and case and never touch the
 * file system.
 */
#include "engine/os/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace nx::os {
namespace {

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// lstat does not follow a final symlink, so a symlink whose target is gone still counts as an
// existing name.
bool NameExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Splits a normalised path into its components, dropping empty ones.
std::vector<std::string> Split(std::string_view path) {
  // Leading, doubled and trailing separators give no empty parts: "/a//b/" yields {"a", "b"}.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Finds the entry of dir whose name equals name ignoring case.
// Gives ok with an empty string when there is none.
OsResult<std::string> FindFolded(const std::string& dir, const std::string& name) {
  // An empty dir stands for the current directory. Only a missing directory becomes
  // kSysPathNotFound; other opendir errors go through the errno table.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    int err = errno;
    if (err == ENOENT) return OsStatus::Sys(kSysPathNotFound);
    return OsStatus::FromErrno(err);
  }
  std::string found;
  // The first match in readdir order wins, so when two entries differ only in case, the one the
  // directory lists first is taken.
  while (struct dirent* e = ::readdir(d)) {
    if (EqualsIgnoreCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string Append(const std::string& base, const std::string& comp) {
  // An empty base keeps relative paths relative, and a base of "/" avoids a doubled separator.
  if (base.empty()) return comp;
  if (base.back() == '/') return base + comp;
  return base + "/" + comp;
}

}  // namespace

std::string NormalizeSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ToLowerAscii(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

std::string DirName(std::string_view path) {
  std::string p = NormalizeSeparators(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string BaseName(std::string_view path) {
  std::string p = NormalizeSeparators(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return p;
  // The root's base name is the root itself.
  if (p == "/") return p;
  return p.substr(slash + 1);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string left = NormalizeSeparators(a);
  std::string right = NormalizeSeparators(b);
  if (left.empty()) return right;
  while (!right.empty() && right.front() == '/') right.erase(0, 1);
  if (left.back() != '/') left += '/';
  return left + right;
}

bool IsDriveRoot(std::string_view path) { return path == "/" || path == "\\"; }

OsResult<std::string> ResolvePath(std::string_view path) {
  std::string p = NormalizeSeparators(path);
  if (p.empty()) return OsStatus::Sys(kSysFileNotFound);
  bool absolute = p.front() == '/';
  std::vector<std::string> parts = Split(p);
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& comp = parts[i];
    bool last = i + 1 == parts.size();
    std::string candidate = Append(out, comp);
    // The exact name is tried first, so an exact match wins over any folded one. "." and ".." are
    // never folded and are left for the kernel to apply to the path built so far, e.g.
    // "NET/../net" becomes "Net/../Net".
    if (comp != "." && comp != ".." && !NameExists(candidate)) {
      OsResult<std::string> folded = FindFolded(out, comp);
      if (!folded.ok()) return folded.status();
      // A missing last component is kSysFileNotFound; a missing component on the way is
      // kSysPathNotFound.
      if (folded->empty()) return OsStatus::Sys(last ? kSysFileNotFound : kSysPathNotFound);
      candidate = Append(out, *folded);
    }
    if (!last) {
      struct stat st;
      // stat follows symlinks, so a symlink to a directory is accepted on the way. A regular file
      // there, as in "klient.nxb/x", gives kSysPathNotFound.
      if (::stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return OsStatus::Sys(kSysPathNotFound);
      }
    }
    out = std::move(candidate);
  }
  if (out.empty()) out = ".";
  return out;
}

OsResult<std::string> ResolveForCreate(std::string_view path) {
  std::string p = NormalizeSeparators(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return OsStatus::Sys(kSysInvalidParameter);
  std::string name = BaseName(p);
  std::string dir;
  // A bare name has no directory part; dir stays empty and the lookup runs in the current
  // directory.
  if (p.find('/') != std::string::npos) {
    OsResult<std::string> d = ResolvePath(DirName(p));
    if (!d.ok()) {
      // If the directory part fails on its own last component, a directory is missing, so
      // kSysFileNotFound is reported as kSysPathNotFound.
      if (d.sys_code() == kSysFileNotFound) return OsStatus::Sys(kSysPathNotFound);
      return d.status();
    }
    dir = *d;
    struct stat st;
    // ResolvePath does not require its last component to be a directory, so that is checked here.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return OsStatus::Sys(kSysPathNotFound);
    }
  }
  if (name == "." || name == "..") return Append(dir, name);
  if (NameExists(Append(dir, name))) return Append(dir, name);
  OsResult<std::string> folded = FindFolded(dir, name);
  if (!folded.ok()) return folded.status();
  if (!folded->empty()) return Append(dir, *folded);
  // Example: for "\BASE\KLIENT.NXB" with only "Base/OLD.NXB" present, the directory resolves to
  // ".../Base" and the result is ".../Base/klient.nxb".
  return Append(dir, ToLowerAscii(name));
}

OsResult<std::string> FullPath(std::string_view path) {
  OsResult<std::string> resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.status();
  char buf[PATH_MAX];
  // realpath also resolves symlinks and "..", so two spellings of one directory give the same
  // string.
  if (::realpath(resolved->c_str(), buf) == nullptr) return OsStatus::FromErrno(errno);
  std::string out(buf);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

OsResult<PathKind> GetPathKind(std::string_view path) {
  OsResult<std::string> resolved = ResolvePath(path);
  if (!resolved.ok()) {
    // Both a missing file and a missing directory on the way count as kMissing.
    if (resolved.sys_code() == kSysFileNotFound || resolved.sys_code() == kSysPathNotFound) {
      return PathKind::kMissing;
    }
    return resolved.status();
  }
  struct stat st;
  if (::stat(resolved->c_str(), &st) != 0) {
    int err = errno;
    // A dangling symlink passes ResolvePath's lstat but fails stat with ENOENT, which is also
    // reported as kMissing.
    if (err == ENOENT) return PathKind::kMissing;
    return OsStatus::FromErrno(err);
  }
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  // Anything that is neither a regular file nor a directory, such as a fifo, socket or device
  // node, is kOther.
  return PathKind::kOther;
}

OsResult<bool> SameDrive(std::string_view a, std::string_view b) {
  OsResult<std::string> ra = ResolvePath(a);
  if (!ra.ok()) return ra.status();
  OsResult<std::string> rb = ResolvePath(b);
  if (!rb.ok()) return rb.status();
  struct stat sa, sb;
  // Both paths must exist and their st_dev values are compared; a missing one is an error rather
  // than false.
  if (::stat(ra->c_str(), &sa) != 0) return OsStatus::FromErrno(errno);
  if (::stat(rb->c_str(), &sb) != 0) return OsStatus::FromErrno(errno);
  return sa.st_dev == sb.st_dev;
}

}  // namespace nx::os
