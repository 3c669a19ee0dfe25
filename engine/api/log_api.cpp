// Exports of the modification log: password changes, the reading and copying
// of a table's changes for transfer, the log read as a list of changes.
#include <span>

#include "engine/api/api_guard.h"
#include "engine/log/change_list.h"
#include "engine/log/log_reader.h"
#include "engine/log/table_replace.h"
#include "engine/log/table_secrets.h"
#include "engine/log/update.h"
#include "nxcore.h"

using nx::Code;
using nx::Context;
using nx::Status;
using nx::StatusOr;

// Changes the read password of the named table. A null table name fails with kInvalidOperand
// before ChangePassword is reached. The write password goes in the slot where
// NXCHANGEWRITEPASSWORD passes the read password. The lambda's Status becomes the int32 that
// RunExport returns.
extern "C" NXAPI int32_t NXCHANGEREADPASSWORD(const char* table_name, const char* write_password,
                                              const char* old_password,
                                              const char* new_password) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    return nx::log::ChangePassword(cx, table_name, nx::log::PasswordKind::kRead, write_password,
                                   old_password, new_password);
  });
}

// Counterpart of NXCHANGEREADPASSWORD with PasswordKind::kWrite. Here the read password fills the
// slot that the other export gives to the write password. Old and new passwords are passed on
// unchecked, so any null handling belongs to ChangePassword.
extern "C" NXAPI int32_t NXCHANGEWRITEPASSWORD(const char* table_name, const char* read_password,
                                               const char* old_password,
                                               const char* new_password) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    return nx::log::ChangePassword(cx, table_name, nx::log::PasswordKind::kWrite, read_password,
                                   old_password, new_password);
  });
}

// Returns the change list length from ChangeListLength, cast from uint32 to int32 so that
// RunExportValue can return it. If ChangeListLength fails, its status is returned in place of a
// length.
extern "C" NXAPI int32_t NXTABLEDIFFLENGTH(int16_t table) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(uint32_t n, nx::log::ChangeListLength(cx, table));
    return static_cast<int32_t>(n);
  });
}

// Copies part of the table's change list, starting at offset start, into the caller's buffer of
// count bytes. The return value is the count that ReadChangeList yields. The optional next
// receives the position it reports.
extern "C" NXAPI int32_t NXTABLEDIFFREAD(int16_t table, int32_t start, void* buffer,
                                         int32_t count, int32_t* next) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    // Negative start and count are rejected before they are cast to uint32, where -1 would become
    // 4294967295. A null buffer is accepted only with count 0, which gives an empty span.
    if (start < 0 || count < 0 || (buffer == nullptr && count > 0))
      return Status(Code::kInvalidOperand);
    uint32_t after = 0;
    NX_ASSIGN_OR_RETURN(
        uint32_t n, nx::log::ReadChangeList(cx, table, static_cast<uint32_t>(start),
                                            std::span<uint8_t>(static_cast<uint8_t*>(buffer),
                                                               static_cast<size_t>(count)),
                                            &after));
    // next is written only on success, because NX_ASSIGN_OR_RETURN returns before this line on any
    // error.
    if (next != nullptr) *next = static_cast<int32_t>(after);
    return static_cast<int32_t>(n);
  });
}

// Passes the caller's block of entries to ReadChangeImages, which hands chunks to the C callback
// along with the caller's user pointer. The result is whatever ReadChangeImages returns.
extern "C" NXAPI int32_t NXTABLERECSREAD(int16_t table, const void* entries, int32_t length,
                                         TNXRECSREADFUNC callback, void* user) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    // An empty block returns 0 before the pointer checks, so null entries or a null callback are
    // accepted when length is 0.
    if (length == 0) return 0;
    if (length < 0 || entries == nullptr || callback == nullptr)
      return Status(Code::kInvalidOperand);
    std::span<const uint8_t> block(static_cast<const uint8_t*>(entries),
                                   static_cast<size_t>(length));
    // Adapts each span chunk to the callback's (data, size, user) order, and passes the callback's
    // return value back to ReadChangeImages.
    return nx::log::ReadChangeImages(cx, table, block, [&](std::span<const uint8_t> chunk) {
      return callback(chunk.data(), static_cast<int32_t>(chunk.size()), user);
    });
  });
}

// Writes the caller's entries into the table's change list through WriteChangeList, checked
// against expected_end. WriteChangeList supplies buffers that the callback is asked to fill. On
// success the optional new_end receives the end position it returns.
extern "C" NXAPI int32_t NXTABLELOGWRITE(int16_t table, int32_t expected_end, int32_t* new_end,
                                         const void* entries, int32_t length,
                                         TNXLOGREADFUNC callback, void* user) {
  return nx::RunExport([&](Context& cx) -> Status {
    // An empty block succeeds at once, leaving new_end untouched and skipping the argument checks.
    if (length == 0) return Status::Ok();
    // A negative expected_end is refused here, because the next step casts it to uint32.
    if (length < 0 || entries == nullptr || callback == nullptr || expected_end < 0)
      return Status(Code::kInvalidOperand);
    std::span<const uint8_t> block(static_cast<const uint8_t*>(entries),
                                   static_cast<size_t>(length));
    NX_ASSIGN_OR_RETURN(
        uint32_t end,
        nx::log::WriteChangeList(cx, table, static_cast<uint32_t>(expected_end), block,
                                 [&](std::span<uint8_t> buffer) {
                                   // This callback takes user first, then size, then data. That
                                   // order differs from the TNXRECSREADFUNC order used in
                                   // NXTABLERECSREAD.
                                   return callback(user, static_cast<int32_t>(buffer.size()),
                                                   buffer.data());
                                 }));
    if (new_end != nullptr) *new_end = static_cast<int32_t>(end);
    return Status::Ok();
  });
}

