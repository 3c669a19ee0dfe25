/*
 * Opens, creates, closes, renames and describes tables by handle. OpenTableByName and CreateTable
 * take a registry slot and apply the open flags. DoOpen then opens the description, checks the
 * presented tokens and opens the data and lock files. Abandon closes whatever was opened and frees
 * the slot after any failure. Creation writes the new description under a temporary name, deletes
 * the old files, renames the new description in and writes empty data files, then opens the table
 * like any open. Create-with-replace and rename hold the exclusive gate on the description while
 * they delete or move files.
 */
#include "engine/table/table_ops.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/lock/holds.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/table/table_files.h"
#include "engine/table/table_name.h"
#include "engine/table/table_registry.h"

namespace nx::table {
namespace {

bool Exists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

// Reads the whole file to measure it; an unreadable file counts as 0 bytes.
uint64_t SizeOf(const std::string& path) {
  auto r = os::ReadWholeFile(path);
  return r.ok() ? r->size() : 0;
}

// This context's own lock file in the net files directory: base name, ".!", then the context's
// letters.
std::string OwnLockPath(Context& cx, const TableName& n) {
  return cx.net_dir() + n.base + ".!" + cx.letters();
}

// The open table of that name in this context, or null.
OpenTable* FindOpen(Context& cx, const TableName& n) {
  for (OpenTable* t : cx.table_slots())
    if (t != nullptr && SameTable(t->name, n)) return t;
  return nullptr;
}

// Trailing slashes are ignored, so "/tmp/" equals "/tmp". An empty path never equals anything.
bool SameDir(const std::string& a, const std::string& b) {
  auto strip = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return !a.empty() && !b.empty() && strip(a) == strip(b);
}

// Applies the open flags to the state bits and makes the network checks.
Status ApplyFlags(Context& cx, OpenTable& t, uint16_t flags) {
  using namespace open_flags;
  t.flags = flags;
  t.network = flags & kNetwork;
  t.read_only = flags & kReadOnly;
  if (flags & (kConstOnly | kConstNoIndexes | kConstDropLog)) {
    t.const_only = true;
    t.read_only = true;
    t.network = false;
  }
  if (flags & (kNoIndexes | kNoPasswords)) {
    t.read_only = false;
    t.const_only = false;
  }
  if (!t.network) return Status::Ok();
  if (SameDir(t.name.dir, cx.tmp_dir())) return Status(Code::kTableDirIsTempDir);
  if (SameDir(t.name.dir, cx.net_dir())) return Status(Code::kTableDirIsNetDir);
  for (OpenTable* other : cx.table_slots()) {
    if (other != nullptr && other != &t && other->network &&
        os::EqualsIgnoreCase(other->name.base, t.name.base))
      return Status(Code::kTableNameNotUnique);
  }
  return Status::Ok();
}

// Reads and checks a description header from a file outside the open-file
// table (for replace, rename and the secrets query).
StatusOr<DescriptionHeader> PeekDescription(Context& cx, const std::string& path) {
  auto bytes = os::ReadWholeFile(path);
  if (!bytes.ok()) {
    return RecordIoFailure(&cx, bytes.status().sys_code(), static_cast<int>(os::IoOp::kOpen), path);
  }
  auto h = DescriptionHeader::Decode(*bytes);
  if (!h.ok()) NameRefusedFile(cx, path);
  return h;
}

Status CheckPasswords(const DescriptionHeader& h, const char* read, const char* write) {
  // Both tokens must match; one mismatch is enough for kAccessDenied.
  if (MakeToken(read) != h.read_token || MakeToken(write) != h.write_token)
    return Status(Code::kAccessDenied);
  return Status::Ok();
}

StatusOr<os::File> Gate(Context& cx, const std::string& desc_path) {
  auto gate = os::AcquireDestructiveGate(desc_path);
  if (gate.ok()) return std::move(*gate);
  // A sharing violation means another user has the table open.
  if (gate.status().sys_code() == os::kSysSharingViolation) return Status(Code::kTableShared);
  return RecordIoFailure(&cx, gate.status().sys_code(), static_cast<int>(os::IoOp::kOpen),
                         desc_path);
}

Status DeleteIfExists(Context& cx, const std::string& path) {
  if (!Exists(path)) return Status::Ok();
  return io::DeleteFile(cx, path);
}

// Every file but the description, plus this context's lock file, is deleted. The first failed
// deletion stops the rest.
Status DeleteOtherFiles(Context& cx, const TableName& n) {
  for (FileType type : {FileType::kIndex, FileType::kConstPart, FileType::kLogNumbers,
                        FileType::kLogRecords, FileType::kSharedLock})
    NX_RETURN_IF_ERROR(DeleteIfExists(cx, n.PathOf(type)));
  return DeleteIfExists(cx, OwnLockPath(cx, n));
}

// The same layout WriteHead and ParseDescription use: the header, then one fixed-size record per
// element.
std::vector<uint8_t> EncodeDescription(const OpenTable& t) {
  DescriptionHeader h = t.schema.MakeHeader();
  h.crypto_token = t.crypto_token;
  h.read_token = t.read_token;
  h.write_token = t.write_token;
  std::vector<uint8_t> out(DescriptionHeader::kSize +
                           StoredElement::kSize * t.schema.element_count());
  h.EncodeTo(std::span<uint8_t, DescriptionHeader::kSize>(out.data(), DescriptionHeader::kSize));
  size_t pos = DescriptionHeader::kSize;
  for (const StoredElement& e : t.schema.ToStored()) {
    e.EncodeTo(std::span<uint8_t, StoredElement::kSize>(out.data() + pos, StoredElement::kSize));
    pos += StoredElement::kSize;
  }
  return out;
}

// Writes a file whole through the open-file table.
Status WriteNewFile(Context& cx, const std::string& path, std::span<const uint8_t> bytes) {
  // Truncates any existing file. The write is flushed, and the close is tried even after a failed
  // write. The write's error wins over the close's.
  NX_ASSIGN_OR_RETURN(io::FileId id, io::CreateFile(cx, path, os::CreateMode::kTruncate));
  Status s = io::WriteAt(cx, id, 0, bytes, /*flush=*/true);
  Status c = io::CloseFile(cx, id);
  NX_RETURN_IF_ERROR(s);
  return c;
}

// Closes the table's files and frees its slot and handles after a failure.
Status Abandon(Context& cx, int handle, Status s) {
  auto t = TableRegistry::Find(cx, handle);
  if (t.ok()) {
    CloseAllFiles(cx, **t).IgnoreError();  // the original failure is what counts
    TableRegistry::Of(cx).FreeSlot(cx, (*t)->slot);
  }
  return s;
}

// The tokens an opener presents for the read and the write password.
struct Presented {
  PasswordToken read{};
  PasswordToken write{};
  static Presented Of(const char* read_password, const char* write_password) {
    return {MakeToken(read_password), MakeToken(write_password)};
  }
};

Status DoOpen(Context& cx, OpenTable& t, const Presented& presented) {
  // One entry is freed first, for the description this open takes.
  NX_RETURN_IF_ERROR(MakeHandlesFree(cx, 1, &t));
  NX_RETURN_IF_ERROR(OpenDescription(cx, t));
  // A wrong write password is checked before the read password. It fails the open under
  // kWrongWriteFails, marks no_write_password under kNoPasswords, and otherwise degrades the table
  // to read-only.
  if (presented.write != t.write_token) {
    if (t.flags & open_flags::kWrongWriteFails) return Status(Code::kAccessDenied);
    if (t.flags & open_flags::kNoPasswords) {
      t.no_write_password = true;
    } else {
      t.read_only = true;
    }
  }
  // kNoPasswords also lets a wrong read password through.
  if (presented.read != t.read_token && !(t.flags & open_flags::kNoPasswords))
    return Status(Code::kAccessDenied);
  NX_RETURN_IF_ERROR(OpenDataFiles(cx, t));
  NX_RETURN_IF_ERROR(lock::OpenLockFiles(cx, t));
  if (!t.network) {
    // The exclusive share lock on the description is held: no other user has
    // the table open, so its lock files are leftovers.
    NX_RETURN_IF_ERROR(DeleteIfExists(cx, t.name.PathOf(FileType::kSharedLock)));
    // The own lock file exists only when a net files directory is set.
    if (!cx.net_dir().empty()) NX_RETURN_IF_ERROR(DeleteIfExists(cx, OwnLockPath(cx, t.name)));
  }
  return Status::Ok();
}

}  // namespace

StatusOr<int> OpenTableByName(Context& cx, std::string_view name, const char* read_password,
                              const char* write_password, uint16_t flags) {
  NX_ASSIGN_OR_RETURN(TableName n, CanonicalName(name));
  // Checked before a slot is taken, so this refusal leaves nothing to give back.
  if (FindOpen(cx, n) != nullptr) return Status(Code::kTableAlreadyOpened);
  TableRegistry& reg = TableRegistry::Of(cx);
  NX_ASSIGN_OR_RETURN(int handle, reg.Allocate(cx));
  // Handles map to slots through handle_map; several handles may share a slot.
  OpenTable& t = *cx.table_slots()[cx.handle_map()[static_cast<size_t>(handle)]];
  // From here on the slot is taken: memory running out gives it back like
  // any other failure, so no half-opened table keeps a handle.
  Status s;
  try {
    t.name = std::move(n);
    s = ApplyFlags(cx, t, flags);
    if (s.ok()) s = DoOpen(cx, t, Presented::Of(read_password, write_password));
  } catch (const std::bad_alloc&) {
    s = Status(Code::kNoMemory);
  }
  if (!s.ok()) return Abandon(cx, handle, s);
  return handle;
}

namespace {

// What a new table is made of besides its name.
struct NewTable {
  TableSchema schema;
  PasswordToken crypto_token{};
  Presented presented;  // the read and write tokens it is given and opened with
  uint16_t create_flags = 0;
  // Whether a table of that name is replaced only when the presented tokens
  // match its own (a caller's request), or whatever its passwords are (the
  // engine's own tables in the context's net files directory).
  bool ask_old_passwords = true;
};

// Defined below; CreateNewTable wraps it in the out-of-memory handling.
StatusOr<int> FillNewSlot(Context& cx, int handle, const TableName& n, NewTable made);

// Creates (or replaces) table |name| and opens it (see CreateTable).
StatusOr<int> CreateNewTable(Context& cx, std::string_view name, NewTable made) {
  NX_ASSIGN_OR_RETURN(TableName n, CanonicalName(name));
  if (FindOpen(cx, n) != nullptr) return Status(Code::kTableAlreadyOpened);
  TableRegistry& reg = TableRegistry::Of(cx);
  NX_ASSIGN_OR_RETURN(int handle, reg.Allocate(cx));
  // From here on the slot is taken: memory running out gives it back like
  // any other failure (a half-written description is left to the next
  // create with replace, as after a crash).
  try {
    return FillNewSlot(cx, handle, n, std::move(made));
  } catch (const std::bad_alloc&) {
    return Abandon(cx, handle, Status(Code::kNoMemory));
  }
}

// The rest of CreateNewTable, on the slot of |handle|.
StatusOr<int> FillNewSlot(Context& cx, int handle, const TableName& n, NewTable made) {
  OpenTable& t = *cx.table_slots()[cx.handle_map()[static_cast<size_t>(handle)]];
  t.name = n;
  // Only the network bit carries over from the create flags to the open flags.
  uint16_t flags = (made.create_flags & create_flags::kNetwork) ? open_flags::kNetwork : 0;
  Status s = ApplyFlags(cx, t, flags);
  if (!s.ok()) return Abandon(cx, handle, s);
  s = MakeHandlesFree(cx, 1, &t);
  if (!s.ok()) return Abandon(cx, handle, s);

  std::string desc = n.PathOf(FileType::kDescription);
  os::File gate;
  // A description shorter than its header, as a crash mid-write leaves, is overwritten without
  // kReplace and without the gate.
  if (Exists(desc) && SizeOf(desc) >= DescriptionHeader::kSize) {
    if (!(made.create_flags & create_flags::kReplace))
      return Abandon(cx, handle, Status(Code::kTableExists));
    auto g = Gate(cx, desc);
    if (!g.ok()) return Abandon(cx, handle, g.status());
    gate = std::move(*g);
    if (made.ask_old_passwords) {
      auto old = PeekDescription(cx, desc);
      if (!old.ok()) return Abandon(cx, handle, old.status());
      if (made.presented.read != old->read_token || made.presented.write != old->write_token)
        return Abandon(cx, handle, Status(Code::kAccessDenied));
    }
  }

  t.schema = std::move(made.schema);
  t.crypto_token = made.crypto_token;
  t.read_token = made.presented.read;
  t.write_token = made.presented.write;
  // The temporary ".~NB" file sits in the table's directory, next to the description it replaces.
  // When the old files cannot all be deleted, the temporary file is removed and the old
  // description stays.
  s = [&]() -> Status {
    // The new description goes in under a temporary name and replaces the
    // old one only when the old files are gone.
    std::string fresh = n.dir + n.base + ".~NB";
    NX_RETURN_IF_ERROR(WriteNewFile(cx, fresh, EncodeDescription(t)));
    Status d = DeleteOtherFiles(cx, n);
    if (!d.ok()) {
      io::DeleteFile(cx, fresh).IgnoreError();  // the deletion failure is reported
      return d;
    }
    NX_RETURN_IF_ERROR(io::RenameFile(cx, fresh, desc));
    return CreateEmptyDataFiles(cx, t);
  }();
  // The gate goes before DoOpen, which takes the description's own share lock.
  gate.Close().IgnoreError();  // the new table is in place; the old lock goes
  if (s.ok()) s = DoOpen(cx, t, made.presented);
  if (!s.ok()) {
    Abandon(cx, handle, s).IgnoreError();
    DeleteOtherFiles(cx, n).IgnoreError();  // a half-made table is removed whole
    DeleteIfExists(cx, desc).IgnoreError();
    return s;
  }
  return handle;
}

}  // namespace

// The charset flag goes to the schema, and the other create flags travel with the request to
// FillNewSlot.
StatusOr<int> CreateTable(Context& cx, std::string_view name, std::vector<CallerElement>& elements,
                          const char* crypto_key, const char* read_password,
                          const char* write_password, uint16_t create_flags) {
  // The request is validated before anything is touched, so an invalid one
  // leaves an existing table whole.
  NewTable made;
  NX_ASSIGN_OR_RETURN(made.schema,
                      SchemaFromRequest(elements, create_flags & create_flags::kWindowsCharset));
  made.crypto_token = MakeToken(crypto_key);
  made.presented = Presented::Of(read_password, write_password);
  made.create_flags = create_flags;
  return CreateNewTable(cx, name, std::move(made));
}

// Replaces any table of that name whatever its passwords. The copy is given and opened with the
// tokens from |header|.
StatusOr<int> CreateTableAsCopy(Context& cx, std::string_view name, const DescriptionHeader& header,
                                const std::vector<StoredElement>& elements) {
  NewTable made;
  NX_ASSIGN_OR_RETURN(made.schema, SchemaFromDescription(header, elements));
  made.crypto_token = header.crypto_token;
  made.presented = {header.read_token, header.write_token};
  made.create_flags = create_flags::kReplace;
  made.ask_old_passwords = false;
  return CreateNewTable(cx, name, std::move(made));
}

Status CloseTable(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, TableRegistry::Find(cx, handle));
  TableRegistry& reg = TableRegistry::Of(cx);
  // While other handles share the slot, only this handle is released and the files stay open.
  if (reg.HandleCount(cx, t->slot) > 1) {
    reg.Release(cx, handle);
    return Status::Ok();
  }
  // A table inside a transaction stays open, slot and handle unchanged.
  if (t->in_transaction) return Status(Code::kTableInOtherTrans);
  Status released = lock::CloseLockFiles(cx, *t);  // this user's holds end
  Status s = CloseAllFiles(cx, *t);
  reg.FreeSlot(cx, t->slot);
  // A file-closing error wins over a lock-release error.
  return s.ok() ? released : s;
}

