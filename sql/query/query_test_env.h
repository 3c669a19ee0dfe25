#pragma once
// Test support for queries: a SQL context in a fresh directory (the working
// directory while the test runs), small tables made through the engine, and
// the rows of a query read through the library's exports as texts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "nxsql.h"
#include "sql/run/sql_test_env.h"

namespace nx::sql::testing {

// A field of a table made by MakeTable (named apart from the table fixture's
// FieldSpec: both live in the one test program).
struct TestField {
  const char* name;
  uint8_t type;    // element type
  uint16_t width;  // char and array
  uint8_t key;     // 0 none, 1 key, 2 unique
};

// A field value of a test row: text for char fields, number otherwise.
struct Cell {
  Cell(const char* t) : text(t), is_text(true) {}  // NOLINT
  Cell(double n) : number(n) {}                     // NOLINT
  Cell(int n) : number(n) {}                        // NOLINT
  std::string text;
  double number = 0;
  bool is_text = false;
};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    session_ = std::make_unique<SqlSession>(Record());
    ASSERT_EQ(session_->init_result, 0);
  }
  void TearDown() override {
    session_.reset();
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  virtual TNlInitRec Record() { return TestInitRecord(); }

  // Creates a table with its rows and builds its indexes.
  void MakeTable(const std::string& name, const std::vector<TestField>& fields,
                 const std::vector<std::vector<Cell>>& rows) {
    std::vector<TNxElement> elements(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      TNxElement& e = elements[i];
      std::memset(&e, 0, sizeof e);
      e.Width = fields[i].width;
      e.Type = fields[i].type;
      e.Flags = fields[i].key;
      std::strncpy(e.Name, fields[i].name, sizeof e.Name - 1);
    }
    int16_t handle = -1;
    ASSERT_GE(NXTABLECREATE(name.c_str(), elements.data(), static_cast<int16_t>(elements.size()),
                            "", "", "", 0, &handle),
              0);
    int32_t length = 0;
    ASSERT_GE(NXTABLERECORDLEN(handle, &length), 0);
    for (const std::vector<Cell>& row : rows) {
      std::vector<uint8_t> rec(static_cast<size_t>(length), 0);
      for (size_t i = 0; i < fields.size() && i < row.size(); ++i) {
        uint8_t* p = rec.data() + elements[i].Offset;
        const Cell& c = row[i];
        switch (fields[i].type) {
          case 0:
            std::memset(p, ' ', fields[i].width);
            std::memcpy(p, c.text.data(), std::min<size_t>(c.text.size(), fields[i].width));
            break;
          case 3: {
            int16_t v = static_cast<int16_t>(c.number);
            std::memcpy(p, &v, 2);
            break;
          }
          case 7: {
            int32_t v = static_cast<int32_t>(c.number);
            std::memcpy(p, &v, 4);
            break;
          }
          case 11:
            std::memcpy(p, &c.number, 8);
            break;
          default:
            FAIL() << "type " << int(fields[i].type);
        }
      }
      ASSERT_GE(NXRECORDADD(handle, rec.data()), 0);
    }
    ASSERT_GE(NXTABLECLOSE(handle), 0);
    ASSERT_GE(NXUPDATETABLE(name.c_str(), "", "", 1, 0), 0);
  }

  // Runs a statement on cursor 0: its result code.
  int32_t Exec(const std::string& text) { return SQLEVAL(0, text.c_str()); }

  // The rows of the cursor's query, items separated by '|', texts trimmed.
  std::vector<std::string> RowsOf(int32_t cursor = 0) {
    std::vector<std::string> out;
    int32_t count = 0;
    if (SQLCOLUMNCOUNT(cursor, &count) != 0) return {"<no results>"};
    std::vector<std::vector<char>> texts(static_cast<size_t>(count), std::vector<char>(64));
    std::vector<TNlHostBuffer> buffers(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      buffers[static_cast<size_t>(i)] = {texts[static_cast<size_t>(i)].data(), 0, 64, 0};
    }
    if (SQLOPENRESULTS(cursor, buffers.data(), count) != 0) return {"<open failed>"};
    int32_t records = 0;
    SQLCURSORLASTRECCOUNT(cursor, &records);
    for (int32_t r = 0; r < records; ++r) {
      if (SQLREADRESULTS(cursor) != 0) {
        out.push_back("<read failed>");
        break;
      }
      std::string line;
      for (int32_t i = 0; i < count; ++i) {
        std::string t(texts[static_cast<size_t>(i)].data());
        while (!t.empty() && t.back() == ' ') t.pop_back();
        size_t start = t.find_first_not_of(' ');
        t = start == std::string::npos ? std::string() : t.substr(start);
        line += (i ? "|" : "") + t;
      }
      out.push_back(line);
    }
    SQLCLOSERESULTS(cursor);
    return out;
  }

  // Runs a query and gives its rows (or the error code as "error N").
  std::vector<std::string> Query(const std::string& text) {
    int32_t rc = Exec(text);
    if (rc != 0) return {"error " + std::to_string(rc)};
    return RowsOf();
  }

  std::string LastMessage() {
    char buffer[256] = {};
    SQLLASTERRORMESSAGE(buffer);
    return buffer;
  }

  TestDirectory dir_;
  std::string old_cwd_;
  std::unique_ptr<SqlSession> session_;
};

}  // namespace nx::sql::testing
