// Query behaviour as data: every sql/tests/queries/*.test file holds tables
// made through the engine's exports and statements with the rows they must
// give (format in sql/tests/queries/README.md). Each statement record is one
// test: it replays the file's records before it in a fresh directory and
// context, then checks its own outcome. A record marked pending is reported
// as skipped while it fails and as a failure once it passes, so the list of
// pending cases stays honest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "sql/lex/cp866.h"
#include "sql/tests/demo_db.h"
#include "sql/run/sql_test_env.h"
#include "sql/tests/query_script.h"
#include "sql/tests/result_rows.h"

namespace nx::sql::testing {
namespace {

// One test case: the file stem, the index of the checked record in the loaded list, and that
// record's line. An index of -1 marks a file that failed to load, so the test reports the load
// error instead.
struct Case {
  std::string file;
  int index = 0;  // of the record checked
  int line = 0;
};

// The records of a file; an `include` record is replaced by the records of
// the named file (a fixture shared by several files).
std::vector<ScriptRecord> LoadFile(const std::string& file, std::string& error) {
  // Paths are relative to NXSQL_QUERY_DIR, for included files as well.
  std::ifstream in(std::string(NXSQL_QUERY_DIR) + "/" + file);
  if (!in) {
    error = "cannot read " + file;
    return {};
  }
  std::stringstream all;
  all << in.rdbuf();
  std::vector<ScriptRecord> records;
  // Callers go by `error` and not by the list, because a parse error still yields the records read
  // before it.
  for (ScriptRecord& r : ParseQueryScript(all.str(), error)) {
    if (r.kind != "include") {
      records.push_back(std::move(r));
      continue;
    }
    if (r.args.empty()) {
      error = file + ":" + std::to_string(r.line) + ": include needs a file name";
      return {};
    }
    std::vector<ScriptRecord> more = LoadFile(r.args[0], error);
    if (!error.empty()) return {};
    // Query and print records of an included file become "skip": Driver does nothing for them and
    // ListCases makes no case of them. The included file's other records replay as setup, and its
    // statement and run records are checked as cases of the including file.
    for (ScriptRecord& m : more) m.kind = m.kind == "query" || m.kind == "print" ? "skip" : m.kind;
    records.insert(records.end(), more.begin(), more.end());
  }
  return records;
}

std::vector<Case> ListCases() {
  std::vector<std::string> files;
  // Stems are sorted so that test order and test names do not depend on directory order.
  for (const auto& e : std::filesystem::directory_iterator(NXSQL_QUERY_DIR)) {
    if (e.path().extension() == ".test") files.push_back(e.path().stem().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const std::string& f : files) {
    std::string error;
    std::vector<ScriptRecord> records = LoadFile(f + ".test", error);
    if (!error.empty()) {
      // A file that does not load still yields one case, so the failure shows up as a test instead
      // of vanishing.
      cases.push_back(Case{f, -1, 0});  // reported by the test itself
      continue;
    }
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string& k = records[i].kind;
      // Only these four kinds are checked. Table, init, bind, set, workshop, prepare and skip
      // records are only replayed.
      if (k == "statement" || k == "print" || k == "query" || k == "run") {
        cases.push_back(Case{f, static_cast<int>(i), records[i].line});
      }
    }
  }
  return cases;
}

// Restores the working directory when it goes.
class ScopedCwd {
 public:
  // Changes the process-wide working directory, so the "." given to MakeWorkshopDatabase and any
  // relative paths refer to the target directory.
  explicit ScopedCwd(const std::string& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedCwd() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the old directory cannot be
    // entered.
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

// Host variables of a script: storage that lives as long as the context.
struct HostVariable {
  uint8_t type = 0;
  // The data pointer of this storage is what SQLBIND receives. std::map keeps each entry in place
  // when other names are added.
  std::vector<uint8_t> storage;
};

// Start installs this as OnSyntax. It ignores its arguments and returns 0.
int32_t NoSyntaxLog(int32_t, int32_t, int32_t, int32_t, const char*) { return 0; }

// The outcome of one record, ready to compare with the expected one.
struct Outcome {
  int32_t code = 0;
  std::vector<std::string> lines;  // rows, printed lines or the message
  // The test reports a failure in preference to any code or line mismatch.
  std::string failure;             // the driver could not read the outcome
};

// Replays records in one session inside its own fresh directory. Each test makes a new Driver, so
// no state passes between cases.
class Driver {
 public:
  // Starts with the default init record; a later init record replaces the session.
  Driver() { Start(TestInitRecord()); }
  ~Driver() {
    // Members would otherwise be destroyed in reverse order, variables_ first. Resetting here ends
    // the session while the bound storage still exists, then restores the working directory before
    // dir_ goes.
    session_.reset();
    cwd_.reset();
  }

  // Carries out one record; the outcome is meaningful for the checked kinds.
  Outcome Apply(const ScriptRecord& r) {
    Outcome o;
    if (r.kind == "skip") {
    } else if (r.kind == "table") {
      o.failure = BuildTable(r.table);
    } else if (r.kind == "workshop") {
      o.failure = MakeWorkshopDatabase(".");
    } else if (r.kind == "init") {
      TNlInitRec rec = TestInitRecord();
      // Reads "key value" pairs. Only like and sabs are used; unknown keys and a trailing odd word
      // are ignored.
      for (size_t i = 0; i + 1 < r.args.size(); i += 2) {
        if (r.args[i] == "like") rec.LikeOptions = std::stoi(r.args[i + 1]);
        if (r.args[i] == "sabs") rec.SabCount = std::stoi(r.args[i + 1]);
      }
      // The old session ends before the new one starts. The working directory and variables_ stay
      // as they are.
      session_.reset();
      Start(rec);
    } else if (r.kind == "bind") {
      // The parser always gives bind three args and set two, so these indexes exist.
      o.failure = Bind(r.args[0], r.args[1], r.args[2]);
    } else if (r.kind == "set") {
      o.failure = Set(r.args[0], r.args[1]);
    } else if (r.kind == "prepare") {
      // The text goes to the engine in CP866 on cursor 0. The last error message is recorded
      // whatever the code is.
      o.code = SQLCOMPILE(0, Utf8To866(r.sql).c_str());
      Message(o);
    } else {
      // Cleared so that print compares only the output of this record.
      session_->printed.clear();
      if (r.kind == "run") {
        // run passes no text; SQLEXEC acts on cursor 0, the same cursor that prepare compiles
        // into.
        o.code = SQLEXEC(0);
      } else {
        o.code = SQLEVAL(0, Utf8To866(r.sql).c_str());
      }
      // On a nonzero code the lines hold the error message, which error records compare against.
      if (o.code != 0) {
        Message(o);
      } else if (r.kind == "print") {
        for (const std::string& s : session_->printed) o.lines.push_back(Cp866ToUtf8(s));
      } else if (r.kind == "query" || r.kind == "run") {
        ResultTable t;
        o.failure = ReadResults(0, t);
        for (const auto& row : t.rows) o.lines.push_back(JoinRow(row));
        // Unordered results are sorted here, and their expected rows are sorted in the test, so
        // both sides compare in the same order.
        if (!r.ordered) std::sort(o.lines.begin(), o.lines.end());
      }
    }
    return o;
  }

 private:
  void Start(TNlInitRec rec) {
    rec.OnSyntax = NoSyntaxLog;
    session_ = std::make_unique<SqlSession>(rec);
    // The directory is entered only once; Start calls from later init records keep it.
    if (!cwd_) cwd_ = std::make_unique<ScopedCwd>(dir_.path());
  }

  static void Message(Outcome& o) {
    // The buffer is zeroed so the text stays terminated even if nothing is written into it.
    char message[256] = {};
    SQLLASTERRORMESSAGE(message);
    o.lines.push_back(Cp866ToUtf8(message));
  }

  std::string Bind(const std::string& name, const std::string& type, const std::string& value) {
    int code = TypeCode(type);
    if (code < 0) return "unknown type " + type;
    HostVariable& v = variables_[name];
    v.type = static_cast<uint8_t>(code);
    // char and array get 128 bytes, which is also the length passed to SQLARRAYBIND. Other types
    // get 8 bytes, the widest fixed width.
    v.storage.assign(code <= 1 ? 128 : 8, 0);
    // The value is stored before the buffer is bound.
    std::string failure = Set(name, value);
    if (!failure.empty()) return failure;
    int32_t rc = code <= 1 ? SQLARRAYBIND(Utf8To866(name).c_str(), 128, code, v.storage.data())
                           : SQLBIND(Utf8To866(name).c_str(), code, v.storage.data());
    // Binding a name again reuses its map entry with fresh storage.
    return rc == 0 ? std::string() : "SQLBIND " + name + ": " + std::to_string(rc);
  }

  std::string Set(const std::string& name, const std::string& value) {
    auto it = variables_.find(name);
    if (it == variables_.end()) return "set of an unbound variable " + name;
    HostVariable& v = it->second;
    // The buffer is zero-filled first, so a char value shorter than the buffer ends in zero bytes.
    std::fill(v.storage.begin(), v.storage.end(), 0);
    if (v.type == 0) {
      std::string oem = Utf8To866(value);
      std::copy(oem.begin(), oem.end(), v.storage.begin());
      return {};
    }
    // Types other than char are encoded as a table field of their fixed width, with no flags.
    FieldSpec f{name, v.type, FixedWidth(v.type), 0};
    if (!EncodeFieldValue(f, value, v.storage.data())) return "bad value '" + value + "' for " + name;
    return {};
  }

  TestDirectory dir_;
  std::unique_ptr<ScopedCwd> cwd_;
  std::unique_ptr<SqlSession> session_;
  std::map<std::string, HostVariable> variables_;
};

// Indents each line by two spaces. An empty list shows as "(no rows)".
std::string Show(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s.empty() ? "  (no rows)\n" : s;
}

// Lets gtest print a case as file.test:line.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ".test:" << c.line; }

class QueryTest : public ::testing::TestWithParam<Case> {};

// Each case reparses its file and replays every earlier record. Only driver failures stop the
// replay; the codes and output of those earlier records are not checked.
TEST_P(QueryTest, Gives) {
  const Case& c = GetParam();
  std::string error;
  std::vector<ScriptRecord> records = LoadFile(c.file + ".test", error);
  ASSERT_TRUE(error.empty()) << c.file << ".test: " << error;
  // Reached only when a file whose listing failed now loads.
  ASSERT_GE(c.index, 0);
  Driver driver;
  for (int i = 0; i < c.index; ++i) {
    Outcome o = driver.Apply(records[static_cast<size_t>(i)]);
    ASSERT_TRUE(o.failure.empty())
        << c.file << ".test:" << records[static_cast<size_t>(i)].line << ": " << o.failure;
  }
  const ScriptRecord& r = records[static_cast<size_t>(c.index)];
  Outcome o = driver.Apply(r);
  std::string where = c.file + ".test:" + std::to_string(r.line);
  std::string problem;
  // Checks in order: a driver failure, then the code, then the lines. The code must be 0 unless an
  // error is expected, in which case it must equal the expected code.
  if (!o.failure.empty()) {
    problem = o.failure;
  } else if (o.code != (r.expect_error ? r.expected_code : 0)) {
    problem = "code " + std::to_string(o.code) + ", expected " +
              std::to_string(r.expect_error ? r.expected_code : 0) + "\n" + Show(o.lines);
  } else if (r.has_expected || r.kind == "print") {
    // print is compared even with no expected lines, so it must then print nothing. Other kinds
    // compare lines only when "----" was given.
    std::vector<std::string> expected = r.expected;
    // Error messages and ordered rows stay as written. Only successful unordered query and run
    // rows are sorted, matching Apply.
    if ((r.kind == "query" || r.kind == "run") && !r.expect_error && !r.ordered) {
      std::sort(expected.begin(), expected.end());
    }
    if (o.lines != expected) {
      problem = "expected:\n" + Show(expected) + "got:\n" + Show(o.lines);
    }
  }
  if (!r.pending.empty()) {
    // A passing record under a file mark is skipped with a note, while a passing record with its
    // own mark fails. Each stale mark is therefore reported where it was set.
    if (problem.empty() && r.whole_file_pending) {
      GTEST_SKIP() << where << ": gives the expected outcome although its file is marked pending ("
                   << r.pending << "): remove the file's mark";
    }
    if (problem.empty()) {
      FAIL() << where << ": marked pending (" << r.pending
             << ") but gives the expected outcome: remove the mark";
    }
    // A pending record that still fails is skipped, with the problem shown.
    GTEST_SKIP() << where << ": pending (" << r.pending << ")\n" << problem;
  }
  EXPECT_TRUE(problem.empty()) << where << "\n" << r.sql << problem;
}

INSTANTIATE_TEST_SUITE_P(Queries, QueryTest, ::testing::ValuesIn(ListCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.file + "_" + std::to_string(info.param.line);
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nx::sql::testing
