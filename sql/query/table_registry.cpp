/*
 * Keeps the tables a SQL context has opened, one entry per canonical name, each with the record
 * layout read from the engine. Reach looks an entry up by the engine's canonical form of the name.
 * If none exists, it opens or duplicates a handle, reads the table's info block and element list,
 * and registers the entry. Find and Close use the same canonical comparison. The registry owns
 * every handle, and Close and the destructor close them.
 */
#include "sql/query/table_registry.h"

#include <cstring>
#include <new>

#include "nxcore.h"

namespace nx::sql {
namespace {

// Case folding covers ASCII only: just a to z are raised, so every other byte must match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The canonical name, empty when the name is not one; the engine running
// out of memory is not a bad name but the statement's memory failure.
std::string Canonical(std::string_view name) {
  constexpr int32_t kEngineNoMemory = -2;
  char buffer[300] = {};
  std::string n(name);
  // Names over 200 characters count as not names, and the engine is not called for them.
  if (n.size() > 200) return {};
  const int32_t rc = NXCANONIZENAME(buffer, n.c_str());
  // Engine out-of-memory propagates as std::bad_alloc; every other negative code means a bad name.
  if (rc == kEngineNoMemory) throw std::bad_alloc();
  if (rc < 0) return {};
  return buffer;
}

std::string BaseName(std::string_view name) {
  // Strips the directory after the last slash or backslash, then everything from the first dot,
  // and keeps 8 characters: "dir/orders.nxb" gives "orders".
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name.substr(0, 8));
}

}  // namespace

int RegisteredTable::FindField(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (SameNameIgnoringCase(fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

int RegisteredTable::KeyClass(int element) const {
  // Element 0 is recno and always counts as unique. Key values 2 and 3 both count as unique and 1
  // as a key; an element out of range has no key.
  if (element == 0) return 2;
  if (element < 0 || static_cast<size_t>(element) >= fields.size()) return 0;
  uint8_t key = fields[static_cast<size_t>(element)].key;
  if (key == 0) return 0;
  return key >= 2 ? 2 : 1;
}

TableRegistry::~TableRegistry() {
  for (auto& t : tables_) {
    if (t->handle >= 0) NXTABLECLOSE(t->handle);
  }
}

RegisteredTable* TableRegistry::Find(std::string_view name) {
  // An unreadable name is simply not found; no error is recorded.
  std::string canonical = Canonical(name);
  if (canonical.empty()) return nullptr;
  for (auto& t : tables_) {
    if (t->canonical == canonical) return t.get();
  }
  return nullptr;
}

bool TableRegistry::Close(std::string_view name) {
  std::string canonical = Canonical(name);
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if ((*it)->canonical == canonical) {
      if ((*it)->handle >= 0) NXTABLECLOSE((*it)->handle);
      // The function returns right after erasing, so the invalidated iterator is never used again.
      tables_.erase(it);
      return true;
    }
  }
  return false;
}

RegisteredTable* TableRegistry::Reach(SqlContext& cx, std::string_view name) {
  std::string canonical = Canonical(name);
  if (canonical.empty()) {
    cx.RecordError(SqlErr::kBadTableName, ErrorArg::Text(std::string(name)));
    return nullptr;
  }
  // A name already registered under the same canonical form reuses that entry and its handle.
  for (auto& t : tables_) {
    if (t->canonical == canonical) return t.get();
  }
  auto entry = std::make_unique<RegisteredTable>();
  entry->canonical = canonical;
  entry->base_name = BaseName(canonical);
  entry->written = std::string(name);
  std::string written(name);
  int16_t handle = -1;
  int16_t engine_handle = -1;
  int32_t rc;
  // When the engine already has this table open, its handle is duplicated so that the entry owns a
  // handle of its own to close. Otherwise the table is opened with the context's passwords and
  // open mode.
  if (NXTABLEHANDLEBYNAME(written.c_str(), &engine_handle) >= 0 && engine_handle >= 0) {
    rc = NXDUPTABLEHANDLE(engine_handle, &handle);
  } else {
    rc = NXTABLEOPEN(written.c_str(), cx.read_password.c_str(), cx.write_password.c_str(),
                     static_cast<uint16_t>(cx.settings().open_mode), &handle);
  }
  if (rc < 0) {
    cx.RecordEngineError(rc, SqlErr::kNxTableOpen);
    return nullptr;
  }
  entry->handle = handle;
  uint8_t info[150] = {};
  rc = NXTABLEINFO(handle, info);
  // The entry is not registered yet, so the handle is closed here on failure; nothing else would
  // close it.
  if (rc < 0) {
    NXTABLECLOSE(handle);
    cx.RecordEngineError(rc, SqlErr::kNxTableInfo);
    return nullptr;
  }
  // 0 directory (129), 129 base name (9), 138 fields, 140 groups, 142
  // substrings (16-bit each), 144 record length (32-bit), 148 first flag
  // byte (bit 0: network table).
  auto u16 = [&](int at) { return static_cast<int32_t>(info[at] | (info[at + 1] << 8)); };
  entry->field_count = u16(138);
  // Fields, groups and substrings all arrive in one element list, in that order.
  int32_t elements = u16(138) + u16(140) + u16(142);
  // The record length is a little-endian 32-bit value in bytes 144 to 147.
  entry->record_length = static_cast<int32_t>(static_cast<uint32_t>(info[144]) |
                                              (static_cast<uint32_t>(info[145]) << 8) |
                                              (static_cast<uint32_t>(info[146]) << 16) |
                                              (static_cast<uint32_t>(info[147]) << 24));
  entry->network = (info[148] & 1) != 0;
  // The list has at least one slot, so data() points at storage even for a table with no elements.
  std::vector<TNxElement> list(static_cast<size_t>(elements > 0 ? elements : 1));
  rc = NXTABLEELEMENTLIST(handle, list.data());
  if (rc < 0) {
    NXTABLECLOSE(handle);
    cx.RecordEngineError(rc, SqlErr::kNxTableElementList);
    return nullptr;
  }
  // recno comes first, so a table element's number in `fields` is its index in the engine's list
  // plus one.
  entry->fields.push_back(TableField{"recno", ValueType::kLong, 4, 0, 0, 2, false, false});
  for (int32_t i = 0; i < elements; ++i) {
    const TNxElement& e = list[static_cast<size_t>(i)];
    TableField f;
    f.name = std::string(e.Name, strnlen(e.Name, sizeof e.Name));
    f.kind = e.Kind;
    // Only fields carry an engine type; groups and substrings are treated as char. The length is
    // the field width, a substring's Type byte, or 0 for a group.
    f.type = e.Kind == 0 ? static_cast<ValueType>(e.Type) : ValueType::kChar;
    f.length = e.Kind == 0 ? e.Width : (e.Kind == 2 ? e.Type : 0);
    f.offset = e.Offset;
    // In the flag bits, the low two give the key kind, 64 marks counted and 128 marks nullable.
    f.key = static_cast<uint8_t>(e.Flags & 3);
    f.counted = (e.Flags & 64) != 0;
    f.nullable = (e.Flags & 128) != 0;
    entry->fields.push_back(std::move(f));
  }
  // Photo applies when bit 0 of the open mode is set and the engine does not report the table as
  // transactional.
  entry->photo = (cx.settings().open_mode & 1) != 0 && NXISTRANSACTIONALTABLE(handle) <= 0;
  tables_.push_back(std::move(entry));
  return tables_.back().get();
}

}  // namespace nx::sql
