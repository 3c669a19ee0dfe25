// Exports of tables and their descriptions: create, open, close, handles,
// information, elements, rename, canonical names and description access.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/api_guard.h"
#include "engine/table/element_record.h"
#include "engine/table/table_head.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "nxcore.h"

// These asserts pin TNxElement to the codec's offsets so FromCaller and ToCaller move each byte to
// the right field. They also fix TNxTableHead at 32 bytes with DataState at offset 24.
static_assert(sizeof(TNxElement) == nx::table::CallerElement::kSize);
static_assert(offsetof(TNxElement, Width) == nx::table::CallerElement::kOffWidth);
static_assert(offsetof(TNxElement, Offset) == nx::table::CallerElement::kOffOffset);
static_assert(offsetof(TNxElement, Kind) == nx::table::CallerElement::kOffKind);
static_assert(offsetof(TNxElement, Type) == nx::table::CallerElement::kOffType);
static_assert(offsetof(TNxElement, Flags) == nx::table::CallerElement::kOffFlags);
static_assert(offsetof(TNxElement, Name) == nx::table::CallerElement::kOffName);
static_assert(sizeof(TNxTableHead) == 32);
static_assert(offsetof(TNxTableHead, DataState) == 24);

namespace {

using nx::Code;
using nx::Context;
using nx::Status;
using nx::StatusOr;
using nx::table::CallerElement;

// Written by NXTABLEHEADOPEN and cleared by NXTABLEHEADCLOSE. HeadId refuses any head without it,
// so a closed or zero-filled head is rejected before its Id is used.
constexpr uint32_t kHeadMagic = 0x4448584E;  // "NXHD"

// The caller's element records are read and written byte by byte through the
// 18-byte codec, so their alignment does not matter.
CallerElement FromCaller(const TNxElement* e) {
  return CallerElement::Decode(std::span<const uint8_t, CallerElement::kSize>(
      reinterpret_cast<const uint8_t*>(e), CallerElement::kSize));
}

void ToCaller(const CallerElement& c, TNxElement* e) {
  c.EncodeTo(std::span<uint8_t, CallerElement::kSize>(reinterpret_cast<uint8_t*>(e),
                                                      CallerElement::kSize));
}

// A null pointer becomes an empty string, so name-taking exports pass an empty name on instead of
// failing here.
std::string Text(const char* p) { return p == nullptr ? std::string() : std::string(p); }

// The head's Id is used only when Magic matches; otherwise the call fails with kInvalidOperand.
StatusOr<int> HeadId(const TNxTableHead* head) {
  if (head == nullptr || head->Magic != kHeadMagic) return Status(Code::kInvalidOperand);
  return head->Id;
}

}  // namespace

