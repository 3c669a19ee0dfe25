// Every request of the SQL...SERV interface with sample arguments: the bytes
// the peer receives are compared with bytes worked out from the request
// layouts by hand, and the outputs are checked against a scripted reply.
#include <cstring>
#include <functional>

#include "client/testing/client_fixture.h"

namespace nxc::testing {
namespace {

// Request header: 1, 'Q', then the code through Add16. H(5) is {1, 'Q', 5, 0}, the bytes
// login_test expects for SQLCURSOROPENSERV.
Bytes H(uint16_t code) {
  Bytes b = {1, 'Q'};
  Add16(b, code);
  return b;
}
// One 16-bit field per value, in order; negative keys such as -6 pass through the uint32_t cast
// into Add16.
Bytes W16(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) Add16(b, static_cast<uint32_t>(v));
  return b;
}
// One 32-bit field per value; taking int64_t lets one list hold negative numbers and values such
// as 0x01000005 before the cast to uint32_t.
Bytes W32(std::initializer_list<int64_t> values) {
  Bytes b;
  for (int64_t v : values) Add32(b, static_cast<uint32_t>(v));
  return b;
}
// A name in a fixed-width field built by AddText: table names use 9 bytes, the coder file 141 and
// the edit field 32.
Bytes T(const char* text, size_t width) {
  Bytes b;
  AddText(b, text, width);
  return b;
}
// The characters of text without the closing zero, for data whose length is sent as its own field.
Bytes Raw(const char* text) { return Bytes(text, text + std::strlen(text)); }
// Grows with zeros or cuts to exactly n bytes; the order request needs it because it is 136 bytes
// whatever the key count.
Bytes Pad(Bytes b, size_t n) {
  b.resize(n, 0);
  return b;
}
// Six-byte reply whose last two bytes are the result, low byte first, so Q6(4) is {1, 'q', 0, 0,
// 4, 0}.
Bytes Q6(int16_t result) {
  return {1, 'q', 0, 0, static_cast<uint8_t>(result), static_cast<uint8_t>(result >> 8)};
}
// A reply whose body is a single 32-bit record count, the value SQLLASTRECCOUNTSERV gives
// afterwards.
Bytes Count(int32_t n) { return QReply(0, 0, W32({n})); }

// One row of the table: the exact bytes the peer must receive, the reply scripted for it, what
// call must return, and an optional check of outputs and last codes.
struct Case {
  const char* name;
  Bytes request;
  Bytes reply;
  int32_t result;
  std::function<int32_t()> call;
  std::function<void()> check;
};

// Outputs the calls write into.
struct Outputs {
  // Gets the table name from SQLCURSORTABLENAMESERV, whose reply carries it in a 9-byte field.
  char name[16];
  // 256 bytes is larger than any reply the cases copy, the biggest being the 166 bytes of
  // TABLEINFO.
  uint8_t buf[256];
  int16_t s1, s2, s3;
  uint16_t u1;
  int32_t l1, l2;
  uint8_t mark[6];
  // Raised by ReadRows, so the select cases can show the row callback ran exactly once.
  int callback_calls;
  void Clear() {
    // Zeroes everything, then sets buf alone to 0xEE, so a check such as out.buf[4] == 0xEE shows
    // the call wrote nothing past its data.
    std::memset(this, 0, sizeof *this);
    std::memset(buf, 0xEE, sizeof buf);
  }
};
// One instance shared by every case, which the lambdas reach without capturing; the loop clears it
// before each call.
Outputs out;

// Row callback: reads the rest of the reply on its channel.
int32_t ReadRows(void* user, int32_t channel) {
  // Row callback: counts itself, checks that the user pointer given to the request arrives as
  // &out, and reads up to 64 bytes left on the channel into out.buf. The count read becomes the
  // request's result, 4 for both GROUPTABLEOPEN and COMPLEXSELECT.
  ++out.callback_calls;
  EXPECT_EQ(user, &out);
  return SQLREADMSG(channel, out.buf, 64);
}

// Adds nothing to ClientTest; StartTcp and Login give the ciphered session every case needs.
class RequestsTest : public ClientTest {};

TEST_F(RequestsTest, EveryRequestSendsItsBytesAndReadsItsReply) {
  StartTcp();
  Login();
  // A negative key checks that the order request sends signed 16-bit keys.
  const int16_t keys[3] = {5, -6, 7};
  const uint8_t mark[6] = {1, 2, 3, 4, 5, 6};
  Bytes info(166);
  // Each byte holds its own index, 0 to 165, so any shift or cut in what SQLTABLEINFOSERV copies
  // fails the memcmp.
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i);
  // 128 bytes of 9: the join-order check wants out.buf[127] == 9 and out.buf[128] still 0xEE, so
  // exactly 128 bytes are copied.
  Bytes order(128, 9);
  // 58 group items, sent as they are behind the count 2 in the group-table request.
  Bytes items(58, 0x29);
  double value = 2.5;
  Bytes dbl(8);
  // The raw eight bytes of 2.5, scripted after a 16-bit zero in each aggregate reply.
  std::memcpy(dbl.data(), &value, 8);
  // A 16-byte key, "key" then zeros; all 16 bytes go into the look-read request.
  uint8_t look[16] = {'k', 'e', 'y'};

