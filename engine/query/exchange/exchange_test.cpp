// Import and export through the exports, as a host uses them: round trips
// through text and dBASE files, interchange with independent dBASE tools
// (python3-dbfread and python3-dbf, run by /usr/bin/python3), malformed
// input, copies between tables, descriptions from dBASE headers, progress
// and the break flag.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/testing/nx_field.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::exchange {
namespace {

using ::nx::testing::Field;

// Passed both as the element flag of Field, so the column accepts NULL, and as the flag argument
// of NXNULLFIELD, so the NULL encoding written into a buffer matches such a column.
constexpr uint8_t kNull = 0x80;  // NULL allowed

// Every element type, NULL allowed: the record layout (offsets).
//   Name char 8 @0, Code array 4 @8, B byte @12, I int @13, W word @15,
//   Born date @17, Num number @19, L long @22, DW dword @26, F float @30,
//   Cur currency @34, Dbl double @42; record length 50.
std::vector<TNxElement> AllTypes() {
  // Types 0 to 11 appear once each; only the char and array columns give a width, the others take
  // their width from their type, which is where the offsets above come from.
  return {Field("Name", 0, 8, kNull),  Field("Code", 1, 4, kNull), Field("B", 2, 0, kNull),
          Field("I", 3, 0, kNull),     Field("W", 4, 0, kNull),    Field("Born", 5, 0, kNull),
          Field("Num", 6, 0, kNull),   Field("L", 7, 0, kNull),    Field("DW", 8, 0, kNull),
          Field("F", 9, 0, kNull),     Field("Cur", 10, 0, kNull), Field("Dbl", 11, 0, kNull)};
}
// Must equal the sum of the AllTypes widths: 8+4+1+2+2+2+3+4+4+4+8+8 = 50; AllRow and AllRows size
// and fill their buffers by it.
constexpr size_t kAllLength = 50;

// Receives what the engine reports through the host callbacks.
struct Reports {
  // One entry per progress start, so a test can check both the kind (6 export, 7 import, 8 copy)
  // and that only one progress ran.
  std::vector<int> progress_kinds;
  // Stays -1 until a progress start reports; each later start overwrites it.
  int32_t progress_total = -1;
  int progress_steps = 0;
  int progress_done = 0;
  // When set, the first progress step raises the break flag, so the running operation ends with -1
  // and system code 95.
  bool break_on_step = false;
  std::vector<std::pair<int, std::string>> infos;  // message, text argument
  // Holds only the latest report's two numbers, in the order c then b; each report replaces it.
  std::vector<int32_t> info_numbers;
  // Indexed like infos, so a test that searches infos for one message can read that same report's
  // numbers.
  std::vector<std::vector<int32_t>> all_numbers;  // info_numbers of every report
};
// The callbacks get no context argument, so they reach the fixture's Reports through this pointer;
// SetUp sets it before NXINIT and TearDown clears it after NXSHUT.
Reports* g_reports = nullptr;

// A nonzero |a| is read as a text argument (a file name such as PROBLEM.NXB), a zero one as an
// empty text; the answer 0 is returned for every report.
int32_t OnInfo(intptr_t a, int32_t b, int32_t c, int32_t message) {
  if (g_reports != nullptr) {
    g_reports->infos.emplace_back(message, a != 0 ? reinterpret_cast<const char*>(a) : "");
    g_reports->info_numbers = {c, b};
    g_reports->all_numbers.push_back({c, b});
  }
  return 0;
}
// The text argument is ignored; only the kind and the total are kept.
int32_t OnProgressStart(const char*, int32_t total, int32_t kind) {
  if (g_reports != nullptr) {
    g_reports->progress_kinds.push_back(kind);
    g_reports->progress_total = total;
  }
  return 0;
}
// Counts every step; with break_on_step set it calls NXBREAK from inside the engine's own loop,
// which is what the break tests rely on.
int32_t OnProgressStep(int32_t) {
  if (g_reports != nullptr) {
    ++g_reports->progress_steps;
    if (g_reports->break_on_step) NXBREAK();
  }
  return 0;
}
// Counted so a test can check that one finished progress was reported.
int32_t OnProgressDone() {
  if (g_reports != nullptr) ++g_reports->progress_done;
  return 0;
}

// Every test gets a fresh temporary directory with net and tmp subdirectories, an ini file naming
// them, and an engine started with the four callbacks below.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NetPath and TrtPath both name this directory, so the denied-record tables are found by the
    // tests as net/PROBLEM and net/PROBLEMi.
    dir_.MakeSubdir("net");
    dir_.MakeSubdir("tmp");
    // Built only after both subdirectories exist, because the ini text carries their joined paths.
    ini_ = std::make_unique<testing::ScopedIniFile>(
        dir_.path(), "[Limits]\nTablesCnt=12\nLockTout=1\nPollDelay=1\n[Paths]\nNetPath=" +
                         dir_.Join("net") + "\nTmpPath=" + dir_.Join("tmp") +
                         "\nTrtPath=" + dir_.Join("net") + "\n");
    TNxInitRec rec;
    // Zeroed so every field of the init record not set below is zero or null.
    std::memset(&rec, 0, sizeof rec);
    // 8 << 20 is 8,388,608 bytes.
    rec.MainHeapSize = 8 << 20;
    rec.Inf = OnInfo;
    rec.Pis = OnProgressStart;
    rec.Pip = OnProgressStep;
    rec.Pid = OnProgressDone;
    // Set before NXINIT so reports made during the start are captured too.
    g_reports = &reports_;
    // An ASSERT in SetUp ends the test before its body runs when the start fails.
    ASSERT_EQ(NXINIT(&rec, sizeof rec), 0);
  }
  void TearDown() override {
    // Shut down first so no callback can run after g_reports is cleared.
    NXSHUT();
    g_reports = nullptr;
  }

  // Table names are passed without an extension; files such as "src.txt" are passed with theirs.
  std::string Path(const std::string& name) const { return dir_.Join(name); }

  // The table is closed at once, so each exchange call opens it itself, as a host would.
  void Create(const std::string& base, std::vector<TNxElement> elements, uint16_t flags = 0,
              const char* rp = "", const char* wp = "") {
    int16_t h = -1;
    // ASSERT inside a void helper only returns from the helper; the calling test continues but is
    // already marked failed.
    ASSERT_EQ(NXTABLECREATE(Path(base).c_str(), elements.data(),
                            static_cast<int16_t>(elements.size()), "", rp, wp, flags, &h),
              0);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
  }

  // Gives -1 when the open fails, after recording the failure.
  int16_t Open(const std::string& base, const char* rp = "", const char* wp = "") {
    int16_t h = -1;
    EXPECT_EQ(NXTABLEOPEN(Path(base).c_str(), rp, wp, 0, &h), 0);
    return h;
  }

  // Every record of a table, in record-number order (deleted ones left out).
  std::vector<std::vector<uint8_t>> Records(const std::string& base, const char* rp = "") {
    std::vector<std::vector<uint8_t>> out;
    int16_t h = Open(base, rp, "");
    // An open that fails gives an empty list, so a caller's size check then fails.
    if (h < 0) return out;
    int32_t len = 0;
    EXPECT_EQ(NXTABLERECORDLEN(h, &len), 0);
    uint32_t state[4] = {};
    EXPECT_EQ(NXTABLESTATE(h, state), 0);
    uint32_t highest = state[0] + state[1];
    for (uint32_t r = 1; r <= highest; ++r) {
      // Sized by the record length the table itself reports.
      std::vector<uint8_t> rec(static_cast<size_t>(len));
      int rc = NXREADRECORD(nullptr, h, static_cast<int32_t>(r), rec.data());
      if (rc == -45) continue;
      EXPECT_EQ(rc, 0);
      out.push_back(rec);
    }
    // Closed without a check, since only the read records matter here.
    NXTABLECLOSE(h);
    return out;
  }

  void Add(const std::string& base, const std::vector<std::vector<uint8_t>>& records) {
    int16_t h = Open(base);
    // Each record is copied so a writable buffer is handed to NXRECORDADD; a positive answer is
    // required for every add.
    for (auto rec : records) EXPECT_GT(NXRECORDADD(h, rec.data()), 0);
    EXPECT_EQ(NXTABLECLOSE(h), 0);
  }

  // The bytes of the table's files (description, data, index, log).
  std::map<std::string, std::string> Files(const std::string& base) {
    // Missing files are left out of the map, so comparing two snapshots catches files that appear
    // or vanish as well as changed bytes.
    std::map<std::string, std::string> out;
    // The five extensions of a table's files; comparing their bytes before and after an operation
    // shows that it left the table as it was.
    for (const char* ext : {".nxb", ".ndt", ".nas", ".ndn", ".ndr"}) {
      std::ifstream in(Path(base + ext), std::ios::binary);
      if (!in) continue;
      out[ext] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  // A missing file gives an empty string.
  std::string ReadFile(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Binary, so CR LF and other bytes are written unchanged; an existing file is replaced.
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  // Only the system code is used by the tests; the operation and name outputs are filled into
  // throwaway buffers.
  static int16_t SystemCode() {
    int16_t code = 0, op = 0;
    char name[141];
    NXEXTERROR(&code, &op, name);
    return code;
  }

  // Holds every file of one test; the prefix only names the directory.
  testing::TempDir dir_{"nxexch"};
  // NXNAME is held at std::nullopt for each test's lifetime.
  testing::ScopedEnv name_{"NXNAME", std::nullopt};
  // Made in SetUp, once the directory paths it names exist.
  std::unique_ptr<testing::ScopedIniFile> ini_;
  Reports reports_;
};

// TNxDate takes day, month, year in that order; the word NXDATETOWORD gives is the two-byte value
// a date field stores.
uint16_t Day(uint16_t y, uint8_t m, uint8_t d) {
  TNxDate date{d, m, y};
  return static_cast<uint16_t>(NXDATETOWORD(&date));
}

// A record of AllTypes() with values given in the order of the fields.
std::vector<uint8_t> AllRow(const char* name, const char* code, uint8_t b, int16_t i, uint16_t w,
                            uint16_t born, uint32_t num, int32_t l, uint32_t dw, float f,
                            double cur, double dbl) {
  // Starts zeroed, so every byte not written below is zero.
  std::vector<uint8_t> r(kAllLength, 0);
  // Pads the name to 8 characters with spaces, as the text export test shows for "ab" in a width
  // of 5.
  NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data()), name, 8);
  // The array field takes its 4 bytes raw, with no terminator.
  std::memcpy(r.data() + 8, code, 4);
  r[12] = b;
  std::memcpy(r.data() + 13, &i, 2);
  std::memcpy(r.data() + 15, &w, 2);
  std::memcpy(r.data() + 17, &born, 2);
  // The number type is 3 bytes wide, so only the low three bytes of |num| are copied; 1234567 and
  // 16777214 both fit.
  std::memcpy(r.data() + 19, &num, 3);
  std::memcpy(r.data() + 22, &l, 4);
  std::memcpy(r.data() + 26, &dw, 4);
  std::memcpy(r.data() + 30, &f, 4);
  std::memcpy(r.data() + 34, &cur, 8);
  std::memcpy(r.data() + 42, &dbl, 8);
  return r;
}