// Packing is the table update with the indexes always rebuilt; the index mode
// chooses when they are built (see log::PackTable).
extern "C" NXAPI int32_t NXTABLEPACK(const char* table_name, const char* read_password,
                                     const char* write_password, int16_t check_space,
                                     int16_t index_mode) {
  // check_space is turned into a bool: any nonzero value means true. index_mode is passed to
  // PackTable unchanged.
  return nx::RunExport([&](Context& cx) -> Status {
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    return nx::log::PackTable(cx, table_name, read_password, write_password, check_space != 0,
                              index_mode);
  });
}

// Copies the named table's changes out through the write callback. The callback receives the
// caller's context value, a mode, and the bytes with their length. The caller-owned state record
// and the compare flag are passed to CopyChanges.
extern "C" NXAPI int32_t NXTABLECHANGESCOPY(const char* table_name, const char* read_password,
                                            uint16_t open_flags, TNXCHANGESWRITEFUNC write,
                                            intptr_t context, TNxLogState* state,
                                            int16_t compare) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (table_name == nullptr || write == nullptr || state == nullptr)
      return Status(Code::kInvalidOperand);
    // The span has the static extent LogState::kSize, so the caller's TNxLogState must be at least
    // that many bytes. CopyChanges gets a view of the caller's memory, not a copy.
    std::span<uint8_t, nx::log::LogState::kSize> record(reinterpret_cast<uint8_t*>(state),
                                                        nx::log::LogState::kSize);
    return nx::log::CopyChanges(
        cx, table_name, read_password, open_flags,
        [&](int mode, std::span<const uint8_t> bytes) {
          return write(context, mode, bytes.data(), static_cast<int32_t>(bytes.size()));
        },
        record, compare != 0);
  });
}

namespace {

// Views a caller's TNxLogReader as exactly LogReaderRecord::kSize bytes. NXLOGOPEN, NXLOGREAD and
// NXLOGCLOSE pass the same caller memory to OpenLogReader, ReadLog and CloseLogReader, so the
// reader record lives in that memory between calls.
std::span<uint8_t, nx::log::LogReaderRecord::kSize> ReaderBytes(TNxLogReader* reader) {
  return std::span<uint8_t, nx::log::LogReaderRecord::kSize>(reinterpret_cast<uint8_t*>(reader),
                                                             nx::log::LogReaderRecord::kSize);
}

}  // namespace

extern "C" NXAPI int32_t NXLOGOPEN(const char* table_name, const char* read_password,
                                   const char* write_password, const uint16_t* elements,
                                   int16_t count, TNxLogReader* reader) {
  return nx::RunExport([&](Context& cx) -> Status {
    // Only the table name and the reader are checked here. The elements and count are passed to
    // OpenLogReader as given.
    if (table_name == nullptr || reader == nullptr) return Status(Code::kInvalidOperand);
    return nx::log::OpenLogReader(cx, table_name, read_password, write_password, elements, count,
                                  ReaderBytes(reader));
  });
}

extern "C" NXAPI int32_t NXLOGREAD(TNxLogReader* reader, int32_t start, void* buffer,
                                   int32_t size) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    // Unlike NXTABLEDIFFREAD, start is not checked here; it is passed to ReadLog signed. A null
    // buffer is allowed only with size 0.
    if (reader == nullptr || size < 0 || (buffer == nullptr && size > 0))
      return Status(Code::kInvalidOperand);
    return nx::log::ReadLog(cx, ReaderBytes(reader), start,
                            std::span<uint8_t>(static_cast<uint8_t*>(buffer),
                                               static_cast<size_t>(size)));
  });
}

extern "C" NXAPI int32_t NXLOGCLOSE(TNxLogReader* reader) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (reader == nullptr) return Status(Code::kInvalidOperand);
    // A null reader is refused; any other reader bytes go to CloseLogReader.
    return nx::log::CloseLogReader(cx, ReaderBytes(reader));
  });
}

extern "C" NXAPI int32_t NXTABLEREPLACE(const char* table_name, const char* read_password,
                                        const char* write_password) {
  return nx::RunExport([&](Context& cx) -> Status {
    // Both passwords go to ReplaceTableByBackup unchecked; only the table name is null-checked.
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    return nx::log::ReplaceTableByBackup(cx, table_name, read_password, write_password);
  });
}