Status CloseAllTables(Context& cx) {
  if (cx.part(PartId::kTables) == nullptr) return Status::Ok();
  Status result;
  // Every taken handle is closed, and the loop continues past failures; the last failure is
  // returned. Handles sharing a slot are released one by one until the last one closes the files.
  for (int h = 0; h < kHandleCount; ++h) {
    if (cx.handle_map()[static_cast<size_t>(h)] == kFreeHandle) continue;
    Status s = CloseTable(cx, h);
    if (!s.ok()) result = s;
  }
  return result;
}

StatusOr<int> HandleByName(Context& cx, std::string_view name) {
  auto n = CanonicalName(name);
  // Any naming error becomes kNoTableHandle, like a table not open here.
  if (!n.ok()) return Status(Code::kNoTableHandle);
  OpenTable* t = FindOpen(cx, *n);
  if (t == nullptr) return Status(Code::kNoTableHandle);
  // Of several handles on the slot, the lowest one is given.
  return TableRegistry::Of(cx).LowestHandle(cx, t->slot);
}

StatusOr<int> CompareHandles(Context& cx, int a, int b) {
  NX_ASSIGN_OR_RETURN(OpenTable * ta, TableRegistry::Find(cx, a));
  NX_ASSIGN_OR_RETURN(OpenTable * tb, TableRegistry::Find(cx, b));
  // Zero when both handles share a slot; otherwise the sign follows the slot order.
  return ta->slot - tb->slot;
}

