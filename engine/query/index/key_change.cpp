/*
 * Changes the key kind and flags of one element of an existing table by deciding what the change
 * needs, doing it and committing it in one step. ChangeKeyType opens the table for exclusive use
 * and parses its description. Plan checks the request and produces the new description bytes, the
 * schema they parse to and an Action taken from the old and new kinds. Before the commit, any
 * index work is flushed to the index file: a new region for the key, or a whole build when the
 * index is not complete. A full rebuild first folds a non-empty log into the constant part. The
 * commit is one switch that patches the description and, when a unique key refused records,
 * deletes them. After it, an index built whole is marked complete, or a dropped key's descriptor
 * is cleared.
 */
#include "engine/query/index/key_change.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/logged_deletions.h"
#include "engine/log/update.h"
#include "engine/query/index/description_swap.h"
#include "engine/query/index/exclusive_table.h"
#include "engine/query/index/index_build.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/record/key_search.h"
#include "engine/table/data_files.h"

namespace nx::query {

using table::FileType;
using table::KeyKind;

namespace {

// What a change of key kind needs. kDescriptionOnly rewrites only the description; kBuildKey and
// kFullRebuild also build the key into the index.
enum class Action { kNothing, kBuildKey, kFullRebuild, kDropKey, kDescriptionOnly };

// Looks the action up with the old kind as the row and the new kind as the column. For example,
// unique (2) to key (1) is kTable[2][1], kDescriptionOnly; key (1) to unique (2) is kTable[1][2],
// kFullRebuild; and any kind to 0 is kDropKey.
Action ActionFor(KeyKind from, KeyKind to) {
  static constexpr Action kTable[4][4] = {
      {Action::kNothing, Action::kBuildKey, Action::kFullRebuild, Action::kFullRebuild},
      {Action::kDropKey, Action::kNothing, Action::kFullRebuild, Action::kFullRebuild},
      {Action::kDropKey, Action::kDescriptionOnly, Action::kNothing, Action::kFullRebuild},
      {Action::kDropKey, Action::kDescriptionOnly, Action::kDescriptionOnly, Action::kNothing},
  };
  // Masking with 3 keeps both indexes inside the 4 by 4 table whatever the enum values hold.
  return kTable[static_cast<int>(from) & 3][static_cast<int>(to) & 3];
}

// The planned change of one element.
struct KeyChange {
  // Starts as the table's action and becomes kDescriptionOnly when only the flags differ.
  Action action = Action::kNothing;
  // True when the normalised NULL-allowed and incremental flags differ from the stored ones; only
  // fields set it.
  bool flags_changed = false;
  DescriptionImage image;      // the new description
  table::TableSchema schema;   // what it describes
  // The stored element's name, which goes into the information message after a build.
  std::string element_name;
};

// Builds the planned change without writing anything. Any refusal here returns before a file is
// touched, so the table keeps its old description. Element numbers run from 1, fields first and
// then key elements.
StatusOr<KeyChange> Plan(const DescriptionImage& current, const table::TableSchema& old_schema,
                         int element, uint16_t new_type) {
  // Element 0, or any number past the last element, gives kInvalidKeyNumber.
  if (element < 1 || static_cast<size_t>(element) > old_schema.element_count())
    return Status(Code::kInvalidKeyNumber);
  const size_t n = static_cast<size_t>(element);
  // Bits 0-1 give the kind, bit 6 the counted flag and bit 7 the NULL-allowed flag; all other bits
  // are ignored.
  const auto kind = static_cast<KeyKind>(new_type & 0x03);
  const bool counted = new_type & 0x40;
  const bool nulls = new_type & 0x80;

  KeyChange c;
  // Works on a copy of the current image, so `current` stays as it is and the patches can later be
  // computed from the difference.
  c.image = current;
  // Byte offset of element n's stored record in the description image.
  const size_t at = DescriptionImage::ElementOffset(n);
  NX_ASSIGN_OR_RETURN(table::StoredElement e,
                      table::StoredElement::Decode(
                          std::span<const uint8_t>(c.image.bytes).subspan(at)));
  const KeyKind old_kind = e.key;
  c.element_name = e.name;
  // Only fields carry the flags and may become autoincrement. Kind 3 needs a dword field, and no
  // other field may already be the autoincrement field; the same field being set again passes.
  if (e.kind == table::ElementKind::kField) {
    const table::FieldInfo& f = old_schema.fields[n - 1];
    if (kind == KeyKind::kAutoincrement) {
      if (f.type != table::ElementType::kDword) return Status(Code::kInvalidElementType);
      if (old_schema.autoinc_field >= 0 && static_cast<size_t>(old_schema.autoinc_field) != n - 1)
        return Status(Code::kInvalidElementDescription);
    }
    // Counted is kept only on a unique key of element types 2 to 8. For example, new_type 0x41
    // (key kind 1 with counted) gives incremental false.
    const bool incremental = counted && kind == KeyKind::kUnique &&
                             static_cast<int>(f.type) >= 2 && static_cast<int>(f.type) <= 8;
    // NULL allowed is dropped for an autoincrement key, as the header normalises at creation.
    const bool null_allowed = nulls && kind != KeyKind::kAutoincrement;
    // A field wider than kMaxKeyLength may lose its key and flags, but it may not gain a key or
    // any flag.
    if (f.width > kMaxKeyLength && (kind != KeyKind::kNone || incremental || null_allowed))
      return Status(Code::kKeyElementTooLong);
    uint8_t flags = static_cast<uint8_t>((null_allowed ? table::StoredElement::kFlagNullAllowed : 0) |
                                         (incremental ? table::StoredElement::kFlagIncremental : 0));
    // Compares against the flags stored now, so setting the same flags again does not count as a
    // change.
    c.flags_changed = flags != e.field_flags;
    e.field_flags = flags;
  } else {
    // Groups and substrings cannot be autoincrement, so kind 3 on them gives kInvalidElementType.
    if (kind == KeyKind::kAutoincrement) return Status(Code::kInvalidElementType);
    // Key elements follow the fields, so element n is key_elements[n - 1 - number of fields].
    const auto& k = old_schema.key_elements[n - 1 - old_schema.fields.size()];
    if (kind != KeyKind::kNone && k.width > kMaxKeyLength) return Status(Code::kKeyElementTooLong);
  }
  e.key = kind;
  e.EncodeTo(std::span<uint8_t, table::StoredElement::kSize>(c.image.bytes.data() + at,
                                                             table::StoredElement::kSize));
  c.action = ActionFor(old_kind, kind);
  // Example: Qty is a key (1) and new_type is 1 | 0x80. The table gives kNothing, but NULL allowed
  // is now set, so the change becomes kDescriptionOnly.
  if (c.action == Action::kNothing && c.flags_changed) c.action = Action::kDescriptionOnly;
  // The counts first: the parse checks the key count.
  table::TableSchema counted_schema = old_schema;
  if (n <= counted_schema.fields.size()) {
    counted_schema.fields[n - 1].key = kind;
  } else {
    counted_schema.key_elements[n - 1 - counted_schema.fields.size()].key = kind;
  }
  c.image.SetCounts(counted_schema);
  // Parsing the edited image checks it as a whole and gives the schema used for the build and
  // stored on the open table.
  NX_ASSIGN_OR_RETURN(table::TableSchema parsed, c.image.Parse());
  c.schema = std::move(parsed);
  return c;
}

// Sets the autoincrement field's last value to the key's current maximum,
// where adds read it (the log header and the open table) and in the constant
// part's header.
Status SetLastAutoincrement(Context& cx, OpenTable& t, size_t field) {
  // MaxCounter gives the largest value the key holds, or nothing when it holds none; an empty key
  // counts as 0.
  NX_ASSIGN_OR_RETURN(std::optional<int64_t> max,
                      record::CurrentKeySearch().MaxCounter(cx, t, field));
  // Keeps the low 32 bits. For example, a maximum of 720 gives a last value of 720, so the next
  // add gets 721.
  const int32_t last = static_cast<int32_t>(static_cast<uint32_t>(max.value_or(0)));
  uint8_t bytes[4];
  StoreLe32(bytes, static_cast<uint32_t>(last));
  // With a log, its numbers header is written and flushed, and the in-memory log copy is updated
  // to match.
  if (t.log_present && t.file(FileType::kLogNumbers) >= 0) {
    io::FileId num = t.file(FileType::kLogNumbers);
    NX_RETURN_IF_ERROR(io::WriteAt(cx, num, table::LogNumberHeader::kOffAutoinc, bytes));
    NX_RETURN_IF_ERROR(io::Flush(cx, num));
    t.log.last_autoinc = last;
  }
  // The constant part's header is written only when that file exists; a table with no constant
  // part file skips this step.
  const std::string ndt_path = t.name.PathOf(FileType::kConstPart);
  if (FileExists(ndt_path)) {
    ScopedFile ndt(cx);
    NX_RETURN_IF_ERROR(ndt.Open(ndt_path, os::Access::kReadWrite));
    NX_RETURN_IF_ERROR(io::WriteAt(cx, ndt.id(), table::ConstPartHeader::kOffAutoinc, bytes));
    NX_RETURN_IF_ERROR(io::Flush(cx, ndt.id()));
    NX_RETURN_IF_ERROR(ndt.Close());
    t.const_autoinc = last;
  }
  // Without a log, the in-memory value is still set, so later adds on this open table start from
  // the new maximum.
  if (!t.log_present) t.log.last_autoinc = last;
  return Status::Ok();
}

// Clears the descriptor of a dropped key in a complete index; an index that
// is not complete has no region for it to clear.
Status ClearDescriptor(Context& cx, OpenTable& t, int element) {
  // With no index file there is nothing to clear.
  const std::string path = t.name.PathOf(FileType::kIndex);
  if (!FileExists(path)) return Status::Ok();
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(nas.Open(path, os::Access::kReadWrite));
  NX_ASSIGN_OR_RETURN(IndexHeader h, ReadIndexHeader(cx, nas.id()));
  // An incomplete or empty index is closed without any write.
  if (h.complete != 1 || h.blocks == 0 || h.block_length == 0) return nas.Close();
  // Writes an empty descriptor in the element's slot. The key's region stays in the file as unused
  // bytes, so the file keeps its size.
  NX_RETURN_IF_ERROR(WriteDescriptor(cx, nas.id(), h.record_count, element, IndexKeyDescriptor{}));
  NX_RETURN_IF_ERROR(io::Flush(cx, nas.id()));
  return nas.Close();
}

// Builds key |element| of |next| into the open table's index: a new region
// when the index is complete, else every key of |next| (the index is then
// left incomplete and |*whole| set). Gives the denied records, none deleted.
StatusOr<IndexBuildResult> BuildChangedKey(Context& cx, ExclusiveTable& et,
                                           const table::TableSchema& next, int element,
                                           bool check_space, bool* whole) {
  OpenTable& t = et.table();
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(nas.Open(t.name.PathOf(FileType::kIndex), os::Access::kReadWrite));
  NX_ASSIGN_OR_RETURN(IndexHeader h, ReadIndexHeader(cx, nas.id()));
  // A whole build replaces the single-key build when the index is incomplete, holds no blocks, or
  // indexes a different number of records than the constant part.
  if (h.complete != 1 || h.blocks == 0 || h.block_length == 0 ||
      h.record_count != t.const_count) {
    NX_RETURN_IF_ERROR(nas.Close());
    *whole = true;
    return BuildIndexesLeavingDenied(cx, et.handle(), check_space, next);
  }
  // Checks space for this element's build only (not 0, which would mean every key).
  if (check_space) NX_RETURN_IF_ERROR(CheckBuildSpace(cx, t, next, element));
  IndexBuildTarget target;
  target.nas = nas.id();
  target.ndt = t.file(FileType::kConstPart);
  target.schema = &next;
  target.token = t.crypto_token;
  // The build covers the constant part's records only; records in the log are not indexed here.
  target.n = t.const_count;
  // Records without an open constant-part file cannot be read, so this gives kNoDataFile.
  if (target.n > 0 && target.ndt < 0) return Status(Code::kNoDataFile);
  // Appends the key's region to the complete index. Records a unique key refuses come back as a
  // bitmap, and none is deleted.
  NX_ASSIGN_OR_RETURN(IndexBuildResult built, BuildOneIndex(cx, target, element));
  // Flushed before the commit, so the new region is on disk before any description names it.
  NX_RETURN_IF_ERROR(io::Flush(cx, nas.id()));
  NX_RETURN_IF_ERROR(nas.Close());
  return built;
}

// The byte ranges in which |to| differs from |from| (of the same size), as
// patches of the description file; nearby differences share one patch.
std::vector<log::FilePatch> DescriptionPatches(const std::vector<uint8_t>& from,
                                               const std::vector<uint8_t>& to) {
  // A difference within 16 bytes of the last one joins the same patch, and no patch grows past
  // about 4096 bytes from its start.
  constexpr size_t kJoinGap = 16, kMaxPatch = 4096;
  std::vector<log::FilePatch> out;
  const size_t n = std::min(from.size(), to.size());
  for (size_t i = 0; i < n;) {
    if (from[i] == to[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    // The bound `end + kJoinGap` is re-read after each hit. Example: differences at bytes 60, 70
    // and 100 give patch [60, 71), because the scan stops at byte 86, and then patch [100, 101).
    for (size_t j = end; j < n && j < i + kMaxPatch && j < end + kJoinGap; ++j)
      if (from[j] != to[j]) end = j + 1;
    // Each patch targets the description file (.NXB) at offset i and carries the new bytes.
    out.push_back({".NXB", i,
                   std::vector<uint8_t>(to.begin() + static_cast<long>(i),
                                        to.begin() + static_cast<long>(end))});
    i = end;
  }
  return out;
}

}  // namespace

StatusOr<int32_t> ChangeKeyType(Context& cx, std::string_view name, const char* read_password,
                                const char* write_password, int element, uint16_t new_type,
                                bool check_space, bool save_denied) {
  // Held by pointer, so it can be replaced by a fresh open after the table update.
  auto et = std::make_unique<ExclusiveTable>(cx);
  NX_RETURN_IF_ERROR(et->Open(name, read_password, write_password));
  NX_ASSIGN_OR_RETURN(DescriptionImage current, ReadDescription(cx, et->table().name));
  NX_ASSIGN_OR_RETURN(table::TableSchema old_schema, current.Parse());
  NX_ASSIGN_OR_RETURN(KeyChange change, Plan(current, old_schema, element, new_type));
  // Same kind and same flags: the table is closed and 0 returned with nothing written.
  if (change.action == Action::kNothing) {
    NX_RETURN_IF_ERROR(et->Close());
    return 0;
  }

  if (change.action == Action::kFullRebuild) {
    // Refreshes the log header so the entry count checked next is the current one.
    NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, et->table()));
    if (et->table().log_present && et->table().log.entries() > 0) {
      // The log goes into the constant part first; the update rebuilds the
      // indexes it had, so that the table stays whole if this stops here.
      NX_RETURN_IF_ERROR(et->Close());
      NX_RETURN_IF_ERROR(
          log::UpdateTable(cx, name, read_password, write_password, true, check_space));
      et = std::make_unique<ExclusiveTable>(cx);
      NX_RETURN_IF_ERROR(et->Open(name, read_password, write_password));
      NX_ASSIGN_OR_RETURN(DescriptionImage again, ReadDescription(cx, et->table().name));
      // The update must leave the description as it was read; otherwise the plan no longer fits,
      // and this gives kTableNotUpdated.
      if (again.bytes != current.bytes) return Status(Code::kTableNotUpdated);
    }
  }