// Four records: ordinary values, every field NULL, the same zero values as a non-NULL record with
// a non-ASCII name, and values at the edges of their types.
std::vector<std::vector<uint8_t>> AllRows() {
  std::vector<uint8_t> nulls(kAllLength);
  // Writes each column's NULL encoding in place, so the second record tests that NULL values
  // survive export and import byte for byte.
  NXNULLFIELD(0, kNull, 8, nulls.data());
  NXNULLFIELD(1, kNull, 4, nulls.data() + 8);
  // Both tables are indexed by type minus 2; for example type 6 (number) has width 3 at offset 19.
  const uint16_t widths[] = {1, 2, 2, 2, 3, 4, 4, 4, 8, 8};
  const size_t offsets[] = {12, 13, 15, 17, 19, 22, 26, 30, 34, 42};
  for (int t = 2; t <= 11; ++t)
    NXNULLFIELD(static_cast<int16_t>(t), kNull, widths[t - 2], nulls.data() + offsets[t - 2]);
  return {
      AllRow("Ivanov", "ABCD", 7, -1234, 65000, Day(1999, 12, 31), 1234567, -2000000000,
             4000000000u, 1.5f, 1234.56, -2.25),
      nulls,
      AllRow("\x8f\xf1\xe2\xe0", "WXYZ", 0, 0, 0, Day(2005, 3, 1), 0, 0, 0, 0.0f, 0.0, 0.0),
      AllRow("Z", "1234", 255, 32767, 1, Day(2079, 6, 4), 16777214, 2147483647, 1, -0.125f,
             -99.99, 123456.5),
  };
}

// Zeroed first; each strncpy is bounded by size - 1, so every format string stays terminated.
FORMAT MakeFormat(int16_t layout, int16_t four, const char* f, const char* d, const char* c) {
  FORMAT fmt;
  std::memset(&fmt, 0, sizeof fmt);
  fmt.DateLayout = layout;
  fmt.FourDigitYears = four;
  std::strncpy(fmt.FloatFormat, f, sizeof fmt.FloatFormat - 1);
  std::strncpy(fmt.DoubleFormat, d, sizeof fmt.DoubleFormat - 1);
  std::strncpy(fmt.CurrencyFormat, c, sizeof fmt.CurrencyFormat - 1);
  return fmt;
}

// ---- Round trips -------------------------------------------------------------------

struct RoundTrip {
  // Shown by SCOPED_TRACE when a trip fails.
  const char* label;
  int16_t mode;
  // No value means a null format is passed, which selects the default format.
  std::optional<FORMAT> format;
};

