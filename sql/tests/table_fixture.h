#pragma once
// Test tables made through the engine's exports, independent of the SQL
// library: a table is described by its fields and rows as text, created with
// NXTABLECREATE and filled with NXRECORDADD in the engine context of the
// calling thread (SQLINIT starts one). Values are written in their stored
// encodings computed here, so an expected row never comes from the code that
// is tested.
//
// Field types by name: char N, array N, byte, int, word, date, number, long,
// dword, float, currency, double. Value texts: numbers in C notation, dates as
// dd-mm-yyyy (as the dialect writes $dd-mm-yyyy), char values as UTF-8
// (stored in code page 866, space padded), and NULL for the type's NULL
// encoding (the field must allow NULL: flag `null`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nx::sql::testing {

struct FieldSpec {
  std::string name;
  uint8_t type = 0;
  uint16_t width = 0;  // for char and array; fixed widths come from the type
  uint8_t flags = 0;   // bits 0-1 key kind, bit 7 NULL allowed
};

struct TableSpec {
  std::string name;  // base name, created in the current directory
  std::vector<FieldSpec> fields;
  std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt: NULL
  bool fold = false;  // fold the log into the constant part after loading
  // Rows added after the fold, so that they live in the modification log.
  std::vector<std::vector<std::optional<std::string>>> later_rows;
};

// The type code of a type name, or -1.
int TypeCode(const std::string& name);
// The fixed width of types 2..11 (0 for char and array).
uint16_t FixedWidth(uint8_t type);

// Parses "Name type [width] [key|unique] [null]"; an empty optional and
// `error` set when the text is not a field.
std::optional<FieldSpec> ParseField(const std::string& text, std::string& error);
// Splits a row "v1 | v2 | NULL" into values (trimmed; NULL gives nullopt).
std::vector<std::optional<std::string>> ParseRow(const std::string& text);

// Writes a value text in the field's stored encoding (the field's width for
// char and array, else the type's); false when the text does not parse.
bool EncodeFieldValue(const FieldSpec& f, const std::string& text, uint8_t* out);

// Creates the table and adds its rows; an empty text on success, otherwise
// what failed.
std::string BuildTable(const TableSpec& table);

// Day number of a date, 1 for 1 January 1900 (0 for an invalid date).
uint16_t DayNumber(int year, int month, int day);
// "dd-mm-yyyy" of a day number.
std::string DateText(uint16_t day);

// A stored value as the query tests show it: integers in decimal, floating
// values with up to 15 significant digits (7 for float), dates as dd-mm-yyyy,
// char values in UTF-8 without trailing spaces, arrays in hex, and NULL for the
// type's NULL encoding.
std::string ValueText(uint8_t type, const uint8_t* value, size_t width);

}  // namespace nx::sql::testing
