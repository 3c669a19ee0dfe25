// Combination of one and-group of the where program: ANDing its record sets,
// or joining the query's tables along its links.
#include <algorithm>
#include <cstring>

#include "sql/query/field_codec.h"

#include "sql/query/link_optimiser.h"
#include "sql/query/link_order.h"
#include "sql/query/where.h"

namespace nx::sql {
namespace {

int32_t ResultType(TSAB* sab) { return sab != nullptr ? NXRESULTSTYPE(sab) : -1; }

// The query table position of a record set, -1 when its table is not one of
// the query's.
int TableOfSet(Query& q, TSAB* sab) {
  int16_t handle = -1;
  if (NXRESULTSTABLE(sab, &handle) < 0) return -2;
  const std::vector<QueryTable>& tables = q.results().tables;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].handle == handle) return static_cast<int>(i);
  }
  return -1;
}

bool AndInto(Query& q, SlotHolder* acc, SlotHolder next) {
  if (!acc->valid()) {
    *acc = std::move(next);
    return true;
  }
  SlotHolder slot = q.TakeSlot();
  if (!slot.valid()) return false;
  if (NXANDRESULTS(slot.sab(), acc->sab(), next.sab()) == nullptr) {
    return q.EngineFailed(slot.sab()->Code, SqlErr::kNxAndResults);
  }
  *acc = std::move(slot);
  return true;
}

// Filter callback of NXFILTERTABLES that keeps every combination.
int32_t KeepEveryRow(int32_t, const void*, void*) { return 1; }

bool JoinPairwise(Query& q, std::vector<SlotHolder>& sets, const std::vector<OrderedLink>& links,
                  SlotHolder* out) {
  SlotHolder acc;
  std::vector<bool> joined(sets.size(), false);
  for (const OrderedLink& o : links) {
    LinkRecord l = o.link;
    if (o.filter || (acc.valid() && joined[static_cast<size_t>(l.left_table)] &&
                     joined[static_cast<size_t>(l.right_table)])) {
      // Two tables already joined: a join cannot be narrowed by a second
      // link between them.
      q.cx().RecordError(SqlErr::kQueryAnalysis);
      return false;
    }
    // The side already joined goes first, so the outer bits apply to the
    // accumulated rows as they do to a pair.
    if (acc.valid() && !joined[static_cast<size_t>(l.left_table)]) l.Swap();
    SlotHolder pair = q.TakeSlot();
    if (!pair.valid()) return false;
    if (NXTABLESJOIN(pair.sab(), sets[static_cast<size_t>(l.left_table)].sab(), l.left_field,
                     EQUAL, sets[static_cast<size_t>(l.right_table)].sab(), l.right_field,
                     nullptr, 0, l.OuterBits()) == nullptr) {
      return q.EngineFailed(pair.sab()->Code, SqlErr::kNxTablesJoin);
    }
    joined[static_cast<size_t>(l.left_table)] = true;
    joined[static_cast<size_t>(l.right_table)] = true;
    if (!acc.valid()) {
      acc = std::move(pair);
      continue;
    }
    SlotHolder linked = q.TakeSlot();
    if (!linked.valid()) return false;
    if (NXTABLESLINK(linked.sab(), acc.sab(), pair.sab(), 0, l.OuterBits()) == nullptr) {
      return q.EngineFailed(linked.sab()->Code, SqlErr::kNxTablesLink);
    }
    acc = std::move(linked);
  }
  *out = std::move(acc);
  return true;
}

bool JoinByFilter(Query& q, std::vector<SlotHolder>& sets, const std::vector<OrderedLink>& links,
                  SlotHolder* out) {
  std::vector<TSAB*> sabs;
  for (SlotHolder& s : sets) sabs.push_back(s.sab());
  std::vector<LINK> engine_links;
  for (const OrderedLink& o : links) {
    engine_links.push_back(LINK{static_cast<int16_t>(o.link.left_table), o.link.left_field,
                                static_cast<int16_t>(o.link.right_table), o.link.right_field});
  }
  uint16_t element = 1;
  SlotHolder slot = q.TakeSlot();
  if (!slot.valid()) return false;
  if (NXFILTERTABLES(slot.sab(), sabs.data(), static_cast<int16_t>(sabs.size()), &element, 1,
                     engine_links.data(), static_cast<int16_t>(engine_links.size()), KeepEveryRow,
                     nullptr, 3) == nullptr) {
    q.cx().RecordEngineError(slot.sab()->Code, SqlErr::kNxTablesJoin);
    return false;
  }
  *out = std::move(slot);
  return true;
}

