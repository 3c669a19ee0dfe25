/*
 * Stores a join result as a cluster table and turns cluster records back into joins.
 * CreateClusterTable first creates an empty table under a temporary name, with one duplicate-key
 * `long` field per joined table, and reads its crypto token and element count. It closes that
 * table, and WriteClusterFiles then writes the table's files directly, one scrambled record per
 * join row. The indexes are built when asked, and the temporary table is switched in under the
 * real name. The two link functions check through ClusterTables that every field is a `long`,
 * gather the 4-byte-per-table rows in a RowSpool and hand them to StoreJoin.
 */
#include "engine/query/backup/cluster.h"

#include <vector>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/log/fresh_table.h"
#include "engine/log/new_file.h"
#include "engine/query/backup/target_claim.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/join/join_record.h"
#include "engine/query/join/row_spool.h"
#include "engine/query/results/content.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/record_store.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {
namespace {

using table::FileType;

// Element type code given to CreateTable for every cluster field; the test reads each field back
// with type 7 and width 4.
constexpr uint8_t kTypeLong = 7;
constexpr uint8_t kKeyWithDuplicates = 1;
// Open mode for the copied source in ClusterRecordsToLink; the read rows must then be exactly the
// reference bytes, which is checked against RowLength.
constexpr uint8_t kReadImagesOnly = open_mode::kPerColumnHint | open_mode::kNoRecnoColumn;

// Writes the constant part, index and empty log of the cluster table |temp|
// (created and closed) from the rows of |join|.
Status WriteClusterFiles(Context& cx, const table::TableName& temp, ResultRecord& join,
                         size_t tables, const table::PasswordToken& token, uint16_t element_count) {
  // Each table contributes one 4-byte reference, and a 3-byte record number precedes them. With 3
  // tables, row is 12 and stored is 15.
  const uint32_t row = static_cast<uint32_t>(4 * tables);
  const uint32_t stored = row + 3;
  // A negative count becomes 0. Record numbers go into 3 bytes (StoreLe24) and record addresses
  // into 4 bytes (StoreLe32), so both n and the data file's end must fit.
  const uint32_t n = static_cast<uint32_t>(std::max(0, join.count()));
  if (n > table::kMax24) return Status(Code::kRecordTooLong);
  if (table::kDataHeaderSize + static_cast<uint64_t>(n) * stored > 0xFFFFFFFFull)
    return Status(Code::kRecordTooLong);
  uint8_t head[table::kDataHeaderSize];
  {
    // The braces end both NewFile objects before the log files are opened, and each block frees
    // the handles it is about to use.
    NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 2, nullptr));
    log::NewFile ndt(cx, temp.PathOf(FileType::kConstPart)), nas(cx, temp.PathOf(FileType::kIndex));
    NX_RETURN_IF_ERROR(ndt.Create());
    NX_RETURN_IF_ERROR(nas.Create());
    table::ConstPartHeader c;
    c.stored_length = static_cast<uint16_t>(stored);
    c.record_count = n;
    c.crypto_token = token;
    c.EncodeTo(head);
    NX_RETURN_IF_ERROR(ndt.Append(head));
    // The index gets its header, one 4-byte address per record and zeroed key descriptors;
    // complete is left 0 and no key data is written here.
    const BlockGeometry g = GeometryFor(n);
    IndexHeader ih;
    ih.record_count = n;
    ih.element_count = element_count;
    ih.complete = 0;
    ih.blocks = static_cast<uint16_t>(g.blocks);
    ih.block_length = static_cast<uint16_t>(g.block_length);
    NX_RETURN_IF_ERROR(WriteIndexHeader(cx, nas.id(), ih));

