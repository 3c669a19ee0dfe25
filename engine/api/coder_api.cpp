// Exports of coders: loading, describing, dumping, lookups and purging.
#include <span>
#include <vector>

#include "engine/api/api_guard.h"
#include "engine/query/coder/coded_results.h"
#include "engine/query/coder/coder_registry.h"
#include "nxcore.h"

extern "C" NXAPI int32_t NXLOADCODER(const char* table_name, const char* read_password,
                                     uint16_t open_flags, const uint16_t* elements,
                                     int16_t count, int16_t* handle) {
  // The handle is set to -1 before anything else, so every failure leaves -1 in it, including an
  // exception that the guard turns into a code.
  if (handle != nullptr) *handle = -1;
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    if (handle == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(int h, nx::query::LoadCoder(cx, table_name, read_password, open_flags,
                                                    elements, count));
    *handle = static_cast<int16_t>(h);
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXCODERINFO(int16_t handle, CODINF* info) {
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    // Handle 0 is refused here before any lookup. NXFINDCODERVALUE and NXFINDCODERKEY leave every
    // handle to FindCoder.
    if (info == nullptr || handle == 0) return nx::Status(nx::Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(nx::query::Coder * c, nx::query::FindCoder(cx, handle));
    info->ItemCount = static_cast<int32_t>(c->count());
    info->ItemLength = static_cast<int16_t>(c->item_length());
    info->KeyType = static_cast<int16_t>(c->key_type());
    info->KeyLength = static_cast<int16_t>(c->key_length());
    info->ExpansionLength = static_cast<int16_t>(c->expansion_length());
    info->Items = c->items();
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXREADCODER(int16_t handle, void* buffer, int16_t reverse) {
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    if (buffer == nullptr || handle == 0) return nx::Status(nx::Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(nx::query::Coder * c, nx::query::FindCoder(cx, handle));
    // Only the low byte of reverse counts: 0x100 means no reversal, and 0x101 means reversal.
    c->Dump((reverse & 0xFF) != 0, static_cast<uint8_t*>(buffer));
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXFINDCODERVALUE(int16_t handle, const void* code, void* buffer) {
  return nx::RunExportValue([&](nx::Context& cx) -> nx::StatusOr<int32_t> {
    // The coder is looked up before the pointers are checked, so a bad handle is reported even
    // when code or buffer is null.
    NX_ASSIGN_OR_RETURN(nx::query::Coder * c, nx::query::FindCoder(cx, handle));
    if (code == nullptr || buffer == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    // The code is taken first: the caller may pass one buffer for both.
    std::vector<uint8_t> key(static_cast<const uint8_t*>(code),
                             static_cast<const uint8_t*>(code) + c->key_length());
    std::span<uint8_t> out(static_cast<uint8_t*>(buffer), c->expansion_length());
    // The result is 1 when Expand succeeds and 0 when it does not. A failure from the lookup or
    // the null check comes back as a negative code.
    return c->Expand(key, out) ? 1 : 0;
  });
}

extern "C" NXAPI int32_t NXFINDCODERKEY(int16_t handle, void* buffer, const void* expansion) {
  return nx::RunExportValue([&](nx::Context& cx) -> nx::StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(nx::query::Coder * c, nx::query::FindCoder(cx, handle));
    if (expansion == nullptr || buffer == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    // Exactly expansion_length bytes are read from expansion, and buffer receives key_length
    // bytes. The result is 1 or 0, as in NXFINDCODERVALUE.
    std::span<const uint8_t> e(static_cast<const uint8_t*>(expansion), c->expansion_length());
    std::span<uint8_t> out(static_cast<uint8_t*>(buffer), c->key_length());
    return c->CodeOf(e, out) ? 1 : 0;
  });
}

// PurgeCoder returns nothing, so once the guard has a context the result is 0.
extern "C" NXAPI int32_t NXPURGECODER(int16_t handle) {
  return nx::RunExport([&](nx::Context& cx) {
    nx::query::PurgeCoder(cx, handle);
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXOPENCODEDRESULTS(TSAB* sab, const CDF* pairs, int16_t count) {
  int32_t code = nx::RunExport([&](nx::Context& cx) {
    return nx::query::OpenCodedResult(cx, sab, reinterpret_cast<const uint16_t*>(pairs), count);
  });
  // sab->Code gets the result when it is negative and 0 otherwise, as in the bulk exports.
  if (sab != nullptr) sab->Code = static_cast<int16_t>(code < 0 ? code : 0);
  return code;
}
