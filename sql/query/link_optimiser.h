#pragma once
// The link optimiser (switch `optlink`): before the final and-group of a
// where clause is combined, it adds links, and where needed tables, so that
// every query table is connected.
//
// Configured links come from the section "Связки" of the profile file (the
// host program's executable path with its extension replaced by ".INI"),
// read once per process: lines TABLE.field=TABLE.field with table names of
// up to 8 characters (compared in capitals) and field numbers; lines starting
// with ';' or '#' are comments; a line starting with '[' ends the section;
// lines are read up to 78 characters.
//
// The query tables are split into the parts the group's own links connect.
// From the part of the first table, shortest paths (each link costs 1) lead
// to the nearest table of another part (the lowest table index on ties); the
// tables on the path join the query and every configured link on it becomes
// an inner link of the group. A path holds at most 30 steps. When a part
// cannot be reached the optimiser stops and the group keeps the links it has.

#include <istream>
#include <string>
#include <vector>

#include "sql/query/query.h"

namespace nx::sql {

struct ProfileLink {
  std::string left_table;  // up to 8 characters, capitals
  int16_t left_field = 0;
  std::string right_table;
  int16_t right_field = 0;
};

// The links of the section "Связки" of a profile text.
std::vector<ProfileLink> ParseLinkProfile(std::istream& in);
// The process's configured links (the profile is read on first use).
std::vector<ProfileLink> ConfiguredLinks();
// Replaces the process's configured links (tests).
void SetConfiguredLinks(std::vector<ProfileLink> links);

// Adds links (and tables) to the top `*n` entries of the stack; `*n` grows by
// the links pushed. False only when a table on a path cannot be opened.
bool OptimiseLinks(Query& q, std::vector<WhereEntry>& stack, int* n);

}  // namespace nx::sql