// For each trip the table "copy" is created anew, "src" is exported and the file imported back
// with "src" as its layout, and every record must match the original byte for byte.
TEST_F(ExchangeTest, EveryTypeRoundTripsThroughTextAndDbase) {
  Create("src", AllTypes());
  const auto rows = AllRows();
  Add("src", rows);
  // The formats cover two-digit years, four-digit years and DATE7, each with different float,
  // double and currency print formats; the dBASE trip uses its fixed default.
  const RoundTrip trips[] = {
      {"text, two-digit years", EXP_ASCII,
       MakeFormat(DATE4, 0, "%- 12.4f", "%- 24.6lf", "%- 16.2lf")},
      {"text, four-digit years", EXP_ASCII,
       MakeFormat(DATE6, 1, "%12.4e", "%+.10lG", "%16.3lf")},
      {"text, DATE7", EXP_ASCII, MakeFormat(DATE7, 0, "%14.6g", "%22.12le", "%16.2lf")},
      {"dBASE", EXP_DBASE, std::nullopt},
  };
  for (const RoundTrip& t : trips) {
    SCOPED_TRACE(t.label);
    Create("copy", AllTypes(), 0x80);
    // FORMAT{} is only there so |fmt| can be declared; when no format is given |f| is null and it
    // is never read.
    FORMAT fmt = t.format ? *t.format : FORMAT{};
    const FORMAT* f = t.format ? &fmt : nullptr;
    std::string file = Path(t.mode == EXP_ASCII ? "src.txt" : "src.dbf");
    // The file name's extension follows the mode, so each trip overwrites the previous file of
    // that kind.
    ASSERT_EQ(NXEXPORT(t.mode, Path("src").c_str(), "", 0, file.c_str(), f), 0);
    // NXIMPORT takes a writable FORMAT; for a dBASE import a given format may be rewritten to
    // DATE7, but here the dBASE trip passes null.
    ASSERT_EQ(NXIMPORT(t.mode, Path("copy").c_str(), "", "", 0, file.c_str(),
                       Path("src").c_str(), const_cast<FORMAT*>(f), 0, 0),
              0);
    // The count check needs each trip to start from an empty "copy", which the Create at the top
    // of the loop provides.
    auto back = Records("copy");
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      EXPECT_EQ(back[i], rows[i]);
    }
  }
}

TEST_F(ExchangeTest, TextExportWritesFixedColumnsAndCrLf) {
  Create("t", {Field("Name", 0, 5, 0), Field("I", 3, 0, kNull), Field("D", 5, 0, 0),
               Field("Dbl", 11, 0, 0)});
  std::vector<uint8_t> r(5 + 2 + 2 + 8);
  NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data()), "ab", 5);
  int16_t i = 42;
  std::memcpy(r.data() + 5, &i, 2);
  uint16_t d = Day(2005, 3, 1);
  std::memcpy(r.data() + 7, &d, 2);
  double v = 12345678.0;  // "%- 10.4lE" needs 11 characters: the column fills with '*'
  std::memcpy(r.data() + 9, &v, 8);
  Add("t", {r});
  ASSERT_EQ(NXEXPORT(EXP_ASCII, Path("t").c_str(), "", 0, Path("t.txt").c_str(), nullptr), 0);
  // Columns: "ab" padded to 5, the int in 6 as "    42", the default date in 8 as "01/03/05" (day
  // first, two-digit year), the double in 10, then CR LF.
  EXPECT_EQ(ReadFile("t.txt"), "ab       4201/03/05**********\r\n");

  // With four-digit years the date column is 10 characters ("01/03/2005"), and "%12.1lf" prints
  // 12345678.0 in 12 columns.
  FORMAT four = MakeFormat(DATE4, 1, "%- 6.2f", "%12.1lf", "%- 8.2lf");
  ASSERT_EQ(NXEXPORT(EXP_ASCII, Path("t").c_str(), "", 0, Path("t.txt").c_str(), &four), 0);
  EXPECT_EQ(ReadFile("t.txt"), "ab       4201/03/2005  12345678.0\r\n");
  ASSERT_FALSE(reports_.infos.empty());
  EXPECT_EQ(reports_.infos.back().first, 7);  // "%ld record(s) exported"
  // The first reported number is the count of exported records.
  EXPECT_EQ(reports_.info_numbers[0], 1);
}

