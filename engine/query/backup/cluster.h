#pragma once
// Cluster tables: a join stored as a table, and turned back into a join.
//
// A cluster table has one `long` field per joined table, in join order, each
// a key with duplicates named after its table's base name. Its record n is
// the join's n-th row: the row's record references, one per table. Its
// records have a fixed length (4 x tables + 3 stored bytes), so record n lies
// at offset 32 + (n - 1) x (4 x tables + 3) of its data file.
//
// Creation replaces a table of the cluster's name as a drop and a create
// would, but crash-safely: the cluster table is built whole (with its
// indexes, when asked) under a temporary name beside it and then switched in
// under the name's exclusive share lock (-57 while another user has it open,
// -56 while this context has, -9 for passwords the existing table's
// description does not carry). A failure or a killed process leaves the old
// table (or none) as it was.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

// NXCREATECLUSTERTABLE. Codes: -5 (null join), -6 (not a join), -4, the
// create's (-17 when two joined tables share a base name, -64, ...), the
// claim's, the index build's, -1.
Status CreateClusterTable(Context& cx, void* join, std::string_view name, const char* crypto_key,
                          const char* read_password, const char* write_password, bool build_index);

// NXCLUSTERITEMTOLINK: |out| cleared, then a one-row join of |handles| (one
// per cluster field) whose row is the cluster record |record_handle|. -5 for
// a null array or handle 0, -6 for a table that is no cluster table (a field
// other than a `long`), -7, -64, -63, the record read's codes.
Status ClusterItemToLink(Context& cx, void* out, int cluster, uint32_t record_handle,
                         const int16_t* handles);

// NXCLUSTERRECSTOLINK: |out| cleared, then a join of |handles| with one row
// per record of |source| (a record set or record list of a cluster table),
// in the source's order. -5 for null arguments, -6 for another kind, -4.
// The caller's source record is read through a copy and stays as it is.
Status ClusterRecordsToLink(Context& cx, void* out, void* source, const int16_t* handles);

}  // namespace nx::query
