// The SQL library's exports as a host sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "nxsql.h"
#include "sql/lex/cp866.h"
#include "sql/run/registry.h"
#include "sql/run/sql_test_env.h"
#include "sql/run/statement_image.h"

namespace nx::sql::testing {
namespace {

// Each test gets its own TestDirectory for the duration of the test.
class SqlApiTest : public ::testing::Test {
 protected:
  TestDirectory dir_;
};

// No SQLINIT has run on this thread, so no context exists. Exports guarded with the default give
// -61, the value exports fall back to null, and SQLRETINT gives -4 because SetReturn passes -4 as
// its no-context result.
TEST_F(SqlApiTest, ExportsWithoutContextFail) {
  EXPECT_EQ(SQLLASTERROR(), -61);
  EXPECT_EQ(SQLEVAL(0, "? 1;"), -4);
  EXPECT_EQ(SQLPUTSTATEMENT(0, "NRSQL"), -4);
  EXPECT_EQ(SQLRETINT(1), -4);
  EXPECT_EQ(SQLQCONTEXTPTR(), nullptr);
  EXPECT_EQ(SQLDONE(), -61);
}

// Init returns 0 before it reads the record when the thread already has a context, so a second
// SQLINIT leaves the first context in place.
TEST_F(SqlApiTest, SecondInitKeepsTheContext) {
  SqlSession session;
  ASSERT_EQ(session.init_result, 0);
  void* first = SQLQCONTEXTPTR();
  ASSERT_NE(first, nullptr);
  TNlInitRec rec = TestInitRecord();
  EXPECT_EQ(SQLINIT(&rec), 0);
  EXPECT_EQ(SQLQCONTEXTPTR(), first);
}

// Cursor 0 exists after init but holds no statement, so it gives -45. Cursor 9 does not exist, so
// it gives -40 and records 9 as an integer error argument. SQLCURSOROPEN hands out 1 here, and
// closing the same cursor a second time gives -7.
TEST_F(SqlApiTest, CursorsAndStatementsReportMisuse) {
  SqlSession session;
  EXPECT_EQ(SQLEXEC(0), -45);
  EXPECT_EQ(SQLSIZESTATEMENT(0), -45);
  EXPECT_EQ(SQLEXEC(9), -40);
  // For an integer argument, SQLERRORARG returns the address of the stored number, so the host
  // reads it through an int32_t pointer.
  EXPECT_EQ(*static_cast<int32_t*>(SQLERRORARG()), 9);
  EXPECT_EQ(SQLERRORTYPEARG(), 3);
  int32_t c = SQLCURSOROPEN();
  EXPECT_EQ(c, 1);
  EXPECT_EQ(SQLEVAL(c, "? 'on cursor one';"), 0);
  EXPECT_EQ(session.printed, std::vector<std::string>{"on cursor one"});
  EXPECT_EQ(SQLCURSORCLOSE(c), 0);
  EXPECT_EQ(SQLCURSORCLOSE(c), -7);
}

// A message has the form "SQL/<class>[<code>] <text>". An unknown code still gets a message, with
// the class "?", but the call returns -1. SQLERRORMESSAGE needs no context, so it runs here before
// any session exists.
TEST_F(SqlApiTest, ErrorMessagesCarryClassAndCode) {
  char buffer[256];
  EXPECT_EQ(SQLERRORMESSAGE(-1030, buffer), 0);
  EXPECT_EQ(std::string(buffer), "SQL/SYNT[-1030] " + Utf8To866("Ожидалась точка с запятой ';'"));
  EXPECT_EQ(SQLERRORMESSAGE(-5000, buffer), -1);
  EXPECT_EQ(std::string(buffer), "SQL/?[-5000] " + Utf8To866("Неизвестный код ошибки"));

  SqlSession session;
  // The undeclared name becomes a text argument, which has type 0. SQLLASTERRORMESSAGE appends it
  // in quotes inside parentheses.
  EXPECT_EQ(SQLEVAL(0, "? undeclared;"), -11);
  EXPECT_EQ(SQLERRORTYPEARG(), 0);
  EXPECT_STREQ(static_cast<const char*>(SQLERRORARG()), "undeclared");
  SQLLASTERRORMESSAGE(buffer);
  EXPECT_EQ(std::string(buffer),
            "SQL/RTL[-11] " + Utf8To866("Использование неинициализированной переменной") +
                " ('undeclared')");
}

// The variable is thread_local because the callback runs on the thread that called SQLEVAL. It
// keeps the code and the line of the last syntax error reported.
thread_local std::vector<int32_t> t_syntax;
int32_t OnSyntax(int32_t code, int32_t line, int32_t, int32_t, const char*) {
  t_syntax = {code, line};
  return 0;
}

TEST_F(SqlApiTest, CompileErrorsGoToTheCallbackAndStopTheRun) {
  TNlInitRec rec = TestInitRecord();
  rec.OnSyntax = OnSyntax;
  SqlSession session(rec);
  int32_t rc = SQLEVAL(0, "? 1;\n? 2 3;");
  EXPECT_LE(rc, -1000);
  EXPECT_GE(rc, -1040);
  ASSERT_EQ(t_syntax.size(), 2u);
  EXPECT_EQ(t_syntax[0], rc);
  EXPECT_EQ(t_syntax[1], 2);
  EXPECT_TRUE(session.printed.empty());
}

// A type of -1 means that no retcode is set. For 'abc' the type is 0 and the count is 4, which
// includes the terminator. long(70000)+1 gives type 7, count 4 and the value 70001. With a length
// of 1 only 'l' is copied and no terminator is written, so small[1] stays 'y'.
TEST_F(SqlApiTest, RetcodeIsReadBack) {
  SqlSession session;
  int32_t type = 0, count = 0;
  EXPECT_EQ(SQLREADRETCODE(&type, &count, nullptr, 0), 0);
  EXPECT_EQ(type, -1);
  ASSERT_EQ(SQLEVAL(0, "retcode('abc');"), 0);
  char text[8] = {};
  EXPECT_EQ(SQLREADRETCODE(&type, &count, text, sizeof text), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(text, "abc");
  ASSERT_EQ(SQLEVAL(0, "retcode(long(70000) + 1);"), 0);
  int32_t value = 0;
  EXPECT_EQ(SQLREADRETCODE(&type, &count, &value, sizeof value), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(value, 70001);
  char small[2] = {'x', 'y'};
  ASSERT_EQ(SQLEVAL(0, "retcode('long text');"), 0);
  EXPECT_EQ(SQLREADRETCODE(&type, &count, small, 1), 0);
  EXPECT_EQ(small[0], 'l');
  EXPECT_EQ(small[1], 'y');
  EXPECT_EQ(SQLCLEARRETCODE(), 0);
  EXPECT_EQ(SQLREADRETCODE(&type, &count, nullptr, 0), 0);
  EXPECT_EQ(type, -1);
}

// A char bound with size 5 receives at most 5 bytes, padded with spaces, so 'abc' becomes "abc  "
// and the sixth byte '#' is never touched. Binding the same name a second time gives -1.
TEST_F(SqlApiTest, BoundHostVariablesAreReadAndWrittenWithinTheirBuffers) {
  SqlSession session;
  int16_t n = 5;
  double d = 0;
  char name[6];
  std::memset(name, '#', sizeof name);
  const char* fixed = "const";
  ASSERT_EQ(SQLBIND("n", 3, &n), 0);
  ASSERT_EQ(SQLBIND("d", 11, &d), 0);
  ASSERT_EQ(SQLARRAYBIND("name", 5, 0, name), 0);
  ASSERT_EQ(SQLBIND("fixed", 0, const_cast<char*>(fixed)), 0);
  EXPECT_EQ(SQLBIND("n", 3, &n), -1);

  // With n = 5, n*3 gives 15, and 15 / 2.0 gives 7.5 in d.
  ASSERT_EQ(SQLEVAL(0, "n = n * 3; d = n / 2.0; name = 'abc'; ? fixed + '!';"), 0);
  EXPECT_EQ(n, 15);
  EXPECT_DOUBLE_EQ(d, 7.5);
  EXPECT_EQ(std::string(name, 6), "abc  #");
  EXPECT_EQ(session.printed, std::vector<std::string>{"const!"});

  // The longer text is cut to the 5 bound bytes, "a muc", and the '#' guard byte survives.
  ASSERT_EQ(SQLEVAL(0, "name = 'a much longer text';"), 0);
  EXPECT_EQ(std::string(name, 6), "a muc#");
  // A char bound without a size is never written.
  EXPECT_EQ(SQLEVAL(0, "fixed = 'x';"), -59);
  EXPECT_STREQ(fixed, "const");

  // Once the name is unbound, it is undeclared again, so reading it gives -11.
  EXPECT_EQ(SQLUNBIND("n"), 0);
  EXPECT_EQ(SQLEVAL(0, "? n;"), -11);
}

// Each argument is read as a long, so the text '39' converts to 39 and the sum is 1 + 2 + 39 = 42.
void SumFunction() {
  int32_t sum = 0;
  for (int32_t i = 0; i < SQLPARMCOUNT(); ++i) sum += SQLPARMLONG(i);
  SQLRETLONG(sum);
}

// For 'world' this builds "hello, world 0 5": 0 is the argument's type code and 5 is its length.
void GreetFunction() {
  std::string text = std::string("hello, ") + SQLPARMCHAR(0) + " " +
                     std::to_string(SQLPARMINFO(0)) + " " + std::to_string(SQLPARMLEN(0));
  SQLRETCHAR(text.c_str());
}

// The nested SQLEVAL is refused with -5, and that code becomes the function's return value, which
// is why "-5" is printed.
void ReenterFunction() { SQLRETINT(SQLEVAL(0, "? 1;")); }

void ThrowingFunction() { throw 42; }

// The type code 7 and the size 4 match how target is bound in the test below, so only that binding
// is written.
void ByReferenceFunction() {
  // An argument passed as @name gives the variable's host address and size.
  if (SQLPARMINFO(0) != 7) return;
  int32_t* p = static_cast<int32_t*>(SQLPARMADDR(0));
  if (p != nullptr && SQLPARMSIZE(0) == 4) *p = 99;
}

TEST_F(SqlApiTest, HostFunctionsReadArgumentsAndReturnValues) {
  SqlSession session;
  int32_t target = 0;
  ASSERT_EQ(SQLFUNCBIND("sum", SumFunction), 0);
  ASSERT_EQ(SQLFUNCBIND("greet", GreetFunction), 0);
  ASSERT_EQ(SQLFUNCBIND("reenter", ReenterFunction), 0);
  ASSERT_EQ(SQLFUNCBIND("byref", ByReferenceFunction), 0);
  ASSERT_EQ(SQLBIND("target", 7, &target), 0);
  // @sum() with no arguments returns a long 0, and typeexpr prints that value's type code, 7.
  ASSERT_EQ(SQLEVAL(0, "? @sum(1, 2, '39'); ? @greet('world'); ? typeexpr(@sum());"), 0);
  EXPECT_EQ(session.printed, (std::vector<std::string>{"42", "hello, world 0 5", "7"}));
  EXPECT_EQ(SQLEVAL(0, "@byref(@target);"), 0);
  EXPECT_EQ(target, 99);

  session.printed.clear();
  // A host function cannot run a statement while its own runs.
  EXPECT_EQ(SQLEVAL(0, "? @reenter();"), -5);
  EXPECT_EQ(session.printed, std::vector<std::string>{"-5"});
  // notfn is a script variable rather than a bound host function, so calling it gives -27.
  EXPECT_EQ(SQLEVAL(0, "var notfn; notfn = 1; ? @notfn(1);"), -27);
  // A host function that throws ends the export with -1; the context stays usable.
  ASSERT_EQ(SQLFUNCBIND("throws", ThrowingFunction), 0);
  // The thrown int reaches the catch-all at the export boundary, which records error 1 and returns
  // -1.
  EXPECT_EQ(SQLEVAL(0, "? @throws(1);"), -1);
  EXPECT_EQ(SQLEVAL(0, "? 'still here';"), 0);
  // Outside a call there are no arguments.
  EXPECT_EQ(SQLPARMCOUNT(), 0);
  EXPECT_EQ(SQLPARMCHAR(0), nullptr);
}

// The buffer comes from malloc because SQLRETCHARDYN passes it to free after setting the return
// value.
void DynFunction() {
  char* text = static_cast<char*>(std::malloc(4));
  std::memcpy(text, "dyn", 4);
  SQLRETCHARDYN(text);
}
// Two bytes are copied into a zero-filled array of 3, so the printed value is "ABCD00".
void ArrayFunction() {
  const uint8_t bytes[] = {0xAB, 0xCD};
  SQLRETARRAYSZ(bytes, 2, 3);
}
void PointerFunction() {
  // byte, number and dword arguments by pointer; a padded text of n characters.
  uint8_t* b = SQLPARMBYTE(0);
  uint32_t* n = SQLPARMNUMBER(1);
  uint32_t* d = SQLPARMDWORD(2);
  std::string padded = SQLPARMCHARN(3, 4);
  // Traced: 7 + 1000 + 5 (the text '5' read as a dword) + 4 (the length of 'x' padded to 4) =
  // 1016.
  if (b && n && d) SQLRETLONG(static_cast<int32_t>(*b + *n + *d + padded.size()));
}
// Argument 1's own value record is moved into the return value, so 'second' comes back without a
// copy through the host.
void MoveFunction() { SQLRETVALUEMOVE(SQLPARMADDRVALUE(1)); }

TEST_F(SqlApiTest, ReturnSettersAndPointerAccessors) {
  SqlSession session;
  ASSERT_EQ(SQLFUNCBIND("dyn", DynFunction), 0);
  ASSERT_EQ(SQLFUNCBIND("arr", ArrayFunction), 0);
  ASSERT_EQ(SQLFUNCBIND("ptr", PointerFunction), 0);
  ASSERT_EQ(SQLFUNCBIND("mv", MoveFunction), 0);
  ASSERT_EQ(SQLEVAL(0, "? @dyn(); ? @arr(); ? @ptr(7, 1000, '5', 'x'); ? @mv(1, 'second');"), 0);
  EXPECT_EQ(session.printed,
            (std::vector<std::string>{"dyn", "ABCD00", "1016", "second"}));
}

// The yield callback publishes the running context here, so the breaker thread knows which context
// to target.
std::atomic<void*> g_running_context{nullptr};
int32_t PublishContext() {
  g_running_context.store(SQLQCONTEXTPTR());
  return 0;
}

// The breaker waits until a yield shows that the loop is running, then requests a break from its
// own thread, and the loop ends with -62. Passing the session's address, which is not a context,
// gives false.
TEST_F(SqlApiTest, BreakFromAnotherThreadStopsTheRun) {
  TNlInitRec rec = TestInitRecord();
  rec.OnYield = PublishContext;
  SqlSession session(rec);
  std::thread breaker([] {
    void* cx = nullptr;
    while ((cx = g_running_context.load()) == nullptr) std::this_thread::yield();
    EXPECT_TRUE(RequestBreakFor(cx));
  });
  EXPECT_EQ(SQLEVAL(0, "var i; i = 0; while (1) i = i + 1;"), -62);
  breaker.join();
  g_running_context.store(nullptr);
  // The flag stays until cleared.
  EXPECT_EQ(SQLEVAL(0, "? 1;"), -62);
  EXPECT_EQ(SQLCLEARBREAK(), 0);
  EXPECT_EQ(SQLEVAL(0, "? 1;"), 0);
  EXPECT_FALSE(RequestBreakFor(&session));
}

// The counter is static, so the break is set on the 50th yield. SQLSETBREAK is called on the
// thread that runs the loop, so it acts on that thread's own context.
int32_t BreakFromYield() {
  static int calls = 0;
  if (++calls == 50) SQLSETBREAK();
  return 0;
}

TEST_F(SqlApiTest, BreakFromTheYieldCallback) {
  TNlInitRec rec = TestInitRecord();
  rec.OnYield = BreakFromYield;
  SqlSession session(rec);
  EXPECT_EQ(SQLEVAL(0, "while (1) ;"), -62);
  SQLCLEARBREAK();
}

// Only bare ? tokens are replaced; a '?' inside quotes or inside a comment stays. Each replacement
// is the formatted counter surrounded by spaces, such as " 1 ". A 10-byte buffer gives -2, and a
// format other than a single %d-style item gives -64.
TEST_F(SqlApiTest, SubstParmReplacesOnlyParameterTokens) {
  const char* text = "select * from t where a = ? and b = '?' /* ? */ or c = ?;";
  char buffer[128];
  int32_t length = 0;
  ASSERT_EQ(SQLSUBSTPARM(text, -1, "%d", buffer, sizeof buffer, &length), 0);
  std::string expected = "select * from t where a =  1  and b = '?' /* ? */ or c =  2 ;";
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(length, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(SQLSUBSTPARM(text, -1, "%d", buffer, 10, &length), -2);
  EXPECT_EQ(SQLSUBSTPARM(text, -1, "%s", buffer, sizeof buffer, &length), -64);
  EXPECT_EQ(SQLSUBSTPARM(text, -1, "%d%d", buffer, sizeof buffer, &length), -64);
  // A length of 27 ends the input at "...a = ?", so only one parameter is replaced, giving " :001
  // ".
  ASSERT_EQ(SQLSUBSTPARM(text, 27, ":%03d", buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(std::string(buffer), "select * from t where a =  :001 ");
}

constexpr const char* kSavedText =
    "var x, s; x = 40 + 2; s = 'saved'; if (x > 1) ? s + ' ' + char(x); retcode(x);";

// The image starts with a fixed 6-byte header. It is loaded into a second cursor, saved again byte
// for byte, and executed there: char(42) prints as "42" and retcode keeps 42.
TEST_F(SqlApiTest, SavedStatementRoundTrips) {
  SqlSession session;
  ASSERT_EQ(SQLCOMPILE(0, kSavedText), 0);
  int32_t size = SQLSIZESTATEMENT(0);
  ASSERT_GT(size, 18);
  std::vector<uint8_t> image(static_cast<size_t>(size));
  ASSERT_EQ(SQLGETSTATEMENT(0, image.data()), 0);
  EXPECT_EQ(std::memcmp(image.data(), "NRSQL\x01", 6), 0);

  int32_t other = SQLCURSOROPEN();
  ASSERT_EQ(SQLPUTSTATEMENT(other, image.data()), 0);
  EXPECT_EQ(SQLSIZESTATEMENT(other), size);
  std::vector<uint8_t> again(static_cast<size_t>(size));
  ASSERT_EQ(SQLGETSTATEMENT(other, again.data()), 0);
  EXPECT_EQ(again, image);
  ASSERT_EQ(SQLEXEC(other), 0);
  EXPECT_EQ(session.printed, std::vector<std::string>{"saved 42"});
  int32_t type = 0, count = 0, value = 0;
  SQLREADRETCODE(&type, &count, &value, sizeof value);
  EXPECT_EQ(value, 42);
}

TEST_F(SqlApiTest, StatementsOfEveryKindSaveAndLoad) {
  SqlSession session;
  const char* texts[] = {
      "select t.a, t.b + 1, count(*) from t, u as x where t.a = 1 and x.c > 'k' or t.b = x.d "
      "group by t.a having count(*) > 1;",
      "select * from t where a in (select b from u) order by a desc, b;",
      "select a from t union select b from u;",
      "insert into t (a, b) values (1, 'two');",
      "insert into t select a from u where a between 1 and 5;",
      "update t set a = a + 1, b = 'x' where c = 3;",
      "delete from t as z where z.a = 1;",
      "create table t (a char(5) key, b int autoinc, c double);",
      "create index t; drop index t; drop diff t; drop table t; rename t to u;",
      "open t; close t; fix t; fix all; pack t; browse results; browse t;",
      "results to table r (a, b); begin work tr table t, u; commit tr; rollback tr;",
      "set transtime 7; set debug link optlink;",
      "var q; q = 1; if (q == 1) { ? q; } else ? 0; while (q < 3) q = q + 1; quit;",
  };
  // For each kind of statement, the image must decode and must reload into the same cursor.
  // Encoding it again must then give identical bytes.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_EQ(SQLCOMPILE(0, text), 0);
    std::vector<uint8_t> image(static_cast<size_t>(SQLSIZESTATEMENT(0)));
    ASSERT_EQ(SQLGETSTATEMENT(0, image.data()), 0);
    EXPECT_TRUE(DecodeImage(image).has_value());
    EXPECT_EQ(SQLPUTSTATEMENT(0, image.data()), 0);
    std::vector<uint8_t> again(image.size());
    ASSERT_EQ(SQLGETSTATEMENT(0, again.data()), 0);
    EXPECT_EQ(again, image);
  }
}

TEST_F(SqlApiTest, DamagedImagesAreRefused) {
  SqlSession session;
  ASSERT_EQ(SQLCOMPILE(0, kSavedText), 0);
  std::vector<uint8_t> image(static_cast<size_t>(SQLSIZESTATEMENT(0)));
  ASSERT_EQ(SQLGETSTATEMENT(0, image.data()), 0);
  ASSERT_TRUE(DecodeImage(image).has_value());

  // Every truncation is refused by the decoder that knows the size.
  for (size_t n = 0; n < image.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_FALSE(DecodeImage(cut).has_value());
  }
  // A flipped byte is refused, or gives a statement that holds together.
  for (size_t i = 0; i < image.size(); ++i) {
    std::vector<uint8_t> bad = image;
    bad[i] ^= 0x5A;
    std::optional<CompiledStatement> st = DecodeImage(bad);
    if (st) {
      EXPECT_TRUE(StatementIsSound(*st));
    }
  }

  // Each case overwrites one header or code byte, and SQLPUTSTATEMENT must refuse it with -46.
  // After a refused load, cursor 0 holds no statement, so SQLEXEC gives -45.
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"magic", 0, 'X'},
      {"version", 5, 2},
      {"code length beyond any area", 7, 0x80},
      {"code offset", 10, 1},
      {"code end", 18 + 1, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = image;
    bad[c.offset] = c.value;
    if (std::string(c.name) == "code end") {
      // The code length is read little-endian from bytes 6 and 7. The code itself starts at offset
      // 18, so its last two bytes sit at 18 + length - 2 and 18 + length - 1.
      uint32_t code_length = bad[6] | (bad[7] << 8);
      bad[18 + code_length - 2] = 0x1E;  // STOP stays, END is gone
      bad[18 + code_length - 1] = 0x1E;
    }
    EXPECT_EQ(SQLPUTSTATEMENT(0, bad.data()), -46);
    EXPECT_EQ(SQLEXEC(0), -45);
  }
}

// Each worker initializes its own session on its own thread, so the variable v and the printed
// output do not mix. The main thread never called SQLINIT, so it still has no context afterwards.
TEST_F(SqlApiTest, EachThreadHasItsOwnContext) {
  auto worker = [](int n, std::vector<std::string>* out, int32_t* rc) {
    SqlSession session;
    std::string text = "var v; v = " + std::to_string(n) + "; ? v * 10;";
    *rc = SQLEVAL(0, text.c_str());
    *out = session.printed;
  };
  std::vector<std::string> a, b;
  int32_t rc_a = -1, rc_b = -1;
  std::thread ta(worker, 1, &a, &rc_a), tb(worker, 2, &b, &rc_b);
  ta.join();
  tb.join();
  EXPECT_EQ(rc_a, 0);
  EXPECT_EQ(rc_b, 0);
  EXPECT_EQ(a, std::vector<std::string>{"10"});
  EXPECT_EQ(b, std::vector<std::string>{"20"});
  EXPECT_EQ(SQLQCONTEXTPTR(), nullptr);
}

}  // namespace
}  // namespace nx::sql::testing
