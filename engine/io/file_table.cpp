/*
 * Keeps a fixed number of slots, each either free or holding an open os::File with its name. Add
 * fills the first free slot, Remove frees one, and Get, Name and Remove check the id's range
 * before they touch a slot. count_ goes up and down with the slots in use.
 */
#include "engine/io/file_table.h"

#include <utility>

namespace nx::io {

StatusOr<FileId> FileTable::Add(os::File file, std::string name) {
  // The scan is first-fit, so the lowest freed id comes back first. With ids 0, 1 and 2 taken and
  // 1 removed, the next Add gives 1.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].file.is_open()) {
      entries_[i].file = std::move(file);
      entries_[i].name = std::move(name);
      ++count_;
      return static_cast<FileId>(i);
    }
  }
  file.Close().IgnoreError();  // refused: the caller gets -59
  return Code::kTooFewFileHandles;
}

os::File* FileTable::Get(FileId id) {
  // The sign and range are checked before the cast, so a negative id cannot wrap to a huge size_t
  // index.
  if (id < 0 || id >= capacity()) return nullptr;
  Entry& e = entries_[static_cast<size_t>(id)];
  return e.file.is_open() ? &e.file : nullptr;
}

const std::string& FileTable::Name(FileId id) const {
  static const std::string kEmpty;
  if (id < 0 || id >= capacity()) return kEmpty;
  // Openness is not checked here. Remove and CloseAll clear the name, so a freed slot yields an
  // empty string.
  return entries_[static_cast<size_t>(id)].name;
}

os::File FileTable::Remove(FileId id, std::string* name) {
  if (id < 0 || id >= capacity()) return os::File();
  Entry& e = entries_[static_cast<size_t>(id)];
  if (!e.file.is_open()) return os::File();
  os::File f = std::move(e.file);
  // The moved-from file is reset explicitly, so the slot counts as free whatever state the move
  // left behind.
  e.file = os::File();
  if (name != nullptr) *name = std::move(e.name);
  e.name.clear();
  --count_;
  return f;
}

void FileTable::CloseAll() {
  for (Entry& e : entries_) {
    if (e.file.is_open()) {
      e.file.Close().IgnoreError();  // teardown: nothing more can be done
      --count_;
    }
    // The name is cleared even in slots that were already free.
    e.name.clear();
  }
}

std::vector<FileId> FileTable::OpenIds() const {
  std::vector<FileId> ids;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].file.is_open()) ids.push_back(static_cast<FileId>(i));
  }
  return ids;
}

}  // namespace nx::io
