#pragma once
// A fresh, unique directory under the system's temporary directory for one
// test, removed with its contents when the object goes (unless
// NX_KEEP_TEST_DIRS is set).

#include <string>

namespace nxc::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory, ending with "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace nxc::testing