  // Nonzero results are byte counts: 6 for 2 items of length 3, 12 for seek-read chunks of 8 and 4
  // closed by a zero length, and 10 for the coder chunks "hello" and "world". In the COMPLEXSELECT
  // rows a null text is sent as one zero byte, where "x" is sent as its character.
  const Case cases[] = {
      {"CURSOROPEN", H(5), Q6(4), 4, [] { return SQLCURSOROPENSERV(); }, nullptr},
      {"CURSORAND", Cat({H(6), W16({3, 4})}), Count(17), 0, [] { return SQLCURSORANDSERV(3, 4); },
       [] { EXPECT_EQ(SQLLASTRECCOUNTSERV(), 17); }},
      {"CURSOROR", Cat({H(7), W16({3, 4})}), Count(1), 0, [] { return SQLCURSORORSERV(3, 4); }, nullptr},
      {"CURSORXOR", Cat({H(8), W16({3, 4})}), Count(1), 0, [] { return SQLCURSORXORSERV(3, 4); }, nullptr},
      {"CURSORNOT", Cat({H(9), W16({3})}), Count(5), 0, [] { return SQLCURSORNOTSERV(3); },
       [] { EXPECT_EQ(SQLLASTRECCOUNTSERV(), 5); }},
      {"CURSORTOUCH", Cat({H(10), W16({1, 2})}), Count(1), 0, [] { return SQLCURSORTOUCHSERV(1, 2); }, nullptr},
      {"CURSORCOPY", Cat({H(11), W16({1, 2})}), Count(1), 0, [] { return SQLCURSORCOPYSERV(1, 2); }, nullptr},
      {"CURSORHISTOGRAM", Cat({H(12), W16({1, 3, 2}), W32({10, 20})}), Count(8), 0,
       [] { return SQLCURSORHISTOGRAMSERV(1, 2, 3, 10, 20); }, nullptr},
      {"CURSORDELETERESULTS", Cat({H(13), W16({3})}), Count(2), 0,
       [] { return SQLCURSORDELETERESULTSSERV(3); }, nullptr},
      {"CURSORORDER", Pad(Cat({H(14), W16({1, 2, 3, 5, -6, 7})}), 136), Count(4), 0,
       [&] { return SQLCURSORORDERSERV(1, 2, 3, keys); }, nullptr},
      {"CURSORCLOSE", Cat({H(15), W16({3})}), Q6(0), 0, [] { return SQLCURSORCLOSESERV(3); }, nullptr},
      {"CURSORTABLENAME", Cat({H(16), W16({3})}), QReply(0, 0, T("DETAL", 9)), 0,
       [] { return SQLCURSORTABLENAMESERV(3, out.name); }, [] { EXPECT_STREQ(out.name, "DETAL"); }},
      {"CURSORREADHISTO", Cat({H(17), W16({3}), W32({100, 200})}),
       QReply(0, 0, Cat({W32({9}), W16({4}), Raw("abcd")})), 0,
       [] { return SQLCURSORREADHISTOSERV(3, 100, 200, out.buf, 16, &out.s1); },
       [] {
         // The leading 32-bit 9 becomes the record count, and the 16-bit 4 is the length written
         // to s1 and copied. buf[4] keeps 0xEE.
         EXPECT_EQ(SQLLASTRECCOUNTSERV(), 9);
         EXPECT_EQ(out.s1, 4);
         EXPECT_EQ(0, std::memcmp(out.buf, "abcd", 4));
         EXPECT_EQ(out.buf[4], 0xEE);
       }},
      {"CURSORMAXVALUE", Cat({H(18), W16({3, 2})}), QReply(0, 0, Cat({W16({0}), dbl})), 0,
       [] { return SQLCURSORMAXVALUESERV(3, 2, out.buf, 8); },
       [] {
         // Copied out with memcpy, since out.buf gives no alignment for a double.
         double d;
         std::memcpy(&d, out.buf, 8);
         EXPECT_EQ(d, 2.5);
       }},
      {"CURSORMINVALUE", Cat({H(19), W16({3, 2})}), QReply(0, 0, Cat({W16({0}), dbl})), 0,
       [] { return SQLCURSORMINVALUESERV(3, 2, out.buf, 8); }, nullptr},
      {"CURSORSUMVALUE", Cat({H(20), W16({3, 2})}), QReply(0, 0, Cat({W16({0}), dbl})), 0,
       [] { return SQLCURSORSUMVALUESERV(3, 2, out.buf, 8); }, nullptr},
      {"CURSORAVGVALUE", Cat({H(21), W16({3, 2})}), QReply(0, 0, Cat({W16({0}), dbl})), 0,
       [] { return SQLCURSORAVGVALUESERV(3, 2, out.buf, 4); },
       [] { EXPECT_EQ(out.buf[4], 0xEE); }},
      {"SETCURSOR", Cat({H(22), W16({3})}), Q6(0), 0, [] { return SQLSETCURSORSERV(3); }, nullptr},
      {"CURSORREADRESULTS", Cat({H(23), W16({3}), W32({10}), W16({64, 1})}),
       QReply(0, 0, Cat({W32({2}), W16({3, 0, 0}), Raw("abcdef")})), 6,
       [] { return SQLCURSORREADRESULTSSERV(3, 10, out.buf, 64, 1, &out.s1, &out.l1); },
       [] {
         // 6 is 2 items times item length 3: l1 gets the item count and s1 the length.
         EXPECT_EQ(out.l1, 2);
         EXPECT_EQ(out.s1, 3);
         EXPECT_EQ(0, std::memcmp(out.buf, "abcdef", 6));
       }},
      {"TABLEINFO", Cat({H(24), T("detal", 9)}), QReply(0, 0, info), 0,
       [] { return SQLTABLEINFOSERV("detal", out.buf); },
       [&] { EXPECT_EQ(0, std::memcmp(out.buf, info.data(), 166)); }},
      {"TABLEELEMENT", Cat({H(25), T("detal", 9)}), QReply(0, 0, Cat({W16({5}), Raw("elems")})), 0,
       [] { return SQLTABLEELEMENTSERV("detal", out.buf); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "elems", 5)); }},
      {"OPENTABLE", Cat({H(26), T("detal", 9), T("rd", 9), T("wr", 9), W16({3})}), QReply(0), 0,
       [] { return SQLOPENTABLESERV("detal", "rd", "wr", 3); }, nullptr},
      {"CURSORCLOSERESULTS", Cat({H(27), W16({3, 0})}), QReply(0), 0,
       [] { return SQLCURSORCLOSERESULTSSERV(3); }, nullptr},
      {"CURSOROPENRESULTS", Cat({H(28), W16({3, 1})}), QReply(0, 0, Cat({W16({40000}), W32({0}), W16({-2})})), 0,
       [] { return SQLCURSOROPENRESULTSSERV(3, 1, &out.u1, &out.s1); },
       [] {
         // u1 is unsigned, so 40000 comes through, and the 16-bit -2 after the 32-bit zero lands
         // in s1.
         EXPECT_EQ(out.u1, 40000);
         EXPECT_EQ(out.s1, -2);
       }},
      {"CURSORSEEKREADRESULTS", Cat({H(29), W16({3}), W32({10}), W16({64})}),
       QReply(0, 0, Cat({W32({4}), W16({8}), Raw("abcdefgh"), W16({4}), Raw("ijkl"), W16({0})})), 12,
       [] { return SQLCURSORSEEKREADRESULTSSERV(3, 10, out.buf, 64, &out.l1); },
       [] {
         // Chunks of 8 and 4 are joined into 12 bytes, and the zero length ends the list. l1 is
         // the position the call reports.
         EXPECT_EQ(out.l1, 13);
         EXPECT_EQ(0, std::memcmp(out.buf, "abcdefghijkl", 12));
       }},
      {"CURSORVALUESOFKEY", Cat({H(30), W16({1, 3, 2})}), Count(6), 0,
       [] { return SQLCURSORVALUESOFKEYSERV(1, 2, 3); }, nullptr},
      {"CURSORMARKRECORD", Cat({H(31), W16({3})}), QReply(0, 0, Bytes{9, 8, 7, 6, 5, 4}), 0,
       [] { return SQLCURSORMARKRECORDSERV(3, out.mark); },
       [] { EXPECT_EQ(out.mark[0], 9); EXPECT_EQ(out.mark[5], 4); }},
      {"CURSORSEEKMARKEDRECORD", Cat({H(32), W16({3}), Bytes{1, 2, 3, 4, 5, 6}}), QReply(0, 0, W32({77})), 0,
       [&] { return SQLCURSORSEEKMARKEDRECORDSERV(3, mark, &out.l1); }, [] { EXPECT_EQ(out.l1, 77); }},
      {"CURSORSORTEDRECORDS", Cat({H(33), W16({3, 1})}), Count(3), 0,
       [] { return SQLCURSORSORTEDRECORDSSERV(3, 1); }, nullptr},
      {"INCLUDERESULTSITEM", Cat({H(34), W16({3}), W32({5}), W16({3}), Raw("abc")}), QReply(0), 0,
       [] { return SQLINCLUDERESULTSITEMSERV(3, 5, "abc", 3); }, nullptr},
      {"REPLACERESULTSITEM", Cat({H(35), W16({3}), W32({5}), W16({3}), Raw("abc")}), QReply(0), 0,
       [] { return SQLREPLACERESULTSITEMSERV(3, 5, "abc", 3); }, nullptr},
      {"EXCLUDERESULTSITEM", Cat({H(36), W16({3}), W32({5})}), QReply(0), 0,
       [] { return SQLEXCLUDERESULTSITEMSERV(3, 5); }, nullptr},
      {"GETRESULTSITEM", Cat({H(37), W16({3}), W32({5})}), QReply(0, 0, Cat({W16({4}), Raw("wxyz")})), 0,
       [] { return SQLGETRESULTSITEMSERV(3, 5, out.buf); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "wxyz", 4)); EXPECT_EQ(out.buf[4], 0xEE); }},
      {"CODERLOAD", Cat({H(38), T("coder.nxb", 141), W16({1, 2})}), QReply(0), 0,
       [] { return SQLCODERLOADSERV("coder.nxb", 1, 2); }, nullptr},
      {"CODERBYNAME", Cat({H(39), T("cod", 9)}), QReply(0, 0, W16({1, 2, 3})), 0,
       [] { return SQLCODERBYNAMESERV("cod", &out.s1, &out.s2, &out.s3); },
       [] { EXPECT_EQ(out.s1 * 100 + out.s2 * 10 + out.s3, 123); }},
      {"CODERUNLOAD", Cat({H(40), W16({4})}), QReply(0), 0, [] { return SQLCODERUNLOADSERV(4); }, nullptr},
      {"CODERKEYBYNAME", Cat({H(41), W16({4, 3}), Bytes{'a', 'b', 0}}), QReply(0, 0, W16({9})), 0,
       [] { return SQLCODERKEYBYNAMESERV(4, "ab", &out.s1); }, [] { EXPECT_EQ(out.s1, 9); }},
      {"CODEROPENRESULTS", Cat({H(42), W16({4, 3}), Raw("xyz")}), QReply(0, 0, W16({5, 6})), 0,
       [] { return SQLCODEROPENRESULTSSERV(4, "xyz", 3, &out.s1, &out.s2); },
       [] { EXPECT_EQ(out.s1 * 10 + out.s2, 56); }},
      {"CODERREAD", Cat({H(43), W16({4}), W32({100}), W16({32})}),
       Cat({QReply(0), Chunks({Raw("hello"), Raw("world")})}), 10,
       [] { return SQLCODERREADSERV(4, 100, out.buf, 32, &out.l1); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "helloworld", 10)); EXPECT_EQ(out.l1, 10); }},
      {"CODERREADBYNAME", Cat({H(44), W16({4, 32, 3}), Bytes{'a', 'b', 0}}),
       Cat({QReply(0), Chunks({Raw("abc")})}), 3,
       [] { return SQLCODERREADBYNAMESERV(4, "ab", out.buf, 32, nullptr); }, nullptr},
      {"RESULTSTYPE", Cat({H(45), Bytes{7}}), QReply(0, 0, W16({3})), 0,
       [] { return SQLRESULTSTYPESERV(7, &out.s1); }, [] { EXPECT_EQ(out.s1, 3); }},
      {"RESULTSELEMENT", Cat({H(46), Bytes{7}}), QReply(0, 0, W16({2})), 0,
       [] { return SQLRESULTSELEMENTSERV(7, &out.s1); }, [] { EXPECT_EQ(out.s1, 2); }},
      {"HIGHOPENRESULTS", Cat({H(47), W16({3})}), QReply(0, 0, W16({24})), 0,
       [] { return SQLHIGHOPENRESULTSSERV(3, &out.s1); }, [] { EXPECT_EQ(out.s1, 24); }},
      {"HIGHCLOSERESULTS", Cat({H(48), W16({3})}), QReply(0), 0, [] { return SQLHIGHCLOSERESULTSSERV(3); }, nullptr},
      {"HIGHSEEKREADRESULTS", Cat({H(49), W16({3}), W32({0}), W16({48})}),
       Cat({QReply(0), Chunks({Raw("row1row2")})}), 8,
       [] { return SQLHIGHSEEKREADRESULTSSERV(3, 0, out.buf, 48, &out.l1); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "row1row2", 8)); }},
      {"CURSORINTERNALINFO", Cat({H(50), W16({3})}), QReply(0, 0, Raw("description")), 0,
       [] { return SQLCURSORINTERNALINFOSERV(3, out.buf, 4); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "desc", 4)); EXPECT_EQ(out.buf[4], 0xEE); }},
      {"UPDATERECORD", Cat({H(51), T("detal", 9), W32({12}), W16({4}), Raw("ABCD")}), QReply(0), 0,
       [] { return SQLUPDATERECORDSERV("detal", 12, 4, "ABCD"); }, nullptr},
      {"INSERTRECORD", Cat({H(52), T("detal", 9), W16({4}), Raw("ABCD")}),
       Cat({QReply(0), Chunks({Raw("ABCE")})}), 4,
       [] { return SQLINSERTRECORDSERV("detal", 4, "ABCD", out.buf); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "ABCE", 4)); }},
      {"DELETERECORD", Cat({H(53), T("detal", 9), W32({12})}), QReply(0), 0,
       [] { return SQLDELETERECORDSERV("detal", 12); }, nullptr},
      {"TRANSFERTOTABLE", Cat({H(54), W16({3}), T("copy", 9), W16({1})}), Count(11), 0,
       [] { return SQLTRANSFERTOTABLESERV(3, "copy", 1); }, [] { EXPECT_EQ(SQLLASTRECCOUNTSERV(), 11); }},
      {"HANDLEFROMRECNO", Cat({H(55), T("detal", 9), W32({12})}), QReply(0, 0, W32({0x01000005})), 0,
       [] { return SQLHANDLEFROMRECNOSERV("detal", 12, &out.l1); }, [] { EXPECT_EQ(out.l1, 0x01000005); }},
      {"READRECORDBYHANDLE", Cat({H(56), T("detal", 9), W32({0x01000005})}),
       QReply(0, 0, Cat({W16({4}), Raw("ABCD")})), 0,
       [] { return SQLREADRECORDBYHANDLESERV("detal", 0x01000005, out.buf); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "ABCD", 4)); }},
      {"UPDATEHANDLE", Cat({H(57), T("detal", 9), W32({7}), W16({4}), Raw("ABCD")}), QReply(0, 0, W32({99})), 0,
       [] { return SQLUPDATEHANDLESERV("detal", 7, 4, "ABCD", &out.l1); }, [] { EXPECT_EQ(out.l1, 99); }},
      {"INSERTHANDLE", Cat({H(58), T("detal", 9), W16({4}), Raw("ABCD")}), QReply(0, 0, W32({50, 60})), 0,
       [] { return SQLINSERTHANDLESERV("detal", 4, "ABCD", &out.l1, &out.l2); },
       [] { EXPECT_EQ(out.l2, 50); EXPECT_EQ(out.l1, 60); }},
      {"RECORDBYUNIQ", Cat({H(59), T("detal", 9), W16({2, 2}), Raw("K1")}), QReply(0, 0, W32({70, 80})), 0,
       [] { return SQLRECORDBYUNIQSERV("detal", 2, "K1", 2, &out.l1, &out.l2); },
       [] { EXPECT_EQ(out.l2, 70); EXPECT_EQ(out.l1, 80); }},
      {"TABLESJOIN", Cat({H(60), W16({1, 2, 3, 4, 5, 6, 7, 8})}), QReply(0, 0, W32({30, 2})), 0,
       [] { return SQLTABLESJOINSERV(1, 2, 3, 4, 5, 6, 7, 8, &out.l1); },
       [] { EXPECT_EQ(SQLLASTRECCOUNTSERV(), 30); EXPECT_EQ(out.l1, 2); }},
      {"TABLESLINK", Cat({H(61), W16({1, 2, 3, 4, 5})}), Count(12), 0,
       [] { return SQLTABLESLINKSERV(1, 2, 3, 4, 5); }, nullptr},
      {"TELLJOINORDER", Cat({H(62), W16({3})}), QReply(0, 0, Cat({W16({2}), order})), 0,
       [] { return SQLTELLJOINORDERSERV(3, &out.s1, out.buf); },
       [] { EXPECT_EQ(out.s1, 2); EXPECT_EQ(out.buf[127], 9); EXPECT_EQ(out.buf[128], 0xEE); }},
      {"HOLDRECORD", Cat({H(63), T("detal", 9), W32({12})}), QReply(0), 0,
       [] { return SQLHOLDRECORDSERV("detal", 12); }, nullptr},
      {"RELEASERECORD", Cat({H(64), T("detal", 9), W32({12})}), QReply(0), 0,
       [] { return SQLRELEASERECORDSERV("detal", 12); }, nullptr},
      {"HOLDRESULTS", Cat({H(65), W16({3})}), Count(3), 0, [] { return SQLHOLDRESULTSSERV(3); }, nullptr},
      {"RELEASERESULTS", Cat({H(66), W16({3})}), Count(3), 0, [] { return SQLRELEASERESULTSSERV(3); }, nullptr},
      {"HOLDREADRECORD", Cat({H(67), T("detal", 9), W32({12})}), QReply(0, 0, Cat({W16({2}), Raw("XY")})), 0,
       [] { return SQLHOLDREADRECORDSERV("detal", 12, out.buf); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "XY", 2)); }},
      {"TABLETOTABLE", Cat({H(68), W16({1, 2}), T("copy", 9), W16({3, 4})}), Count(5), 0,
       [] { return SQLTABLETOTABLESERV(1, 2, "copy", 3, 4); }, nullptr},
      {"FORMRECORDSSET", Cat({H(69), W16({3}), T("detal", 9), W32({5}), Raw("12345")}), QReply(0, 0, W16({11})), 0,
       [] { return SQLFORMRECORDSSETSERV(3, "detal", 5, "12345", &out.s1); }, [] { EXPECT_EQ(out.s1, 11); }},
      {"GROUPTABLEOPEN", Cat({H(70), W16({2}), items}), Cat({Q6(0), Raw("rows")}), 4,
       [&] { return SQLGROUPTABLEOPENSERV(2, items.data(), ReadRows, &out); },
       [] { EXPECT_EQ(out.callback_calls, 1); EXPECT_EQ(0, std::memcmp(out.buf, "rows", 4)); }},
      {"COMPLEXSELECT", Cat({H(71), W16({3, 8, 1, 3, 1, 4, 5}), W32({6}), W16({100}), Raw("select 1")}),
       Bytes{1, 'q', 71, 0, 'r', 'o', 'w', '1'}, 4,
       [] { return SQLCOMPLEXSELECTSERV(3, "select 1", 0x403, 4, 5, 6, 100, ReadRows, &out); },
       [] { EXPECT_EQ(out.callback_calls, 1); EXPECT_EQ(0, std::memcmp(out.buf, "row1", 4)); }},
      {"COMPLEXSELECT flags 0x100, null text", Cat({H(71), W16({3, 0, 2, 0, 0, 4, 5}), W32({6}), W16({100}), Bytes{0}}),
       Bytes{1, 'q', 71, 0}, 0,
       [] { return SQLCOMPLEXSELECTSERV(3, nullptr, 0x1FF, 4, 5, 6, 100, nullptr, nullptr); }, nullptr},
      {"COMPLEXSELECT flags 0x200", Cat({H(71), W16({3, 1, 0, 0, 0, 4, 5}), W32({6}), W16({100}), Raw("x")}),
       Bytes{1, 'q', 71, 0}, 0,
       [] { return SQLCOMPLEXSELECTSERV(3, "x", 0x2FF, 4, 5, 6, 100, nullptr, nullptr); }, nullptr},
      {"ADDRECORDS", Cat({H(75), Bytes{7, 5}, Raw("detal"), Bytes{0, 2}, W16({2}), Bytes{2}, W16({3}),
                          Bytes{8, 6}, Raw("abcdef"), Bytes{255}}),
       QReply(0), 0, [] { return SQLADDRECORDSSERV("detal", 2, 3, "abcdef"); }, nullptr},
      {"ADDRECORDS large", Cat({H(75), Bytes{0, 4}, W32({70000}), Bytes{2}, W16({1}), Bytes{14}, W32({70000}),
                                Bytes(70000, 'r'), Bytes{255}}),
       QReply(0), 0, [] {
         // 70,000 one-byte records: the count and total length appear as 32-bit fields in the
         // expected request, where the small and medium cases use 16-bit ones, and the null table
         // name adds no name characters.
         static const std::string records(70000, 'r');
         return SQLADDRECORDSSERV(nullptr, 70000, 1, records.data());
       }, nullptr},
      {"ADDRECORDS medium", Cat({H(75), Bytes{7, 1}, Raw("t"), Bytes{0, 2}, W16({2}), Bytes{2}, W16({20000}),
                                 Bytes{10}, W16({40000}), Bytes(40000, 'm'), Bytes{255}}),
       QReply(0), 0, [] {
         // 2 records of 20,000 bytes make 40,000 bytes, under 65,536, so every size stays a 16-bit
         // field.
         static const std::string records(40000, 'm');
         return SQLADDRECORDSSERV("t", 2, 20000, records.data());
       }, nullptr},
      {"HIGHLOOKREADRESULTS", Cat({H(80), W16({3, 2, 16, 3}), Bytes(look, look + 16)}),
       Cat({QReply(0), Chunks({Raw("row")})}), 3,
       [&] {
         // out.buf is both the key sent and the row buffer, so the key goes in first. The row
         // "row" then overwrites its start, and l1 reports 3.
         std::memcpy(out.buf, look, 16);
         return SQLHIGHLOOKREADRESULTSSERV(3, 2, out.buf, 3, 0, 16, &out.l1);
       },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "row", 3)); EXPECT_EQ(out.l1, 3); }},
      {"CURSOREDIT", Cat({H(81), W32({1, 3}), T("field", 32), W32({4, 5}), W16({0})}),
       QReply(0, 0, Cat({W32({0}), W16({3}), Raw("abc")})), 0,
       [] { return SQLCURSOREDITSERV(1, "field", 3, 4, 5, out.buf, 16); },
       [] { EXPECT_EQ(0, std::memcmp(out.buf, "abc", 3)); EXPECT_EQ(out.buf[3], 0xEE); }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.Clear();
    // Counting before the call lets the loop check that exactly one request was sent for this
    // case.
    size_t before = script().received().size();
    script().Push(Answer(c.reply));
    // The scripted reply is queued first, so the peer answers as soon as the request arrives.
    EXPECT_EQ(c.call(), c.result);
    std::vector<Received> got = script().received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().bytes, c.request);
    // Every request after Login goes out ciphered; login_test shows that a request sent with no
    // session does not.
    EXPECT_TRUE(got.back().ciphered);
    if (c.check) c.check();
  }
  // The peer logged no errors over all cases.
  EXPECT_TRUE(script().errors().empty());

  // No reply is read after the exit request.
  size_t before = script().received().size();
  // The exit request returns 0 without waiting for a reply, so the test waits up to 2000 ms for
  // the peer to record it as a bare H(100).
  EXPECT_EQ(SQLEXITPROCESSSERV(), 0);
  ASSERT_TRUE(script().WaitReceived(before + 1, 2000));
  EXPECT_EQ(script().received().back().bytes, H(100));
}

}  // namespace
}  // namespace nxc::testing
