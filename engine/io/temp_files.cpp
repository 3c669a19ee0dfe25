#include "engine/io/temp_files.h"

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/os/clock.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"

namespace nx::io {
namespace {

// Names tried before a creation gives up: enough for any burst of temporary
// files within one tick.
constexpr int kMaxTempTries = 4096;

}  // namespace

std::string TempFileName(uint32_t ticks, std::string_view letters) {
  std::string name(8, 'a');
  for (int i = 0; i < 8; ++i) {
    name[static_cast<size_t>(7 - i)] = static_cast<char>('a' + ((ticks >> (4 * i)) & 0xF));
  }
  name += ".~";
  name += os::ToLowerAscii(letters);
  return name;
}

std::string TempFilePattern(std::string_view letters) {
  return "*.~" + os::ToLowerAscii(letters);
}

StatusOr<FileId> CreateTempFile(Context& cx, std::string* path) {
  std::string name = TempFileName(os::TickCount(), cx.letters());
  for (int tries = 0;; ++tries) {
    std::string full = cx.tmp_dir() + name;
    os::OsResult<os::File> f = os::File::Create(full, os::CreateMode::kExclusive);
    if (f.ok()) {
      std::string opened = f->path();
      if (path != nullptr) *path = opened;
      return cx.files().Add(std::move(*f), std::move(opened));
    }
    if (f.sys_code() != os::kSysFileExists || tries >= kMaxTempTries) {
      return RecordIoFailure(&cx, f.sys_code(), static_cast<int>(os::IoOp::kCreate), full);
    }
    // The next name: the last letter raised, carrying into the letters before it.
    for (int i = 7; i >= 0; --i) {
      if (name[static_cast<size_t>(i)] < 'z') {
        ++name[static_cast<size_t>(i)];
        break;
      }
      name[static_cast<size_t>(i)] = 'a';
    }
  }
}

void DeleteContextTempFiles(Context& cx) {
  if (cx.tmp_dir().empty() || cx.number() == 0) return;
  auto found = os::FindFiles(cx.tmp_dir(), TempFilePattern(cx.letters()), os::FindKind::kFiles);
  if (!found.ok()) return;
  for (const os::DirEntry& e : *found) {
    os::DeleteFile(cx.tmp_dir() + e.name).IgnoreError();  // left for the next start
  }
}

}  // namespace nx::io