// A link whose two tables are already joined (a second link between two
// tables, or a cycle) narrows the combinations instead of extending them:
// the tree's links combine the sets (NXFILTERTABLES) and the callback keeps
// the combinations whose filter fields are equal.
struct FilterCheck {
  std::vector<std::pair<int32_t, int32_t>> pairs;  // offsets of the two values
  std::vector<int32_t> lengths;
};

int32_t KeepWhenFiltersHold(int32_t, const void* row, void* user) {
  const auto* check = static_cast<const FilterCheck*>(user);
  const auto* bytes = static_cast<const uint8_t*>(row);
  for (size_t i = 0; i < check->pairs.size(); ++i) {
    if (std::memcmp(bytes + check->pairs[i].first, bytes + check->pairs[i].second,
                    static_cast<size_t>(check->lengths[i])) != 0) {
      return 0;
    }
  }
  return 1;
}

bool JoinWithFilters(Query& q, std::vector<SlotHolder>& sets,
                     const std::vector<OrderedLink>& links, SlotHolder* out) {
  std::vector<TSAB*> sabs;
  for (SlotHolder& s : sets) sabs.push_back(s.sab());
  // Element numbers run through the tables, each taking its field count
  // plus one (its record-number column first).
  std::vector<int32_t> base(sets.size(), 0);
  for (size_t t = 1; t < sets.size(); ++t) {
    base[t] = base[t - 1] + q.registered(static_cast<int>(t - 1)).field_count + 1;
  }
  std::vector<LINK> tree;
  std::vector<uint16_t> elements;
  FilterCheck check;
  std::vector<bool> reached;
  int32_t offset = 0;
  for (const OrderedLink& o : links) {
    const LinkRecord& l = o.link;
    if (l.kind != 101) {
      q.cx().RecordError(SqlErr::kQueryAnalysis);
      return false;
    }
    if (!o.filter) {
      // Each link leads from a table already reached to a new one, so the
      // links form a tree from the first table.
      LinkRecord t = l;
      if (!reached.empty() && !reached[static_cast<size_t>(t.left_table)]) t.Swap();
      if (reached.empty()) reached.assign(sets.size(), false);
      reached[static_cast<size_t>(t.left_table)] = true;
      reached[static_cast<size_t>(t.right_table)] = true;
      tree.push_back(LINK{static_cast<int16_t>(t.left_table), t.left_field,
                          static_cast<int16_t>(t.right_table), t.right_field});
      continue;
    }
    const TableField& a = q.registered(l.left_table).fields[static_cast<size_t>(l.left_field)];
    const TableField& b = q.registered(l.right_table).fields[static_cast<size_t>(l.right_field)];
    int32_t width = StoredWidth(a.type, a.length);
    if (width != StoredWidth(b.type, b.length)) {
      q.cx().RecordEngineError(-14, SqlErr::kNxTablesJoin);
      return false;
    }
    elements.push_back(static_cast<uint16_t>(base[static_cast<size_t>(l.left_table)] + l.left_field));
    elements.push_back(static_cast<uint16_t>(base[static_cast<size_t>(l.right_table)] + l.right_field));
    check.pairs.push_back({offset, offset + width});
    check.lengths.push_back(width);
    offset += 2 * width;
  }
  SlotHolder slot = q.TakeSlot();
  if (!slot.valid()) return false;
  if (NXFILTERTABLES(slot.sab(), sabs.data(), static_cast<int16_t>(sabs.size()), elements.data(),
                     static_cast<int16_t>(elements.size()), tree.data(),
                     static_cast<int16_t>(tree.size()), KeepWhenFiltersHold, &check,
                     0) == nullptr) {
    return q.EngineFailed(slot.sab()->Code, SqlErr::kNxTablesJoin);
  }
  *out = std::move(slot);
  return true;
}

