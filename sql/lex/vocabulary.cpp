/*
 * Builds the dialect's lookup tables for keywords, option words, built-in function names and the
 * two type-name tables, and answers lookups by bisection. Each Table keeps two sorted copies of
 * its keys: the exact bytes, and the bytes upper-cased through ToUpper866. Both copies are ordered
 * by length first and then by unsigned byte, so `case_free` only picks a copy and decides whether
 * the query is folded. Each table is built in a function-local static on its first call and is not
 * changed after Seal. The reverse lookups scan the source arrays directly and return their literal
 * text.
 */
#include "sql/lex/vocabulary.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sql/lex/cp866.h"
#include "sql/lex/token.h"

namespace nx::sql {
namespace {

// One spelling, written in UTF-8, and the value a lookup returns for it.
struct Entry {
  const char* utf8;
  int value;
};

// Keywords: one entry per spelling; a Russian synonym gives the same token.
constexpr Entry kKeywords[] = {
    {"all", 264},
    {"все", 264},
    {"and", 265},
    {"и", 265},
    {"any", 266},
    {"любой", 266},
    {"as", 267},
    {"как", 267},
    {"from", 268},
    {"из", 268},
    {"in", 269},
    {"в", 269},
    {"like", 270},
    {"подобно", 270},
    {"not", 271},
    {"не", 271},
    {"or", 272},
    {"или", 272},
    {"select", 273},
    {"выбрать", 273},
    {"union", 274},
    {"объединить", 274},
    {"where", 275},
    {"где", 275},
    {"intersect", 276},
    {"minus", 277},
    {"between", 278},
    {"между", 278},
    {"exists", 279},
    {"существует", 279},
    {"is", 280},
    {"есть", 280},
    {"null", 281},
    {"inrange", 282},
    {"в_диапазоне", 282},
    {"outrange", 283},
    {"вне_диапазона", 283},
    {"by", 284},
    {"по", 284},
    {"asc", 285},
    {"возрастание", 285},
    {"order", 286},
    {"упорядочить", 286},
    {"desc", 287},
    {"убывание", 287},
    {"group", 288},
    {"группа", 288},
    {"having", 289},
    {"такие", 289},
    {"delete", 290},
    {"insert", 291},
    {"вставить", 291},
    {"create", 292},
    {"создать", 292},
    {"update", 293},
    {"изменить", 293},
    {"set", 294},
    {"сделав", 294},
    {"into", 295},
    {"values", 296},
    {"значения", 296},
    {"table", 297},
    {"таблицу", 297},
    {"min", 302},
    {"минимум", 302},
    {"max", 303},
    {"максимум", 303},
    {"avg", 304},
    {"среднее", 304},
    {"sum", 305},
    {"сумма", 305},
    {"count", 306},
    {"количество", 306},
    {"likecase", 307},
    {"open", 308},
    {"открыть", 308},
    {"close", 309},
    {"закрыть", 309},
    {"results", 310},
    {"результат", 310},
    {"drop", 311},
    {"удалить", 311},
    {"browse", 312},
    {"смотреть", 312},
    {"rename", 313},
    {"переименовать", 313},
    {"diff", 314},
    {"index", 315},
    {"индекс", 315},
    {"to", 316},
    {"fix", 317},
    {"begin", 318},
    {"commit", 319},
    {"rollback", 320},
    {"var", 330},
    {"if", 331},
    {"else", 332},
    {"while", 333},
    {"quit", 334},
    {"pack", 335},
    {"cursno", 341},
};
// Ties the table to its count, so adding or removing a spelling must also update this assertion.
static_assert(std::size(kKeywords) == 101, "the keyword table has 101 spellings");

// The order here does not matter, because Seal sorts the table.
constexpr Entry kOptionWords[] = {
    {"key", 299},     {"link", 323},      {"work", 327},      {"debug", 328},
    {"nolink", 324},  {"nonkey", 300},    {"unique", 298},    {"autoinc", 340},
    {"optlink", 342}, {"nooptlink", 343}, {"surrogate", 339}, {"transtime", 329},
};

// "autoinc" and "optlink" also appear in kOptionWords with other values; each table is searched on
// its own, so they do not clash.
constexpr Entry kBuiltins[] = {
    {"fcount", 1},
    {"fieldname", 2},
    {"fieldlen", 3},
    {"fieldtype", 4},
    {"fieldkey", 5},
    {"reccount", 6},
    {"fieldcnt", 7},
    {"groupcnt", 8},
    {"substrcnt", 9},
    {"recsize", 10},
    {"constcnt", 11},
    {"addedcnt", 12},
    {"changedcnt", 13},
    {"deletedcnt", 14},
    {"table_exists", 15},
    {"isopentable", 16},
    {"char", 17},
    {"array", 18},
    {"byte", 19},
    {"int", 20},
    {"word", 21},
    {"date", 22},
    {"number", 23},
    {"long", 24},
    {"dword", 25},
    {"float", 26},
    {"currency", 27},
    {"double", 28},
    {"delay", 29},
    {"relation", 30},
    {"import", 31},
    {"export", 32},
    {"ieformat", 33},
    {"setrdpswd", 34},
    {"setwrpswd", 35},
    {"setcrypto", 36},
    {"imptitle", 37},
    {"zap", 38},
    {"copytable", 39},
    {"rentable", 40},
    {"repair", 41},
    {"repairlog", 42},
    {"problem", 43},
    {"autoinc", 44},
    {"testspace", 45},
    {"nxabort", 46},
    {"packtable", 47},
    {"change_pswd", 48},
    {"nxDeleteToProblem", 49},
    {"nxermsg", 50},
    {"nxiomsg", 51},
    {"sqlermsg", 52},
    {"lastnxerr", 53},
    {"lastsqlerr", 54},
    {"enbsqlerr", 55},
    {"dsbsqlerr", 56},
    {"clearerr", 57},
    {"today", 58},
    {"day", 59},
    {"month", 60},
    {"year", 61},
    {"dow", 62},
    {"cdow", 63},
    {"cmonth", 64},
    {"fulldate", 65},
    {"gettick", 66},
    {"ticktochar", 67},
    {"abs", 68},
    {"sqrt", 69},
    {"log", 70},
    {"exp", 71},
    {"random", 72},
    {"ceil", 73},
    {"floor", 74},
    {"sign", 75},
    {"greatest", 76},
    {"least", 77},
    {"at", 78},
    {"isalpha", 79},
    {"isempty", 80},
    {"islower", 81},
    {"isupper", 82},
    {"left", 83},
    {"right", 84},
    {"substr", 85},
    {"ltrim", 86},
    {"rtrim", 87},
    {"replicate", 88},
    {"space", 89},
    {"len", 90},
    {"lower", 91},
    {"capital", 92},
    {"upper", 93},
    {"sprintf", 94},
    {"iif", 95},
    {"typeexpr", 96},
    {"coreleft", 97},
    {"size", 98},
    {"nvl", 99},
    {"isnull", 100},
    {"tst", 101},
    {"bye", 102},
    {"retcode", 103},
    {"console", 104},
    {"coderload", 105},
    {"coder", 106},
    {"coderread", 107},
    {"codersize", 108},
    {"coderunload", 109},
    {"coderfcode", 110},
    {"coderfname", 111},
    {"coderkey", 112},
    {"create_cluster", 113},
    {"cluster_handle", 114},
    {"bitor", 115},
    {"isbit", 116},
    {"bitand", 117},
    {"bitchr", 118},
    {"bitclr", 119},
    {"bitnot", 120},
    {"bitrol", 121},
    {"bitror", 122},
    {"bitset", 123},
    {"bitxor", 124},
    {"c2a", 125},
    {"recnu", 126},
    {"svalue", 127},
    {"SabFree", 128},
    {"CursFree", 129},
    {"SabAlloc", 130},
    {"ThisCurs", 131},
    {"CursAlloc", 132},
    {"CursClear", 133},
    {"SabToCurs", 134},
    {"SabFromCurs", 135},
    {"nxFlushTable", 136},
    {"nxHoldResults", 137},
    {"nxResultsType", 138},
    {"nxRecordDelete", 139},
    {"NxResultsTable", 140},
    {"nxResultsTable", 141},
    {"nxDeleteRecords", 142},
    {"nxReleaseResults", 143},
    {"nxTableHandleByName", 144},
    {"nxHoldReadRecord", 145},
    {"nxRecordModify", 146},
    {"nxSetField", 147},
    {"nxGetField", 148},
    {"nxReleaseRecord", 149},
    {"optlink", 150},
    {"addgroup", 151},
    {"cursphoto", 152},
    {"msglog", 153},
    {"utermnew", 154},
    {"utermdel", 155},
    {"desktoptile", 156},
    {"subsearch", 157},
};
// The codes need not match positions for lookup, but BuiltinName finds a code only if some entry
// carries it.
static_assert(std::size(kBuiltins) == kBuiltinCount, "157 built-in functions");

// The lookup stores the entry's index, and FindTypeName maps that index back to `type` and
// `length`.
struct TypeEntry {
  const char* name;
  int type;
  int length;
};
// These names are plain ASCII and are added without conversion from UTF-8.
constexpr TypeEntry kNativeTypes[] = {
    {"char", 0, 0},  {"array", 1, 0},     {"byte", 2, 1},   {"int", 3, 2},
    {"word", 4, 2},  {"date", 5, 2},      {"number", 6, 3}, {"long", 7, 4},
    {"dword", 8, 4}, {"currency", 10, 4}, {"float", 9, 4},  {"double", 11, 8},
};
// Several SQL names share a native type code: "int" gives type 7 with length 4, the same as native
// "long", and "char" and "varchar" both give 0 with length 0.
constexpr TypeEntry kSqlTypes[] = {
    {"int", 7, 4},       {"smallint", 3, 2}, {"tinyint", 2, 1}, {"float", 11, 8},
    {"char", 0, 0},      {"varchar", 0, 0},  {"text", 0, 1024}, {"binary", 1, 0},
    {"varbinary", 1, 0}, {"image", 1, 1024}, {"bit", 2, 1},     {"money", 10, 8},
    {"datetime", 8, 4},
};

// Upper-cases byte by byte, so the input must already be code page 866. The length is unchanged,
// which keeps the length-first order valid after folding.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(ToUpper866(static_cast<uint8_t>(c)));
  return out;
}

// Length first, then bytes (unsigned), as the tables are ordered.
bool LengthThenBytesLess(std::string_view a, std::string_view b) {
  // For example, "in" sorts before "all" because 2 < 3, whatever their bytes.
  if (a.size() != b.size()) return a.size() < b.size();
  // Bytes are compared as unsigned, so code page 866 letters at 0x80 and above sort after ASCII.
  // With signed char they would compare as negative and break the order Find relies on.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
  });
}

