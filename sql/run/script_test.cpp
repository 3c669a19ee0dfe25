// SQL behaviour as data: every sql/tests/scripts/*.test file runs in a fresh
// context (see the README beside them for the format).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sql/lex/cp866.h"
#include "sql/run/sql_test_env.h"

namespace nx::sql::testing {
namespace {

// Runs every .test script in the script directory as its own parameterized test: ListScripts gives
// the sorted file stems, ParseScript splits a file into records, and Runs replays the records in
// file order against one SQL session in a fresh temporary directory. A record is a header line
// (its kind, then either a stack size or "error" with the expected code and an optional list of
// recorded errors), SQL lines up to a blank line, and expected printed lines after a "----"
// separator. For each statement the return code, the errors gathered by the error callback and the
// printed texts are compared with the record. Errors and prints go into thread-local vectors that
// are cleared before every statement.
std::vector<std::string> ListScripts() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(NXSQL_SCRIPT_DIR)) {
    if (e.path().extension() == ".test") names.push_back(e.path().stem().string());
  }
  // Directory iteration order is unspecified, so sorting keeps test names and their order stable
  // from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

struct Record {
  int line = 0;
  std::string kind;     // statement, print, stack
  bool expect_ok = true;
  int32_t expected_code = 0;
  std::string sql;
  std::vector<std::string> expected;  // printed texts
  std::vector<int32_t> recorded;      // every error recorded, when listed
  bool check_output = false;
};

std::vector<Record> ParseScript(std::istream& in) {
  std::vector<Record> records;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Blank and '#' lines are skipped only between records; inside a record a blank line ends it.
    if (line.empty() || line[0] == '#') continue;
    Record r;
    r.line = number;
    std::istringstream header(line);
    header >> r.kind;
    std::string word;
    if (header >> word) {
      // A stack record has no SQL body: "stack 4096" stores 4096 in expected_code, and Runs passes
      // it to SQLDEFAULTSTACKSIZE.
      if (r.kind == "stack") {
        r.expected_code = std::stoi(word);
        records.push_back(r);
        continue;
      }
      // "statement error -11 -11 -12" gives expected_code -11 and recorded {-11, -12}.
      if (word == "error") {
        r.expect_ok = false;
        header >> r.expected_code;
        int32_t code;
        while (header >> code) r.recorded.push_back(code);
      }
    }
    bool in_output = false;
    while (std::getline(in, line)) {
      ++number;
      if (line.empty()) break;
      if (line == "----") {
        in_output = true;
        r.check_output = true;
        continue;
      }
      if (in_output) {
        // A blank line would end the record, so "(empty)" stands for an empty printed text.
        r.expected.push_back(line == "(empty)" ? std::string() : line);
      } else {
        r.sql += line + "\n";
      }
    }
    records.push_back(r);
  }
  return records;
}

thread_local std::vector<int32_t> t_errors;
// Installed as the session's OnError callback.
int32_t CollectError(int32_t code) {
  t_errors.push_back(code);
  return 0;
}

class ScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptTest, Runs) {
  std::ifstream in(std::string(NXSQL_SCRIPT_DIR) + "/" + GetParam() + ".test");
  ASSERT_TRUE(in.good());
  TestDirectory dir;
  TNlInitRec rec = TestInitRecord();
  rec.OnError = CollectError;
  SqlSession session(rec);
  ASSERT_EQ(session.init_result, 0);
  for (const Record& r : ParseScript(in)) {
    SCOPED_TRACE(GetParam() + ".test:" + std::to_string(r.line));
    if (r.kind == "stack") {
      SQLDEFAULTSTACKSIZE(r.expected_code);
      continue;
    }
    // Cleared per record so each comparison sees only this statement's prints and errors.
    session.printed.clear();
    t_errors.clear();
    // Scripts are UTF-8 and the engine takes CP866; printed texts and the error message are
    // converted back for comparison and failure output.
    int32_t rc = SQLEVAL(0, Utf8To866(r.sql).c_str());
    char message[256] = {};
    SQLLASTERRORMESSAGE(message);
    EXPECT_EQ(rc, r.expect_ok ? 0 : r.expected_code) << r.sql << Cp866ToUtf8(message);
    if (!r.recorded.empty()) {
      EXPECT_EQ(t_errors, r.recorded) << r.sql;
    }
    // A print record is always compared, so one without "----" expects nothing printed.
    if (r.kind == "print" || r.check_output) {
      std::vector<std::string> got;
      for (const std::string& s : session.printed) got.push_back(Cp866ToUtf8(s));
      EXPECT_EQ(got, r.expected) << r.sql;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(ListScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Gtest parameter names allow only letters, digits and '_', so every
                           // other character of the stem becomes '_'.
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nx::sql::testing
