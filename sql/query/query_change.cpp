// The record set an update or delete works on (see query.h).
#include <algorithm>

#include "sql/query/query.h"
#include "sql/query/where.h"

namespace nx::sql {

std::unique_ptr<QueryResults> Query::SelectForChange(const std::vector<int16_t>& fragments) {
  if (!valid_desc_) {
    cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(0));
    return nullptr;
  }
  if (!OpenTables()) return nullptr;
  // count(*) must become column 0 before the fragments are translated, because count(*) ops in
  // them refer to column 0; at the end it gets the selected record count.
  AddColumn(ColumnKind::kCountStar, -1, std::string(), ColumnUse::kOther);
  for (int16_t fragment : fragments) {
    Fragment f;
    if (!Translate(fragment, ColumnUse::kSelect, &f)) return nullptr;
    results_->items.push_back(std::move(f));
  }
  if (!ResolveColumns()) return nullptr;
  if (desc_.where >= 0) {
    WhereEntry entry;
    WhereProgram where(*this);
    if (!where.Run(desc_.where, &entry)) return nullptr;
    // Anything other than a plain record set, such as a narrowed set or a link, is refused as
    // unlinked tables.
    if (entry.kind != WhereEntry::Kind::kSet) {
      cx_.RecordError(SqlErr::kUnlinkedTables);
      return nullptr;
    }
    result_ = std::move(entry.set);
  } else if (!AllRecords(*this, 0, &result_)) {
    return nullptr;
  }
  // Engine result type 0 is required here, because the rows must be the record number and the
  // record.
  if (NXRESULTSTYPE(result_.sab()) != 0) {
    cx_.RecordError(SqlErr::kRecordSetExpected);
    return nullptr;
  }
  if (!ComputeAggregates()) return nullptr;
  results_->columns[0].value = Value::Long(result_.sab()->ItemCount);
  results_->record_count = result_.sab()->ItemCount;
  // The results now own the slot, so result_ no longer frees it.
  results_->slot = result_.Release();
  return std::move(results_);
}

}  // namespace nx::sql
