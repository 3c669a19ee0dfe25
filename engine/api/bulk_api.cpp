// Exports of the bulk record operations: adding through a supply callback,
// loading into the constant part, modifying and deleting the records of a
// record set, and copying results into a table.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "engine/api/api_guard.h"
#include "engine/query/bulk/add_records.h"
#include "engine/query/bulk/load_records.h"
#include "engine/query/bulk/modify_records.h"
#include "engine/query/bulk/results_to_table.h"
#include "nxcore.h"

// The 64-bit layout of APARM and APCOUNTED, and the callback types the
// engine calls through.
static_assert(offsetof(APARM, Buffer) == 0);
// Buffer is an 8-byte pointer, so Size starts at 8. The pointers Counted and CountedMaxima sit at
// 32 and 40, which puts 8-byte slots after CountedCount at 24, and the whole struct is 48 bytes.
static_assert(offsetof(APARM, Size) == 8);
static_assert(offsetof(APARM, RecordLength) == 12);
static_assert(offsetof(APARM, FirstRecord) == 16);
static_assert(offsetof(APARM, Surrogate) == 20);
static_assert(offsetof(APARM, CountedCount) == 24);
static_assert(offsetof(APARM, Counted) == 32);
static_assert(offsetof(APARM, CountedMaxima) == 40);
static_assert(sizeof(APARM) == 48);
static_assert(offsetof(APCOUNTED, Element) == 0);
static_assert(offsetof(APCOUNTED, Type) == 2);
static_assert(offsetof(APCOUNTED, Offset) == 4);
static_assert(offsetof(APCOUNTED, Width) == 8);
static_assert(sizeof(APCOUNTED) == 12);
// Fill passes the engine's own counted fields to the caller through a reinterpret_cast, so
// APCOUNTED and CountedField must have the same size, and Offset and Width must be at the same
// byte positions.
static_assert(sizeof(APCOUNTED) == sizeof(nx::query::CountedField));
static_assert(offsetof(APCOUNTED, Offset) == offsetof(nx::query::CountedField, offset));
static_assert(offsetof(APCOUNTED, Width) == offsetof(nx::query::CountedField, width));
// The caller's callback pointers go unchanged into the query layer, so each pair of types must be
// identical, not merely convertible.
static_assert(std::is_same_v<TNXERRFUNC, nx::query::ErrorFn>);
static_assert(std::is_same_v<TNXMODIFYFUNC, nx::query::ModifyFn>);
static_assert(std::is_same_v<TNXROWFUNC, nx::query::RowFn>);

namespace {

// The caller's supply callback, given an APARM for each batch and a zeroed
// one for the closing ADD_LAST call.
class CallbackSupply : public nx::query::RecordSupply {
 public:
  // Neither fn nor user is checked here. AddExport and NXLOADRECORDS build the wrapper every time
  // but hand it to the engine only when fn is non-null.
  CallbackSupply(TNXADDFUNC fn, void* user) : fn_(fn), user_(user) {}

  // Builds a fresh APARM for each batch from the buffer and the engine's state. It returns the
  // callback's count, widened to 64 bits and otherwise unchecked.
  nx::StatusOr<int64_t> Fill(bool first, std::span<uint8_t> buffer,
                             const nx::query::SupplyState& st) override {
    APARM p;
    // Zeroing first gives the caller zeroed padding, and null or zero in every field not set
    // below.
    std::memset(&p, 0, sizeof p);
    p.Buffer = buffer.data();
    p.Size = static_cast<uint32_t>(buffer.size());
    p.RecordLength = st.record_length;
    p.FirstRecord = st.first_record;
    p.Surrogate = st.surrogate;
    p.CountedCount = static_cast<int16_t>(st.counted.size());
    // An empty counted list gives the caller a count of 0 and null pointers, not pointers into
    // empty storage.
    p.Counted = st.counted.empty() ? nullptr : reinterpret_cast<const APCOUNTED*>(st.counted.data());
    p.CountedMaxima = st.counted_maxima.empty() ? nullptr : st.counted_maxima.data();
    // first picks ADD_FIRST for the opening batch and ADD_NEXT for every later one.
    int32_t got = fn_(first ? ADD_FIRST : ADD_NEXT, &p, user_);
    return static_cast<int64_t>(got);
  }

