/*
 * Rewrites the group and substring elements of an existing table. Each public entry point wraps
 * its change in an edit closure that turns the parsed schema into a new key element list.
 * ChangeKeyElements runs that closure under exclusive access, validates the result, stores it in
 * the description and drops the indexes around the description swap. CheckedElements validates
 * caller records by appending them after the table's own fields and passing the whole list through
 * the creation path. KeyElementRange turns 1-based element numbers into positions in key_elements.
 */
#include "engine/query/index/key_elements.h"

#include <functional>
#include <string>
#include <vector>

#include "engine/query/index/description_swap.h"
#include "engine/query/index/exclusive_table.h"
#include "engine/query/index/index_file.h"

namespace nx::query {

using table::FileType;
using table::KeyElementInfo;

namespace {

// The groups and substrings the caller's records describe, checked against
// the table's fields as a creation checks them.
StatusOr<std::vector<KeyElementInfo>> CheckedElements(
    const table::TableSchema& schema, std::span<const table::CallerElement> given) {
  // The table's fields go first, numbered 1..fields as at creation, so that field numbers inside
  // the given records resolve against this table.
  std::vector<table::CallerElement> request;
  for (size_t n = 1; n <= schema.fields.size(); ++n) {
    table::CallerElement f = schema.ToCaller(n, /*with_name=*/false);
    f.flags = 0;  // only the fields' types and widths matter here
    request.push_back(f);
  }
  for (const table::CallerElement& e : given) {
    const uint8_t kind = e.kind;
    const uint8_t key = e.flags & table::CallerElement::kFlagKeyMask;
    // Plain fields and key kinds above unique are refused here, before SchemaFromRequest sees
    // them.
    if ((kind != static_cast<uint8_t>(table::ElementKind::kGroup) &&
         kind != static_cast<uint8_t>(table::ElementKind::kSubstring)) ||
        key > static_cast<uint8_t>(table::KeyKind::kUnique))
      return Status(Code::kInvalidElementDescription);
    request.push_back(e);
  }
  // Any failure of the creation check, whatever its own code, is reported as an invalid element
  // description.
  auto built = table::SchemaFromRequest(request, schema.windows_charset);
  if (!built.ok()) return Status(Code::kInvalidElementDescription);
  // Only the given records become key elements, because the field records produce fields, so the
  // result holds just the new groups and substrings in the given order.
  return std::move(built->key_elements);
}

// Drops the indexes as NXDROPINDEXES does; |element_count| above 0 also sets
// the header's element count.
Status DropIndex(Context& cx, OpenTable& t, int element_count) {
  // The open table stops trusting its indexes even when there is no index file to reset.
  t.indexes_valid = false;
  const std::string path = t.name.PathOf(FileType::kIndex);
  if (!FileExists(path)) return Status::Ok();
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(nas.Open(path, os::Access::kReadWrite));
  NX_ASSIGN_OR_RETURN(IndexHeader h, ReadIndexHeader(cx, nas.id()));
  h.complete = 0;
  h.blocks = 0;
  h.block_length = 0;
  // An element_count of 0 leaves the header's count as it was, which is what the first call in
  // ChangeKeyElements relies on.
  if (element_count > 0) h.element_count = static_cast<uint16_t>(element_count);
  NX_RETURN_IF_ERROR(WriteIndexHeader(cx, nas.id(), h));
  // The file is cut back to where the descriptor table starts for h.record_count, which discards
  // every block after it.
  NX_RETURN_IF_ERROR(io::Truncate(cx, nas.id(), DescriptorTableOffset(h.record_count)));
  NX_RETURN_IF_ERROR(io::Flush(cx, nas.id()));
  return nas.Close();
}

using Edit = std::function<StatusOr<std::vector<KeyElementInfo>>(const table::TableSchema&)>;

// The edit runs once, synchronously, on the schema parsed from the current description, so the
// lambdas below may capture their arguments by reference.
Status ChangeKeyElements(Context& cx, std::string_view name, const char* read_password,
                         const char* write_password, const Edit& edit) {
  ExclusiveTable et(cx);
  NX_RETURN_IF_ERROR(et.Open(name, read_password, write_password));
  OpenTable& t = et.table();
  NX_ASSIGN_OR_RETURN(DescriptionImage image, ReadDescription(cx, t.name));
  NX_ASSIGN_OR_RETURN(table::TableSchema schema, image.Parse());
  NX_ASSIGN_OR_RETURN(std::vector<KeyElementInfo> elements, edit(schema));
  table::TableSchema next = schema;
  next.key_elements = std::move(elements);
  // The limit covers fields plus key elements together, so a table with many fields leaves less
  // room for groups.
  if (next.element_count() > static_cast<size_t>(table::kMaxElements))
    return Status(Code::kTooManyFields);
  image.SetKeyElements(next);
  // The rewritten image is parsed again so that a description that would not read back is refused
  // before anything on disk changes.
  NX_RETURN_IF_ERROR(image.Parse().status());

  // The first drop keeps the old element count, so the index is already invalid before the new
  // description is in place.
  NX_RETURN_IF_ERROR(DropIndex(cx, t, 0));
  NX_ASSIGN_OR_RETURN(os::File gate, ReplaceDescription(cx, t.name, image));
  // The second drop writes the new total element count into the index header so that it matches
  // the replaced description.
  NX_RETURN_IF_ERROR(DropIndex(cx, t, static_cast<int>(next.element_count())));
  // The exclusive table is closed before the handle returned by the swap is released.
  NX_RETURN_IF_ERROR(et.Close());
  gate.Close().IgnoreError();  // nothing was written through it
  return Status::Ok();
}

// Checks that elements first .. first + count - 1 (from 1) are groups or
// substrings of |schema|; gives the index of the first in key_elements.
StatusOr<size_t> KeyElementRange(const table::TableSchema& schema, int first, int count) {
  const size_t fields = schema.fields.size();
  // The arithmetic is done in 64 bits so that a large first plus count cannot overflow int. For
  // example, with 5 fields and 3 key elements, first 6 and count 2 give last 7, which is within 8.
  const uint64_t last = static_cast<uint64_t>(first) + static_cast<uint64_t>(count) - 1;
  if (first < 1 || static_cast<size_t>(first) <= fields || last > schema.element_count())
    return Status(Code::kInvalidKeyNumber);
  // Continuing that example, element 6 maps to key_elements[6 - 5 - 1] = key_elements[0]. Any
  // first of 5 or less is refused because it names a field.
  return static_cast<size_t>(first) - fields - 1;
}

}  // namespace

Status AppendKeyElements(Context& cx, std::string_view name, const char* read_password,
                         const char* write_password,
                         std::span<const table::CallerElement> elements) {
  // An empty span returns before the table is opened, so nothing is locked or checked.
  if (elements.empty()) return Status::Ok();
  return ChangeKeyElements(cx, name, read_password, write_password,
                           [&](const table::TableSchema& s)
                               -> StatusOr<std::vector<KeyElementInfo>> {
                             // Records are validated against the schema read under the lock, not
                             // against any earlier copy.
                             NX_ASSIGN_OR_RETURN(auto added, CheckedElements(s, elements));
                             std::vector<KeyElementInfo> out = s.key_elements;
                             out.insert(out.end(), added.begin(), added.end());
                             return out;
                           });
}

Status ModifyKeyElements(Context& cx, std::string_view name, const char* read_password,
                         const char* write_password,
                         std::span<const table::CallerElement> elements, int first) {
  if (elements.empty()) return Status::Ok();
  const int count = static_cast<int>(elements.size());
  return ChangeKeyElements(cx, name, read_password, write_password,
                           [&](const table::TableSchema& s)
                               -> StatusOr<std::vector<KeyElementInfo>> {
                             NX_ASSIGN_OR_RETURN(auto given, CheckedElements(s, elements));
                             // The range is checked for as many elements as the caller passed, so
                             // the writes below stay inside out.
                             NX_ASSIGN_OR_RETURN(size_t at, KeyElementRange(s, first, count));
                             std::vector<KeyElementInfo> out = s.key_elements;
                             for (size_t i = 0; i < given.size(); ++i) out[at + i] = given[i];
                             return out;
                           });
}

Status DeleteKeyElements(Context& cx, std::string_view name, const char* read_password,
                         const char* write_password, int first, int count) {
  // A count of zero or less returns before the table is opened, and first is then not checked.
  if (count <= 0) return Status::Ok();
  return ChangeKeyElements(cx, name, read_password, write_password,
                           [&](const table::TableSchema& s)
                               -> StatusOr<std::vector<KeyElementInfo>> {
                             NX_ASSIGN_OR_RETURN(size_t at, KeyElementRange(s, first, count));
                             std::vector<KeyElementInfo> out = s.key_elements;
                             // KeyElementRange has already checked that at plus count stays within
                             // key_elements.
                             out.erase(out.begin() + static_cast<long>(at),
                                       out.begin() + static_cast<long>(at) + count);
                             return out;
                           });
}

}  // namespace nx::query