extern "C" NXAPI int32_t NXTABLECREATE(const char* name, TNxElement* elements, int16_t count,
                                       const char* crypto_key, const char* read_password,
                                       const char* write_password, uint16_t flags,
                                       int16_t* handle) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (elements == nullptr || handle == nullptr || name == nullptr)
      return Status(Code::kInvalidOperand);
    *handle = -1;
    // *handle is set to -1 before this check, so every later failure leaves -1 behind. count must
    // lie in 1..kMaxElements, or the call fails with kTooManyFields.
    if (count < 1 || count > nx::table::kMaxElements) return Status(Code::kTooManyFields);
    std::vector<CallerElement> list;
    // Elements are decoded into a local list that CreateTable can fill in. The caller's array
    // changes only after creation succeeds.
    for (int i = 0; i < count; ++i) list.push_back(FromCaller(elements + i));
    NX_ASSIGN_OR_RETURN(int h, nx::table::CreateTable(cx, name, list, crypto_key, read_password,
                                                      write_password, flags));
    for (int i = 0; i < count; ++i) {
      // Only what the engine fills is written back: offsets, widths, totals.
      elements[i].Width = list[static_cast<size_t>(i)].width;
      elements[i].Offset = list[static_cast<size_t>(i)].offset;
      // Type is copied back only for elements whose Kind is 1; every other element keeps the type
      // the caller gave.
      if (elements[i].Kind == 1) elements[i].Type = list[static_cast<size_t>(i)].type;
    }
    *handle = static_cast<int16_t>(h);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLEOPEN(const char* name, const char* read_password,
                                     const char* write_password, uint16_t flags, int16_t* handle) {
  return nx::RunExport([&](Context& cx) -> Status {
    // Uses the same convention as create: after the pointer checks *handle reads -1 until the open
    // succeeds.
    if (handle == nullptr || name == nullptr) return Status(Code::kInvalidOperand);
    *handle = -1;
    NX_ASSIGN_OR_RETURN(int h,
                        nx::table::OpenTableByName(cx, name, read_password, write_password, flags));
    *handle = static_cast<int16_t>(h);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLECLOSE(int16_t handle) {
  return nx::RunExport([&](Context& cx) { return nx::table::CloseTable(cx, handle); });
}

extern "C" NXAPI int32_t NXCLOSEALLTABLES(void) {
  return nx::RunExport([&](Context& cx) { return nx::table::CloseAllTables(cx); });
}

extern "C" NXAPI int32_t NXDUPTABLEHANDLE(int16_t handle, int16_t* out) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (out == nullptr) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(int h, nx::table::TableRegistry::Of(cx).Duplicate(cx, handle));
    *out = static_cast<int16_t>(h);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLEHANDLEBYNAME(const char* name, int16_t* out) {
  return nx::RunExport([&](Context& cx) -> Status {
    NX_ASSIGN_OR_RETURN(int h, nx::table::HandleByName(cx, Text(name)));
    // out is optional: with null, the call still reports whether the name resolves to a handle.
    if (out != nullptr) *out = static_cast<int16_t>(h);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXCOMPARETABHANDLES(int16_t a, int16_t b) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    // The result of CompareHandles is returned as the export's value, and its failure is returned
    // as the code.
    NX_ASSIGN_OR_RETURN(int d, nx::table::CompareHandles(cx, a, b));
    return d;
  });
}

extern "C" NXAPI int32_t NXTABLEINFO(int16_t handle, void* out) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (out == nullptr) return Status(Code::kInvalidOperand);
    return nx::table::TableInfo(cx, handle,
                                std::span<uint8_t, nx::table::kTableInfoSize>(
                                    static_cast<uint8_t*>(out), nx::table::kTableInfoSize));
  });
}

extern "C" NXAPI int32_t NXTABLESTATE(int16_t handle, void* out) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (out == nullptr) return Status(Code::kInvalidOperand);
    return nx::table::TableState(cx, handle,
                                 std::span<uint8_t, nx::table::kTableStateSize>(
                                     static_cast<uint8_t*>(out), nx::table::kTableStateSize));
  });
}

extern "C" NXAPI int32_t NXTABLEELEMENT(int16_t handle, uint16_t element, TNxElement* out,
                                        int16_t read_name) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (out == nullptr) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(CallerElement e,
                        nx::table::TableElement(cx, handle, element & 0x1FFF, read_name != 0));
    ToCaller(e, out);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLEELEMENTLIST(int16_t handle, TNxElement* out) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (out == nullptr) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(auto list, nx::table::TableElements(cx, handle));
    // Every entry of the table's list is written, so out must have room for as many records as the
    // table has elements.
    for (size_t i = 0; i < list.size(); ++i) ToCaller(list[i], out + i);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXISTRANSACTIONALTABLE(int16_t handle) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    // An unknown handle yields Find's error. Otherwise the answer is 1 while the open table is in
    // a transaction, else 0.
    NX_ASSIGN_OR_RETURN(nx::OpenTable * t, nx::table::TableRegistry::Find(cx, handle));
    return t->in_transaction ? 1 : 0;
  });
}

extern "C" NXAPI int32_t NXTABLERENAME(const char* old_name, const char* read_password,
                                       const char* write_password, const char* new_name) {
  return nx::RunExport([&](Context& cx) {
    return nx::table::RenameTable(cx, Text(old_name), read_password, write_password,
                                  Text(new_name));
  });
}

