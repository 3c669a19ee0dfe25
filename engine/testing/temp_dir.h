#pragma once
// TempDir: a fresh, unique directory for one test, removed with everything in
// it when the object goes away, unless the environment variable
// NX_KEEP_TEST_DIRS is set (then its path is printed to stderr and it stays).
//
// The directory is made under $TMPDIR (else /tmp) with mkdtemp, so tests never
// share a fixed path. Construction failing is a test bug: it aborts with a
// message rather than running a test in the wrong place.

#include <string>
#include <string_view>

namespace nx::testing {

class TempDir {
 public:
  // prefix: a readable part of the directory name ("nxtest" when empty).
  explicit TempDir(std::string_view prefix = "nxtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, absolute, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(std::string_view name) const;

  // Writes a file under the directory (name relative to it; directories on
  // the way must exist). Aborts the test program when that fails.
  std::string WriteFile(std::string_view name, std::string_view contents) const;
  // Reads a file under the directory; empty when missing.
  std::string ReadFile(std::string_view name) const;
  // Creates a subdirectory, gives its path.
  std::string MakeSubdir(std::string_view name) const;

 private:
  std::string path_;
};

// Removes path and everything below it (no following of symbolic links).
// Gives true when nothing is left.
bool RemoveTree(const std::string& path);

}  // namespace nx::testing
