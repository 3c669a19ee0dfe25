#pragma once
// Files: the engine's only way to the operating system's file calls.
//
// Names given here may use either separator and any case; an existing file is
// found case-insensitively (engine/os/path.h) and a new one gets a lower-case
// name. Every descriptor is opened with O_CLOEXEC. Files are created with mode
// 0666 less the umask, so users of one shared directory can all write them.
//
// Reads and writes are positional (pread/pwrite) and retry EINTR and partial
// transfers. A read that meets the end of file is reported distinctly: ReadAt
// gives the count it got, ReadExactAt fails with kSysEndOfFile (38). A write
// that cannot transfer everything fails with kSysDiskFull (39) (ENOSPC maps
// there too).
//
// Every read, write, flush, rename and truncate passes the fault injector
// (engine/os/fault_injection.h), which costs one relaxed atomic load unless a
// test has armed it.
//
// Thread rules: a File may be used by one thread at a time; distinct File
// objects are independent. File is move-only and closes in its destructor.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/os/sys_error.h"

namespace nx::os {

enum class Access { kReadOnly, kReadWrite };

enum class CreateMode {
  kTruncate,   // create, or cut an existing file to length 0
  kExclusive,  // create only when no file of that name exists (in any case): else 80
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file. Outcomes: the file; kSysFileNotFound (2),
  // kSysPathNotFound (3), kSysAccessDenied (5), kSysNoHandle (4), ...
  static OsResult<File> Open(std::string_view path, Access access);

  // Creates a file for reading and writing (see CreateMode). Outcomes: the file;
  // kSysFileExists (80) for kExclusive when it exists; kSysPathNotFound (3)
  // when the directory is missing; 5, 4, 39, 19, ...
  static OsResult<File> Create(std::string_view path, CreateMode mode);

  // Adopts a descriptor (closed by this object). path is only recorded.
  static File Adopt(int fd, std::string path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The name the file was opened under (case-resolved, '/' separators).
  const std::string& path() const { return path_; }

  // Reads up to out.size() bytes at offset; gives the count read, which is
  // short only at the end of the file. Outcomes: the count; a mapped code.
  OsResult<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out);
  // Reads exactly out.size() bytes. Outcomes: ok; kSysEndOfFile (38) when the
  // file ends first (out then holds what was read, the rest unchanged); a mapped code.
  OsStatus ReadExactAt(uint64_t offset, std::span<uint8_t> out);
  // Writes all of data at offset. Outcomes: ok; kSysDiskFull (39) when the
  // system wrote less than asked without an error, or on ENOSPC; a mapped code.
  OsStatus WriteAt(uint64_t offset, std::span<const uint8_t> data);

  // fdatasync: the data and the size reach the disk. Outcomes: ok; a mapped code.
  OsStatus Sync();
  // fsync: as Sync, with all metadata.
  OsStatus FullSync();
  // Sets the length (cuts or extends with zeros). Outcomes: ok; a mapped code.
  OsStatus Truncate(uint64_t length);
  // The current length. Outcomes: the length; a mapped code.
  OsResult<uint64_t> Size() const;

  // Closes the descriptor. Locks taken through it (OFD locks, flock) end.
  // Closing a closed File is ok. Outcomes: ok; a mapped code (the descriptor
  // is gone either way).
  OsStatus Close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Renames from (must exist, found case-insensitively) to to (created in
// lower case unless a file of that name exists in another case, which is then
// replaced). Replaces an existing target atomically. Outcomes: ok; 2, 3, 5,
// kSysNotSameDevice (17), ...
OsStatus RenameFile(std::string_view from, std::string_view to);

// Deletes a file. Outcomes: ok; 2, 3, 5, ...
OsStatus DeleteFile(std::string_view path);

// Creates a directory (lower-case name, mode 0777 less the umask).
// Outcomes: ok; kSysFileExists (80) when it exists; 3, 5, ...
OsStatus MakeDirectory(std::string_view path);

// Removes a directory only when it is empty. Outcomes: ok; 1000 + ENOTEMPTY
// (1039) when it still holds entries; 2, 3, 5, ...
OsStatus RemoveDirectory(std::string_view path);

// fsync of a directory, so that a rename or creation inside it is durable.
// Outcomes: ok; a mapped code.
OsStatus SyncDirectory(std::string_view path);

// One entry found by FindFiles.
struct DirEntry {
  std::string name;  // as stored on disk
  bool is_directory = false;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970, UTC
};

enum class FindKind { kFiles, kDirectories, kAll };

// Entries of directory dir whose names match pattern (fnmatch with
// FNM_CASEFOLD: '*', '?', '[..]'; a leading '.' needs no explicit match); a
// pattern ending in ".*" also matches the name without an extension, so
// "*.*" matches every entry. "." and ".." are never given. Sorted by name. Outcomes: the entries
// (possibly none); 3 when dir is missing; 5, ...
OsResult<std::vector<DirEntry>> FindFiles(std::string_view dir, std::string_view pattern,
                                          FindKind kind = FindKind::kFiles);

// Free space of the file system holding path, or, when path does not exist
// (yet), of its longest existing prefix (the "drive" of the path).
struct DiskSpace {
  uint32_t free_bytes = 0;       // free bytes for unprivileged users, capped at 4,294,967,295
  uint64_t free_bytes_full = 0;  // the same, uncapped
  uint32_t cluster_size = 0;     // fragment size (bytes per allocation unit)
};
// Outcomes: the space; 5, ... (a missing path is not an error).
OsResult<DiskSpace> GetDiskSpace(std::string_view path);

// Crash-safe whole-file replacement, for a file whose new contents were
// written under a temporary name new_path in the same directory: syncs
// new_path, renames it over target, syncs the directory. After a crash either
// the old or the new contents stand under target, never a mix.
// Outcomes: ok; the code of the failed step (new_path is left in place when
// the rename did not happen).
OsStatus CommitReplacement(std::string_view new_path, std::string_view target);

// Writes data as the whole new contents of target by CommitReplacement through
// a temporary name "<target>.~nw" in target's directory (removed on failure).
// Outcomes: ok; a mapped code.
OsStatus ReplaceFileContents(std::string_view target, std::span<const uint8_t> data);

// Reads a whole file (tests, small configuration files). Outcomes: bytes; 2, 3, 5, ...
OsResult<std::vector<uint8_t>> ReadWholeFile(std::string_view path);

}  // namespace nx::os