extern "C" NXAPI int32_t NXCANONIZENAME(char* buffer, const char* name) {
  return nx::RunExport([&](Context&) -> Status {
    if (buffer == nullptr) return Status(Code::kInvalidOperand);
    // The terminator is written first, so a failed canonization leaves an empty string. The copy
    // is capped at kMaxTableName bytes plus a terminator, so the buffer needs kMaxTableName + 1
    // bytes; a longer name loses its tail, and buffer[kMaxTableName] gets the 0.
    buffer[0] = 0;
    NX_ASSIGN_OR_RETURN(std::string full, nx::table::CanonizeName(Text(name)));
    size_t n = std::min<size_t>(full.size(), nx::table::kMaxTableName);
    std::memcpy(buffer, full.data(), n);
    buffer[n] = 0;
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLEHEADOPEN(const char* name, const char* crypto_key,
                                         const char* read_password, const char* write_password,
                                         int16_t flags, TNxTableHead* head) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (head == nullptr) return Status(Code::kInvalidOperand);
    // The head is zeroed before opening, so on failure Magic is 0 and later head calls refuse it.
    // Fields are filled only after OpenHeadOf succeeds, and Flags keeps the caller's bits
    // reinterpreted as unsigned.
    std::memset(head, 0, sizeof *head);
    NX_ASSIGN_OR_RETURN(
        auto info, nx::table::OpenHeadOf(cx, Text(name), crypto_key, read_password, write_password,
                                         static_cast<uint16_t>(flags)));
    head->Magic = kHeadMagic;
    head->Id = info.id;
    head->Flags = static_cast<uint16_t>(flags);
    head->ElementCount = info.element_count;
    head->FieldCount = info.field_count;
    head->RecordLength = info.record_length;
    head->DataState = info.data_state;
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLEHEADREAD(TNxTableHead* head, TNxElement* out, int16_t count) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    // count 0 is allowed and a negative count is refused. The return value is how many records
    // ReadHead yielded for that count, and each was written to out.
    if (out == nullptr || count < 0) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(int id, HeadId(head));
    NX_ASSIGN_OR_RETURN(auto list, nx::table::ReadHead(cx, id, static_cast<size_t>(count)));
    for (size_t i = 0; i < list.size(); ++i) ToCaller(list[i], out + i);
    return static_cast<int32_t>(list.size());
  });
}

extern "C" NXAPI int32_t NXTABLEHEADWRITE(TNxTableHead* head, const TNxElement* elements,
                                          int16_t count, int16_t flags, int32_t* out) {
  (void)flags;  // no write options are defined
  return nx::RunExport([&](Context& cx) -> Status {
    // elements and count are checked before the head, in the same order as NXTABLECREATE. The
    // element count WriteHead reports is stored in the head and, when out is given, there too.
    if (elements == nullptr) return Status(Code::kInvalidOperand);
    if (count < 1 || count > nx::table::kMaxElements) return Status(Code::kTooManyFields);
    NX_ASSIGN_OR_RETURN(int id, HeadId(head));
    std::vector<CallerElement> list;
    for (int i = 0; i < count; ++i) list.push_back(FromCaller(elements + i));
    NX_ASSIGN_OR_RETURN(uint32_t n, nx::table::WriteHead(cx, id, list));
    head->ElementCount = n;
    if (out != nullptr) *out = static_cast<int32_t>(n);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLEHEADPSWD(const char* name, uint32_t* flags) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (flags == nullptr) return Status(Code::kInvalidOperand);
    // The bits from TableSecrets are written only on success; on failure *flags is left as it was.
    NX_ASSIGN_OR_RETURN(uint32_t bits, nx::table::TableSecrets(cx, Text(name)));
    *flags = bits;
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLEHEADCLOSE(TNxTableHead* head) {
  return nx::RunExport([&](Context& cx) -> Status {
    NX_ASSIGN_OR_RETURN(int id, HeadId(head));
    // Magic is cleared only after CloseHead succeeds, so a failed close leaves the head usable. A
    // second close of the same head fails at HeadId.
    NX_RETURN_IF_ERROR(nx::table::CloseHead(cx, id));
    head->Magic = 0;
    return Status::Ok();
  });
}