    // Whole records that fit in kCopyChunk bytes, with at least 1 even when one record is longer.
    // Chunk k rows start at byte first*row of the join content.
    const uint32_t per_chunk = std::max<uint32_t>(1, static_cast<uint32_t>(kCopyChunk / stored));
    std::vector<uint8_t> refs, out, addresses;
    for (uint32_t first = 0; first < n; first += per_chunk) {
      const uint32_t k = std::min(per_chunk, n - first);
      refs.assign(static_cast<size_t>(k) * row, 0);
      NX_RETURN_IF_ERROR(ReadContent(cx, join, static_cast<uint64_t>(first) * row, refs));
      out.clear();
      addresses.clear();
      for (uint32_t i = 0; i < k; ++i) {
        // Record numbers are 1-based, and the same number seeds the scrambling. Its address is
        // header + (nr-1)*stored: with a 32-byte header and 15-byte records, nr 2 lies at 47.
        const uint32_t nr = first + i + 1;
        std::vector<uint8_t> rec(stored);
        StoreLe24(rec.data(), nr);
        std::copy_n(refs.data() + static_cast<size_t>(i) * row, row, rec.data() + 3);
        record::ScrambleRecord(rec, token, nr, stored);
        out.insert(out.end(), rec.begin(), rec.end());
        uint8_t a[4];
        StoreLe32(a, static_cast<uint32_t>(table::kDataHeaderSize +
                                           static_cast<uint64_t>(nr - 1) * stored));
        addresses.insert(addresses.end(), a, a + 4);
      }
      NX_RETURN_IF_ERROR(ndt.Append(out));
      // Address slots are 4 bytes each and follow the index header, so a chunk's slots start at
      // kSize + 4*first.
      NX_RETURN_IF_ERROR(nas.WriteAt(IndexHeader::kSize + 4ull * first, addresses));
    }
    std::vector<uint8_t> descriptors(IndexKeyDescriptor::kSize * element_count, 0);
    NX_RETURN_IF_ERROR(nas.WriteAt(DescriptorTableOffset(n), descriptors));
    NX_RETURN_IF_ERROR(ndt.Finish());
    NX_RETURN_IF_ERROR(nas.Finish());
  }
  {
    NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 1, nullptr));
    // The log-numbers file records n as the highest record number in use.
    log::NewFile num(cx, temp.PathOf(FileType::kLogNumbers));
    NX_RETURN_IF_ERROR(num.Create());
    table::LogNumberHeader ln;
    ln.highest = n;
    ln.EncodeTo(head);
    NX_RETURN_IF_ERROR(num.Append(head));
    NX_RETURN_IF_ERROR(num.Finish());
  }
  NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 1, nullptr));
  // The log-records file gets only its header, so the new table starts with no changes; its length
  // and token match the constant part.
  log::NewFile rec(cx, temp.PathOf(FileType::kLogRecords));
  NX_RETURN_IF_ERROR(rec.Create());
  table::LogRecordHeader lr;
  lr.stored_length = static_cast<uint16_t>(stored);
  lr.crypto_token = token;
  lr.EncodeTo(head);
  NX_RETURN_IF_ERROR(rec.Append(head));
  return rec.Finish();
}

// The handles of a cluster table's fields and their joined record length;
// -6 when the table is no cluster table.
StatusOr<uint64_t> ClusterTables(Context& cx, int cluster, const int16_t* handles,
                                 std::vector<int>& out) {
  // A table counts as a cluster table only with at least one field, all of them `long`. Otherwise
  // the result is -6, and |handles| is never read.
  NX_ASSIGN_OR_RETURN(OpenTable * ct, table::TableRegistry::Find(cx, cluster));
  const auto& fields = ct->schema.fields;
  if (fields.empty()) return Status(Code::kInvalidOperandType);
  for (const table::FieldInfo& f : fields) {
    if (f.type != table::ElementType::kLong) return Status(Code::kInvalidOperandType);
  }
  out.clear();
  // |handles| must hold one entry per cluster field, in field order; CheckJoinTables returns the
  // joined record length.
  for (size_t i = 0; i < fields.size(); ++i) out.push_back(handles[i]);
  return CheckJoinTables(cx, out);
}

}  // namespace

Status CreateClusterTable(Context& cx, void* join, std::string_view name, const char* crypto_key,
                          const char* read_password, const char* write_password, bool build_index) {
  // A null join gives -5, and CheckJoin gives -6 for a result that is no join, before any name is
  // claimed or file made.
  if (join == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord j(join);
  NX_RETURN_IF_ERROR(CheckJoin(j));
  // One element per joined table, in join order, named after that table's base name.
  const std::vector<int> handles = JoinHandles(j);
  std::vector<table::CallerElement> elements;
  for (int h : handles) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    table::CallerElement e;
    e.width = 0;  // fixed by the type
    e.type = kTypeLong;
    e.flags = kKeyWithDuplicates;
    e.name = t->name.base;
    elements.push_back(e);
  }
  NX_ASSIGN_OR_RETURN(table::TableName tn, table::CanonicalName(name));
  // The claim comes before the temporary table is made, so a refused claim (-56, -57, -9) writes
  // nothing.
  NX_ASSIGN_OR_RETURN(TargetClaim claim, ClaimTable(cx, tn, read_password, write_password));
  TempTable temp(cx, tn.dir);
  // Clears whatever a previous run left under the temporary name before the create.
  temp.Delete();
  NX_ASSIGN_OR_RETURN(int th, table::CreateTable(cx, temp.name().Full(), elements, crypto_key,
                                                 read_password, write_password, 0));
  table::PasswordToken token{};
  uint16_t element_count = 0;
  {
    // Token and element count are read while the handle is open. The table is closed even if the
    // lookup failed, and only then is the lookup's error returned, so its files are closed before
    // WriteClusterFiles writes them.
    auto t = table::TableRegistry::Find(cx, th);
    if (t.ok()) {
      token = (*t)->crypto_token;
      element_count = static_cast<uint16_t>((*t)->schema.element_count());
    }
    NX_RETURN_IF_ERROR(table::CloseTable(cx, th));
    NX_RETURN_IF_ERROR(t.status());
  }
  NX_RETURN_IF_ERROR(WriteClusterFiles(cx, temp.name(), j, handles.size(), token, element_count));
  if (build_index) {
    NX_RETURN_IF_ERROR(
        BuildIndexes(cx, temp.name().Full(), read_password, write_password, false, false).status());
  }
  // The temporary table's lock files are removed before the switch and a failure here is ignored;
  // the switch under the real name decides success.
  DeleteLockFiles(cx, temp.name()).IgnoreError();
  log::FreshTable fresh(cx, tn, std::vector<FileType>(std::begin(kAllTypes), std::end(kAllTypes)));
  NX_RETURN_IF_ERROR(SwitchInTable(cx, temp.name(), fresh));
  // Both run only after a successful switch and are keyed by the final name tn.
  RaiseTableGeneration(tn);
  ForgetDigests(cx, tn);
  // The cluster table stands; lock files left by its predecessor are the
  // next exclusive open's to clear when they cannot go now.
  DeleteLockFiles(cx, tn).IgnoreError();
  return Status::Ok();
}

