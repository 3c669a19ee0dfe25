// Exports of drops, copies, backups and restores, photos and cluster tables.
#include <span>
#include <string_view>

#include "engine/api/api_guard.h"
#include "engine/log/table_drop.h"
#include "engine/query/backup/backup.h"
#include "engine/query/backup/cluster.h"
#include "engine/query/backup/photo.h"
#include "nxcore.h"

namespace {

// A null pointer becomes an empty view, since building a std::string_view from a null pointer is
// undefined.
std::string_view Name(const char* p) { return p == nullptr ? std::string_view() : p; }

// The three drop exports share this path and differ only in the DropWhat they pass.
int32_t Drop(const char* table, const char* read_password, const char* write_password,
             nx::log::DropWhat what) {
  return nx::RunExport([&](nx::Context& cx) {
    return nx::log::DropTable(cx, Name(table), read_password, write_password, what);
  });
}

// A result-making call: the out record, or null with the code at its offset 4.
template <typename Body>
TSAB* MakeResult(TSAB* out, Body&& body) {
  // A null out record returns null before the guard runs, so nothing is reported and no code is
  // stored.
  if (out == nullptr) return nullptr;
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  // RunExport gives 0 on success and a negative code on failure. For example, a thread with no
  // context gives -87, which is stored in out->Code before null is returned.
  if (code < 0) {
    out->Code = static_cast<int16_t>(code);
    return nullptr;
  }
  return out;
}

}  // namespace

extern "C" NXAPI int32_t NXDROPTABLE(const char* table, const char* read_password,
                                     const char* write_password) {
  return Drop(table, read_password, write_password, nx::log::DropWhat::kTable);
}

extern "C" NXAPI int32_t NXDROPTABLEDATA(const char* table, const char* read_password,
                                         const char* write_password) {
  return Drop(table, read_password, write_password, nx::log::DropWhat::kData);
}

extern "C" NXAPI int32_t NXDROPTABLECHANGES(const char* table, const char* read_password,
                                            const char* write_password) {
  return Drop(table, read_password, write_password, nx::log::DropWhat::kChanges);
}

extern "C" NXAPI TSAB* NXMAKEPHOTO(TSAB* out, int16_t table) {
  // MakePhoto fills the caller's record, which is returned on success.
  return MakeResult(out, [&](nx::Context& cx) { return nx::query::MakePhoto(cx, out, table); });
}

extern "C" NXAPI int32_t NXMAKEGROUPPHOTO(TSAB* outs, const int16_t* tables, int16_t count) {
  return nx::RunExport([&](nx::Context& cx) {
    // A negative count is refused before the span is built; a count of 0 gives an empty span.
    if (count < 0) return nx::Status(nx::Code::kInvalidOperand);
    return nx::query::MakeGroupPhoto(
        cx, outs, std::span<const int16_t>(tables, static_cast<size_t>(count)));
  });
}

extern "C" NXAPI TSAB* NXTRANSFERTOTABLE(TSAB* value_list, int16_t table, int16_t key) {
  return MakeResult(value_list, [&](nx::Context& cx) {
    // Transfer to a table passes no photo and the table number, while NXTRANSFERTOPHOTO passes the
    // photo with table -1.
    return nx::query::TransferValueList(cx, value_list, nullptr, table, key);
  });
}

extern "C" NXAPI TSAB* NXTRANSFERTOPHOTO(TSAB* value_list, TSAB* photo, int16_t key) {
  return MakeResult(value_list, [&](nx::Context& cx) {
    // A null photo is refused inside the body, so the failure is reported by the guard and its
    // code lands in value_list->Code.
    if (photo == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    return nx::query::TransferValueList(cx, value_list, photo, -1, key);
  });
}

extern "C" NXAPI int32_t NXTABLECOPY(const char* new_name, const char* source,
                                     const char* read_password, uint16_t flags) {
  return nx::RunExport([&](nx::Context& cx) {
    // Null names reach CopyTable as empty views; the password and flags pass through unchanged.
    return nx::query::CopyTable(cx, Name(new_name), Name(source), read_password, flags);
  });
}

extern "C" NXAPI int32_t NXBACKUPTABLE(TSAB* stamp_source, int16_t table,
                                       const char* backup_name) {
  return nx::RunExport([&](nx::Context& cx) {
    // The stamp source record goes to BackupTable together with the table and the backup name.
    return nx::query::BackupTable(cx, stamp_source, table, Name(backup_name));
  });
}

extern "C" NXAPI int32_t NXBACKUPTABLEGROUP(const char* const* tables,
                                            const char* const* read_passwords,
                                            const char* const* write_passwords,
                                            const char* const* backup_names, int16_t count) {
  return nx::RunExport([&](nx::Context& cx) {
    // The four name arrays and count pass through unchanged, and BackupTableGroup reads them.
    return nx::query::BackupTableGroup(cx, tables, read_passwords, write_passwords, backup_names,
                                       count);
  });
}

extern "C" NXAPI int32_t NXRESTORETABLE(const char* backup_name, const char* read_password,
                                        const char* write_password, const char* table) {
  // RunExportValue returns RestoreTable's value on success, or the negative code after reporting
  // the failure.
  return nx::RunExportValue([&](nx::Context& cx) {
    return nx::query::RestoreTable(cx, Name(backup_name), read_password, write_password,
                                   Name(table));
  });
}

extern "C" NXAPI int32_t NXCREATECLUSTERTABLE(TSAB* join, const char* name, const char* crypto_key,
                                              const char* read_password,
                                              const char* write_password, int16_t index_flag) {
  return nx::RunExport([&](nx::Context& cx) {
    // Any nonzero index_flag counts as true.
    return nx::query::CreateClusterTable(cx, join, Name(name), crypto_key, read_password,
                                         write_password, index_flag != 0);
  });
}

extern "C" NXAPI TSAB* NXCLUSTERITEMTOLINK(TSAB* out, int16_t cluster, int32_t record_handle,
                                           const int16_t* tables) {
  return MakeResult(out, [&](nx::Context& cx) {
    // The handle is reinterpreted as unsigned, so -1 reaches ClusterItemToLink as 0xFFFFFFFF.
    return nx::query::ClusterItemToLink(cx, out, cluster, static_cast<uint32_t>(record_handle),
                                        tables);
  });
}

extern "C" NXAPI TSAB* NXCLUSTERRECSTOLINK(TSAB* out, TSAB* source, const int16_t* tables) {
  return MakeResult(out, [&](nx::Context& cx) {
    // As with the other result-making calls, out is returned on success, and on failure it
    // receives the code and null is returned.
    return nx::query::ClusterRecordsToLink(cx, out, source, tables);
  });
}