// The directory takes at most 128 bytes from offset 0 and the base name at most 8 from 129, and
// bytes 128 and 137 stay zero. For example, a network, read-only table with the Windows charset
// gets 0x01|0x02|0x40 = 0x43 in byte 148.
Status TableInfo(Context& cx, int handle, std::span<uint8_t, kTableInfoSize> out) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, TableRegistry::Find(cx, handle));
  std::fill(out.begin(), out.end(), uint8_t{0});
  std::memcpy(out.data(), t->name.dir.data(), std::min<size_t>(t->name.dir.size(), 128));
  std::memcpy(out.data() + 129, t->name.base.data(), std::min<size_t>(t->name.base.size(), 8));
  StoreLe16(out.data() + 138, static_cast<uint16_t>(t->schema.fields.size()));
  StoreLe16(out.data() + 140, static_cast<uint16_t>(t->schema.group_count()));
  StoreLe16(out.data() + 142, static_cast<uint16_t>(t->schema.substring_count()));
  StoreLe32(out.data() + 144, t->schema.record_length);
  out[148] = static_cast<uint8_t>(
      (t->network ? 0x01 : 0) | (t->read_only ? 0x02 : 0) | (t->const_only ? 0x04 : 0) |
      ((t->flags & open_flags::kWriteThrough) ? 0x08 : 0) | (t->schema.windows_charset ? 0x40 : 0));
  out[149] = static_cast<uint8_t>(((t->flags & open_flags::kNoAdd) ? 0x20 : 0) |
                                  ((t->flags & open_flags::kNoModify) ? 0x40 : 0) |
                                  ((t->flags & open_flags::kNoDelete) ? 0x80 : 0));
  return Status::Ok();
}

