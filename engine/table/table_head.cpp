/*
 * Gives direct access to one table's description, outside the open-table slots. OpenHeadOf
 * canonicalises the name and, for writing, takes the exclusive gate on the description. It then
 * reads and parses the whole file, checks the presented tokens and computes a data-state mask
 * before registering an OpenHead under a per-context id. ReadHead and WriteHead find the head by
 * that id; WriteHead replaces the description, takes the gate again on the new file, and rewrites
 * or deletes the index. Heads live in one process-wide map keyed by context address and guarded by
 * a mutex, and CloseHead or CloseAllHeads remove them.
 */
#include "engine/table/table_head.h"

#include <memory>
#include <mutex>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/table/data_files.h"
#include "engine/table/open_table.h"
#include "engine/table/table_files.h"
#include "engine/table/table_registry.h"

namespace nx::table {
namespace {

// The open heads of every context, by context slot and id.
struct Heads {
  // Heads by the id that OpenHeadOf handed out.
  std::map<int, OpenHead> open;
  // Ids restart at 1 once the context's last head is closed, because CloseHead then erases the
  // whole Heads entry.
  int next_id = 1;
};
// Keyed by the context's address, so each context numbers its heads on its own.
std::map<const Context*, Heads>& AllHeads() {
  static std::map<const Context*, Heads> heads;  // touched by owner threads only
  return heads;
}
std::mutex& HeadsMutex() {
  static std::mutex m;
  return m;
}

// An unknown id gives kInvalidOperand. The returned pointer is a map node, so it stays valid after
// the lock is released, until CloseHead erases that id.
StatusOr<OpenHead*> Find(Context& cx, int id) {
  std::lock_guard<std::mutex> lock(HeadsMutex());
  auto& heads = AllHeads()[&cx];
  auto it = heads.open.find(id);
  if (it == heads.open.end()) return Status(Code::kInvalidOperand);
  return &it->second;
}

// Only a regular file counts: a directory or a failed query reads as absent.
bool Exists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

// A read failure is recorded as an open failure on |path|, so the last I/O failure names this
// file.
StatusOr<std::vector<uint8_t>> ReadAll(Context& cx, const std::string& path) {
  auto bytes = os::ReadWholeFile(path);
  if (!bytes.ok())
    return RecordIoFailure(&cx, bytes.status().sys_code(), static_cast<int>(os::IoOp::kOpen), path);
  return std::move(*bytes);
}

// The elements follow the header back to back: element i starts at DescriptionHeader::kSize + i ×
// StoredElement::kSize. A file too short for the header's element count gives
// kDescriptionCorrupted. Every refusal names the file. |h| is already filled when an element is
// refused.
StatusOr<TableSchema> ParseDescription(Context& cx, const std::string& path,
                                       std::span<const uint8_t> bytes, DescriptionHeader& h) {
  auto head = DescriptionHeader::Decode(bytes);
  if (!head.ok()) {
    NameRefusedFile(cx, path);
    return head.status();
  }
  h = *head;
  std::vector<StoredElement> elements;
  for (size_t i = 0; i < h.element_count; ++i) {
    size_t at = DescriptionHeader::kSize + i * StoredElement::kSize;
    if (at + StoredElement::kSize > bytes.size()) {
      NameRefusedFile(cx, path);
      return Status(Code::kDescriptionCorrupted);
    }
    auto e = StoredElement::Decode(bytes.subspan(at));
    if (!e.ok()) {
      NameRefusedFile(cx, path);
      return e.status();
    }
    elements.push_back(*e);
  }
  auto s = SchemaFromDescription(h, elements);
  if (!s.ok()) NameRefusedFile(cx, path);
  return s;
}

// Bit 0 constant part present, bit 1 log present, bit 2 both agree.
uint32_t DataState(const TableName& n, const DescriptionHeader& h, const TableSchema& s) {
  uint32_t state = 0;
  bool agree = true;
  if (auto b = os::ReadWholeFile(n.PathOf(FileType::kConstPart)); b.ok()) {
    state |= 1;
    auto c = ConstPartHeader::Decode(*b);
    agree = agree && c.ok() && c->stored_length == s.stored_length() &&
            c->crypto_token == h.crypto_token;
  }
  bool num = Exists(n.PathOf(FileType::kLogNumbers));
  auto rec = os::ReadWholeFile(n.PathOf(FileType::kLogRecords));
  if (num || rec.ok()) {
    state |= 2;
    auto r =
        rec.ok() ? LogRecordHeader::Decode(*rec) : StatusOr<LogRecordHeader>(Code::kLogCorrupted);
    agree = agree && num && r.ok() && r->stored_length == s.stored_length() &&
            r->crypto_token == h.crypto_token;
  }
  if (agree) state |= 4;
  return state;
}

// True when the table holds records (constant part or log entries).
bool HoldsRecords(const TableName& n) {
  if (auto b = os::ReadWholeFile(n.PathOf(FileType::kConstPart)); b.ok()) {
    auto c = ConstPartHeader::Decode(*b);
    if (!c.ok() || c->record_count > 0) return true;
  }
  if (auto b = os::ReadWholeFile(n.PathOf(FileType::kLogNumbers)); b.ok()) {
    auto l = LogNumberHeader::Decode(*b);
    if (!l.ok() || l->entries() > 0) return true;
  }
  return false;
}

// Compares only type and width, position by position. Names, key kinds and the other element
// attributes do not count.
bool SameLayout(const TableSchema& a, const TableSchema& b) {
  if (a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].type != b.fields[i].type || a.fields[i].width != b.fields[i].width)
      return false;
  return true;
}

}  // namespace

