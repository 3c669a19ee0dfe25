#pragma once
// A table file written whole under a new name (the update, the repairs and
// the table replacement write their new files this way before the file switch
// puts them in place).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::log {

// A new file written in pieces through the file layer, synced and closed by
// Finish; closed (not deleted: the file switch deletes its new files) when
// destroyed unfinished.
class NewFile {
 public:
  NewFile(Context& cx, std::string path) : cx_(cx), path_(std::move(path)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();
  Status Create();
  // Appends |bytes| at the end of what was written so far.
  Status Append(std::span<const uint8_t> bytes);
  // Writes |bytes| at |offset| (headers written last).
  Status WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  Status Finish();
  uint64_t size() const { return size_; }
  int id() const { return id_; }
  const std::string& path() const { return path_; }

 private:
  Context& cx_;
  std::string path_;
  int id_ = -1;
  uint64_t size_ = 0;
};

}  // namespace nx::log
