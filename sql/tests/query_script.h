#pragma once
// Query scripts: test files of tables, statements and the rows they must give
// (the format is described in sql/tests/queries/README.md). Parsing is kept
// apart from running so that both stay small.

#include <string>
#include <vector>

#include "sql/tests/table_fixture.h"

namespace nx::sql::testing {

struct ScriptRecord {
  int line = 0;
  // table, workshop, include, init, bind, set, statement, print, query,
  // prepare, run
  std::string kind;
  TableSpec table;                // table
  std::vector<std::string> args;  // words after the kind (init, bind, set)
  bool expect_error = false;
  int32_t expected_code = 0;
  bool ordered = false;            // query/run: row order matters
  std::string pending;             // non-empty: known not to work yet, and why
  bool whole_file_pending = false;  // the mark came from `pending file`
  std::string sql;                 // UTF-8
  std::vector<std::string> expected;  // rows, printed lines or the error message
  bool has_expected = false;
};

// Parses a whole file; a record that does not parse gives `error` (with its
// line) and stops.
std::vector<ScriptRecord> ParseQueryScript(const std::string& text, std::string& error);

}  // namespace nx::sql::testing
