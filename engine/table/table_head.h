#pragma once
// Direct access to a description file, for programs that restructure tables
// (NXTABLEHEADOPEN ... NXTABLEHEADCLOSE).
//
// A description opened for reading is read whole into memory. Opened for
// writing (flag 1), it needs the crypto key and both passwords to match and
// the table not to be open elsewhere: the exclusive share lock on the
// description is held until the head is closed (-57 when it cannot be taken;
// -56 when the table is open in this context).
//
// Writing replaces the element list: the new elements are validated as at
// creation; a table whose constant part or log holds records keeps its field
// layout (types, widths and order; -51 otherwise), while names, key kinds,
// flags, groups and substrings may change. When the element list changes, an
// index file no longer matches: it is rewritten empty for a table without
// constant-part records and removed otherwise (the indexes are rebuilt by
// the index build). The description is replaced crash-safely.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/os/file.h"
#include "engine/table/description.h"
#include "engine/table/schema.h"
#include "engine/table/table_name.h"

namespace nx::table {

inline constexpr uint32_t kHeadForWriting = 1;

struct OpenHead {
  TableName name;
  uint32_t flags = 0;
  DescriptionHeader header;
  TableSchema schema;
  os::File gate;  // writing: the exclusive share lock
  uint32_t data_state = 0;
};

// What NXTABLEHEADOPEN reports besides the id.
struct HeadInfo {
  int id = 0;
  uint32_t element_count = 0, field_count = 0, record_length = 0, data_state = 0;
};

StatusOr<HeadInfo> OpenHeadOf(Context& cx, std::string_view name, const char* crypto_key,
                              const char* read_password, const char* write_password,
                              uint32_t flags);
// Up to |count| element records with their names.
StatusOr<std::vector<CallerElement>> ReadHead(Context& cx, int id, size_t count);
// Gives the number of elements written.
StatusOr<uint32_t> WriteHead(Context& cx, int id, std::vector<CallerElement>& elements);
Status CloseHead(Context& cx, int id);
// Forgets every head of the context (NXSHUT).
void CloseAllHeads(Context& cx);

}  // namespace nx::table