// Three fields, so the header is 32 bytes, 3 descriptors of 32 bytes and a terminator byte; each
// record is a flag byte plus its columns.
TEST_F(ExchangeTest, DbaseExportHasTheFileStructure) {
  Create("t", {Field("name", 0, 300, 0), Field("Qty", 3, 0, 0), Field("Born", 5, 0, 0)});
  // 304 bytes of spaces: the char field fills 300 of them, the int and the date the last 4.
  std::vector<uint8_t> r(304, ' ');
  std::memcpy(r.data(), "x\x01y", 3);  // a control character becomes a space
  int16_t q = -7;
  std::memcpy(r.data() + 300, &q, 2);
  uint16_t d = Day(1999, 12, 31);
  std::memcpy(r.data() + 302, &d, 2);
  Add("t", {r, r});
  ASSERT_EQ(NXEXPORT(EXP_DBASE, Path("t").c_str(), "", 0, Path("t.dbf").c_str(), nullptr), 0);
  std::string f = ReadFile("t.dbf");
  // hl = 32*3 + 33 = 129 and rl = 1 + 300 + 6 + 8 = 315, where the int column is N of 6 and the
  // date D of 8.
  const size_t hl = 32 * 3 + 33, rl = 1 + 300 + 6 + 8;
  // Header, two records and one end-of-file byte: 129 + 630 + 1 = 760 bytes.
  ASSERT_EQ(f.size(), hl + 2 * rl + 1);
  // Byte 0 holds 3, the dBASE III version byte; byte 4 is the low byte of the record count.
  EXPECT_EQ(f[0], 3);
  EXPECT_EQ(static_cast<uint8_t>(f[4]), 2);
  // Bytes 8-9 are the header length and 10-11 the record length, both little-endian.
  EXPECT_EQ(static_cast<uint8_t>(f[8]) | static_cast<uint8_t>(f[9]) << 8, hl);
  EXPECT_EQ(static_cast<uint8_t>(f[10]) | static_cast<uint8_t>(f[11]) << 8, rl);
  // The name is upper-cased and zero-padded to its 11 bytes.
  EXPECT_EQ(f.substr(32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(f[32 + 11], 'C');
  // A width of 300 (0x012C) does not fit one byte; for a C field byte 17 carries the high byte, as
  // the DbaseFile helper below also writes it.
  EXPECT_EQ(static_cast<uint8_t>(f[32 + 16]) | static_cast<uint8_t>(f[32 + 17]) << 8, 300);
  EXPECT_EQ(f.substr(64, 4), std::string("QTY\0", 4));
  EXPECT_EQ(f[64 + 11], 'N');
  EXPECT_EQ(f[64 + 16], 6);
  EXPECT_EQ(f[96 + 11], 'D');
  // The field list ends with 0x0D as the header's last byte.
  EXPECT_EQ(f[hl - 1], 0x0D);
  EXPECT_EQ(f.back(), 0x1A);
  // A space flags the record as not deleted, then "x y" with the control byte replaced.
  EXPECT_EQ(f.substr(hl, 4), " x y");
  // The Qty column "    -7" right-aligned in 6, then the date as YYYYMMDD.
  EXPECT_EQ(f.substr(hl + 301, 14), "    -719991231");
}

// ---- Interchange with independent dBASE tools ----------------------------------------

bool PythonHasDbaseTools() {
  // system gives 0 only when both modules import, so the interchange tests are skipped instead of
  // failed on a machine without them.
  return std::system("/usr/bin/python3 -c 'import dbfread, dbf' >/dev/null 2>&1") == 0;
}

// Runs |script| with /usr/bin/python3 and gives its standard output.
std::string RunPython(const std::string& dir, const std::string& script) {
  std::string path = dir + "/script.py";
  std::ofstream(path) << script;
  std::string out;
  // Standard error is merged, so a Python traceback appears in the compared output and makes the
  // mismatch readable.
  FILE* p = popen(("/usr/bin/python3 " + path + " 2>&1").c_str(), "r");
  // A text no expectation matches, so a failed popen fails the test.
  if (p == nullptr) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The exit status is not checked; the printed output alone decides.
  pclose(p);
  return out;
}

TEST_F(ExchangeTest, DbfreadReadsOurDbaseExport) {
  if (!PythonHasDbaseTools())
    GTEST_SKIP() << "/usr/bin/python3 lacks dbfread or dbf (apt-get install python3-dbfread "
                    "python3-dbf)";
  // Layout: Name char 10 at 0, Qty long at 10, Price double at 14, Arrived date at 22, Small int
  // at 24; 26 bytes.
  Create("parts", {Field("Name", 0, 10, kNull), Field("Qty", 7, 0, kNull),
                   Field("Price", 11, 0, 0), Field("Arrived", 5, 0, kNull),
                   Field("Small", 3, 0, 0)});
  auto row = [](const char* name, int32_t qty, double price, uint16_t arrived, int16_t small) {
    std::vector<uint8_t> r(10 + 4 + 8 + 2 + 2);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data()), name, 10);
    std::memcpy(r.data() + 10, &qty, 4);
    std::memcpy(r.data() + 14, &price, 8);
    std::memcpy(r.data() + 22, &arrived, 2);
    std::memcpy(r.data() + 24, &small, 2);
    return r;
  };
  // Price 0.5 and Small 0 stay non-NULL in the third record; Name, Qty and Arrived are then set to
  // NULL.
  std::vector<uint8_t> nulls = row("", 0, 0.5, 0, 0);
  NXNULLFIELD(0, kNull, 10, nulls.data());
  NXNULLFIELD(7, kNull, 4, nulls.data() + 10);
  NXNULLFIELD(5, kNull, 2, nulls.data() + 22);
  Add("parts", {row("\x88\xa2\xa0\xad\xae\xa2", 12, 1234.5, Day(1999, 12, 31), -3),
                row("Filter", -40000, -0.25, Day(2005, 3, 1), 32767), nulls});
  ASSERT_EQ(NXEXPORT(EXP_DBASE, Path("parts").c_str(), "", 0, Path("parts.dbf").c_str(),
                     nullptr),
            0);
  // dbfread reads the file as cp866, the code page the export declares for a table without the
  // conversion flag.
  std::string out = RunPython(dir_.path(), R"PY(
import dbfread, sys
t = dbfread.DBF(sys.argv[0].replace('script.py', 'parts.dbf'), encoding='cp866')
for f in t.fields:
    print('F', f.name, f.type, f.length, f.decimal_count)
for r in t:
    print('R', repr(list(r.values())))
)PY");
  // A long becomes N of 11, a double N of 20 with 3 decimals and an int N of 6; NULL numbers and
  // dates come back blank, which dbfread gives as None.
  EXPECT_EQ(out,
            "F NAME C 10 0\n"
            "F QTY N 11 0\n"
            "F PRICE N 20 3\n"
            "F ARRIVED D 8 0\n"
            "F SMALL N 6 0\n"
            "R ['Иванов', 12, 1234.5, datetime.date(1999, 12, 31), -3]\n"
            "R ['Filter', -40000, -0.25, datetime.date(2005, 3, 1), 32767]\n"
            "R ['\\xa0', None, 0.5, None, 0]\n");
}

TEST_F(ExchangeTest, DbaseFileOfPythonDbfImports) {
  if (!PythonHasDbaseTools())
    GTEST_SKIP() << "/usr/bin/python3 lacks dbfread or dbf (apt-get install python3-dbfread "
                    "python3-dbf)";
  // The python dbf module writes the file with each declared code page in turn; the engine must
  // convert the text either way.
  for (const char* page : {"cp866", "cp1251"}) {
    SCOPED_TRACE(page);
    std::string out = RunPython(dir_.path(), std::string(R"PY(
import dbf, datetime, sys
path = sys.argv[0].replace('script.py', 'made.dbf')
t = dbf.Table(path, 'NAME C(12); QTY N(6,0); PRICE N(10,2); BIG N(12,0); BORN D; OK L',
              dbf_type='db3', codepage=')PY") + page + R"PY(')
t.open(dbf.READ_WRITE)
t.append(('Иванов', 15, 99.95, 123456789012, datetime.date(2005, 3, 1), True))
t.append(('ЖУК', -7, -0.5, -1, datetime.date(1999, 12, 31), False))
t.close()
print('ok')
)PY");
    ASSERT_EQ(out, "ok\n");
    // Per charset the description is built anew by ImportTitle, so each pass imports into an empty
    // table and expects exactly two records.
    for (int charset : {0, 1}) {
      SCOPED_TRACE(charset);
      ASSERT_EQ(NXIMPORTTITLE(Path("made.dbf").c_str(), Path("made").c_str(), "", "", "",
                              static_cast<int16_t>(charset)),
                0);
      // A null layout and a null format: a dBASE import takes its columns from the file's own
      // header.
      ASSERT_EQ(NXIMPORT(IMP_DBASE, Path("made").c_str(), "", "", 0, Path("made.dbf").c_str(),
                         nullptr, nullptr, 0, 0),
                0);
      int16_t h = Open("made");
      // Six elements, one per dBASE field.
      TNxElement e[6];
      ASSERT_EQ(NXTABLEELEMENTLIST(h, e), 0);
      EXPECT_EQ(e[0].Type, 0);
      EXPECT_EQ(e[0].Width, 12);
      EXPECT_EQ(e[1].Type, 7);   // N(6,0): long
      EXPECT_EQ(e[2].Type, 9);   // N(10,2): float
      EXPECT_EQ(e[3].Type, 11);  // N(12,0): double
      EXPECT_EQ(e[4].Type, 5);
      EXPECT_EQ(e[5].Type, 0);  // L: char 1
      EXPECT_EQ(e[5].Width, 1);
      NXTABLECLOSE(h);
      auto recs = Records("made");
      ASSERT_EQ(recs.size(), 2u);
      // The expected bytes depend only on |charset|, not on the page the file declared: the text
      // is converted into the table's own page.
      const char* ivanov = charset ? "\xc8\xe2\xe0\xed\xee\xe2      " : "\x88\xa2\xa0\xad\xae\xa2      ";
      const char* zhuk = charset ? "\xc6\xd3\xca         " : "\x86\x93\x8a         ";
      EXPECT_EQ(std::string(reinterpret_cast<char*>(recs[0].data()), 12), ivanov);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(recs[1].data()), 12), zhuk);
      int32_t qty;
      float price;
      double big;
      uint16_t born;
      // Offsets follow the element list: name 0..11, long at 12, float at 16, double at 20, date
      // at 28, the logical char at 30.
      std::memcpy(&qty, recs[0].data() + 12, 4);
      std::memcpy(&price, recs[0].data() + 16, 4);
      std::memcpy(&big, recs[0].data() + 20, 8);
      std::memcpy(&born, recs[0].data() + 28, 2);
      EXPECT_EQ(qty, 15);
      EXPECT_FLOAT_EQ(price, 99.95f);
      EXPECT_EQ(big, 123456789012.0);
      EXPECT_EQ(born, Day(2005, 3, 1));
      // A logical field arrives as its letter, T or F.
      EXPECT_EQ(recs[0][30], 'T');
      std::memcpy(&qty, recs[1].data() + 12, 4);
      std::memcpy(&price, recs[1].data() + 16, 4);
      std::memcpy(&big, recs[1].data() + 20, 8);
      std::memcpy(&born, recs[1].data() + 28, 2);
      EXPECT_EQ(qty, -7);
      EXPECT_FLOAT_EQ(price, -0.5f);
      EXPECT_EQ(big, -1.0);
      EXPECT_EQ(born, Day(1999, 12, 31));
      EXPECT_EQ(recs[1][30], 'F');
    }
  }
}

