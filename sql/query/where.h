#pragma once
// The where code of a query, run as a set-algebra program over a stack of
// result sets and links (see query.h):
//   51 f   single-table predicate: one key search (sub-search when narrowing)
//   107    the next predicate continues the current and-group
//   63 f   cross-table predicate: pushes a link (field op field, op a link)
//   93 n   combines the top n entries of one and-group (links.cpp)
//   13     or of two plain record sets; 14 complement of one
//   0      end

#include <vector>

#include "sql/query/query.h"

namespace nx::sql {

class WhereProgram {
 public:
  explicit WhereProgram(Query& q) : q_(q) {}
  // Runs the where fragment; on success `out` holds the one result left.
  bool Run(int16_t where, WhereEntry* out);

 private:
  bool SingleTable(int16_t fragment, bool continuation);
  bool CrossTable(int16_t fragment);
  bool Or();
  bool Not();

  Query& q_;
  std::vector<WhereEntry> stack_;
};

// Combines the top n entries of an and-group in place (links.cpp).
bool CombineAndGroup(Query& q, std::vector<WhereEntry>& stack, int n, bool final_group);

// All records of query table t (GREAT_EQUAL 0 on the record number).
bool AllRecords(Query& q, int table, SlotHolder* out);

}  // namespace nx::sql