  // The closing call gives the callback a zeroed APARM, so Buffer is null and Size is 0. Its
  // return value is ignored.
  void Last() override {
    APARM p;
    std::memset(&p, 0, sizeof p);
    fn_(ADD_LAST, &p, user_);
  }

 private:
  TNXADDFUNC fn_;
  void* user_;
};

// Shared body of the four add exports. The pure forms pass no error callback and a save_denied of
// 0, and the server forms pass a stamp. The wrapper lives only for the engine call, and a null
// supply reaches the engine as null.
int32_t AddExport(int16_t table, int32_t count, TNXADDFUNC supply, TNXERRFUNC error, void* user,
                  int16_t save_denied, bool pure, TSAB* stamp) {
  return nx::RunExportValue([&](nx::Context& cx) -> nx::StatusOr<int32_t> {
    CallbackSupply callback(supply, user);
    return nx::query::AddRecordsExport(cx, table, count, supply != nullptr ? &callback : nullptr,
                                       error, user, save_denied != 0, pure, stamp);
  });
}

}  // namespace

extern "C" NXAPI int32_t NXADDRECORDS(int16_t table, int32_t count, TNXADDFUNC supply,
                                      TNXERRFUNC error, void* user, int16_t save_denied) {
  return AddExport(table, count, supply, error, user, save_denied, false, nullptr);
}

extern "C" NXAPI int32_t NXADDRECORDSSRV(int16_t table, int32_t count, TNXADDFUNC supply,
                                         TNXERRFUNC error, void* user, int16_t save_denied,
                                         TSAB* stamp) {
  return AddExport(table, count, supply, error, user, save_denied, false, stamp);
}