bool JoinGroup(Query& q, std::vector<WhereEntry>& entries, SlotHolder* out) {
  size_t table_count = q.results().tables.size();
  std::vector<SlotHolder> sets(table_count);
  std::vector<LinkRecord> links;
  for (WhereEntry& e : entries) {
    if (e.kind == WhereEntry::Kind::kLink) {
      links.push_back(e.link);
      continue;
    }
    if (e.kind == WhereEntry::Kind::kNarrowed) continue;
    int table = TableOfSet(q, e.set.sab());
    if (table == -2) return q.EngineFailed(e.set.sab()->Code, SqlErr::kNxResultsTable);
    if (table < 0) {
      q.cx().RecordError(SqlErr::kQueryFromUnlinked);
      return false;
    }
    if (!AndInto(q, &sets[static_cast<size_t>(table)], std::move(e.set))) return false;
  }
  for (size_t t = 0; t < table_count; ++t) {
    if (!sets[t].valid() && !AllRecords(q, static_cast<int>(t), &sets[t])) return false;
  }
  std::vector<OrderedLink> ordered;
  if (!OrderLinks(q.cx(), links, static_cast<int>(table_count), &ordered)) return false;
  if ((q.cx().link_flags & kLinkRelation2) != 0) {
    // Cluster linking through a relation table is not part of the engine yet.
    q.cx().RecordError(SqlErr::kForbidden, ErrorArg::Text("NXCLUSTERITEMTOLINK"));
    return false;
  }
  if (std::any_of(ordered.begin(), ordered.end(), [](const OrderedLink& o) { return o.filter; })) {
    return JoinWithFilters(q, sets, ordered, out);
  }
  if ((q.cx().link_flags & kLinkRelation1) != 0 && JoinByFilter(q, sets, ordered, out)) return true;
  return JoinPairwise(q, sets, ordered, out);
}

}  // namespace

bool CombineAndGroup(Query& q, std::vector<WhereEntry>& stack, int n, bool final_group) {
  if (final_group && (q.cx().link_flags & kLinkOptimised) != 0 && q.results().tables.size() > 1 &&
      !OptimiseLinks(q, stack, &n)) {
    return false;
  }
  size_t first = stack.size() - static_cast<size_t>(n);
  bool has_links = false;
  for (size_t i = first; i < stack.size(); ++i) {
    WhereEntry& e = stack[i];
    if (e.kind == WhereEntry::Kind::kLink) {
      has_links = true;
      continue;
    }
    if (n > 1 && ResultType(e.set.sab()) != 0) {
      q.cx().RecordError(SqlErr::kRecordSetExpected);
      return false;
    }
  }
  if (n == 1 && (stack.back().kind == WhereEntry::Kind::kSet || !final_group)) return true;
  std::vector<WhereEntry> entries;
  for (size_t i = first; i < stack.size(); ++i) entries.push_back(std::move(stack[i]));
  stack.resize(first);
  WhereEntry combined;
  combined.kind = WhereEntry::Kind::kSet;
  bool several_tables = q.results().tables.size() > 1;
  if (!has_links) {
    if (final_group && several_tables) {
      q.cx().RecordError(SqlErr::kUnlinkedTables);
      return false;
    }
    // From the top: a narrowed entry gives way to the set made inside it.
    int table = -2;
    for (size_t i = entries.size(); i-- > 0;) {
      WhereEntry& e = entries[i];
      if (e.kind == WhereEntry::Kind::kNarrowed) continue;
      if (table == -2) table = e.table;
      else if (table != e.table) table = -1;
      if (!AndInto(q, &combined.set, std::move(e.set))) return false;
    }
    combined.table = table;
  } else {
    if (!JoinGroup(q, entries, &combined.set)) return false;
    combined.table = -1;
  }
  stack.push_back(std::move(combined));
  return true;
}

}  // namespace nx::sql