// ---- Malformed input -------------------------------------------------------------------

struct BadCase {
  const char* label;
  // Makes the input (files in the directory) and runs the operation; gives its result.
  std::function<int32_t(ExchangeTest&)> run;
  int32_t result;
  // Checked only when |result| is -1.
  int16_t system_code;  // of NXEXTERROR when result is -1
};

// Makes the fixture's file helpers public, so the case lambdas, which receive an ExchangeTest&,
// can call them after a downcast.
class ExchangeBadInputTest : public ExchangeTest {
 public:
  using ExchangeTest::Path;
  using ExchangeTest::ReadFile;
  using ExchangeTest::WriteFile;
};

// Each case must give its code, and afterwards the files and records of "dest" must equal the
// snapshot taken before any case ran.
TEST_F(ExchangeBadInputTest, MalformedInputGivesAClearCodeAndChangesNothing) {
  // The target keeps two records; a good dBASE file and a good text file of it.
  std::vector<TNxElement> elems = {Field("Name", 0, 6, 0), Field("Qty", 3, 0, 0)};
  // Layout: Name char 6 and Qty int; 8 bytes per record, 13 per dBASE record with its flag byte.
  Create("dest", elems);
  auto row = [](const char* n, int16_t q) {
    std::vector<uint8_t> r(8);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data()), n, 6);
    std::memcpy(r.data() + 6, &q, 2);
    return r;
  };
  Add("dest", {row("first", 1), row("second", 2)});
  ASSERT_EQ(NXEXPORT(EXP_DBASE, Path("dest").c_str(), "", 0, Path("good.dbf").c_str(), nullptr),
            0);
  ASSERT_EQ(NXEXPORT(EXP_ASCII, Path("dest").c_str(), "", 0, Path("good.txt").c_str(), nullptr),
            0);
  const std::string dbf = ReadFile("good.dbf");
  const std::string txt = ReadFile("good.txt");
  // 32*2 + 33 = 97 header bytes, 2*13 record bytes and the end byte: 124.
  ASSERT_EQ(dbf.size(), 32 * 2 + 33 + 2 * (1 + 6 + 6) + 1);
  // Two lines of 6 + 6 columns plus CR LF, 14 bytes each.
  ASSERT_EQ(txt, "first      1\r\nsecond     2\r\n");
  // Taken after both exports, which read "dest" without changing it.
  const auto before = Files("dest");
  const auto records = Records("dest");

  // Save-denied on and load off, so a denied record goes to net/PROBLEM.
  auto import_dbf = [](const std::string& bytes) {
    return [bytes](ExchangeTest& t) {
      auto& self = static_cast<ExchangeBadInputTest&>(t);
      self.WriteFile("in.dbf", bytes);
      return NXIMPORT(IMP_DBASE, self.Path("dest").c_str(), "", "", 0,
                      self.Path("in.dbf").c_str(), nullptr, nullptr, 1, 0);
    };
  };
  // "dest" serves as its own layout, so each line must be 14 bytes; a given format is passed
  // through unchanged.
  auto import_txt = [](const std::string& bytes, const FORMAT* f = nullptr) {
    return [bytes, f](ExchangeTest& t) {
      auto& self = static_cast<ExchangeBadInputTest&>(t);
      self.WriteFile("in.txt", bytes);
      return NXIMPORT(IMP_ASCII, self.Path("dest").c_str(), "", "", 0,
                      self.Path("in.txt").c_str(), self.Path("dest").c_str(),
                      const_cast<FORMAT*>(f), 1, 0);
    };
  };
  // Replaces bytes of the good dBASE file in place, keeping its length.
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = dbf;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // "%s" as the float format, "%n" as the double format and "%8d" as the currency format are all
  // refused with -64.
  static FORMAT string_format = MakeFormat(DATE4, 0, "%s", "%- 10.4lE", "%- 8.2lf");
  static FORMAT count_format = MakeFormat(DATE4, 0, "%- 6.2f", "%n", "%- 8.2lf");
  static FORMAT int_format = MakeFormat(DATE4, 0, "%- 6.2f", "%- 10.4lE", "%8d");

  // The five-byte cut leaves a partial record; 13 extra spaces make one more whole record than the
  // count says; 0x7fff points the header past the 124-byte file; 14 disagrees with the 13 the
  // fields add up to; 5 disagrees with two records; offset 96 is the 0x0D that ends the field
  // list; offset 80 is the second field's width.
  const BadCase cases[] = {
      {"dBASE cut inside a record", import_dbf(dbf.substr(0, dbf.size() - 5)), -1, 38},
      {"dBASE cut inside its header", import_dbf(dbf.substr(0, 40)), -1, 38},
      {"empty dBASE file", import_dbf(""), -1, 38},
      {"dBASE with one record too many", import_dbf(dbf + std::string(13, ' ')), -1, 38},
      {"dBASE version byte", import_dbf(patched(0, "\x30")), -1, 38},
      {"dBASE header length beyond the file", import_dbf(patched(8, "\xff\x7f")), -1, 38},
      {"dBASE record length disagrees", import_dbf(patched(10, "\x0e")), -1, 38},
      {"dBASE record count disagrees", import_dbf(patched(4, "\x05")), -1, 38},
      {"dBASE field list without its end", import_dbf(patched(96, "\x20")), -1, 38},
      {"dBASE field of width 0", import_dbf(patched(64 + 16, std::string(1, '\0'))), -1, 38},
      {"dBASE header length below one field", import_dbf(patched(8, "\x01\x00")), -1, 38},
      {"text line too short", import_txt("first     1\r\nsecond     2\r\n"), -1, 38},
      {"text line without CR LF", import_txt("first      1\n\nsecond     2\r\n"), -1, 38},
      {"text file without a whole last line", import_txt(txt + "third"), -1, 38},
      {"number out of its type's range", import_txt("third  40000\r\n"), 1, 0},
      {"number below its type's range", import_txt("third -32769\r\n"), 1, 0},
      {"text format with %s", import_txt(txt, &string_format), -64, 0},
      {"text format with %n", import_txt(txt, &count_format), -64, 0},
      {"text format with %d",
       [](ExchangeTest& t) {
         auto& self = static_cast<ExchangeBadInputTest&>(t);
         return NXEXPORT(EXP_ASCII, self.Path("dest").c_str(), "", 0,
                         self.Path("out.txt").c_str(), &int_format);
       },
       -64, 0},
      {"export format with %s",
       [](ExchangeTest& t) {
         auto& self = static_cast<ExchangeBadInputTest&>(t);
         return NXEXPORT(EXP_ASCII, self.Path("dest").c_str(), "", 0,
                         self.Path("out.txt").c_str(), &string_format);
       },
       -64, 0},
      {"title from a truncated file",
       [&](ExchangeTest& t) {
         auto& self = static_cast<ExchangeBadInputTest&>(t);
         self.WriteFile("bad.dbf", dbf.substr(0, dbf.size() - 5));
         return NXIMPORTTITLE(self.Path("bad.dbf").c_str(), self.Path("dest").c_str(), "", "",
                              "", 0);
       },
       -1, 38},
      {"title from a file of another extension",
       [&](ExchangeTest& t) {
         auto& self = static_cast<ExchangeBadInputTest&>(t);
         self.WriteFile("good.txt", dbf);
         return NXIMPORTTITLE(self.Path("good.txt").c_str(), self.Path("dest").c_str(), "", "",
                              "", 0);
       },
       -39, 0},
      {"copy with a format of %n",
       [](ExchangeTest& t) {
         auto& self = static_cast<ExchangeBadInputTest&>(t);
         return NXOUTTO(self.Path("dest").c_str(), "", 0, self.Path("dest").c_str(), "", "",
                        &count_format, 0, 1);
       },
       -64, 0},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the extended error of the previous case, so SystemCode reads this case's code.
    NXPURGEERROR();
    EXPECT_EQ(c.run(*this), c.result);
    if (c.result == -1) {
      EXPECT_EQ(SystemCode(), c.system_code);
    }
    // Holds for the two out-of-range cases as well: their only record is denied, so nothing is
    // added to "dest".
    EXPECT_EQ(Files("dest"), before);
    EXPECT_EQ(Records("dest"), records);
  }
  // The record out of range was kept in PROBLEM, with its field empty.
  auto problem = Records("net/PROBLEM");
  ASSERT_EQ(problem.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(problem[0].data()), 6), "third ");
}