Status TableState(Context& cx, int handle, std::span<uint8_t, kTableStateSize> out) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, TableRegistry::Find(cx, handle));
  // The files may have been closed by the pool; the log header is reread so the counts are
  // current.
  NX_RETURN_IF_ERROR(EnsureFiles(cx, *t));
  if (!t->const_only) NX_RETURN_IF_ERROR(RefreshLogHeader(cx, *t));
  StoreLe32(out.data(), t->const_count);
  StoreLe32(out.data() + 4, t->log.added);
  StoreLe32(out.data() + 8, t->log.modified);
  StoreLe32(out.data() + 12, t->log.deleted);
  return Status::Ok();
}

StatusOr<CallerElement> TableElement(Context& cx, int handle, int n, bool with_name) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, TableRegistry::Find(cx, handle));
  // Elements are numbered from 1, and the range is checked before any file is touched.
  if (n < 1 || static_cast<size_t>(n) > t->schema.element_count())
    return Status(Code::kInvalidOperand);
  NX_RETURN_IF_ERROR(EnsureFiles(cx, *t));
  return t->schema.ToCaller(static_cast<size_t>(n), with_name);
}

StatusOr<std::vector<CallerElement>> TableElements(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(EnsureFiles(cx, *t));
  std::vector<CallerElement> out;
  for (size_t i = 1; i <= t->schema.element_count(); ++i)
    out.push_back(t->schema.ToCaller(i, true));
  return out;
}