// For writing, a table open in this context is refused before the gate is tried. A sharing
// violation on the gate becomes kTableShared, and other gate failures are recorded against the
// description. The read token is always checked; the write and crypto tokens are checked only for
// writing.
StatusOr<HeadInfo> OpenHeadOf(Context& cx, std::string_view name, const char* crypto_key,
                              const char* read_password, const char* write_password,
                              uint32_t flags) {
  NX_ASSIGN_OR_RETURN(TableName n, CanonicalName(name));
  TableRegistry::Of(cx);  // its shutdown closes the heads left open
  std::string desc = n.PathOf(FileType::kDescription);
  OpenHead head;
  head.name = n;
  head.flags = flags;
  if (flags & kHeadForWriting) {
    for (OpenTable* t : cx.table_slots())
      if (t != nullptr && SameTable(t->name, n)) return Status(Code::kTableAlreadyOpened);
    auto gate = os::AcquireDestructiveGate(desc);
    if (!gate.ok()) {
      if (gate.status().sys_code() == os::kSysSharingViolation) return Status(Code::kTableShared);
      return RecordIoFailure(&cx, gate.status().sys_code(), static_cast<int>(os::IoOp::kOpen),
                             desc);
    }
    head.gate = std::move(*gate);
  }
  NX_ASSIGN_OR_RETURN(auto bytes, ReadAll(cx, desc));
  NX_ASSIGN_OR_RETURN(head.schema, ParseDescription(cx, desc, bytes, head.header));
  if (MakeToken(read_password) != head.header.read_token) return Status(Code::kAccessDenied);
  if ((flags & kHeadForWriting) && (MakeToken(write_password) != head.header.write_token ||
                                    MakeToken(crypto_key) != head.header.crypto_token))
    return Status(Code::kAccessDenied);
  // Computed once at open and not refreshed by later writes.
  head.data_state = DataState(n, head.header, head.schema);
  HeadInfo info;
  info.element_count = static_cast<uint32_t>(head.schema.element_count());
  info.field_count = static_cast<uint32_t>(head.schema.fields.size());
  info.record_length = head.schema.record_length;
  info.data_state = head.data_state;
  // The lock is taken only to register the head: everything before works on local state.
  std::lock_guard<std::mutex> lock(HeadsMutex());
  Heads& heads = AllHeads()[&cx];
  info.id = heads.next_id++;
  heads.open.emplace(info.id, std::move(head));
  return info;
}

// Elements are numbered from 1. The list stops at |count| or at the schema's end, so a |count| of
// 0 gives an empty list.
StatusOr<std::vector<CallerElement>> ReadHead(Context& cx, int id, size_t count) {
  NX_ASSIGN_OR_RETURN(OpenHead * h, Find(cx, id));
  std::vector<CallerElement> out;
  for (size_t i = 1; i <= h->schema.element_count() && out.size() < count; ++i)
    out.push_back(h->schema.ToCaller(i, true));
  return out;
}