// ---- Copies between tables --------------------------------------------------------------

TEST_F(ExchangeTest, OutToMatchesNamesAndConvertsTypes) {
  // Source layout: Name char 6, Qty int (NULL allowed), Born date, Price float, Big long; 18
  // bytes.
  Create("from", {Field("Name", 0, 6, 0), Field("Qty", 3, 0, kNull), Field("Born", 5, 0, 0),
                  Field("Price", 9, 0, 0), Field("Big", 7, 0, 0)});
  auto row = [](const char* n, int16_t q, uint16_t born, float price, int32_t big) {
    std::vector<uint8_t> r(6 + 2 + 2 + 4 + 4);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data()), n, 6);
    std::memcpy(r.data() + 6, &q, 2);
    std::memcpy(r.data() + 8, &born, 2);
    std::memcpy(r.data() + 10, &price, 4);
    std::memcpy(r.data() + 14, &big, 4);
    return r;
  };
  // The second record's Qty is set to NULL after it is built.
  std::vector<uint8_t> null_qty = row("nul", 0, Day(2000, 1, 1), 1.0f, 1);
  NXNULLFIELD(3, kNull, 2, null_qty.data() + 6);
  Add("from", {row("one", 12, Day(2005, 3, 1), 2.5f, 100), null_qty,
               row("big", 1, Day(1999, 12, 31), 0.0f, 70000)});
  // QTY long (NULL allowed), BORN char 10 (printed date), PRICE double, BIG int
  // (70000 does not fit: denied), NOTE char 3 (no source: blanks), NAME char 4.
  Create("to", {Field("NAME", 0, 4, 0), Field("QTY", 7, 0, kNull), Field("BORN", 0, 10, 0),
                Field("PRICE", 11, 0, 0), Field("BIG", 3, 0, 0), Field("NOTE", 0, 3, 0)});
  // Save-denied on and assign mode 1; the answer is the one denied record, the one whose 70000
  // does not fit an int.
  EXPECT_EQ(NXOUTTO(Path("from").c_str(), "", 0, Path("to").c_str(), "", "", nullptr, 1, 1), 1);
  ASSERT_FALSE(reports_.infos.empty());
  // Message 11 names the denied-record table as its text argument and carries the numbers 3 and 1.
  EXPECT_EQ(reports_.infos.back().first, 11);
  EXPECT_EQ(reports_.infos.back().second, "PROBLEM.NXB");
  EXPECT_EQ(reports_.info_numbers, (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(reports_.progress_kinds.back(), 8);
  auto recs = Records("to");
  ASSERT_EQ(recs.size(), 2u);
  // Target offsets: NAME 0..3, QTY long at 4, BORN char 10 at 8, PRICE double at 18, BIG int at
  // 26, NOTE char 3 at 28.
  auto expect = [](const std::vector<uint8_t>& r, const char* name, uint32_t qty_bits,
                   const char* born, double price, int16_t big) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()), 4), name);
    uint32_t q;
    std::memcpy(&q, r.data() + 4, 4);
    EXPECT_EQ(q, qty_bits);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 8), 10), born);
    double p;
    std::memcpy(&p, r.data() + 18, 8);
    EXPECT_EQ(p, price);
    int16_t b;
    std::memcpy(&b, r.data() + 26, 2);
    EXPECT_EQ(b, big);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 28), 3), "   ");
  };
  // The name is cut to 4 characters, the date is printed with the default format and padded to 10,
  // and 2.5 converts to the double exactly.
  expect(recs[0], "one ", 12, "01/03/05  ", 2.5, 100);
  // A NULL int arrives as a NULL long, whose bytes are 0x80000000.
  expect(recs[1], "nul ", 0x80000000u, "01/01/00  ", 1.0, 1);
  auto problem = Records("net/PROBLEM");
  ASSERT_EQ(problem.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(problem[0].data()), 4), "big ");
}

// ---- Descriptions from dBASE headers -----------------------------------------------------

std::string DbaseFile(const std::vector<std::tuple<std::string, char, int, int>>& fields) {
  std::string h(32, '\0');
  h[0] = 3;
  int rl = 1;
  for (auto& [name, type, width, dec] : fields) {
    std::string d(32, '\0');
    d.replace(0, name.size(), name);
    d[11] = type;
    d[16] = static_cast<char>(width & 0xFF);
    // For C fields byte 17 holds the width's high byte, for the others the decimals.
    d[17] = static_cast<char>(type == 'C' ? width >> 8 : dec);
    h += d;
    // The record length is the flag byte plus every width.
    rl += width;
  }
  h += '\x0D';
  // The header length counts the terminator: for 13 fields 32 + 416 + 1 = 449.
  h[8] = static_cast<char>(h.size() & 0xFF);
  h[9] = static_cast<char>(h.size() >> 8);
  h[10] = static_cast<char>(rl & 0xFF);
  h[11] = static_cast<char>(rl >> 8);
  return h + '\x1A';
}