// The table is named rather than given by handle. A null name is refused with kInvalidOperand
// before the engine is called, while the passwords are passed as given.
extern "C" NXAPI int32_t NXLOADRECORDS(const char* table_name, const char* read_password,
                                       const char* write_password, int32_t count,
                                       TNXADDFUNC supply, TNXERRFUNC error, void* user,
                                       int16_t save_denied) {
  return nx::RunExportValue([&](nx::Context& cx) -> nx::StatusOr<int32_t> {
    if (table_name == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    CallbackSupply callback(supply, user);
    return nx::query::LoadRecords(cx, table_name, read_password, write_password, count,
                                  supply != nullptr ? &callback : nullptr, error, user,
                                  save_denied != 0);
  });
}

extern "C" NXAPI int32_t NXPUREADDRECORDS(int16_t table, int32_t count, TNXADDFUNC supply,
                                          void* user) {
  return AddExport(table, count, supply, nullptr, user, 0, true, nullptr);
}

extern "C" NXAPI int32_t NXPUREADDRECORDSSRV(int16_t table, int32_t count, TNXADDFUNC supply,
                                             void* user, TSAB* stamp) {
  return AddExport(table, count, supply, nullptr, user, 0, true, stamp);
}

namespace {

// Runs the modification under the guard, then copies the outcome into the set's Code field: a
// negative result is stored as it is, and any other result as 0. For example, 12 modified records
// return 12 and leave Code at 0, while -46 returns -46 and sets Code to -46.
int32_t ModifyExport(TSAB* set, TNXMODIFYFUNC modify, TNXERRFUNC error, void* user,
                     int16_t save_denied, bool pure, TSAB* stamp) {
  int32_t code = nx::RunExportValue([&](nx::Context& cx) {
    return nx::query::ModifyRecords(cx, set, modify, error, user, save_denied != 0, pure, stamp);
  });
  if (set != nullptr) set->Code = static_cast<int16_t>(code < 0 ? code : 0);
  return code;
}

}  // namespace

extern "C" NXAPI int32_t NXMODIFYRECORDS(TSAB* set, TNXMODIFYFUNC modify, TNXERRFUNC error,
                                         void* user, int16_t save_denied) {
  return ModifyExport(set, modify, error, user, save_denied, false, nullptr);
}

extern "C" NXAPI int32_t NXMODIFYRECORDSSRV(TSAB* set, TNXMODIFYFUNC modify, TNXERRFUNC error,
                                            void* user, int16_t save_denied, TSAB* stamp) {
  return ModifyExport(set, modify, error, user, save_denied, false, stamp);
}

extern "C" NXAPI int32_t NXPUREMODIFYRECORDS(TSAB* set, TNXMODIFYFUNC modify, void* user) {
  return ModifyExport(set, modify, nullptr, user, 0, true, nullptr);
}

extern "C" NXAPI int32_t NXPUREMODIFYRECORDSSRV(TSAB* set, TNXMODIFYFUNC modify, void* user,
                                                TSAB* stamp) {
  return ModifyExport(set, modify, nullptr, user, 0, true, stamp);
}

// The set goes to the engine unchecked. A null set only skips the Code write, which follows the
// same rule as ModifyExport.
extern "C" NXAPI int32_t NXDELETERECORDS(TSAB* set) {
  int32_t code =
      nx::RunExportValue([&](nx::Context& cx) { return nx::query::DeleteRecords(cx, set); });
  if (set != nullptr) set->Code = static_cast<int16_t>(code < 0 ? code : 0);
  return code;
}

namespace {

// Shared body of the three results-to-table exports. coded tells the engine whether elements holds
// plain element numbers or CDF pairs, and source->Code follows the ModifyExport rule afterwards.
int32_t ToTableExport(TSAB* source, int16_t table, TNXROWFUNC row, TNXERRFUNC error, void* user,
                      const uint16_t* elements, int16_t count, int16_t check_mode,
                      int16_t assign_mode, TSAB* stamp, bool coded) {
  int32_t code = nx::RunExportValue([&](nx::Context& cx) {
    return nx::query::ResultsToTable(cx, source, table, row, error, user, elements, count,
                                     check_mode, assign_mode, stamp, coded);
  });
  if (source != nullptr) source->Code = static_cast<int16_t>(code < 0 ? code : 0);
  return code;
}

}  // namespace

extern "C" NXAPI int32_t NXRESULTSTOTABLE(TSAB* source, int16_t table, TNXROWFUNC row,
                                          TNXERRFUNC error, void* user, const uint16_t* elements,
                                          int16_t count, int16_t check_mode,
                                          int16_t assign_mode) {
  return ToTableExport(source, table, row, error, user, elements, count, check_mode, assign_mode,
                       nullptr, false);
}

extern "C" NXAPI int32_t NXRESULTSTOTABLESRV(TSAB* source, int16_t table, TNXROWFUNC row,
                                             TNXERRFUNC error, void* user,
                                             const uint16_t* elements, int16_t count,
                                             int16_t check_mode, int16_t assign_mode,
                                             TSAB* stamp) {
  return ToTableExport(source, table, row, error, user, elements, count, check_mode, assign_mode,
                       stamp, false);
}

extern "C" NXAPI int32_t NXCODEDRESULTSTOTABLE(TSAB* source, int16_t table, TNXROWFUNC row,
                                               TNXERRFUNC error, void* user, const CDF* pairs,
                                               int16_t count, int16_t check_mode,
                                               int16_t assign_mode) {
  // The pairs are read as a flat uint16_t array, so a CDF must be exactly two uint16_t with no
  // padding. count is passed on unchanged.
  static_assert(sizeof(CDF) == 2 * sizeof(uint16_t));
  return ToTableExport(source, table, row, error, user, reinterpret_cast<const uint16_t*>(pairs),
                       count, check_mode, assign_mode, nullptr, true);
}