StatusOr<uint32_t> WriteHead(Context& cx, int id, std::vector<CallerElement>& elements) {
  NX_ASSIGN_OR_RETURN(OpenHead * h, Find(cx, id));
  if (!(h->flags & kHeadForWriting)) return Status(Code::kNotAllowed);
  // The new request keeps the old charset choice.
  NX_ASSIGN_OR_RETURN(TableSchema schema, SchemaFromRequest(elements, h->schema.windows_charset));
  const TableName& n = h->name;
  // A table without records may change its field layout freely.
  bool records = HoldsRecords(n);
  if (records && !SameLayout(schema, h->schema)) return Status(Code::kFilesMismatch);

  // The old crypto and password tokens are carried over, so rewriting the element list never
  // changes the key or the passwords.
  DescriptionHeader head = schema.MakeHeader();
  head.crypto_token = h->header.crypto_token;
  head.read_token = h->header.read_token;
  head.write_token = h->header.write_token;
  // One header plus one fixed-size record per element, the same layout ParseDescription reads
  // back.
  std::vector<uint8_t> bytes(DescriptionHeader::kSize +
                             StoredElement::kSize * schema.element_count());
  head.EncodeTo(
      std::span<uint8_t, DescriptionHeader::kSize>(bytes.data(), DescriptionHeader::kSize));
  size_t pos = DescriptionHeader::kSize;
  for (const StoredElement& e : schema.ToStored()) {
    e.EncodeTo(std::span<uint8_t, StoredElement::kSize>(bytes.data() + pos, StoredElement::kSize));
    pos += StoredElement::kSize;
  }
  std::string desc = n.PathOf(FileType::kDescription);
  if (auto s = os::ReplaceFileContents(desc, bytes); !s.ok())
    return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kWrite), desc);
  // The gate's descriptor names the replaced file now: take the lock anew on
  // the new one.
  h->gate.Close().IgnoreError();
  if (auto g = os::AcquireDestructiveGate(desc); g.ok()) h->gate = std::move(*g);

  // The index is rewritten empty when the constant part is absent or holds 0 records. It is
  // deleted when the constant part holds records or its header does not decode.
  std::string index = n.PathOf(FileType::kIndex);
  if (Exists(index)) {
    auto ndt = os::ReadWholeFile(n.PathOf(FileType::kConstPart));
    bool const_empty = true;
    if (ndt.ok()) {
      auto c = ConstPartHeader::Decode(*ndt);
      const_empty = c.ok() && c->record_count == 0;
    }
    if (const_empty) {
      // The buffer is zero-filled; then the file header goes in bytes 0..9 and the element count
      // goes little-endian in bytes 14..15. For 300 elements, byte 14 is 0x2C and byte 15 is 0x01.
      std::vector<uint8_t> idx(kDataHeaderSize + 12 * schema.element_count(), 0);
      FileHeader::For(FileType::kIndex)
          .EncodeTo(std::span<uint8_t, FileHeader::kSize>(idx.data(), 10));
      idx[14] = static_cast<uint8_t>(schema.element_count());
      idx[15] = static_cast<uint8_t>(schema.element_count() >> 8);
      idx[16] = 1;
      idx[18] = 1;
      idx[20] = 1;
      if (auto s = os::ReplaceFileContents(index, idx); !s.ok())
        return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kWrite), index);
    } else {
      NX_RETURN_IF_ERROR(io::DeleteFile(cx, index));
    }
  }
  // The head takes the new header and schema only after both files are written.
  h->header = head;
  h->schema = std::move(schema);
  return static_cast<uint32_t>(h->schema.element_count());
}

// Drops every head of the context in one erase.
void CloseAllHeads(Context& cx) {
  std::lock_guard<std::mutex> lock(HeadsMutex());
  AllHeads().erase(&cx);
}

Status CloseHead(Context& cx, int id) {
  std::lock_guard<std::mutex> lock(HeadsMutex());
  auto& heads = AllHeads()[&cx];
  auto it = heads.open.find(id);
  if (it == heads.open.end()) return Status(Code::kInvalidOperand);
  it->second.gate.Close().IgnoreError();  // nothing was written through it
  heads.open.erase(it);
  // The context's entry goes with its last head, which also resets next_id.
  if (heads.open.empty()) AllHeads().erase(&cx);
  return Status::Ok();
}

}  // namespace nx::table