// One vocabulary table, ordered for the exact and the case-free bisection.
class Table {
 public:
  // Duplicate keys are all kept. In the folded copy "NxResultsTable" and "nxResultsTable" share
  // one key, and a case-free lookup gives 140, the one added first.
  void Add(std::string text, int value) {
    exact_.push_back({text, value});
    folded_.push_back({Upper(text), value});
  }
  // Must run after every Add and before any Find, because the bisection assumes both vectors are
  // sorted. The stable sort keeps equal keys in the order they were added.
  void Seal() {
    auto less = [](const Item& a, const Item& b) { return LengthThenBytesLess(a.key, b.key); };
    std::stable_sort(exact_.begin(), exact_.end(), less);
    std::stable_sort(folded_.begin(), folded_.end(), less);
  }
  // A lower-bound bisection: it finds the first item not less than the key, then accepts it only
  // on an exact match.
  std::optional<int> Find(std::string_view name, bool case_free) const {
    const std::vector<Item>& items = case_free ? folded_ : exact_;
    // The query is folded the same way as the stored keys, so a case-free lookup matches any mix
    // of case.
    std::string key = case_free ? Upper(name) : std::string(name);
    size_t lo = 0, hi = items.size();
    while (lo < hi) {  // bisection: length first, then bytes
      size_t mid = lo + (hi - lo) / 2;
      if (LengthThenBytesLess(items[mid].key, key)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // `lo` equals the size when the key orders after every item, so it is checked before indexing.
    if (lo < items.size() && items[lo].key == key) return items[lo].value;
    return std::nullopt;
  }

 private:
  struct Item {
    std::string key;
    int value;
  };
  std::vector<Item> exact_;
  std::vector<Item> folded_;
};

// Converts each UTF-8 spelling to code page 866, because the lookups receive code page 866 text.
template <size_t N>
Table MakeTable(const Entry (&entries)[N]) {
  Table t;
  for (const Entry& e : entries) t.Add(Utf8To866(e.utf8), e.value);
  t.Seal();
  return t;
}

template <size_t N>
Table MakeTypeTable(const TypeEntry (&entries)[N]) {
  Table t;
  // Stores the position rather than the type code, because entries share type codes and the
  // position picks out the entry's own length.
  for (size_t i = 0; i < N; ++i) t.Add(entries[i].name, static_cast<int>(i));
  t.Seal();
  return t;
}

}  // namespace

std::optional<int> FindKeyword(std::string_view name, bool case_free) {
  // The table is built once on the first call; C++ guarantees that initialization happens only
  // once even with concurrent callers.
  static const Table table = MakeTable(kKeywords);
  return table.Find(name, case_free);
}

std::optional<int> FindOptionWord(std::string_view name, bool case_free) {
  static const Table table = MakeTable(kOptionWords);
  return table.Find(name, case_free);
}

std::optional<int> FindBuiltin(std::string_view name, bool case_free) {
  static const Table table = MakeTable(kBuiltins);
  return table.Find(name, case_free);
}

// A linear scan over the source array that returns the UTF-8 literal; an unknown code gives an
// empty view.
std::string_view BuiltinName(int code) {
  for (const Entry& e : kBuiltins) {
    if (e.value == code) return e.utf8;
  }
  return {};
}

std::string_view KeywordSpelling(int token) {
  for (const Entry& e : kKeywords) {
    // Returns the first entry that matches, so it depends on each English spelling coming before
    // its synonym in kKeywords.
    if (e.value == token) return e.utf8;  // the English spelling comes first
  }
  // Option words are searched after keywords, because the two tables use different token values.
  for (const Entry& e : kOptionWords) {
    if (e.value == token) return e.utf8;
  }
  return {};
}

std::optional<TypeName> FindTypeName(std::string_view name, bool case_free, bool sql_style) {
  static const Table native = MakeTypeTable(kNativeTypes);
  static const Table sql = MakeTypeTable(kSqlTypes);
  std::optional<int> index = (sql_style ? sql : native).Find(name, case_free);
  if (!index) return std::nullopt;
  const TypeEntry& e = sql_style ? kSqlTypes[*index] : kNativeTypes[*index];
  return TypeName{e.type, e.length};
}

}  // namespace nx::sql
