// Exports of keys and indexes: building, dropping and changing indexes, and
// the groups and substrings of existing tables.
#include <span>
#include <vector>

#include "engine/api/api_guard.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/index/key_change.h"
#include "engine/query/index/key_elements.h"
#include "engine/table/element_record.h"
#include "nxcore.h"

namespace {

// These exports build, drop and change indexes and append, modify or delete key elements. Each
// forwards to nx::query under the export guard, with null table names read as empty. Element
// arrays from the caller are decoded into CallerElement values, each exactly CallerElement::kSize
// bytes, before the query sees them, so the query code never depends on TNxElement's in-memory
// layout. Building indexes and changing a key type go through RunExportValue and may return a
// value. The other calls return only a status code.
std::string_view Name(const char* p) { return p == nullptr ? std::string_view() : p; }

// The caller's element records, read byte by byte through the 18-byte codec.
std::vector<nx::table::CallerElement> Elements(const TNxElement* records, int count) {
  // The caller must supply at least count records, read back to back. Record i starts at byte i *
  // kSize, so the third starts at 2 * kSize. i is widened to size_t before the multiply.
  std::vector<nx::table::CallerElement> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(records);
  for (int i = 0; i < count; ++i)
    out.push_back(nx::table::CallerElement::Decode(
        std::span<const uint8_t, nx::table::CallerElement::kSize>(
            bytes + static_cast<size_t>(i) * nx::table::CallerElement::kSize,
            nx::table::CallerElement::kSize)));
  return out;
}

}  // namespace

extern "C" NXAPI int32_t NXBUILDINDEXES(const char* table, const char* read_password,
                                        const char* write_password, int16_t check_space,
                                        int16_t save_denied) {
  return nx::RunExportValue([&](nx::Context& cx) {
    // Both flags count as true for any nonzero value.
    return nx::query::BuildIndexes(cx, Name(table), read_password, write_password,
                                   check_space != 0, save_denied != 0);
  });
}

extern "C" NXAPI int32_t NXDROPINDEXES(const char* table, const char* read_password,
                                       const char* write_password) {
  return nx::RunExport([&](nx::Context& cx) {
    return nx::query::DropIndexes(cx, Name(table), read_password, write_password);
  });
}

extern "C" NXAPI int32_t NXCHANGEKEYTYPE(const char* table, const char* read_password,
                                         const char* write_password, int16_t element,
                                         int16_t new_type, int16_t check_space,
                                         int16_t save_denied) {
  return nx::RunExportValue([&](nx::Context& cx) {
    // new_type is reinterpreted as unsigned, so -1 arrives as 65535.
    return nx::query::ChangeKeyType(cx, Name(table), read_password, write_password, element,
                                    static_cast<uint16_t>(new_type), check_space != 0,
                                    save_denied != 0);
  });
}

extern "C" NXAPI int32_t NXTABLEAGREGATEAPPEND(const char* table, const char* read_password,
                                               const char* write_password,
                                               const TNxElement* elements, int16_t count) {
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    // A count of zero or less succeeds before the elements pointer is looked at, so a null array
    // with count 0 is accepted and the table is not touched.
    if (count <= 0) return nx::Status::Ok();
    // A null array is rejected only when there are elements to read.
    if (elements == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    return nx::query::AppendKeyElements(cx, Name(table), read_password, write_password,
                                        Elements(elements, count));
  });
}

extern "C" NXAPI int32_t NXTABLEAGREGATEMODIFY(const char* table, const char* read_password,
                                               const char* write_password,
                                               const TNxElement* elements, int16_t count,
                                               int16_t first) {
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    if (count <= 0) return nx::Status::Ok();
    if (elements == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    // first is passed on unchecked, and range checks against the table's elements are left to
    // ModifyKeyElements.
    return nx::query::ModifyKeyElements(cx, Name(table), read_password, write_password,
                                        Elements(elements, count), first);
  });
}

extern "C" NXAPI int32_t NXTABLEAGREGATEDELETE(const char* table, const char* read_password,
                                               const char* write_password, int16_t first,
                                               int16_t count) {
  return nx::RunExport([&](nx::Context& cx) {
    // Unlike append and modify, there is no early return for count <= 0: first and count go to
    // DeleteKeyElements as given.
    return nx::query::DeleteKeyElements(cx, Name(table), read_password, write_password, first,
                                        count);
  });
}
