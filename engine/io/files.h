#pragma once
// The engine's file layer: every file the engine opens goes through these
// wrappers, which
//   - enter the file in the context's open-file table (engine/io/file_table.h),
//   - before every read and write call the yield callback (through its guard)
//     and test the break flag: when it is set it is cleared and the transfer
//     fails with system code 95 ("Interrupted by User"),
//   - record every failure as the context's last I/O failure (operation,
//     system code, file name) and report it through the I/O error callback
//     (engine/env/io_failure.h), then give kIoError (-1).
// A short read of a caller that needs all the bytes is code 38, a short write
// 39; a failure to learn a file's length is recorded as a seek (operation 0);
// a creation that fails because the file exists is recorded without a message.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"

namespace nx::io {

// The share mode taken on an open (flock on the opened file): none, shared or
// exclusive. A refusal is a sharing violation (system code 32).
enum class Share { kNone, kShared, kExclusive };

// Opens an existing file. With |quiet_busy| a sharing violation is recorded
// without a message (the caller waits and retries, engine/io/wait.h).
StatusOr<FileId> OpenFile(Context& cx, std::string_view path, os::Access access,
                          Share share = Share::kNone, bool quiet_busy = false);

// Creates a file for reading and writing: kTruncate makes it anew, kExclusive
// only when no file of that name exists (else code 80, recorded silently).
StatusOr<FileId> CreateFile(Context& cx, std::string_view path, os::CreateMode mode);

// Closes the file and frees its entry. A failure is recorded (operation 6);
// the entry is freed either way.
Status CloseFile(Context& cx, FileId id);

// Reads up to out.size() bytes at |offset|; gives the count (short only at the
// end of the file).
StatusOr<size_t> ReadAt(Context& cx, FileId id, uint64_t offset, std::span<uint8_t> out);
// Reads exactly out.size() bytes; a short read fails with code 38.
Status ReadExactAt(Context& cx, FileId id, uint64_t offset, std::span<uint8_t> out);
// Writes all of |data| at |offset| (a short write: code 39); with |flush| the
// data is then flushed to the disk.
Status WriteAt(Context& cx, FileId id, uint64_t offset, std::span<const uint8_t> data,
               bool flush = false);
Status Flush(Context& cx, FileId id);
// The file's length (a failure is recorded as a seek).
StatusOr<uint64_t> FileSize(Context& cx, FileId id);
// Cuts (or extends) the file to |length| bytes (a failure is recorded as a write).
Status Truncate(Context& cx, FileId id, uint64_t length);

// One try of a byte-range lock (OFD lock): a refusal is recorded and reported
// as code 33, operation 10.
Status LockRange(Context& cx, FileId id, uint64_t offset, uint64_t length, os::LockMode mode);
Status UnlockRange(Context& cx, FileId id, uint64_t offset, uint64_t length);

Status DeleteFile(Context& cx, std::string_view path);
Status RenameFile(Context& cx, std::string_view from, std::string_view to);
Status MakeDirectory(Context& cx, std::string_view path);
// Removes an empty directory (a directory with entries fails with code 80).
Status RemoveDirectory(Context& cx, std::string_view path);

// The entry's file (for calls this layer does not wrap), or null.
os::File* RawFile(Context& cx, FileId id);
// The name the file was opened under.
const std::string& FileName(Context& cx, FileId id);

// The step before every read and write: the yield callback through its guard,
// then the break flag. When the flag was set it is now clear and the failure
// (code 95, operation |op|, |name|) is recorded; gives kIoError then.
Status BeforeTransfer(Context& cx, int op, std::string_view name);

}  // namespace nx::io