Status ClusterItemToLink(Context& cx, void* out, int cluster, uint32_t record_handle,
                         const int16_t* handles) {
  // |out| is zeroed first, so every failure still leaves it cleared.
  ResultRecord(out).Zero();
  if (handles == nullptr || record_handle == 0) return Status(Code::kInvalidOperand);
  std::vector<int> hs;
  NX_ASSIGN_OR_RETURN(uint64_t length, ClusterTables(cx, cluster, handles, hs));
  const uint32_t row = static_cast<uint32_t>(4 * hs.size());
  // The record read puts 4 bytes before the field values; only the row after them goes into the
  // one-row spool.
  std::vector<uint8_t> buf(4 + row);
  NX_RETURN_IF_ERROR(record::ReadRecordByHandle(cx, cluster, record_handle, buf));
  RowSpool rows(cx, row);
  NX_RETURN_IF_ERROR(rows.Add(buf.data() + 4));
  return StoreJoin(cx, out, hs, length, kNoOrder, false, rows);
}

Status ClusterRecordsToLink(Context& cx, void* out, void* source, const int16_t* handles) {
  // A null argument gives -5, a source that is not a record set or list gives -6, and one without
  // content gives -4.
  ResultRecord(out).Zero();
  if (source == nullptr || handles == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord src(source);
  if (src.kind() != kKindRecordSet && src.kind() != kKindRecordList)
    return Status(Code::kInvalidOperandType);
  if (!src.has_content()) return Status(Code::kSabNotResults);
  std::vector<int> hs;
  NX_ASSIGN_OR_RETURN(uint64_t length, ClusterTables(cx, src.table(), handles, hs));
  const uint32_t row = static_cast<uint32_t>(4 * hs.size());
  uint8_t copy[kSabSize] = {};
  // Opening and reading work on a copy, so the caller's source keeps its position and state.
  NX_RETURN_IF_ERROR(CopyResult(cx, copy, source));
  RowSpool rows(cx, row);
  // The lambda gathers every failure into s so that ClearResult on the copy runs on every path
  // before s is returned.
  Status s = [&]() -> Status {
    NX_RETURN_IF_ERROR(OpenResult(cx, copy, kReadImagesOnly, nullptr, 0));
    NX_ASSIGN_OR_RETURN(int32_t got_row, RowLength(copy));
    if (static_cast<uint32_t>(got_row) != row) return Status(Code::kInvalidOperandType);
    // The buffer holds as many whole rows as fit in kCopyChunk, and at least one row.
    std::vector<uint8_t> buf(std::max<size_t>(row, (kCopyChunk / row) * row));
    for (;;) {
      NX_ASSIGN_OR_RETURN(int32_t placed,
                          ReadResult(cx, copy, buf.data(), static_cast<uint32_t>(buf.size())));
      // Reading stops at the first call that places 0 bytes or fewer. Only whole rows of the
      // placed bytes are added, in the source's order.
      if (placed <= 0) break;
      for (int32_t at = 0; at + static_cast<int32_t>(row) <= placed;
           at += static_cast<int32_t>(row))
        NX_RETURN_IF_ERROR(rows.Add(buf.data() + at));
    }
    return Status::Ok();
  }();
  ClearResult(cx, copy);
  NX_RETURN_IF_ERROR(s);
  return StoreJoin(cx, out, hs, length, kNoOrder, false, rows);
}

}  // namespace nx::query
