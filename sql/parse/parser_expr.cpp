// The expression grammars: script, select list and having, plus constants
// and date constants shared with the where grammar.
//
// Script: a plain name is a variable; `name = expression` assigns (value,
// PUSHVAR name, ASSIGN); equality is `==`; the right side of a comparison is
// one factor; a minus sign applies only to a number and is folded into it.
// Select list: a plain name is a field; a minus before any factor emits NEG
// after it. Having: like the select list, but conditions with a required
// comparison where `=` and `==` both mean equality.

#include <bit>
#include <cstring>

#include "engine/base/byte_order.h"
#include "sql/lex/token.h"
#include "sql/lex/vocabulary.h"
#include "sql/parse/parser.h"

namespace nx::sql {
namespace {

// Gregorian rule: 1900 is not a leap year (divisible by 100 but not by 400), while 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be in 1..12, because it indexes kDays directly; DateWord checks this
// before calling.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Dates run from day 1 (1 January 1900) to day 65534 (4 June 2079).
int DateWord(int day, int month, int year) {
  // The year and month are checked first, so DaysInMonth never indexes outside its table.
  if (year < 1900 || year > 2079 || month < 1 || month > 12) return 0;
  // The day is checked against the real month length, so 29-2-1900 returns 0 because 1900 is not a
  // leap year.
  if (day < 1 || day > DaysInMonth(year, month)) return 0;
  long days = 0;
  // Whole years before the target year are counted first, then whole months, then the day itself.
  // For example, 1-1-1900 gives 0 + 0 + 1 = 1, and 2-1-1901 gives 365 + 0 + 2 = 367.
  for (int y = 1900; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  days += day;
  // Dates in 2079 after the cap pass the year check but exceed 65534 here and yield 0. A valid
  // date is never 0, since the day is at least 1.
  return days > 65534 ? 0 : static_cast<int>(days);
}

// ---------------------------------------------------------------------------
// Script grammar

// expression = (name | @variable) `=` expression | disjunction
bool Parser::ParseScriptExpression() {
  // The guard raises depth_ before Enter checks it and lowers it on every return path, so each
  // level of recursion counts once.
  DepthGuard guard(this);
  if (!Enter()) return false;
  // An assignment is recognised only by the peek at the following `=`. `==` is a separate token,
  // so `a == b` falls through to the disjunction.
  if ((token_ == tok::kName || token_ == tok::kVariable) && PeekToken() == '=') {
    // The name is interned before Advance, because the scanner's text moves on with the token.
    const int variable = Intern(scanner_.text());
    // The two advances step over the name and the `=`.
    if (!Advance() || !Advance()) return false;
    // Right recursion makes assignment right-associative: `a = b = 1` emits 1, PUSHVAR b, ASSIGN,
    // PUSHVAR a, ASSIGN.
    if (!ParseScriptExpression()) return false;
    EmitOp16(Op::kPushVar, variable);
    EmitOp(Op::kAssign);
    return !failed();
  }
  return ParseScriptDisjunction();
}

bool Parser::ParseScriptDisjunction() {
  // Each OR is emitted after its right operand, so `a or b or c` becomes a b OR c OR. Because
  // conjunction sits below, `and` binds tighter.
  if (!ParseScriptConjunction()) return false;
  while (token_ == tok::kOr) {
    if (!Advance() || !ParseScriptConjunction()) return false;
    EmitOp(Op::kOr);
  }
  return !failed();
}

bool Parser::ParseScriptConjunction() {
  if (!ParseScriptNegation()) return false;
  while (token_ == tok::kAnd) {
    if (!Advance() || !ParseScriptNegation()) return false;
    EmitOp(Op::kAnd);
  }
  return !failed();
}

bool Parser::ParseScriptNegation() {
  DepthGuard guard(this);
  if (!Enter()) return false;
  // `not` recurses on itself, so `not not x` emits x NOT NOT.
  if (token_ == tok::kNot) {
    if (!Advance() || !ParseScriptNegation()) return false;
    EmitOp(Op::kNot);
    return !failed();
  }
  return ParseScriptComparison();
}

// sum [(`<`|`>`|`<=`|`<>`|`>=`|`==`) factor]
bool Parser::ParseScriptComparison() {
  // At most one comparison is read, and its right side is a single factor. In `a < b + 1` only `b`
  // is compared, and the `+` is left for the caller.
  if (!ParseScriptSum()) return false;
  Op op;
  switch (token_) {
    case '<':
      op = Op::kLt;
      break;
    case '>':
      op = Op::kGt;
      break;
    case tok::kLessEqual:
      op = Op::kLe;
      break;
    case tok::kNotEqual:
      op = Op::kNe;
      break;
    case tok::kGreaterEqual:
      op = Op::kGe;
      break;
    case tok::kEqualEqual:
      op = Op::kEq;
      break;
    default:
      // With no comparison operator, the sum alone is the value. A single `=` is not a comparison
      // in this grammar and stays unconsumed.
      return true;
  }
  if (!Advance() || !ParseScriptFactor()) return false;
  EmitOp(op);
  return !failed();
}

// operand { (first | second) operand }, left to right: the one shape of the
// additive ('+', '-') and multiplicative ('*', '/') levels of every grammar.
bool Parser::ParseArithmetic(bool (Parser::*operand)(), int first, int second) {
  // This function is shared by all three grammars and emits postfix, left to right: `a - b - c`
  // becomes a b SUB c SUB, that is (a - b) - c.
  if (!(this->*operand)()) return false;
  while (token_ == first || token_ == second) {
    const bool is_first = token_ == first;
    // The operator family is chosen by whether `first` is '+'. Callers pass only ('+', '-') or
    // ('*', '/').
    const Op op = first == '+' ? (is_first ? Op::kAdd : Op::kSub)
                               : (is_first ? Op::kMul : Op::kDiv);
    if (!Advance() || !(this->*operand)()) return false;
    EmitOp(op);
  }
  return !failed();
}

// A sum is built from terms and a term from factors, so `*` and `/` bind tighter than `+` and `-`.
bool Parser::ParseScriptSum() { return ParseArithmetic(&Parser::ParseScriptTerm, '+', '-'); }

bool Parser::ParseScriptTerm() { return ParseArithmetic(&Parser::ParseScriptFactor, '*', '/'); }

// $date | `(` (select | expression) `)` | [-] number | string |
// builtin(args) | @variable(args) | name | @variable | count(select ...)
bool Parser::ParseScriptFactor() {
  DepthGuard guard(this);
  if (!Enter()) return false;
  switch (token_) {
    case '$':
      return ParseDate();
    case '(':
      if (!Advance()) return false;
      // ParseSubquery expects the `(` already consumed and reads through its own `)`, so this path
      // does no Expect of its own.
      if (token_ == tok::kSelect) {
        int descriptor = -1;
        if (!ParseSubquery(&descriptor)) return false;
        EmitOp16(Op::kScalarQuery, descriptor);
        return !failed();
      }
      if (!ParseScriptExpression()) return false;
      return Expect(')', SyntaxCode::kCloseParenExpected);
    case '-':
      // A minus is allowed here only before a numeric literal. `-x` fails with kNumberExpected.
      return ParseSignedNumber();
    case tok::kInteger:
    case tok::kReal:
    case tok::kString:
      return ParseConstant();
    case tok::kName:
    case tok::kVariable:
      // The peek separates a call, `f(...)`, from a plain variable read.
      if (PeekToken() == '(') return ParseCall(&Parser::ParseScriptExpression);
      EmitOp16(Op::kPushVar, Intern(scanner_.text()));
      return Advance();
    // Expect consumes the `(`, and ParseSubquery then reads `select` through the closing `)`.
    case tok::kCount: {
      if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
      int descriptor = -1;
      if (!ParseSubquery(&descriptor)) return false;
      EmitOp16(Op::kCountQuery, descriptor);
      return !failed();
    }
    default:
      return Fail(SyntaxCode::kConstantExpected);
  }
}

// ---------------------------------------------------------------------------
// Select-list grammar

// item = [@variable `=`] sum
bool Parser::ParseSelectItem(QueryScope* scope) {
  // The outer scope is saved and restored, so a nested item can set its own scope without losing
  // the enclosing one. There is no early return, so it is restored on failure too.
  QueryScope* saved = item_scope_;
  item_scope_ = scope;
  bool ok;
  if (token_ == tok::kVariable && PeekToken() == '=') {
    const int variable = Intern(scanner_.text());
    // The && chain stops at the first failure, and the final return also checks failed(), so an
    // error still ends the item.
    ok = Advance() && Advance() && ParseSelectSum();
    EmitOp16(Op::kPushVar, variable);
    EmitOp(Op::kAssign);
    // This records on the query that one of its items assigns a variable; a null scope skips the
    // record.
    if (scope != nullptr) scope->has_assignment = true;
  } else {
    ok = ParseSelectSum();
  }
  item_scope_ = saved;
  return ok && !failed();
}

bool Parser::ParseSelectSum() { return ParseArithmetic(&Parser::ParseSelectTerm, '+', '-'); }

bool Parser::ParseSelectTerm() { return ParseArithmetic(&Parser::ParseSelectFactor, '*', '/'); }

// `-` factor | `(` (select | item) `)` | $date | number | string |
// builtin(args) | @variable(args) | @variable | aggregate | [table.] field
bool Parser::ParseSelectFactor() {
  DepthGuard guard(this);
  if (!Enter()) return false;
  switch (token_) {
    case '-':
      // Unlike the script grammar, a minus may precede any factor and emits NEG after it: `-a * b`
      // becomes a NEG b MUL.
      if (!Advance() || !ParseSelectFactor()) return false;
      EmitOp(Op::kNeg);
      return !failed();
    case '(':
      if (!Advance()) return false;
      if (token_ == tok::kSelect) {
        int descriptor = -1;
        if (!ParseSubquery(&descriptor)) return false;
        EmitOp16(Op::kScalarQuery, descriptor);
        return !failed();
      }
      // A parenthesised item reuses the current query's scope, so an assignment inside parentheses
      // marks that same query.
      if (!ParseSelectItem(item_scope_)) return false;
      return Expect(')', SyntaxCode::kCloseParenExpected);
    case '$':
      return ParseDate();
    case tok::kInteger:
    case tok::kReal:
    case tok::kString:
      return ParseConstant();
    case tok::kName:
      if (PeekToken() == '(') return ParseCall(&Parser::ParseSelectSum);
      // In this grammar a bare name is a field reference; variables must carry the @ form.
      return ParseFieldReference();
    case tok::kVariable:
      if (PeekToken() == '(') return ParseCall(&Parser::ParseSelectSum);
      EmitOp16(Op::kPushVar, Intern(scanner_.text()));
      return Advance();
    case tok::kMin:
    case tok::kMax:
    case tok::kAvg:
    case tok::kSum:
    case tok::kCount:
      return ParseAggregate();
    default:
      return Fail(SyntaxCode::kConstantExpected);
  }
}

// (`min`|`max`|`avg`|`sum`|`count`) `(` [table.] field `)` | `count` `(` `*` `)`
bool Parser::ParseAggregate() {
  // The token maps to its aggregate opcode. The `count` token falls to the default and keeps
  // kCount. Only the five aggregate tokens reach this function.
  Op op = Op::kCount;
  switch (token_) {
    case tok::kMax:
      op = Op::kMax;
      break;
    case tok::kMin:
      op = Op::kMin;
      break;
    case tok::kAvg:
      op = Op::kAvg;
      break;
    case tok::kSum:
      op = Op::kSum;
      break;
    default:
      op = Op::kCount;
      break;
  }
  if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
  if (token_ == '*') {
    // Only `count` accepts `*`; `sum(*)` fails with kNoSuchAggregate after the `(` has been
    // consumed.
    if (op != Op::kCount) return Fail(SyntaxCode::kNoSuchAggregate);
    EmitOp(Op::kCountStar);
    if (!Advance()) return false;
  } else {
    int qualifier = -1, field = -1;
    if (!ParseQualifiedField(&qualifier, &field)) return false;
    // The layout is the opcode, then a 16-bit qualifier (it starts at -1 and is set by
    // ParseQualifiedField), then a 16-bit field.
    EmitOp16(op, qualifier);
    Emit16(field);
  }
  return Expect(')', SyntaxCode::kCloseParenExpected);
}

// [table `.`] field -> FIELD qualifier, field
bool Parser::ParseFieldReference() {
  int qualifier = -1, field = -1;
  // This uses the same two-operand layout as the aggregates, under FIELD.
  if (!ParseQualifiedField(&qualifier, &field)) return false;
  EmitOp16(Op::kField, qualifier);
  Emit16(field);
  return !failed();
}

// ---------------------------------------------------------------------------
// Having grammar

bool Parser::ParseHavingCondition() {
  if (!ParseHavingConjunction()) return false;
  // `or` and `and` have the same shape and precedence as in the script grammar.
  while (token_ == tok::kOr) {
    if (!Advance() || !ParseHavingConjunction()) return false;
    EmitOp(Op::kOr);
  }
  return !failed();
}

bool Parser::ParseHavingConjunction() {
  if (!ParseHavingNegation()) return false;
  while (token_ == tok::kAnd) {
    if (!Advance() || !ParseHavingNegation()) return false;
    EmitOp(Op::kAnd);
  }
  return !failed();
}

// `not` negation | `(` condition `)` | sum op sum
bool Parser::ParseHavingNegation() {
  DepthGuard guard(this);
  if (!Enter()) return false;
  if (token_ == tok::kNot) {
    if (!Advance() || !ParseHavingNegation()) return false;
    EmitOp(Op::kNot);
    return !failed();
  }
  // A `(` at this point always opens a condition, and ParseHavingFactor has no `(` case. So `(a +
  // b) > 1` is read as a condition and stops at `)` with kComparisonExpected.
  if (token_ == '(') {
    if (!Advance() || !ParseHavingCondition()) return false;
    return Expect(')', SyntaxCode::kCloseParenExpected);
  }
  if (!ParseHavingSum()) return false;
  const int op = BinaryOperator(true);
  // A having condition must compare. BinaryOperator(true) also accepts a single `=` as equality.
  if (op == 0) return Fail(SyntaxCode::kComparisonExpected);
  if (!Advance() || !ParseHavingSum()) return false;
  // The operator byte is emitted after both operands, in postfix order.
  Emit(static_cast<uint8_t>(op));
  return !failed();
}

bool Parser::ParseHavingSum() { return ParseArithmetic(&Parser::ParseHavingTerm, '+', '-'); }

bool Parser::ParseHavingTerm() { return ParseArithmetic(&Parser::ParseHavingFactor, '*', '/'); }

// $date | [-] number | string | builtin(args) | @variable(args) | @variable |
// aggregate | [table.] field
bool Parser::ParseHavingFactor() {
  DepthGuard guard(this);
  if (!Enter()) return false;
  switch (token_) {
    case '$':
      return ParseDate();
    case '-':
      return ParseSignedNumber();
    case tok::kInteger:
    case tok::kReal:
    case tok::kString:
      return ParseConstant();
    case tok::kName:
      if (PeekToken() == '(') return ParseCall(&Parser::ParseHavingSum);
      return ParseFieldReference();
    case tok::kVariable:
      if (PeekToken() == '(') return ParseCall(&Parser::ParseHavingSum);
      EmitOp16(Op::kPushVar, Intern(scanner_.text()));
      return Advance();
    case tok::kMin:
    case tok::kMax:
    case tok::kAvg:
    case tok::kSum:
    case tok::kCount:
      return ParseAggregate();
    default:
      return Fail(SyntaxCode::kConstantExpected);
  }
}

int Parser::BinaryOperator(bool having) const {
  switch (token_) {
    case '=':
      // A single `=` counts as equality only in having; otherwise it returns 0, the no-comparison
      // result.
      return having ? OpByte(Op::kEq) : 0;
    case tok::kEqualEqual:
      return OpByte(Op::kEq);
    case tok::kNotEqual:
      return OpByte(Op::kNe);
    case '<':
      return OpByte(Op::kLt);
    case '>':
      return OpByte(Op::kGt);
    case tok::kLessEqual:
      return OpByte(Op::kLe);
    case tok::kGreaterEqual:
      return OpByte(Op::kGe);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Calls and constants

// `(` [argument {`,` argument}] `)`; at most 255 arguments.
bool Parser::ParseArguments(bool (Parser::*argument)(), int* count) {
  *count = 0;
  if (!Expect('(', SyntaxCode::kOpenParenExpected)) return false;
  // An empty list `()` leaves the count at 0.
  if (token_ == ')') return Advance();
  for (;;) {
    if (!(this->*argument)()) return false;
    // The count is checked after each argument, so the 256th argument fails. This keeps the count
    // within the one byte that ParseCall emits.
    if (++*count > 255) return Fail(SyntaxCode::kSyntax);
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  return Expect(')', SyntaxCode::kCloseParenExpected);
}

// builtin(args) -> args, CALL code n; @variable(args) -> args, CALLVAR name n.
bool Parser::ParseCall(bool (Parser::*argument)()) {
  // The target is the interned name for an @variable call, or the builtin code for a named
  // builtin.
  const bool through_variable = token_ == tok::kVariable;
  int target = 0;
  if (through_variable) {
    target = Intern(scanner_.text());
  } else {
    // The builtin lookup follows the case-free option, and an unknown name is reported with its
    // text.
    std::optional<int> code = FindBuiltin(scanner_.text(), options_.case_free());
    if (!code) return Fail(SyntaxCode::kUnknownBuiltin, scanner_.text());
    target = *code;
  }
  int count = 0;
  // Arguments are emitted before CALL or CALLVAR, so they precede the call in the code stream.
  if (!Advance() || !ParseArguments(argument, &count)) return false;
  EmitOp16(through_variable ? Op::kCallVar : Op::kCall, target);
  Emit(static_cast<uint8_t>(count));
  return !failed();
}

// `-` number, folded into the constant.
bool Parser::ParseSignedNumber() {
  // This steps over the `-`.
  if (!Advance()) return false;  // `-`
  if (token_ == tok::kInteger) {
    // The sign is folded at compile time: `-5` emits a single INT with operand -5 and no NEG.
    EmitOp16(Op::kInt, -scanner_.integer());
  } else if (token_ == tok::kReal) {
    EmitOp(Op::kReal);
    uint8_t bytes[8];
    // The negated real is emitted as its 8-byte IEEE bit pattern in little-endian order.
    StoreLe64(bytes, std::bit_cast<uint64_t>(-scanner_.real()));
    for (uint8_t b : bytes) Emit(b);
  } else {
    return Fail(SyntaxCode::kNumberExpected);
  }
  return Advance();
}

// Callers reach this only on an integer, real or string token, so every other token is treated as
// a string.
bool Parser::ParseConstant() {
  if (token_ == tok::kInteger) {
    EmitOp16(Op::kInt, scanner_.integer());
  } else if (token_ == tok::kReal) {
    EmitOp(Op::kReal);
    uint8_t bytes[8];
    StoreLe64(bytes, std::bit_cast<uint64_t>(scanner_.real()));
    for (uint8_t b : bytes) Emit(b);
  } else {
    // A string constant is emitted by its offset in the string area, not inline.
    EmitOp16(Op::kString, Intern(scanner_.text()));
  }
  return Advance();
}

// `$` day `-` month `-` year -> DATE word.
bool Parser::ParseDate() {
  // The `$` is checked here even though callers dispatch on it, so a caller landing here on any
  // other token gets kDollarExpected.
  if (token_ != '$') return Fail(SyntaxCode::kDollarExpected);
  int parts[3] = {0, 0, 0};
  // The first pass steps over the `$`; later passes step over the previous number and then require
  // a `-`. `$25-12-1999` gives parts {25, 12, 1999}, in day-month-year order.
  for (int i = 0; i < 3; ++i) {
    if (!Advance()) return false;
    if (i > 0) {
      if (token_ != '-') return Fail(SyntaxCode::kBadDateFormat);
      if (!Advance()) return false;
    }
    if (token_ != tok::kInteger) return Fail(SyntaxCode::kBadDateFormat);
    parts[i] = scanner_.integer();
  }
  const int word = DateWord(parts[0], parts[1], parts[2]);
  // A zero word covers both impossible dates and dates outside the range.
  if (word == 0) return Fail(SyntaxCode::kBadDate);
  EmitOp16(Op::kDate, word);
  // This steps over the year, the last token of the date.
  return Advance();
}

}  // namespace nx::sql
