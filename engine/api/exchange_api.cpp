// Exports of import and export: tables to and from text and dBASE files,
// copies between tables, descriptions from dBASE headers.
#include <cstddef>
#include <string_view>

#include "engine/api/api_guard.h"
#include "engine/query/exchange/exchange.h"
#include "nxcore.h"

// The exports below adapt C callers to nx::exchange: each one runs inside the export guard and
// passes its arguments through after light conversion. Null table and file names become empty
// views, the int16 mode becomes a FileKind, and int16 flags become bools. The FORMAT record is
// handed over as raw bytes. The size and offset checks here pin FORMAT's layout to the one the
// exchange code reads through those bytes, so a layout change stops the build instead of shifting
// fields. NXEXPORT and NXIMPORTTITLE return a status code, while NXIMPORT and NXOUTTO go through
// RunExportValue and may return a value.
static_assert(sizeof(FORMAT) == nx::exchange::kFormatSize);
static_assert(offsetof(FORMAT, FourDigitYears) == 2);
static_assert(offsetof(FORMAT, FloatFormat) == 4);
static_assert(offsetof(FORMAT, DoubleFormat) == 13);
static_assert(offsetof(FORMAT, CurrencyFormat) == 23);

namespace {

// A null pointer becomes an empty view, so a missing table or file name reaches the exchange code
// as an empty name and is never read. Passwords and the layout table are passed as raw pointers,
// not through this helper.
std::string_view Name(const char* p) { return p == nullptr ? std::string_view() : p; }

// Only IMP_ASCII and IMP_DBASE are picked out. Any other mode value, including one the caller did
// not mean, falls through to kNorvex.
nx::exchange::FileKind KindOf(int16_t mode) {
  switch (mode) {
    case IMP_ASCII:
      return nx::exchange::FileKind::kText;
    case IMP_DBASE:
      return nx::exchange::FileKind::kDbase;
    default:
      return nx::exchange::FileKind::kNorvex;
  }
}

}  // namespace

extern "C" NXAPI int32_t NXEXPORT(int16_t mode, const char* table, const char* read_password,
                                  uint16_t open_flags, const char* file, const FORMAT* format) {
  return nx::RunExport([&](nx::Context& cx) {
    // FORMAT is read-only here and passed as const bytes.
    return nx::exchange::Export(cx, KindOf(mode), Name(table), read_password, open_flags,
                                Name(file), reinterpret_cast<const uint8_t*>(format));
  });
}

extern "C" NXAPI int32_t NXIMPORT(int16_t mode, const char* table, const char* read_password,
                                  const char* write_password, uint16_t open_flags,
                                  const char* file, const char* layout_table, FORMAT* format,
                                  int16_t save_denied, int16_t load) {
  // Unlike NXEXPORT, the format bytes are passed writable, and save_denied and load count as true
  // for any nonzero value, e.g. 2 or -1.
  return nx::RunExportValue([&](nx::Context& cx) {
    return nx::exchange::Import(cx, KindOf(mode), Name(table), read_password, write_password,
                                open_flags, Name(file), layout_table,
                                reinterpret_cast<uint8_t*>(format), save_denied != 0, load != 0);
  });
}

extern "C" NXAPI int32_t NXOUTTO(const char* source, const char* source_password,
                                 uint16_t open_flags, const char* target,
                                 const char* target_read_password,
                                 const char* target_write_password, const FORMAT* format,
                                 int16_t save_denied, int16_t assign_mode) {
  return nx::RunExportValue([&](nx::Context& cx) {
    // assign_mode is passed unchanged, while save_denied is reduced to a bool.
    return nx::exchange::OutTo(cx, Name(source), source_password, open_flags, Name(target),
                               target_read_password, target_write_password,
                               reinterpret_cast<const uint8_t*>(format), save_denied != 0,
                               assign_mode);
  });
}

extern "C" NXAPI int32_t NXIMPORTTITLE(const char* file, const char* table,
                                       const char* crypto_key, const char* read_password,
                                       const char* write_password, int16_t charset) {
  return nx::RunExport([&](nx::Context& cx) {
    // charset is reduced to nonzero or zero, so its exact value beyond that is not passed on.
    return nx::exchange::ImportTitle(cx, Name(file), Name(table), crypto_key, read_password,
                                     write_password, charset != 0);
  });
}