  IndexBuildResult result;
  bool built = false, whole = false;
  if (change.action == Action::kBuildKey || change.action == Action::kFullRebuild) {
    // Without an index file no key is built, `built` stays false and no information message is
    // sent.
    if (FileExists(et->table().name.PathOf(FileType::kIndex))) {
      NX_ASSIGN_OR_RETURN(result,
                          BuildChangedKey(cx, *et, change.schema, element, check_space, &whole));
      built = true;
    }
    // The last value is set only when the field becomes the autoincrement field for the first
    // time. Setting kind 3 again on the same field leaves the last value alone.
    if (change.schema.autoinc_field >= 0 && old_schema.autoinc_field < 0)
      NX_RETURN_IF_ERROR(
          SetLastAutoincrement(cx, et->table(), static_cast<size_t>(change.schema.autoinc_field)));
  }
  const int32_t denied = static_cast<int32_t>(result.denied_count);
  // The denied records are saved before the commit, so a failed save stops here with the table
  // unchanged.
  if (denied > 0 && save_denied)
    NX_RETURN_IF_ERROR(SaveDeniedRecords(cx, et->handle(), result.denied));

  // The commit point: the new description and the deletion of the denied
  // records in one crash-safe switch.
  if (denied == 0) result.denied.clear();
  NX_RETURN_IF_ERROR(log::SwitchWithDeletions(
      cx, et->table(), DescriptionPatches(current.bytes, change.image.bytes), result.denied));
  // The open table takes on the new schema only after the commit succeeds.
  et->table().schema = change.schema;
  // A whole build is marked complete only after the commit, because until then the index must also
  // stay valid for the old description.
  if (whole) NX_RETURN_IF_ERROR(CompleteIndexes(cx, et->handle(), change.schema));
  if (change.action == Action::kDropKey) NX_RETURN_IF_ERROR(ClearDescriptor(cx, et->table(), element));
  NX_RETURN_IF_ERROR(et->Close());

  // Messages are sent only after a build: text 365 with the element's name, or text 366 with the
  // denied count and the `PROBLEM` table's name.
  if (built) {
    if (denied == 0) {
      cx.callbacks().Info(cx, reinterpret_cast<intptr_t>(change.element_name.c_str()), 0, 1,
                          kInfoKeyTypeChanged);
    } else {
      std::string problem = ProblemTableName(cx);
      cx.callbacks().Info(cx, reinterpret_cast<intptr_t>(problem.c_str()), denied, 1,
                          kInfoKeyTypeDenied);
    }
  }
  return denied;
}

}  // namespace nx::query