// The rename stays on one drive, with neither name open here and no description under the new
// name. Passwords are checked under the gate on the old description. Each file present is renamed,
// and a stale target of a missing one is deleted. A failure does not stop the other files: the
// last one is returned. The description moves last, while the gate still holds it.
Status RenameTable(Context& cx, std::string_view old_name, const char* read_password,
                   const char* write_password, std::string_view new_name) {
  NX_ASSIGN_OR_RETURN(TableName from, CanonicalName(old_name));
  NX_ASSIGN_OR_RETURN(TableName to, CanonicalName(new_name));
  auto same = os::SameDrive(from.dir, to.dir);
  if (!same.ok() || !*same) return Status(Code::kInvalidDriveName);
  if (FindOpen(cx, from) != nullptr || FindOpen(cx, to) != nullptr)
    return Status(Code::kTableAlreadyOpened);
  if (Exists(to.PathOf(FileType::kDescription))) return Status(Code::kTableExists);
  std::string desc = from.PathOf(FileType::kDescription);
  NX_ASSIGN_OR_RETURN(os::File gate, Gate(cx, desc));
  NX_ASSIGN_OR_RETURN(DescriptionHeader h, PeekDescription(cx, desc));
  NX_RETURN_IF_ERROR(CheckPasswords(h, read_password, write_password));
  Status result;
  auto move = [&](const std::string& a, const std::string& b) {
    Status s = Exists(a) ? io::RenameFile(cx, a, b) : DeleteIfExists(cx, b);
    if (!s.ok()) result = s;
  };
  for (FileType type : {FileType::kIndex, FileType::kConstPart, FileType::kLogNumbers,
                        FileType::kLogRecords, FileType::kSharedLock})
    move(from.PathOf(type), to.PathOf(type));
  if (!cx.net_dir().empty()) move(OwnLockPath(cx, from), OwnLockPath(cx, to));
  move(desc, to.PathOf(FileType::kDescription));
  gate.Close().IgnoreError();  // the files have their new names
  return result;
}

StatusOr<std::string> CanonizeName(std::string_view name) {
  NX_ASSIGN_OR_RETURN(TableName n, CanonicalName(name));
  return n.Full();
}

// Bit 0 is a crypto key, bit 1 a read password, bit 2 a write password: a table with only a read
// password gives 2. No slot and no gate are taken.
StatusOr<uint32_t> TableSecrets(Context& cx, std::string_view name) {
  NX_ASSIGN_OR_RETURN(TableName n, CanonicalName(name));
  NX_ASSIGN_OR_RETURN(DescriptionHeader h, PeekDescription(cx, n.PathOf(FileType::kDescription)));
  return static_cast<uint32_t>((IsZeroToken(h.crypto_token) ? 0 : 1) |
                               (IsZeroToken(h.read_token) ? 0 : 2) |
                               (IsZeroToken(h.write_token) ? 0 : 4));
}

}  // namespace nx::table
