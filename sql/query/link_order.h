#pragma once
// The order in which the links of an and-group are joined.
//
// Each link's sides are first swapped so that the left side has the higher
// key class. A tree of tables is grown from the first link by repeatedly
// taking the untaken link of the lowest class (0: both tables already
// reached; 1: one reached, of degree 1; 2: odd degree; 3: even degree;
// 4: neither, which ends the growing). The tree is then walked depth first
// from its root, preferring at each table the child reached through a unique
// side at the table and a non-unique side at the child, then the child with
// more links to the table; visiting a child emits its link, then every link
// whose two tables are both visited (a filter).

#include <vector>

#include "sql/query/query.h"

namespace nx::sql {

struct OrderedLink {
  LinkRecord link;
  bool filter = false;  // both tables were already joined when it is reached
};

// The links in joining order; error 42 (fewer emitted than given) or 43
// (a link left over) recorded and false on failure.
bool OrderLinks(SqlContext& cx, std::vector<LinkRecord> links, int table_count,
                std::vector<OrderedLink>* out);

}  // namespace nx::sql
