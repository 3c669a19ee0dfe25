/*
 * Writes a table's log number file again with deletion entries appended, and puts it in place
 * through a crash-safe file switch together with caller-supplied patches. SwitchWithDeletions
 * plans the switch, begins it, and calls WriteLogWithDeletions to write the new log under the
 * switch's path for ".$DN". It then closes the table's data files, commits, and reopens the files.
 * WriteLogWithDeletions re-reads the log header, syncs the log cache, and checks each marked
 * record against one snapshot of the log. When deletions were written, the table's generation is
 * raised and its digests are forgotten after the commit.
 */
#include "engine/log/logged_deletions.h"

#include <algorithm>

#include "engine/io/files.h"
#include "engine/log/new_file.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/log_view.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"

namespace nx::log {

namespace {

// Size of each piece in which the existing log entries are copied.
constexpr size_t kChunk = 65536;
constexpr uint32_t kEntryLimit = 0xFFFFFE;  // 3-byte counts

}  // namespace

StatusOr<uint32_t> WriteLogWithDeletions(Context& cx, OpenTable& t,
                                         const std::vector<uint8_t>& records,
                                         const std::string& path) {
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  const io::FileId num = t.file(table::FileType::kLogNumbers);
  // The table must have its log, and the log number file must be open.
  if (!t.log_present || num < 0) return Status(Code::kNotAllowed);
  // A non-zero transaction mark means a transaction owns the log, so no entries are added.
  if (t.log.trans_mark != std::array<uint8_t, 6>{}) return Status(Code::kTableInOtherTrans);
  NX_RETURN_IF_ERROR(record::SyncLogCache(cx, t));
  const record::LogSnapshot snap = record::CurrentSnapshot(t);

  std::vector<uint8_t> appended;
  uint32_t count = 0;
  // Record r is bit r % 8 of byte r / 8, so {0x06} marks records 1 and 2. Record 0 is never taken,
  // and the scan stops at the log's highest record number.
  for (uint32_t r = 1; r < records.size() * 8 && r <= t.log.highest; ++r) {
    if (!(records[r / 8] & (1u << (r % 8)))) continue;
    // A record the snapshot already shows deleted gets no second deletion entry.
    if (record::FindVersion(t, r, snap).kind == record::Version::kDeleted) continue;
    uint8_t e[table::LogEntry::kSize];
    table::LogEntry{r, 0}.EncodeTo(e);
    appended.insert(appended.end(), e, e + sizeof e);
    ++count;
  }
  table::LogNumberHeader header = t.log;
  // The sum is formed in 64 bits, so the check itself cannot wrap.
  if (header.deleted + static_cast<uint64_t>(count) > kEntryLimit)
    return Status(Code::kLogOverflow);
  header.deleted += count;

  NewFile out(cx, path);
  NX_RETURN_IF_ERROR(out.Create());
  uint8_t head[table::LogNumberHeader::kSize];
  header.EncodeTo(head);
  NX_RETURN_IF_ERROR(out.Append(head));
  std::vector<uint8_t> buf;
  // The existing entries are copied from just past the header up to the used length, in pieces of
  // at most 64 KiB. The header written first is the updated copy.
  const uint64_t end = t.log.used_length();
  for (uint64_t at = table::LogNumberHeader::kSize; at < end;) {
    buf.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, end - at)));
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, num, at, buf));
    NX_RETURN_IF_ERROR(out.Append(buf));
    at += buf.size();
  }
  NX_RETURN_IF_ERROR(out.Append(appended));
  NX_RETURN_IF_ERROR(out.Finish());
  return count;
}

Status SwitchWithDeletions(Context& cx, OpenTable& t, std::vector<FilePatch> patches,
                           const std::vector<uint8_t>& records) {
  // Deletions count as requested when any byte of the bitmap is non-zero.
  const bool deletes =
      std::any_of(records.begin(), records.end(), [](uint8_t b) { return b != 0; });
  SwitchPlan plan;
  if (deletes) plan.files.push_back({".$DN", ".NDN", ""});
  plan.patches = std::move(patches);
  // With nothing to delete and no patches, no switch is started.
  if (plan.files.empty() && plan.patches.empty()) return Status::Ok();
  // The name is copied so the switch does not depend on |t|.
  const table::TableName name = t.name;
  NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 1, &t));  // the new log file
  FileSwitch sw(cx, name, plan);
  NX_RETURN_IF_ERROR(sw.Begin());
  if (deletes) {
    auto written = WriteLogWithDeletions(cx, t, records, sw.PathOf(".$DN"));
    // The switch is abandoned so the table keeps its old files.
    if (!written.ok()) {
      sw.Abandon().IgnoreError();  // the write's failure is the result
      return written.status();
    }
  }
  // The data files are closed before the commit puts the new files in their places.
  NX_RETURN_IF_ERROR(table::CloseDataFiles(cx, t));
  Status committed = sw.Commit();
  if (!committed.ok()) {
    // If the commit fails, the old files are reopened so |t| stays usable.
    table::OpenDataFiles(cx, t).IgnoreError();  // the commit's failure is the result
    return committed;
  }
  if (deletes) {
    // The generation and digests change only when records were deleted.
    query::RaiseTableGeneration(name);
    query::ForgetDigests(cx, name);
  }
  // The switch stands: a step of it left undone is finished by the reopen
  // (its recovery), or else by the next open of the table.
  sw.Complete().IgnoreError();
  return table::OpenDataFiles(cx, t);
}

}  // namespace nx::log
