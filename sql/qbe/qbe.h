#pragma once
// The query-by-example translator behind QBE2SQL: reads a QBE text (code
// page 866) and writes the statement of the dialect that it describes, one
// character at a time, through the caller's output function. It neither
// compiles nor runs what it writes. Errors go to the caller's error function
// as they are found, each with the line, its number and the name it is
// about; translation goes on after an error unless that function answers
// non-zero. The result is the number of errors, or -1 when a translation is
// already running in the process (the translator is not re-entrant).
//
// QBE text:
//   [DELETE | UPDATE | INSERT] entry...
//   entry  = '#' '(' condition ')'                      a condition box
//          | ['*'] [table] '(' field ';' field ... ')'  a table entry
//   field  = name ['/' kind] ':' ['*'] ['{' specifier, ... '}']
//            [condition, ... ['|' condition, ...]...]
//   condition = [op] operand | '[' a ',' b ']' | ']' a ',' b '[', each
//            optionally after '!'; op one of = < > <= >= # (like) @ (likecase)
// A table entry without a name repeats the previous table; '*' marks an
// answer table. A name standing alone as a field's condition is an example
// variable: its occurrences in several tables link them, and elsewhere the
// name stands for the field of its defining occurrence. '~' before a name
// marks the outer side of a link.
//
// What the translator decides where the rules leave it open:
// - The kind word decides the defining occurrence of an example variable:
//   the first occurrence of kind u (2), else the first occurrence. It does
//   not change the link form; only '~' does: a link is written
//   defining-field op other-field with op " = ", " *= " (the defining side
//   is marked), " =* " (the other side is) or " ** " (both).
// - UPDATE: the answer entry '*table(field: value; ...)' names the table to
//   change and gives the new values; the other entries select the records.
//   The changed table must be one of the group's tables (error 12 when it is
//   not). DELETE deletes from the first table of each group. INSERT takes
//   the first entry as the target, marked or not.
// - A table entry's condition list '|' alternatives are written in
//   parentheses joined by " or "; the conditions of one alternative are
//   joined by " and ". Not equal is written " <> ".
// - Condition boxes are written in parentheses into the where clause of the
//   group their example variables join (a box without variables joins the
//   first group), with '|' as " or " and '&' as " and ".
// - A union takes no order by in the dialect, so order by is written only
//   when the query has one group. Groups of a DELETE become one statement
//   each; an UPDATE or INSERT is built from the group of its target.
// - Lines end with carriage return and line feed; the text ends with ';'.
// - Table and field names written as strings are written back as the same
//   quoted strings; string constants keep their quotes and escapes.

#include <cstdint>
#include <functional>
#include <string>

namespace nx::sql::qbe {

inline constexpr int kMaxTables = 32;
inline constexpr size_t kMaxErrorName = 80;

// Error numbers of the translator.
enum QbeError : int32_t {
  kTableNameExpected = 1,
  kOpenParenExpected = 2,
  kCloseParenExpected = 3,
  kFieldNameExpected = 4,
  kColonExpected = 5,
  kUndefinedVariable = 6,
  kSeveralAnswerTables = 7,
  kNoTables = 12,
  kNoColumns = 13,
  kColumnCountsDiffer = 14,
  kOutOfMemory = 15,
  kKindExpected = 16,
  kUnknownKind = 17,
  kOperandExpected = 18,
  kCommaExpected = 19,
  kCloseBracketExpected = 20,
  kOpenBracketExpected = 21,
  kBadNotOperator = 22,
  kTooManyTables = 23,
  kCloseBraceExpected = 25,
  kOpenBraceExpected = 26,
  kSpecifierExpected = 27,
  kUnknownSpecifier = 28,
};

// An error: non-zero answer stops the translation.
using ErrorSink = std::function<int32_t(int32_t line, int32_t number, const std::string& name)>;
// One character of the output: non-zero answer stops the translation.
using OutputSink = std::function<int32_t(char c)>;

int32_t Translate(const char* text, const ErrorSink& on_error, const OutputSink& on_output);

}  // namespace nx::sql::qbe
