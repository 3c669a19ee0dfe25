/*
 * Creates unique temporary directories with mkdtemp and removes directory trees without following
 * symbolic links. RemoveAt works through directory descriptors: it collects the names first, then
 * removes each entry relative to the open directory, and the directory itself last. TempDir uses
 * RemoveTree in its destructor unless NX_KEEP_TEST_DIRS is set. Its file helpers abort through Die
 * on failure, except ReadFile, which gives an empty string.
 */
#include "engine/testing/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nx::testing {
namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "TempDir: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

bool RemoveAt(int parent_fd, const char* name) {
  struct stat st;
  // A missing entry counts as removed.
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  // A symbolic link is unlinked itself, never its target.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent_fd, name, 0) == 0;
  // O_NOFOLLOW refuses a symbolic link that replaced the directory after the stat.
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  // Names are collected before anything is deleted, so readdir never runs over a directory that is
  // changing.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  bool ok = true;
  // Removal goes on after a failure; ok only records it.
  for (const std::string& n : names) ok = RemoveAt(::dirfd(d), n.c_str()) && ok;
  ::closedir(d);
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

bool RemoveTree(const std::string& path) { return RemoveAt(AT_FDCWD, path.c_str()); }

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string root = (base != nullptr && *base != '\0') ? base : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string tmpl = root + "/" + std::string(prefix.empty() ? "nxtest" : prefix) + ".XXXXXX";
  // mkdtemp needs a writable, NUL-terminated buffer, whose XXXXXX it replaces in place.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) Die("mkdtemp " + tmpl);
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (std::getenv("NX_KEEP_TEST_DIRS") != nullptr) {
    std::fprintf(stderr, "TempDir kept: %s\n", path_.c_str());
    return;
  }
  RemoveTree(path_);
}

std::string TempDir::Join(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::WriteFile(std::string_view name, std::string_view contents) const {
  std::string full = Join(name);
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Die("create " + full);
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a failure, so the loop cannot spin.
    if (n <= 0) Die("write " + full);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return full;
}

std::string TempDir::ReadFile(std::string_view name) const {
  std::string full = Join(name);
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string TempDir::MakeSubdir(std::string_view name) const {
  std::string full = Join(name);
  // An existing entry of that name is accepted.
  if (::mkdir(full.c_str(), 0777) != 0 && errno != EEXIST) Die("mkdir " + full);
  return full;
}

}  // namespace nx::testing
