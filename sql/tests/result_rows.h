#pragma once
// Reads the rows of a cursor's query results through the exported interface
// only (SQLCOLUMNCOUNT, SQLRESULTSELEMENTLIST, SQLOPENRESULTS with one host
// buffer per item in the item's own type and length, SQLREADRESULTS,
// SQLCLOSERESULTS) and renders each value as ValueText does.

#include <cstdint>
#include <string>
#include <vector>

namespace nx::sql::testing {

struct ResultTable {
  std::vector<uint8_t> types;    // per column
  std::vector<uint16_t> widths;  // per column
  std::vector<std::vector<std::string>> rows;
};

// Reads every row (the cursor's record count of them); an empty text on
// success, otherwise what failed.
std::string ReadResults(int32_t cursor, ResultTable& out);

// "a | b | c" of one row.
std::string JoinRow(const std::vector<std::string>& values);

}  // namespace nx::sql::testing