// Thirteen fields, the twelfth of unknown type X; eleven elements are expected: N of 4 becomes
// int, N of 5 or 9 long, N of 10 or N with 7 decimals double, N with 2 decimals and F float, C
// char of its width, D date, L char 1 and M char 8.
TEST_F(ExchangeTest, ImportTitleTypesTheFields) {
  WriteFile("title.dbf", DbaseFile({{"I4", 'N', 4, 0},
                                    {"L5", 'N', 5, 0},
                                    {"L9", 'N', 9, 0},
                                    {"D10", 'N', 10, 0},
                                    {"F2", 'N', 8, 2},
                                    {"F6", 'F', 12, 6},
                                    {"D7", 'N', 15, 7},
                                    {"TEXT", 'C', 300, 0},
                                    {"WHEN", 'D', 8, 0},
                                    {"OK", 'L', 1, 0},
                                    {"MEMO", 'M', 10, 0},
                                    {"ODD", 'X', 4, 0},
                                    {"AFTER", 'C', 2, 0}}));
  // An existing table guarded by passwords "r" and "w", which ImportTitle must replace.
  Create("title", {Field("Old", 7, 0, 0)}, 0, "r", "w");
  // Without the passwords the replacement is refused with -9.
  EXPECT_EQ(NXIMPORTTITLE(Path("title").c_str(), Path("title").c_str(), "", "", "", 0), -9);
  // Crypto key "key", the same passwords, and windows_charset 1, which info byte 148 bit 0x40 then
  // shows.
  ASSERT_EQ(NXIMPORTTITLE(Path("title").c_str(), Path("title").c_str(), "key", "r", "w", 1), 0);
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Path("title").c_str(), "r", "w", 0, &h), 0);
  uint8_t info[150];
  ASSERT_EQ(NXTABLEINFO(h, info), 0);
  EXPECT_EQ(info[138] | info[139] << 8, 11);  // fields up to the unknown letter
  EXPECT_TRUE(info[148] & 0x40);              // Windows character set
  const uint8_t types[] = {3, 7, 7, 11, 9, 9, 11, 0, 5, 0, 0};
  const uint16_t widths[] = {2, 4, 4, 8, 4, 4, 8, 300, 2, 1, 8};
  for (uint16_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    TNxElement e;
    ASSERT_EQ(NXTABLEELEMENT(h, static_cast<uint16_t>(i + 1), &e, 1), 0);
    EXPECT_EQ(e.Type, types[i]);
    EXPECT_EQ(e.Width, widths[i]);
    EXPECT_EQ(e.Flags, 0);
  }
  uint32_t state[4];
  ASSERT_EQ(NXTABLESTATE(h, state), 0);
  // The new table is empty: its data was replaced together with its description.
  EXPECT_EQ(state[0] + state[1], 0u);
  // Refused with -56 while the table is still open through |h|.
  EXPECT_EQ(NXIMPORTTITLE(Path("title").c_str(), Path("title").c_str(), "key", "r", "w", 1),
            -56);
  NXTABLECLOSE(h);
}

// ---- Progress and the break flag ---------------------------------------------------------

TEST_F(ExchangeTest, BreakFlagEndsAnExportAndLeavesNoFile) {
  // Layout: N long at 0, Text char 40 at 4; 44 bytes.
  Create("many", {Field("N", 7, 0, 0), Field("Text", 0, 40, 0)});
  int16_t h = Open("many");
  std::vector<uint8_t> r(44, ' ');
  for (int32_t i = 0; i < 3000; ++i) {
    std::memcpy(r.data(), &i, 4);
    ASSERT_GT(NXRECORDADD(h, r.data()), 0);
  }
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  // This file must survive an export to the same name that is broken off.
  WriteFile("many.txt", "an earlier file");

  ASSERT_EQ(NXEXPORT(EXP_ASCII, Path("many").c_str(), "", 0, Path("whole.txt").c_str(), nullptr),
            0);
  EXPECT_EQ(reports_.progress_kinds, std::vector<int>{6});
  EXPECT_EQ(reports_.progress_total, 3000);
  EXPECT_GT(reports_.progress_steps, 0);
  EXPECT_EQ(reports_.progress_done, 1);
  // Each line is the long's 11 columns, 40 text columns and CR LF: 53 bytes, 159,000 in all.
  EXPECT_EQ(ReadFile("whole.txt").size(), 3000u * (11 + 40 + 2));

  reports_.break_on_step = true;
  EXPECT_EQ(NXEXPORT(EXP_ASCII, Path("many").c_str(), "", 0, Path("many.txt").c_str(), nullptr),
            -1);
  EXPECT_EQ(SystemCode(), 95);
  EXPECT_EQ(ReadFile("many.txt"), "an earlier file");
  // The temporary name is the target name with "~" appended; a broken export leaves nothing there.
  EXPECT_FALSE(std::ifstream(Path("many.txt~")).good());

  // An import broken off keeps none of its records.
  Create("into", {Field("N", 7, 0, 0), Field("Text", 0, 40, 0)});
  // break_on_step is still set, so the import is broken off at its first progress step.
  EXPECT_EQ(NXIMPORT(IMP_ASCII, Path("into").c_str(), "", "", 0, Path("whole.txt").c_str(),
                     Path("many").c_str(), nullptr, 0, 0),
            -1);
  EXPECT_EQ(SystemCode(), 95);
  EXPECT_TRUE(Records("into").empty());
  reports_.break_on_step = false;
  // The same import without the break adds every record.
  ASSERT_EQ(NXIMPORT(IMP_ASCII, Path("into").c_str(), "", "", 0, Path("whole.txt").c_str(),
                     Path("many").c_str(), nullptr, 0, 0),
            0);
  EXPECT_EQ(Records("into").size(), 3000u);
  EXPECT_EQ(reports_.infos.back().first, 8);
}

