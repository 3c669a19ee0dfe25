/*
 * Builds test tables through the NX table functions from parsed field and row specs, and converts
 * values between script text and fixed-width record bytes in both directions. ParseField and
 * ParseRow read script lines. BuildTable lays the fields out as TNxElement entries, creates the
 * table, writes each row with EncodeFieldValue or EncodeNull, and can fold and reindex it.
 * ValueText goes the other way for result bytes: it recognises the same null patterns that
 * EncodeNull writes and renders dates through the day numbering of DayNumber. Type codes are
 * indexes into one name table, shared by TypeCode, FixedWidth and every switch on a type.
 */
#include "sql/tests/table_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/os/code_page.h"
#include "nxcore.h"

namespace nx::sql::testing {
namespace {

// The index of a name is its type code. char and array take a declared width; every other type
// takes the width at the same index of kWidths, where char and array have 0.
const char* const kTypeNames[] = {"char", "array", "byte",  "int",      "word",  "date",
                                  "number", "long", "dword", "float", "currency", "double"};
constexpr uint16_t kWidths[] = {0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 8, 8};

// Also drops a trailing carriage return; a leading one is kept.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Covers the years 1900 to 2079 that DayNumber accepts: every fourth year except 1900.
bool IsLeap(int y) { return y % 4 == 0 && y != 1900; }

int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. Callers either check it first or loop within that range.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Writes the value text into the field; false when it does not parse.
bool EncodeValue(const FieldSpec& f, uint16_t width, const std::string& text, uint8_t* out) {
  // `end` records where strtof, strtod or strtoll stopped, and a value parses only if that is the
  // terminator. So "12x" fails, while an empty text gives 0 and passes.
  char* end = nullptr;
  switch (f.type) {
    case 0: {
      // char: the OEM bytes padded with spaces. A text longer than the width after conversion
      // fails.
      std::string oem = nx::os::Utf8ToOem(text);
      if (oem.size() > width) return false;
      std::memset(out, ' ', width);
      std::memcpy(out, oem.data(), oem.size());
      return true;
    }
    case 1: {
      // array: two hex digits per byte, then zero padding; "0aff" gives 0x0A 0xFF. An odd digit
      // count fails.
      if (text.size() % 2 != 0 || text.size() / 2 > width) return false;
      std::memset(out, 0, width);
      for (size_t i = 0; i < text.size() / 2; ++i) {
        out[i] = static_cast<uint8_t>(std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16));
      }
      return true;
    }
    case 5: {
      int d = 0, m = 0, y = 0;
      // Dates are written day-month-year; "01-03-1900" becomes day number 60. A date that
      // DayNumber rejects fails.
      if (std::sscanf(text.c_str(), "%d-%d-%d", &d, &m, &y) != 3) return false;
      uint16_t day = DayNumber(y, m, d);
      if (day == 0) return false;
      std::memcpy(out, &day, 2);
      return true;
    }
    case 9: {
      float v = std::strtof(text.c_str(), &end);
      // The value is stored even when parsing fails; only the returned flag tells the two apart.
      std::memcpy(out, &v, 4);
      return *end == 0;
    }
    case 10:
    case 11: {
      double v = std::strtod(text.c_str(), &end);
      std::memcpy(out, &v, 8);
      return *end == 0;
    }
    default: {
      // Integer types keep the low `width` bytes of the value, little-endian. int "-2" gives 0xFE
      // 0xFF, and number "70000" gives 0x70 0x11 0x01.
      long long v = std::strtoll(text.c_str(), &end, 10);
      if (*end != 0) return false;
      uint64_t bits = static_cast<uint64_t>(v);
      for (uint16_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
      return true;
    }
  }
}

// Writes each type's null pattern, the same one IsNull recognises. char gets a first byte of 255,
// array a last byte of 255, and int, long, float, currency and double the sign bit alone. All
// other types get all ones.
void EncodeNull(uint8_t type, uint16_t width, uint8_t* out) {
  switch (type) {
    case 0:
      std::memset(out, ' ', width);
      out[0] = 255;
      return;
    case 1:
      std::memset(out, 0, width);
      out[width - 1] = 255;
      return;
    case 3:
      out[0] = 0, out[1] = 0x80;
      return;
    case 7:
    case 9:
      std::memset(out, 0, 4);
      out[3] = 0x80;
      return;
    case 10:
    case 11:
      std::memset(out, 0, 8);
      out[7] = 0x80;
      return;
    default:  // byte, word, date, number, dword: all ones
      std::memset(out, 0xFF, width);
      return;
  }
}

// A char value whose first byte is 255 reads as NULL whatever follows. The fixed-width patterns
// also require the exact width.
bool IsNull(uint8_t type, const uint8_t* v, size_t width) {
  auto all = [&](uint8_t b) {
    for (size_t i = 0; i < width; ++i) {
      if (v[i] != b) return false;
    }
    return true;
  };
  switch (type) {
    case 0:
      return width > 0 && v[0] == 255;
    case 1:
      return width > 0 && v[width - 1] == 255;
    case 3:
      return width == 2 && v[0] == 0 && v[1] == 0x80;
    case 7:
    case 9:
      return width == 4 && v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0x80;
    case 10:
    case 11:
      return width == 8 && v[7] == 0x80 && v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0 &&
             v[4] == 0 && v[5] == 0 && v[6] == 0;
    default:
      return all(0xFF);
  }
}

// Uses %g with the given number of significant digits, so 0.5 prints as "0.5" and trailing zeros
// are dropped.
std::string Shortest(double v, int digits) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

}  // namespace

// Exact, case-sensitive match; returns -1 for an unknown name.
int TypeCode(const std::string& name) {
  for (int i = 0; i < 12; ++i) {
    if (name == kTypeNames[i]) return i;
  }
  return -1;
}

// Gives 0 for char, array and codes past the table.
uint16_t FixedWidth(uint8_t type) { return type < 12 ? kWidths[type] : 0; }

bool EncodeFieldValue(const FieldSpec& f, const std::string& text, uint8_t* out) {
  // char and array use the field's declared width; other types use their fixed width.
  return EncodeValue(f, f.type <= 1 ? f.width : FixedWidth(f.type), text, out);
}

// Reads "name type [width] [key|unique|null]...", for example "code char 8 key null".
std::optional<FieldSpec> ParseField(const std::string& text, std::string& error) {
  std::istringstream in(text);
  FieldSpec f;
  std::string type;
  if (!(in >> f.name >> type)) {
    error = "a field needs a name and a type: " + text;
    return std::nullopt;
  }
  int code = TypeCode(type);
  if (code < 0) {
    error = "unknown type " + type;
    return std::nullopt;
  }
  f.type = static_cast<uint8_t>(code);
  // Only char and array read a width, and it must be positive.
  if (code <= 1) {
    int width = 0;
    if (!(in >> width) || width <= 0) {
      error = "char and array fields need a width: " + text;
      return std::nullopt;
    }
    f.width = static_cast<uint16_t>(width);
  }
  std::string attr;
  while (in >> attr) {
    if (attr == "key") {
      // key and unique share the low two flag bits, so the later of the two wins. null sets the
      // top bit independently.
      f.flags = static_cast<uint8_t>((f.flags & ~3) | 1);
    } else if (attr == "unique") {
      f.flags = static_cast<uint8_t>((f.flags & ~3) | 2);
    } else if (attr == "null") {
      f.flags = static_cast<uint8_t>(f.flags | 0x80);
    } else {
      error = "unknown attribute " + attr;
      return std::nullopt;
    }
  }
  return f;
}

// Splits on '|' and trims each value. Exactly "NULL" means a null, so "a | | NULL" gives "a", an
// empty string and a null. A line without a bar is one value.
std::vector<std::optional<std::string>> ParseRow(const std::string& text) {
  std::vector<std::optional<std::string>> values;
  size_t start = 0;
  while (true) {
    size_t bar = text.find('|', start);
    std::string v = Trim(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (v == "NULL") {
      values.emplace_back(std::nullopt);
    } else {
      values.emplace_back(v);
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return values;
}

namespace {

// One element per field, in field order. Offset is left at zero here.
std::vector<TNxElement> Elements(const TableSpec& table) {
  std::vector<TNxElement> elements(table.fields.size());
  for (size_t i = 0; i < table.fields.size(); ++i) {
    const FieldSpec& f = table.fields[i];
    TNxElement& e = elements[i];
    e = TNxElement{};
    e.Width = f.type <= 1 ? f.width : FixedWidth(f.type);
    e.Kind = 0;
    e.Type = f.type;
    e.Flags = f.flags;
    // The name is truncated to fit e.Name together with its terminator.
    std::snprintf(e.Name, sizeof e.Name, "%s", f.name.c_str());
  }
  return elements;
}

// Adds rows to the open table; an empty text or what failed.
std::string AddRows(int16_t h, const TableSpec& table, const std::vector<TNxElement>& elements,
                    const std::vector<std::vector<std::optional<std::string>>>& rows) {
  // The record buffer has the length the open table reports and is reused for every row.
  int32_t length = 0;
  NXTABLERECORDLEN(h, &length);
  std::vector<uint8_t> record(static_cast<size_t>(length));
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    std::string at_row = table.name + " row " + std::to_string(r + 1);
    // Every row must give exactly one value per field.
    if (row.size() != table.fields.size()) {
      return at_row + ": " + std::to_string(row.size()) + " values for " +
             std::to_string(table.fields.size()) + " fields";
    }
    // Zeroed for each row so that no bytes of the previous row survive in gaps between fields.
    std::memset(record.data(), 0, record.size());
    for (size_t i = 0; i < row.size(); ++i) {
      const TNxElement& e = elements[i];
      // Each value goes at its element's Offset within the record.
      uint8_t* at = record.data() + e.Offset;
      if (!row[i]) {
        EncodeNull(e.Type, e.Width, at);
      } else if (!EncodeFieldValue(table.fields[i], *row[i], at)) {
        return at_row + ": bad value '" + *row[i] + "' for " + table.fields[i].name;
      }
    }
    int32_t rc = NXRECORDADD(h, record.data());
    if (rc < 0) return at_row + ": NXRECORDADD " + std::to_string(rc);
  }
  return {};
}

}  // namespace

// Creates the table, writes its rows and closes it before checking the row result, so the handle
// is closed on every path after creation.
std::string BuildTable(const TableSpec& table) {
  std::vector<TNxElement> elements = Elements(table);
  int16_t h = -1;
  int32_t rc = NXTABLECREATE(table.name.c_str(), elements.data(),
                             static_cast<int16_t>(elements.size()), "", "", "", 0, &h);
  if (rc < 0) return "NXTABLECREATE " + table.name + ": " + std::to_string(rc);
  std::string failure = AddRows(h, table, elements, table.rows);
  NXTABLECLOSE(h);
  if (!failure.empty()) return failure;
  // fold runs NXUPDATETABLE and then NXBUILDINDEXES on the closed table.
  if (table.fold) {
    rc = NXUPDATETABLE(table.name.c_str(), "", "", 0, 0);
    if (rc < 0) return "NXUPDATETABLE " + table.name + ": " + std::to_string(rc);
    // The fold leaves the keys without valid indexes until they are built.
    rc = NXBUILDINDEXES(table.name.c_str(), "", "", 0, 0);
    if (rc != 0) return "NXBUILDINDEXES " + table.name + ": " + std::to_string(rc);
  }
  // later_rows are added after any fold, through a second open of the table.
  if (table.later_rows.empty()) return {};
  rc = NXTABLEOPEN(table.name.c_str(), "", "", 0, &h);
  if (rc < 0) return "NXTABLEOPEN " + table.name + ": " + std::to_string(rc);
  failure = AddRows(h, table, elements, table.later_rows);
  NXTABLECLOSE(h);
  return failure;
}

// Counts days with 1 January 1900 as day 1. 1 March 1900 gives 31 + 28 + 1 = 60, and 1 January
// 1901 gives 366. Out-of-range or impossible dates give 0.
uint16_t DayNumber(int year, int month, int day) {
  if (year < 1900 || year > 2079 || month < 1 || month > 12 || day < 1 ||
      day > DaysIn(year, month)) {
    return 0;
  }
  int n = 0;
  for (int y = 1900; y < year; ++y) n += IsLeap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) n += DaysIn(year, m);
  return static_cast<uint16_t>(n + day);
}

// Inverse of DayNumber, as "dd-mm-yyyy": 366 gives "01-01-1901". Day 0 is handled by ValueText
// before this is called.
std::string DateText(uint16_t day) {
  int y = 1900;
  // Whole years are subtracted while n exceeds the current year's length, then whole months,
  // leaving the day of the month.
  int n = day;
  while (n > (IsLeap(y) ? 366 : 365)) n -= IsLeap(y++) ? 366 : 365;
  int m = 1;
  while (n > DaysIn(y, m)) n -= DaysIn(y, m++);
  char b[16];
  std::snprintf(b, sizeof b, "%02d-%02d-%04d", n, m, y);
  return b;
}

// Text of one stored value as the scripts write it, or "NULL" when the bytes hold the type's null
// pattern.
std::string ValueText(uint8_t type, const uint8_t* v, size_t width) {
  if (IsNull(type, v, width)) return "NULL";
  // Reads at most n bytes and never past width.
  auto unsigned_le = [&](size_t n) {
    uint64_t x = 0;
    for (size_t i = 0; i < n && i < width; ++i) x |= uint64_t{v[i]} << (8 * i);
    return x;
  };
  switch (type) {
    case 0: {
      // char: cut at the first zero byte, then trailing spaces are dropped before conversion from
      // OEM.
      std::string s(reinterpret_cast<const char*>(v), width);
      size_t nul = s.find('\0');
      if (nul != std::string::npos) s.resize(nul);
      size_t last = s.find_last_not_of(' ');
      s.resize(last == std::string::npos ? 0 : last + 1);
      return nx::os::OemToUtf8(s);
    }
    case 1: {
      std::string s;
      char b[4];
      // array: every byte, padding included, as two lowercase hex digits.
      for (size_t i = 0; i < width; ++i) {
        std::snprintf(b, sizeof b, "%02x", v[i]);
        s += b;
      }
      return s;
    }
    case 3:
      // int and long are read as signed; the default branch reads byte, word, number and dword as
      // unsigned.
      return std::to_string(static_cast<int16_t>(unsigned_le(2)));
    case 5:
      // A zero date prints as "00-00-0000".
      return unsigned_le(2) == 0 ? std::string("00-00-0000")
                                 : DateText(static_cast<uint16_t>(unsigned_le(2)));
    case 7:
      return std::to_string(static_cast<int32_t>(unsigned_le(4)));
    case 9: {
      float f;
      std::memcpy(&f, v, 4);
      // float is printed with 7 significant digits, currency and double with 15.
      return Shortest(f, 7);
    }
    case 10:
    case 11: {
      double d;
      std::memcpy(&d, v, 8);
      return Shortest(d, 15);
    }
    default:  // byte, word, number, dword
      return std::to_string(unsigned_le(FixedWidth(type)));
  }
}

}  // namespace nx::sql::testing
