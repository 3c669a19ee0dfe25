/*
 * Turns the text of a query script into ScriptRecord values in one pass over its lines, keeping a
 * running line number. The first word of a record decides how the lines after it are read. init,
 * bind, set, workshop and include use only their own line. A table reads field specs and then rows
 * up to a blank line. statement, print, query, prepare and run read text, then expected lines
 * after "----", up to an empty line. On the first bad record `error` gets "line N: ..." and the
 * records parsed so far are returned.
 */
#include "sql/tests/query_script.h"

#include <sstream>

namespace nx::sql::testing {
namespace {

// Splits on any run of whitespace. Callers skip blank lines before calling, so w[0] always exists.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Returns the text after the first `words` words, with leading blanks dropped. For example,
// Rest("set x a b", 2) gives "a b". A line with too few words gives an empty string.
std::string Rest(const std::string& line, size_t words) {
  std::istringstream in(line);
  std::string w;
  for (size_t i = 0; i < words && in >> w; ++i) {
  }
  std::string rest;
  std::getline(in, rest);
  size_t b = rest.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : rest.substr(b);
}

// Reads "error -N", "sorted", "ordered" after a record kind.
bool ReadOutcome(const std::vector<std::string>& w, ScriptRecord& r, std::string& error) {
  // Index 0 is the record kind, so outcome words start at 1. An "error" with no code after it
  // falls through and is reported as an unknown word. "ok" is accepted and changes nothing.
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "error" && i + 1 < w.size()) {
      r.expect_error = true;
      r.expected_code = std::stoi(w[++i]);
    } else if (w[i] == "ok") {
    } else if (w[i] == "sorted") {
      r.ordered = false;
    } else if (w[i] == "ordered") {
      r.ordered = true;
    } else {
      error = "unknown word '" + w[i] + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<ScriptRecord> ParseQueryScript(const std::string& text, std::string& error) {
  std::vector<ScriptRecord> records;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::string pending, file_pending;
  // Returns the records parsed so far together with the located message, so callers must check
  // `error` and not the list.
  auto fail = [&](int at, const std::string& what) {
    error = "line " + std::to_string(at) + ": " + what;
    return records;
  };
  while (std::getline(in, line)) {
    ++number;
    // Drops a carriage return so CRLF scripts parse the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a '#' in the first column starts a comment line.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    std::vector<std::string> w = Words(line);
    // "pending REASON" marks only the next record of any kind. "pending file REASON" marks every
    // later record that has no mark of its own.
    if (w[0] == "pending") {
      bool whole = w.size() > 1 && w[1] == "file";
      (whole ? file_pending : pending) = Rest(line, whole ? 2 : 1);
      if ((whole ? file_pending : pending).empty()) return fail(number, "pending needs a reason");
      continue;
    }
    ScriptRecord r;
    r.line = number;
    r.kind = w[0];
    // A record's own mark wins over the file's mark; whole_file_pending tells the test which of
    // the two it was.
    r.pending = pending.empty() ? file_pending : pending;
    r.whole_file_pending = pending.empty() && !file_pending.empty();
    pending.clear();
    if (r.kind == "init" || r.kind == "bind" || r.kind == "set" || r.kind == "workshop" ||
        r.kind == "include") {
      r.args.assign(w.begin() + 1, w.end());
      // set and bind keep the rest of the line as one value, so the value may contain spaces.
      // Missing words become empty strings.
      if (r.kind == "set") r.args = {w.size() > 1 ? w[1] : "", Rest(line, 2)};
      if (r.kind == "bind") r.args = {w.size() > 1 ? w[1] : "", w.size() > 2 ? w[2] : "", Rest(line, 3)};
      records.push_back(r);
      continue;
    }
    if (r.kind == "table") {
      if (w.size() < 2) return fail(number, "table needs a name");
      r.table.name = w[1];
      r.table.fold = w.size() > 2 && w[2] == "fold";
      bool in_rows = false;
      while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A table block ends at a blank or whitespace-only line. The lone word "rows" switches the
        // block from field specs to row values.
        if (line.find_first_not_of(" \t") == std::string::npos) break;
        if (line[0] == '#') continue;
        if (Words(line) == std::vector<std::string>{"rows"}) {
          in_rows = true;
        } else if (in_rows) {
          r.table.rows.push_back(ParseRow(line));
        } else {
          std::optional<FieldSpec> f = ParseField(line, error);
          if (!f) return fail(number, error);
          r.table.fields.push_back(*f);
        }
      }
      records.push_back(r);
      continue;
    }
    if (r.kind != "statement" && r.kind != "print" && r.kind != "query" && r.kind != "prepare" &&
        r.kind != "run") {
      return fail(number, "unknown record kind '" + r.kind + "'");
    }
    if (!ReadOutcome(w, r, error)) return fail(number, error);
    // A run record has no text, so every body line is expected output.
    bool in_output = r.kind == "run";
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Unlike a table block, only a truly empty line ends this body. A whitespace-only line or a
      // '#' line is kept as text.
      if (line.empty()) break;
      if (line == "----") {
        in_output = true;
        // "----" on its own sets has_expected, so "----" with nothing after it expects no rows.
        r.has_expected = true;
        continue;
      }
      if (in_output) {
        // "(empty)" stands for an expected line that is empty.
        r.expected.push_back(line == "(empty)" ? std::string() : line);
        r.has_expected = true;
      } else {
        r.sql += line + "\n";
      }
    }
    // Both checks report the error at the record's first line.
    if (r.kind != "run" && r.sql.empty()) return fail(r.line, r.kind + " without a text");
    if ((r.kind == "query" || r.kind == "run") && !r.expect_error && !r.has_expected) {
      return fail(r.line, "a query needs its rows after ----");
    }
    records.push_back(r);
  }
  return records;
}

}  // namespace nx::sql::testing