// The export writes under a temporary name first: whatever is found there
// (a file left by a killed export, or a link placed there) is replaced,
// never written through.
TEST_F(ExchangeTest, ExportNeverWritesThroughWhatItFindsAtItsTemporaryName) {
  Create("t", {Field("Name", 0, 3, 0)});
  std::vector<uint8_t> r(3, ' ');
  r[0] = 'a';
  Add("t", {r});
  WriteFile("victim", "keep me");
  // A symbolic link waits at the temporary name, pointing at "victim".
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("out.txt~").c_str()), 0);
  ASSERT_EQ(NXEXPORT(EXP_ASCII, Path("t").c_str(), "", 0, Path("out.txt").c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile("victim"), "keep me");
  EXPECT_EQ(ReadFile("out.txt"), "a  \r\n");
  struct stat st {};
  // lstat fails, so nothing remains at the temporary name, the link included, once the file is
  // renamed into place.
  EXPECT_NE(lstat(Path("out.txt~").c_str(), &st), 0);

  // A plain file at the temporary name is replaced the same way.
  WriteFile("out.txt~", "left by a killed export");
  ASSERT_EQ(NXEXPORT(EXP_ASCII, Path("t").c_str(), "", 0, Path("out.txt").c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile("out.txt"), "a  \r\n");
  EXPECT_NE(lstat(Path("out.txt~").c_str(), &st), 0);
}

TEST_F(ExchangeTest, ImportDeniesRepeatedUniqueValuesIntoProblem) {
  // Element flag 0x02 on Id; the third line's repeated 1 is denied with it.
  Create("keyed", {Field("Id", 7, 0, 0x02), Field("Name", 0, 5, 0)});
  // Each line is the 11-column Id followed by the 5-column Name, then CR LF.
  WriteFile("in.txt", "          1one  \r\n          2two  \r\n          1again\r\n");
  // A layout of char fields gives columns of exactly their widths: 11 and 5.
  Create("layout", {Field("Id", 0, 11, 0), Field("Name", 0, 5, 0)});
  EXPECT_EQ(NXIMPORT(IMP_ASCII, Path("keyed").c_str(), "", "", 0, Path("in.txt").c_str(),
                     Path("layout").c_str(), nullptr, 1, 0),
            1);
  // Message 9 names PROBLEM.NXB, where the repeated record was saved.
  EXPECT_EQ(reports_.infos.back().first, 9);
  EXPECT_EQ(reports_.infos.back().second, "PROBLEM.NXB");
  EXPECT_EQ(Records("keyed").size(), 2u);
  auto problem = Records("net/PROBLEM");
  ASSERT_EQ(problem.size(), 1u);
  // Name lies at offset 4, after the 4-byte long Id.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(problem[0].data() + 4), 5), "again");
  // Load mode builds the indexes afterwards; its table must have an empty log.
  EXPECT_EQ(NXIMPORT(IMP_ASCII, Path("keyed").c_str(), "", "", 0, Path("in.txt").c_str(),
                     Path("layout").c_str(), nullptr, 1, 1),
            -43);
}

// Assign mode 0 keeps the counted and surrogate values the source brings
// (the surrogate counter follows them); any other mode gives fresh ones.
TEST_F(ExchangeTest, OutToKeepsOrAssignsCountedAndSurrogateValues) {
  // Num is a long with flags 0x42 and Id a dword with flags 0x03; on a plain add both receive 1,
  // 2, 3, ... in turn.
  auto layout = [] {
    return std::vector<TNxElement>{Field("Name", 0, 4, 0), Field("Num", 7, 0, 0x42),
                                   Field("Id", 8, 0, 0x03)};
  };
  auto row = [](const char* n) {
    std::vector<uint8_t> r(12, 0);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data()), n, 4);
    return r;
  };
  auto values = [](const std::vector<uint8_t>& r) {
    int32_t num;
    uint32_t id;
    std::memcpy(&num, r.data() + 4, 4);
    std::memcpy(&id, r.data() + 8, 4);
    return std::make_pair(num, id);
  };
  Create("srcv", layout());
  Add("srcv", {row("a"), row("b"), row("c"), row("d"), row("e")});  // Num and Id 1..5
  int16_t h = Open("srcv");
  // Records 1 to 3 are deleted, so the copies see only d (4, 4) and e (5, 5).
  for (int32_t r = 1; r <= 3; ++r) ASSERT_EQ(NXRECORDDELETE(h, r), 0);
  ASSERT_EQ(NXTABLECLOSE(h), 0);  // d (4, 4) and e (5, 5) remain

  for (int16_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const std::string to = mode == 0 ? "kept" : "fresh";
    Create(to, layout());
    // Each target first holds x with Num 1 and Id 1.
    Add(to, {row("x")});  // Num 1, Id 1
    EXPECT_EQ(NXOUTTO(Path("srcv").c_str(), "", 0, Path(to).c_str(), "", "", nullptr, 0, mode),
              0);
    Add(to, {row("y")});
    auto recs = Records(to);
    ASSERT_EQ(recs.size(), 4u);
    using V = std::pair<int32_t, uint32_t>;
    // Mode 0 keeps 4 and 5, and y then gets 6 because the counter follows the highest value
    // brought; mode 1 numbers the copies 2 and 3 and y gets 4.
    if (mode == 0) {
      EXPECT_EQ(values(recs[1]), V(4, 4));
      EXPECT_EQ(values(recs[2]), V(5, 5));
      EXPECT_EQ(values(recs[3]), V(6, 6));
    } else {
      EXPECT_EQ(values(recs[1]), V(2, 2));
      EXPECT_EQ(values(recs[2]), V(3, 3));
      EXPECT_EQ(values(recs[3]), V(4, 4));
    }
  }
  // Kept values are unique-checked: the counted Num 4 is there already.
  EXPECT_EQ(NXOUTTO(Path("srcv").c_str(), "", 0, Path("kept").c_str(), "", "", nullptr, 0, 0),
            2);
  EXPECT_EQ(Records("kept").size(), 4u);
}

// Load mode writes the constant part and builds the indexes after: the
// records are no log entries, the unique key is in force, and a record out
// of range goes to PROBLEMi.
TEST_F(ExchangeTest, LoadModeFillsTheConstantPart) {
  // Layout: Id unique long at 0, Name char 5 at 4, Small int at 9; 11 bytes.
  Create("loaded", {Field("Id", 7, 0, 0x02), Field("Name", 0, 5, 0), Field("Small", 3, 0, 0)});
  Create("layout", {Field("Id", 0, 11, 0), Field("Name", 0, 5, 0), Field("Small", 0, 6, 0)});
  std::string text;
  for (int i = 1; i <= 2000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%11d%-5s%6d\r\n", i, "n", i == 700 ? 99999 : i % 100);
    text += line;
  }
  WriteFile("load.txt", text);
  // Save-denied and load both on; one record is denied.
  EXPECT_EQ(NXIMPORT(IMP_ASCII, Path("loaded").c_str(), "", "", 0, Path("load.txt").c_str(),
                     Path("layout").c_str(), nullptr, 1, 1),
            1);
  // Several reports may come in load mode, so every message 9 is checked, with its own numbers
  // taken from all_numbers.
  bool reported = false;
  for (size_t i = 0; i < reports_.infos.size(); ++i) {
    if (reports_.infos[i].first != 9) continue;
    reported = true;
    EXPECT_EQ(reports_.infos[i].second, "PROBLEMi.NXB");
    EXPECT_EQ(reports_.all_numbers[i], (std::vector<int32_t>{1999, 1}));
  }
  EXPECT_TRUE(reported);
  int16_t h = Open("loaded");
  uint32_t state[4] = {};
  ASSERT_EQ(NXTABLESTATE(h, state), 0);
  // All 1999 records sit in state[0]; the other three counters are zero, so none of them passed
  // through the log.
  EXPECT_EQ(state[0], 1999u);
  EXPECT_EQ(state[1] + state[2] + state[3], 0u);
  std::vector<uint8_t> again(11, ' ');
  int32_t one = 1;
  std::memcpy(again.data(), &one, 4);
  // Id 1 is refused with -25: the unique index built after the load is in force.
  EXPECT_EQ(NXRECORDADD(h, again.data()), -25);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  auto problem = Records("net/PROBLEMi");
  ASSERT_EQ(problem.size(), 1u);
  int32_t id;
  std::memcpy(&id, problem[0].data(), 4);
  EXPECT_EQ(id, 700);
}

}  // namespace
}  // namespace nx::exchange
