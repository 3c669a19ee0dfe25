/*
 * Translates a query-by-example text in code page 866 into one SQL statement. The Scanner turns
 * the text into tokens, and the Translator parses entries from them: table examples with fields
 * and conditions, and '#' condition boxes. Run then takes fixed steps over those entries: aliases,
 * merging repeated tables, collecting example variables, checking uses while linking entries, and
 * grouping linked entries. Each group becomes one select (joined by union) or drives a delete,
 * update or insert. Translate lets one translation run at a time and hands the text to the output
 * sink only when the run ends normally.
 */
#include "sql/qbe/qbe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <vector>

namespace nx::sql::qbe {
namespace {

// ---- Scanner ------------------------------------------------------------------

enum CharClass : uint8_t { kOther, kLetter, kDigit, kSpace, kNewline, kQuote, kEnd };

// Character classes of code page 866: Latin letters, the Cyrillic letters
// (128-175, 224-241) and '_' make names.
constexpr std::array<uint8_t, 256> MakeClasses() {
  // Built at compile time: every byte 0..255 gets one class, and only byte 0 is kEnd, so the
  // scanner stops at the terminating NUL.
  std::array<uint8_t, 256> c{};
  for (int i = 0; i < 256; ++i) {
    uint8_t k = kOther;
    if ((i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || i == '_' || (i >= 128 && i <= 175) ||
        (i >= 224 && i <= 241)) {
      k = kLetter;
    } else if (i >= '0' && i <= '9') {
      k = kDigit;
    } else if (i == ' ' || i == '\t' || i == '\r' || i == '\f' || i == '\v' || i == 26) {
      // Byte 26 (Ctrl-Z) is treated as a blank, like the usual white space.
      k = kSpace;
    } else if (i == '\n') {
      k = kNewline;
    } else if (i == '\'' || i == '"') {
      k = kQuote;
    } else if (i == 0) {
      k = kEnd;
    }
    c[static_cast<size_t>(i)] = k;
  }
  return c;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// The cast to uint8_t makes bytes above 127 index 128..255 instead of a negative position.
uint8_t ClassOf(char c) { return kClasses[static_cast<uint8_t>(c)]; }

enum class Tok { kEnd, kName, kNumber, kString, kDate, kChar };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // name, number, date or string (with its quotes)
  char ch = 0;       // kChar
  // Line on which the token starts, after leading blanks and newlines are skipped.
  int line = 1;
  // Only one-character tokens match, so a name token "a" never satisfies Is('a').
  bool Is(char c) const { return kind == Tok::kChar && ch == c; }
};

class Scanner {
 public:
  // A null text scans as an empty one, so the first token is already kEnd.
  explicit Scanner(const char* text) : text_(text != nullptr ? text : "") {}

  // At the NUL pos_ is never advanced, so every later call returns kEnd again.
  Token Next() {
    Token t;
    // Blanks and newlines are skipped; only a newline advances line_.
    for (;;) {
      uint8_t k = ClassOf(text_[pos_]);
      if (k == kSpace) {
        ++pos_;
      } else if (k == kNewline) {
        ++pos_;
        ++line_;
      } else {
        break;
      }
    }
    t.line = line_;
    char c = text_[pos_];
    switch (ClassOf(c)) {
      case kEnd:
        t.kind = Tok::kEnd;
        return t;
      case kLetter: {
        size_t start = pos_;
        while (ClassOf(text_[pos_]) == kLetter || ClassOf(text_[pos_]) == kDigit) ++pos_;
        t.kind = Tok::kName;
        t.text.assign(text_ + start, pos_ - start);
        return t;
      }
      case kDigit: {
        size_t start = pos_;
        while (ClassOf(text_[pos_]) == kDigit) ++pos_;
        // A fraction is taken only when a digit follows the dot, so "3." gives the number "3" and
        // then the character '.'.
        if (text_[pos_] == '.' && ClassOf(text_[pos_ + 1]) == kDigit) {
          ++pos_;
          while (ClassOf(text_[pos_]) == kDigit) ++pos_;
        }
        // The exponent is consumed only when digits follow it: "1e5" is one number, while "1ex"
        // gives the number "1" and then the name "ex".
        if (text_[pos_] == 'e' || text_[pos_] == 'E') {
          size_t at = pos_ + 1;
          if (text_[at] == '+' || text_[at] == '-') ++at;
          if (ClassOf(text_[at]) == kDigit) {
            pos_ = at;
            while (ClassOf(text_[pos_]) == kDigit) ++pos_;
          }
        }
        t.kind = Tok::kNumber;
        t.text.assign(text_ + start, pos_ - start);
        return t;
      }
      case kQuote: {
        // The string keeps its quotes and escapes: it is written back as read.
        size_t start = pos_++;
        // The string ends at its own quote, at NUL or at a newline; a backslash makes the next
        // byte part of the text, so an escaped quote does not close it.
        while (text_[pos_] != c && text_[pos_] != '\0' && text_[pos_] != '\n') {
          if (text_[pos_] == '\\' && text_[pos_ + 1] != '\0' && text_[pos_ + 1] != '\n') ++pos_;
          ++pos_;
        }
        bool closed = text_[pos_] == c;
        if (closed) ++pos_;
        t.kind = Tok::kString;
        t.text.assign(text_ + start, pos_ - start);
        // An unclosed string gets its quote added, so 'abc at a line end comes out as 'abc'; no
        // error is reported for it.
        if (!closed) t.text.push_back(c);
        return t;
      }
      default:
        break;
    }
    // '$' and a date in digits and '-' is a date constant.
    if (c == '$' && ClassOf(text_[pos_ + 1]) == kDigit) {
      size_t start = pos_++;
      while (ClassOf(text_[pos_]) == kDigit || text_[pos_] == '-') ++pos_;
      t.kind = Tok::kDate;
      t.text.assign(text_ + start, pos_ - start);
      return t;
    }
    // Any other byte, such as punctuation, is a one-character token.
    ++pos_;
    t.kind = Tok::kChar;
    t.ch = c;
    t.text.assign(1, c);
    return t;
  }

 private:
  const char* text_;
  size_t pos_ = 0;
  int line_ = 1;
};

// Upper case of code page 866 for names compared without case.
std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& ch : u) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    else if (c >= 160 && c <= 175) c = static_cast<uint8_t>(c - 32);
    else if (c >= 224 && c <= 239) c = static_cast<uint8_t>(c - 80);
    ch = static_cast<char>(c);
  }
  return u;
}

// ---- Model --------------------------------------------------------------------

struct Expr {
  // kLeaf holds a number, string or date exactly as scanned; kName holds a name that must be an
  // example variable.
  enum Kind { kLeaf, kName, kCall, kBinary, kNeg, kParen } kind = kLeaf;
  std::string text;  // leaf text, name, function name or operator text
  // Set only on names written with a '~' prefix; it chooses the outer-join form of a link.
  bool outer = false;
  std::vector<Expr> args;
};

enum class Op {
  // The order matters: ConditionText indexes its operator table by this value, and every op from
  // kBetween on carries a second operand b.
  kEq, kNe, kLt, kGt, kLe, kGe, kLike, kNotLike, kLikeCase, kNotLikeCase,
  kBetween, kNotBetween, kInRange, kOutRange
};

struct Condition {
  Op op = Op::kEq;
  Expr a, b;
  // A bare name compared for equality: an occurrence of an example variable.
  bool IsVariable() const { return op == Op::kEq && a.kind == Expr::kName; }
};

enum Aggregate { kNoAggregate, kMin, kMax, kSum, kAvg, kCount };

struct Field {
  std::string name;  // as written (a string keeps its quotes)
  // 0, 1 or 2 from "/N", "/Y" or "/U"; kind 2 marks the occurrence that defines a variable.
  int kind = 1;
  bool output = false;
  int aggregate = kNoAggregate;
  int sort_dir = 0;  // 1 asc, 2 desc
  // 0 means no explicit sort position.
  int sort_pos = 0;  // position plus one
  // The outer list is ORed (alternatives separated by '|') and each inner list is ANDed
  // (conditions separated by ',').
  std::vector<std::vector<Condition>> alternatives;
  // The first condition of the first alternative is used as a column, set or insert value; a field
  // without conditions has none.
  const Expr* Value() const {
    return alternatives.empty() || alternatives[0].empty() ? nullptr : &alternatives[0][0].a;
  }
};

// Either a table example (name and fields) or, with box set, a condition box held in box_expr;
// answer marks a '*' target entry and alive turns false when MergeRepeats folds the entry into an
// earlier one.
struct Entry {
  std::string name;
  bool answer = false;
  bool box = false;
  bool alive = true;
  Expr box_expr;
  std::vector<Field> fields;
  // "_1", "_2" and so on by entry position, set by AssignAliases.
  std::string alias;
};

struct Occurrence {
  // Indexes into entries_ and that entry's fields.
  int entry, field;
  bool outer;
  // The field's kind, copied so the defining occurrence can be found.
  int kind;
};

struct Variable {
  std::vector<Occurrence> occurrences;
  // Index of the first occurrence of kind 2, or 0 (the first occurrence) when no field is "/U".
  int def = 0;  // index into occurrences
};

enum class Mode { kQuery, kDelete, kUpdate, kInsert };

class Stop {};  // thrown to end the translation at the caller's request

class Translator {
 public:
  Translator(const char* text, const ErrorSink& on_error)
      : scanner_(text), on_error_(on_error) {
    // Loads the first token, so cur_ always holds the lookahead token.
    Advance();
  }

  int32_t errors() const { return errors_; }

  // Parses, analyses and writes; the text is left in out.
  void Run(std::string& out) {
    ParseProgram();
    AssignAliases();
    MergeRepeats();
    CollectVariables();
    CheckUses();
    BuildGroups();
    out = Write();
  }

 private:
  // ---- errors and tokens ----
  void Report(int32_t number, const std::string& name) {
    // Every report counts, even when there is no callback; the name is cut to kMaxErrorName bytes.
    ++errors_;
    std::string n = name.substr(0, kMaxErrorName);
    // A nonzero return from the callback ends the whole translation through Stop.
    if (on_error_ && on_error_(cur_.line, number, n) != 0) throw Stop();
  }
  void Advance() { cur_ = scanner_.Next(); }
  bool Accept(char c) {
    if (!cur_.Is(c)) return false;
    Advance();
    return true;
  }
  // Reports `number` unless the token is c; a failed expectation fails the
  // construct being parsed.
  void Expect(char c, int32_t number) {
    // On failure the offending token is left in cur_ for Recover to skip.
    if (!Accept(c)) Fail(number, cur_.text);
  }
  struct ParseFailed {};
  // ParseFailed unwinds to the recovery loop in ParseProgram.
  [[noreturn]] void Fail(int32_t number, const std::string& name) {
    Report(number, name);
    throw ParseFailed();
  }
  // Skips to the ';' or ')' that ends the current field or entry (nested
  // parentheses skipped whole).
  void Recover() {
    // Stops in front of the ';' or ')' without consuming it; for "x (b;c) ;" the inner ';' and ')'
    // are skipped and it stops at the last ';'.
    int depth = 0;
    while (cur_.kind != Tok::kEnd) {
      if (depth == 0 && (cur_.Is(';') || cur_.Is(')'))) return;
      if (cur_.Is('(')) ++depth;
      if (cur_.Is(')')) --depth;
      Advance();
    }
  }

  // ---- parser ----
  void ParseProgram() {
    // A leading DELETE, UPDATE or INSERT sets the mode only when no '(' follows it, so a table of
    // that name with a field list stays a query entry. The scanner copy peeks one token without
    // changing cur_.
    if (cur_.kind == Tok::kName) {
      std::string word = Upper(cur_.text);
      Mode m = word == "DELETE" ? Mode::kDelete
               : word == "UPDATE" ? Mode::kUpdate
               : word == "INSERT" ? Mode::kInsert
                                  : Mode::kQuery;
      if (m != Mode::kQuery) {
        Scanner peek = scanner_;
        Token next = peek.Next();
        if (!next.Is('(')) {
          mode_ = m;
          Advance();
        }
      }
    }
    while (cur_.kind != Tok::kEnd) {
      // links_ has kMaxTables slots, so once that many entries exist the rest of the text is
      // reported once and ignored.
      if (entries_.size() == static_cast<size_t>(kMaxTables)) {
        Report(kTooManyTables, cur_.text);
        return;
      }
      try {
        ParseEntry();
      } catch (const ParseFailed&) {
        // The failure may have happened inside a box, which would otherwise leave parentheses
        // parsing box logic.
        in_box_ = false;
        // After a failure the rest of the field is skipped; ')' ends the entry, while a ';' inside
        // an entry resumes with its next fields, and a failure there skips again.
        for (;;) {
          Recover();
          if (Accept(')') || cur_.kind == Tok::kEnd) break;
          if (!entry_open_) {  // a ';' outside an entry's fields
            Advance();
            continue;
          }
          try {
            // Steps over the ';' and parses the remaining fields into the entry that failed.
            Advance();
            ParseFieldList(entries_.back());
            break;
          } catch (const ParseFailed&) {
          }
        }
      }
      // Reset after every entry, whether it parsed or was recovered.
      entry_open_ = false;
    }
  }

  void ParseEntry() {
    Entry e;
    // A box is pushed before its expression is parsed, so it keeps its slot even when parsing
    // fails.
    if (Accept('#')) {
      e.box = true;
      entries_.push_back(std::move(e));
      Expect('(', kOpenParenExpected);
      in_box_ = true;
      entries_.back().box_expr = ParseBoxOr();
      in_box_ = false;
      Expect(')', kCloseParenExpected);
      return;
    }
    // A '*' before the table name marks the answer (target) entry.
    e.answer = Accept('*');
    if (cur_.kind == Tok::kName || cur_.kind == Tok::kString) {
      e.name = cur_.text;
      Advance();
      last_table_ = e.name;
    } else if (cur_.Is('(') && !last_table_.empty()) {
      e.name = last_table_;
    } else {
      std::string text = cur_.text;
      Advance();  // the offending token goes, so that parsing moves on
      Fail(kTableNameExpected, text);
    }
    // Pushed before the field list so recovery can go on filling entries_.back().
    entries_.push_back(std::move(e));
    Expect('(', kOpenParenExpected);
    entry_open_ = true;
    ParseFieldList(entries_.back());
  }

  // Fields up to and including the entry's ')'.
  void ParseFieldList(Entry& e) {
    for (;;) {
      // Empty fields are skipped, so "t(;;a:)" has one field.
      if (Accept(')')) return;
      if (Accept(';')) continue;
      if (cur_.kind == Tok::kEnd) Fail(kCloseParenExpected, "");
      e.fields.push_back(ParseField());
      // After a field only ';' or ')' may follow.
      if (!cur_.Is(';') && !cur_.Is(')')) Fail(kCloseParenExpected, cur_.text);
    }
  }

  Field ParseField() {
    Field f;
    // A field name may be a quoted string, kept with its quotes.
    if (cur_.kind != Tok::kName && cur_.kind != Tok::kString) Fail(kFieldNameExpected, cur_.text);
    f.name = cur_.text;
    Advance();
    if (Accept('/')) {
      if (cur_.kind != Tok::kName) Fail(kKindExpected, cur_.text);
      // Only the first letter of the kind word counts: "/y" and "/Yes" both give 1, "/unique"
      // gives 2.
      char c = static_cast<char>(Upper(cur_.text.substr(0, 1))[0]);
      if (c == 'N') f.kind = 0;
      else if (c == 'Y') f.kind = 1;
      else if (c == 'U') f.kind = 2;
      else Fail(kUnknownKind, cur_.text);
      Advance();
    }
    Expect(':', kColonExpected);
    // A '*' after ':' marks an output column, used when a query group has no answer table.
    if (Accept('*')) f.output = true;
    if (Accept('{')) ParseSpecifiers(f);
    // A field without conditions ends here with alternatives empty.
    if (cur_.Is(';') || cur_.Is(')') || cur_.kind == Tok::kEnd) return f;
    f.alternatives.emplace_back();
    f.alternatives.back().push_back(ParseCondition());
    for (;;) {
      // ',' adds to the current alternative, '|' opens a new one.
      if (Accept(',')) {
        f.alternatives.back().push_back(ParseCondition());
      } else if (Accept('|')) {
        f.alternatives.emplace_back();
        f.alternatives.back().push_back(ParseCondition());
      } else {
        return f;
      }
    }
  }

  void ParseSpecifiers(Field& f) {
    for (;;) {
      if (cur_.kind == Tok::kName) {
        std::string w = Upper(cur_.text);
        if (w == "MIN") f.aggregate = kMin;
        else if (w == "MAX") f.aggregate = kMax;
        else if (w == "SUM") f.aggregate = kSum;
        else if (w == "AVG") f.aggregate = kAvg;
        else if (w == "COUNT") f.aggregate = kCount;
        else if (w == "ASC") f.sort_dir = 1;
        else if (w == "DESC") f.sort_dir = 2;
        else Fail(kUnknownSpecifier, cur_.text);
        Advance();
      } else if (cur_.kind == Tok::kNumber) {
        // A number is the sort position stored plus one: "{2}" gives sort_pos 3; atoi stops at a
        // fraction.
        f.sort_pos = std::atoi(cur_.text.c_str()) + 1;
        Advance();
      } else {
        Fail(kSpecifierExpected, cur_.text);
      }
      // Specifiers are comma separated; a later aggregate or direction replaces an earlier one.
      if (Accept(',')) continue;
      Expect('}', kCloseBraceExpected);
      return;
    }
  }

  Condition ParseCondition() {
    Condition c;
    // '!' negates the operator that follows: "!=" gives kNe, "!#" gives kNotLike.
    bool negate = Accept('!');
    // "[a,b]" is between and "]a,b[" is inrange; with '!' they become not between and outrange.
    if (cur_.Is('[') || cur_.Is(']')) {
      bool between = cur_.Is('[');
      Advance();
      c.op = between ? (negate ? Op::kNotBetween : Op::kBetween)
                     : (negate ? Op::kOutRange : Op::kInRange);
      c.a = ParseSum();
      Expect(',', kCommaExpected);
      c.b = ParseSum();
      if (between) Expect(']', kCloseBracketExpected);
      else Expect('[', kOpenBracketExpected);
      return c;
    }
    if (Accept('=')) {
      c.op = negate ? Op::kNe : Op::kEq;
    } else if (Accept('#')) {
      c.op = negate ? Op::kNotLike : Op::kLike;
    } else if (Accept('@')) {
      c.op = negate ? Op::kNotLikeCase : Op::kLikeCase;
    } else if (cur_.Is('<') || cur_.Is('>')) {
      // '!' cannot be combined with '<' or '>'.
      if (negate) Fail(kBadNotOperator, cur_.text);
      bool less = cur_.Is('<');
      Advance();
      bool equal = Accept('=');
      c.op = less ? (equal ? Op::kLe : Op::kLt) : (equal ? Op::kGe : Op::kGt);
    } else if (negate) {
      Fail(kBadNotOperator, cur_.text);
    }
    c.a = ParseSum();
    return c;
  }

  // Operand expressions: sum of terms of factors.
  Expr ParseSum() {
    // Left-associative; '+' and '-' bind looser than '*' and '/' from ParseTerm.
    Expr left = ParseTerm();
    while (cur_.Is('+') || cur_.Is('-')) {
      Expr b;
      b.kind = Expr::kBinary;
      b.text = cur_.text;
      Advance();
      b.args.push_back(std::move(left));
      b.args.push_back(ParseTerm());
      left = std::move(b);
    }
    return left;
  }
  Expr ParseTerm() {
    Expr left = ParseFactor();
    while (cur_.Is('*') || cur_.Is('/')) {
      Expr b;
      b.kind = Expr::kBinary;
      b.text = cur_.text;
      Advance();
      b.args.push_back(std::move(left));
      b.args.push_back(ParseFactor());
      left = std::move(b);
    }
    return left;
  }
  Expr ParseFactor() {
    Expr e;
    switch (cur_.kind) {
      case Tok::kNumber:
      case Tok::kString:
      case Tok::kDate:
        e.text = cur_.text;
        Advance();
        return e;
      case Tok::kName: {
        e.text = cur_.text;
        Advance();
        // A name followed by '(' is a function call; "f()" has no arguments.
        if (Accept('(')) {
          e.kind = Expr::kCall;
          if (!Accept(')')) {
            e.args.push_back(ParseSum());
            while (Accept(',')) e.args.push_back(ParseSum());
            Expect(')', kCloseParenExpected);
          }
        } else {
          e.kind = Expr::kName;
        }
        return e;
      }
      default:
        break;
    }
    // '~' applies only to a name and marks it as an outer occurrence.
    if (Accept('~')) {
      if (cur_.kind != Tok::kName) Fail(kOperandExpected, cur_.text);
      e.kind = Expr::kName;
      e.outer = true;
      e.text = cur_.text;
      Advance();
      return e;
    }
    // Unary minus takes one factor, so "-a*b" parses as (-a)*b.
    if (Accept('-')) {
      e.kind = Expr::kNeg;
      e.args.push_back(ParseFactor());
      return e;
    }
    if (Accept('(')) {
      e.kind = Expr::kParen;
      // Inside a box, parentheses hold full box logic, so "(a=1|b=2)&c=3" groups as written.
      e.args.push_back(in_box_ ? ParseBoxOr() : ParseSum());
      Expect(')', kCloseParenExpected);
      return e;
    }
    // Fail never returns, so no value is needed after it.
    Fail(kOperandExpected, cur_.text);
  }

  // Condition boxes: '|' of '&' of comparisons.
  Expr ParseBoxOr() {
    // '|' binds looser than '&'; the words "or" and "and" are written between the operands.
    Expr left = ParseBoxAnd();
    while (Accept('|')) {
      Expr b;
      b.kind = Expr::kBinary;
      b.text = "or";
      b.args.push_back(std::move(left));
      b.args.push_back(ParseBoxAnd());
      left = std::move(b);
    }
    return left;
  }
  Expr ParseBoxAnd() {
    Expr left = ParseBoxCompare();
    while (Accept('&')) {
      Expr b;
      b.kind = Expr::kBinary;
      b.text = "and";
      b.args.push_back(std::move(left));
      b.args.push_back(ParseBoxCompare());
      left = std::move(b);
    }
    return left;
  }
  // The comparison is optional: an operand without an operator is returned alone.
  Expr ParseBoxCompare() {
    Expr left = ParseSum();
    std::string op;
    bool negate = Accept('!');
    if (Accept('=')) op = negate ? "<>" : "=";
    else if (Accept('#')) op = negate ? "not like" : "like";
    else if (Accept('@')) op = negate ? "not likecase" : "likecase";
    else if (!negate && (cur_.Is('<') || cur_.Is('>'))) {
      op = cur_.text;
      Advance();
      if (Accept('=')) op += "=";
      else if (op == "<" && Accept('>')) op = "<>";
    } else if (negate) {
      Fail(kBadNotOperator, cur_.text);
    }
    if (op.empty()) return left;
    Expr b;
    b.kind = Expr::kBinary;
    b.text = op;
    b.args.push_back(std::move(left));
    b.args.push_back(ParseSum());
    return b;
  }

  // ---- analysis ----
  bool IsTarget(size_t i) const {
    // In insert mode the first entry, unless it is a box, is the target even without '*'.
    return entries_[i].answer || (mode_ == Mode::kInsert && i == 0 && !entries_[i].box);
  }
  bool IsReadTable(size_t i) const {
    // Read tables are the live, non-box, non-target entries that go into a from list.
    return entries_[i].alive && !entries_[i].box && !IsTarget(i);
  }

  void AssignAliases() {
    // Dead entries keep their alias but are never written.
    for (size_t i = 0; i < entries_.size(); ++i) entries_[i].alias = "_" + std::to_string(i + 1);
  }

  static bool HasVariable(const Entry& e) {
    for (const Field& f : e.fields)
      for (const auto& alt : f.alternatives)
        for (const Condition& c : alt)
          if (c.IsVariable()) return true;
    return false;
  }

  // An entry that repeats an earlier table and links nothing of its own is
  // the same row of that table: its fields join the earlier entry.
  void MergeRepeats() {
    // From the second entry on, a read table with no variables moves its fields into the first
    // earlier read table of the same name (case ignored): "t(a:1) t(b:2)" becomes one t with both
    // fields. A repeat that has variables stays separate as a second row.
    for (size_t i = 1; i < entries_.size(); ++i) {
      if (!IsReadTable(i) || HasVariable(entries_[i])) continue;
      for (size_t j = 0; j < i; ++j) {
        if (IsReadTable(j) && Upper(entries_[j].name) == Upper(entries_[i].name)) {
          for (Field& f : entries_[i].fields) entries_[j].fields.push_back(std::move(f));
          entries_[i].fields.clear();
          entries_[i].alive = false;
          break;
        }
      }
    }
  }

  void CollectVariables() {
    // Only read tables contribute; the map key is upper case, so X and x are one variable.
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!IsReadTable(i)) continue;
      const Entry& e = entries_[i];
      for (size_t fi = 0; fi < e.fields.size(); ++fi) {
        for (const auto& alt : e.fields[fi].alternatives) {
          for (const Condition& c : alt) {
            if (!c.IsVariable()) continue;
            Variable& v = variables_[Upper(c.a.text)];
            v.occurrences.push_back(Occurrence{static_cast<int>(i), static_cast<int>(fi),
                                               c.a.outer, e.fields[fi].kind});
          }
        }
      }
    }
    // The defining occurrence is the first "/U" one; otherwise def stays 0.
    for (auto& [name, v] : variables_) {
      for (size_t k = 0; k < v.occurrences.size(); ++k) {
        if (v.occurrences[k].kind == 2) {
          v.def = static_cast<int>(k);
          break;
        }
      }
    }
  }

  void Link(int a, int b) {
    // Sets the bit in both masks, so links are symmetric.
    links_[static_cast<size_t>(a)] |= 1u << b;
    links_[static_cast<size_t>(b)] |= 1u << a;
  }

  // Every name used in an expression must be an example variable; its user
  // is linked to the variable's defining table.
  void CheckExpr(const Expr& e, int user) {
    // An unknown name is reported once per name, case ignored, through reported_.
    if (e.kind == Expr::kName) {
      auto it = variables_.find(Upper(e.text));
      if (it == variables_.end()) {
        if (reported_.insert(Upper(e.text)).second) Report(kUndefinedVariable, e.text);
        return;
      }
      // Linking the user to the defining entry puts both in one group.
      Link(user, it->second.occurrences[static_cast<size_t>(it->second.def)].entry);
      return;
    }
    for (const Expr& a : e.args) CheckExpr(a, user);
  }

  void CheckUses() {
    // Each entry is linked to itself so it forms at least its own group.
    for (size_t i = 0; i < entries_.size(); ++i) links_[i] |= 1u << i;
    for (auto& [name, v] : variables_) {
      for (const Occurrence& o : v.occurrences) {
        // Every occurrence is linked to the defining entry, joining tables that share a variable.
        Link(o.entry, v.occurrences[static_cast<size_t>(v.def)].entry);
      }
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (!e.alive) continue;
      int user = static_cast<int>(i);
      if (e.box) {
        CheckExpr(e.box_expr, user);
        continue;
      }
      for (const Field& f : e.fields) {
        for (const auto& alt : f.alternatives) {
          for (const Condition& c : alt) {
            // In read tables a variable occurrence is a link, not a use; in target tables it is a
            // use and must be defined in a read table. Ops from kBetween on also check their
            // second operand.
            if (!IsTarget(i) && c.IsVariable()) continue;
            CheckExpr(c.a, user);
            if (c.op >= Op::kBetween) CheckExpr(c.b, user);
          }
        }
      }
    }
  }

  void BuildGroups() {
    size_t n = entries_.size();
    // Warshall's transitive closure: afterwards links_[i] has bit j set when i and j are connected
    // by any chain of links.
    for (size_t k = 0; k < n; ++k)
      for (size_t i = 0; i < n; ++i)
        if (links_[i] >> k & 1u) links_[i] |= links_[k];
    std::vector<bool> taken(n, false);
    // Groups come out ordered by their lowest entry index; dead entries are left out.
    for (size_t i = 0; i < n; ++i) {
      if (taken[i] || !entries_[i].alive) continue;
      std::vector<int> g;
      for (size_t j = 0; j < n; ++j) {
        if (!taken[j] && entries_[j].alive && (links_[i] >> j & 1u)) {
          taken[j] = true;
          g.push_back(static_cast<int>(j));
        }
      }
      groups_.push_back(std::move(g));
    }
    // A box that links no table belongs to the first group with tables.
    std::vector<std::vector<int>> kept;
    std::vector<int> loose;
    for (auto& g : groups_) {
      // A group made only of boxes links no table.
      bool boxes_only = std::all_of(g.begin(), g.end(), [&](int i) { return entries_[static_cast<size_t>(i)].box; });
      if (boxes_only) loose.insert(loose.end(), g.begin(), g.end());
      else kept.push_back(std::move(g));
    }
    if (!kept.empty()) {
      // Loose boxes join the first group with tables; with no such group they form one group of
      // their own.
      kept[0].insert(kept[0].end(), loose.begin(), loose.end());
    } else if (!loose.empty()) {
      kept.push_back(loose);
    }
    groups_ = std::move(kept);
  }

  // ---- writer ----
  std::string FieldRef(int entry, int field) const {
    const Entry& e = entries_[static_cast<size_t>(entry)];
    // For example "_2.salary".
    return e.alias + "." + e.fields[static_cast<size_t>(field)].name;
  }

  std::string ExprText(const Expr& e) const {
    switch (e.kind) {
      case Expr::kLeaf:
        return e.text;
      case Expr::kName: {
        auto it = variables_.find(Upper(e.text));
        if (it == variables_.end()) return e.text;
        const Occurrence& d = it->second.occurrences[static_cast<size_t>(it->second.def)];
        // A variable is written as its defining field, such as "_1.id"; an unknown name is written
        // as it stands.
        return FieldRef(d.entry, d.field);
      }
      case Expr::kCall: {
        std::string s = e.text + "(";
        for (size_t i = 0; i < e.args.size(); ++i) s += (i ? ", " : "") + ExprText(e.args[i]);
        return s + ")";
      }
      case Expr::kBinary:
        // No parentheses are added: the tree came from the same precedence rules, and written
        // source parentheses survive as kParen.
        return ExprText(e.args[0]) + " " + e.text + " " + ExprText(e.args[1]);
      case Expr::kNeg:
        return "-" + ExprText(e.args[0]);
      case Expr::kParen:
        return "(" + ExprText(e.args[0]) + ")";
    }
    return {};
  }

  // A variable at its defining field gives nothing; any other occurrence gives a join written
  // defining field first, e.g. "_1.id = _2.emp_id". With outer marks the operator is " ** "
  // (both), " *= " (defining side) or " =* " (this side).
  std::string ConditionText(int entry, int field, const Condition& c) const {
    std::string ref = FieldRef(entry, field);
    if (c.IsVariable()) {
      const Variable& v = variables_.at(Upper(c.a.text));
      const Occurrence& d = v.occurrences[static_cast<size_t>(v.def)];
      if (d.entry == entry && d.field == field) return {};
      const char* op = d.outer ? (c.a.outer ? " ** " : " *= ") : (c.a.outer ? " =* " : " = ");
      return FieldRef(d.entry, d.field) + op + ref;
    }
    static const char* const kOps[] = {" = ",         " <> ",        " < ",       " > ",
                                       " <= ",        " >= ",        " like ",    " not like ",
                                       " likecase ",  " not likecase ", " between ", " not between ",
                                       " inrange ",   " outrange "};
    // kOps is indexed in the order of Op.
    std::string s = ref + kOps[static_cast<int>(c.op)] + ExprText(c.a);
    if (c.op >= Op::kBetween) s += " and " + ExprText(c.b);
    return s;
  }

  // Conditions of an alternative are joined by "and", alternatives by "or" inside parentheses, and
  // a single alternative stays bare; "a: >1, <5 | 9" gives "(_1.a > 1 and _1.a < 5 or _1.a = 9)".
  // Empty alternatives are dropped.
  std::string FieldConditions(int entry, int field) const {
    const Field& f = entries_[static_cast<size_t>(entry)].fields[static_cast<size_t>(field)];
    std::vector<std::string> alternatives;
    for (const auto& alt : f.alternatives) {
      std::string s;
      for (const Condition& c : alt) {
        std::string t = ConditionText(entry, field, c);
        if (!t.empty()) s += (s.empty() ? "" : " and ") + t;
      }
      if (!s.empty()) alternatives.push_back(s);
    }
    if (alternatives.size() == 1) return alternatives[0];
    std::string s;
    for (const std::string& a : alternatives) s += (s.empty() ? "(" : " or ") + a;
    return s.empty() ? s : s + ")";
  }

  // Keeps the group's entry order, which sets the from order.
  std::vector<int> ReadTables(const std::vector<int>& g) const {
    std::vector<int> t;
    for (int i : g)
      if (IsReadTable(static_cast<size_t>(i))) t.push_back(i);
    return t;
  }

  std::string FromList(const std::vector<int>& tables) const {
    std::string s;
    for (int i : tables) {
      const Entry& e = entries_[static_cast<size_t>(i)];
      // For example "emp _1, dept _2".
      s += (s.empty() ? "" : ", ") + e.name + " " + e.alias;
    }
    return s;
  }

  // "\r\nwhere ..." of a group, or nothing.
  std::string WhereClause(const std::vector<int>& g) const {
    // Boxes are written in parentheses; target entries add nothing here; the parts are ANDed on
    // separate lines.
    std::vector<std::string> parts;
    for (int i : g) {
      const Entry& e = entries_[static_cast<size_t>(i)];
      if (e.box) {
        parts.push_back("(" + ExprText(e.box_expr) + ")");
        continue;
      }
      if (!IsReadTable(static_cast<size_t>(i))) continue;
      for (size_t f = 0; f < e.fields.size(); ++f) {
        std::string t = FieldConditions(i, static_cast<int>(f));
        if (!t.empty()) parts.push_back(t);
      }
    }
    if (parts.empty()) return {};
    std::string s = "\r\nwhere ";
    for (size_t k = 0; k < parts.size(); ++k) s += (k ? "\r\n      and " : "") + parts[k];
    return s;
  }

  struct Column {
    std::string text;
    bool aggregate;
    int sort_dir, sort_pos;
  };

  static std::string WithAggregate(const std::string& text, int aggregate) {
    static const char* const kNames[] = {"", "min(", "max(", "sum(", "avg(", "count("};
    // kNames is indexed by Aggregate, kNoAggregate being the empty first slot.
    return aggregate == kNoAggregate ? text : kNames[aggregate] + text + ")";
  }

  // The select of one group of a query: its text, and its column count
  // (-1 after an error).
  int Select(const std::vector<int>& g, bool single, std::string& out) {
    int answer = -1;
    for (int i : g) {
      if (!entries_[static_cast<size_t>(i)].answer) continue;
      if (answer >= 0) {
        Report(kSeveralAnswerTables, entries_[static_cast<size_t>(i)].name);
        return -1;
      }
      answer = i;
    }
    std::vector<int> tables = ReadTables(g);
    if (tables.empty()) {
      Report(kNoTables, answer >= 0 ? entries_[static_cast<size_t>(answer)].name : "");
      return -1;
    }
    std::vector<Column> columns;
    if (answer >= 0) {
      for (const Field& f : entries_[static_cast<size_t>(answer)].fields) {
        // Answer fields without a value give no column.
        if (const Expr* v = f.Value()) {
          columns.push_back(Column{WithAggregate(ExprText(*v), f.aggregate),
                                   f.aggregate != kNoAggregate, f.sort_dir, f.sort_pos});
        }
      }
    } else {
      for (int i : tables) {
        const Entry& e = entries_[static_cast<size_t>(i)];
        for (size_t f = 0; f < e.fields.size(); ++f) {
          const Field& fe = e.fields[f];
          if (!fe.output) continue;
          columns.push_back(Column{WithAggregate(FieldRef(i, static_cast<int>(f)), fe.aggregate),
                                   fe.aggregate != kNoAggregate, fe.sort_dir, fe.sort_pos});
        }
      }
    }
    if (columns.empty()) {
      Report(kNoColumns, entries_[static_cast<size_t>(tables[0])].name);
      return -1;
    }
    out += "select ";
    bool grouped = false;
    std::string group_by;
    for (size_t k = 0; k < columns.size(); ++k) {
      out += (k ? ", " : "") + columns[k].text;
      grouped = grouped || columns[k].aggregate;
    }
    out += "\r\nfrom " + FromList(tables) + WhereClause(g);
    // group by lists the non-aggregate columns, and only when some column is an aggregate.
    if (grouped) {
      for (const Column& c : columns)
        if (!c.aggregate) group_by += (group_by.empty() ? "" : ", ") + c.text;
      if (!group_by.empty()) out += "\r\ngroup by " + group_by;
    }
    // order by is written only for a single group, since it would otherwise apply inside a union.
    if (single) {
      std::vector<const Column*> order;
      for (const Column& c : columns)
        if (c.sort_pos > 0) order.push_back(&c);
      // Positioned columns come first by position, with ties in column order, then columns that
      // have only a direction. For A{desc} and B{0} this gives "order by B asc, A desc"; a
      // position without direction is written " asc".
      std::stable_sort(order.begin(), order.end(),
                       [](const Column* a, const Column* b) { return a->sort_pos < b->sort_pos; });
      for (const Column& c : columns)
        if (c.sort_pos == 0 && c.sort_dir != 0) order.push_back(&c);
      if (!order.empty()) {
        out += "\r\norder by ";
        for (size_t k = 0; k < order.size(); ++k) {
          out += (k ? ", " : "") + order[k]->text + (order[k]->sort_dir == 2 ? " desc" : " asc");
        }
      }
    }
    return static_cast<int>(columns.size());
  }

  // A group that fails is skipped; the first successful group fixes the column count, and a later
  // group with another count is reported and left out of the union.
  std::string WriteQuery() {
    std::string out;
    int columns = -1;
    for (size_t k = 0; k < groups_.size(); ++k) {
      std::string part;
      int n = Select(groups_[k], groups_.size() == 1, part);
      if (n < 0) continue;
      if (columns >= 0 && n != columns) {
        Report(kColumnCountsDiffer, "");
        continue;
      }
      columns = n;
      out += (out.empty() ? "" : "\r\nunion\r\n") + part;
    }
    return out;
  }

  // "where ..." of a change: directly over one table, through the record
  // numbers of a query over several.
  std::string ChangeWhere(const std::vector<int>& g, const std::vector<int>& tables, int target) const {
    if (tables.size() == 1) return WhereClause(g);
    return "\r\nwhere recno in (select " + entries_[static_cast<size_t>(target)].alias +
           ".recno\r\nfrom " + FromList(tables) + WhereClause(g) + ")";
  }

  // The first read table of each group is the one deleted; the alias is written only for a single
  // table, since otherwise the subquery carries it. Statements are separated by ";\r\n".
  std::string WriteDelete() {
    std::string out;
    for (const auto& g : groups_) {
      std::vector<int> tables = ReadTables(g);
      if (tables.empty()) {
        Report(kNoTables, "");
        continue;
      }
      const Entry& t = entries_[static_cast<size_t>(tables[0])];
      out += (out.empty() ? "" : ";\r\n") + std::string("delete from ") + t.name +
             (tables.size() == 1 ? " " + t.alias : std::string()) + ChangeWhere(g, tables, tables[0]);
    }
    return out;
  }

  const std::vector<int>* GroupOf(int entry) const {
    for (const auto& g : groups_)
      if (std::find(g.begin(), g.end(), entry) != g.end()) return &g;
    return nullptr;
  }

  // Only the first answer entry is used; its target is the first read table of its group with the
  // same name, and its field values become the set list.
  std::string WriteUpdate() {
    int answer = -1;
    for (size_t i = 0; i < entries_.size() && answer < 0; ++i)
      if (entries_[i].answer) answer = static_cast<int>(i);
    if (answer < 0) {
      Report(kNoColumns, "");
      return {};
    }
    const Entry& a = entries_[static_cast<size_t>(answer)];
    const std::vector<int>* g = GroupOf(answer);
    std::vector<int> tables = g ? ReadTables(*g) : std::vector<int>{};
    int target = -1;
    for (int i : tables)
      if (target < 0 && Upper(entries_[static_cast<size_t>(i)].name) == Upper(a.name)) target = i;
    if (target < 0) {
      Report(kNoTables, a.name);
      return {};
    }
    std::string sets;
    for (const Field& f : a.fields)
      if (const Expr* v = f.Value()) sets += (sets.empty() ? "" : ", ") + f.name + " = " + ExprText(*v);
    if (sets.empty()) {
      Report(kNoColumns, a.name);
      return {};
    }
    const Entry& t = entries_[static_cast<size_t>(target)];
    return "update " + t.name + " " + t.alias + "\r\nset " + sets + ChangeWhere(*g, tables, target);
  }

  // Without read tables in the first entry's group the values form is written; otherwise insert
  // takes its rows from a select over those tables.
  std::string WriteInsert() {
    if (entries_.empty() || entries_[0].box) {
      Report(kNoTables, "");
      return {};
    }
    const Entry& t = entries_[0];
    const std::vector<int>* g = GroupOf(0);
    std::vector<int> tables = g ? ReadTables(*g) : std::vector<int>{};
    std::string fields, values;
    for (const Field& f : t.fields) {
      if (const Expr* v = f.Value()) {
        fields += (fields.empty() ? "" : ", ") + f.name;
        values += (values.empty() ? "" : ", ") + ExprText(*v);
      }
    }
    if (fields.empty()) {
      Report(kNoColumns, t.name);
      return {};
    }
    std::string out = "insert into " + t.name + " (" + fields + ")";
    if (tables.empty()) return out + " values (" + values + ")";
    return out + "\r\nselect " + values + "\r\nfrom " + FromList(tables) + WhereClause(*g);
  }

  std::string Write() {
    std::string body;
    switch (mode_) {
      case Mode::kQuery: body = WriteQuery(); break;
      case Mode::kDelete: body = WriteDelete(); break;
      case Mode::kUpdate: body = WriteUpdate(); break;
      case Mode::kInsert: body = WriteInsert(); break;
    }
    // kNoTables is reported only when nothing was written, there is no group and nothing else was
    // reported; the ';' is always added.
    if (body.empty() && groups_.empty() && errors_ == 0) Report(kNoTables, "");
    return body + ";";
  }

  Scanner scanner_;
  // A reference: the caller's sink must outlive the Translator, as it does in Translate.
  const ErrorSink& on_error_;
  Token cur_;
  int32_t errors_ = 0;
  Mode mode_ = Mode::kQuery;
  bool in_box_ = false;
  bool entry_open_ = false;
  std::string last_table_;
  std::vector<Entry> entries_;
  std::map<std::string, Variable> variables_;
  std::set<std::string> reported_;
  // One bit mask per entry, bit j meaning a link to entry j.
  std::array<uint32_t, kMaxTables> links_{};
  std::vector<std::vector<int>> groups_;
};

// Set while a translation runs, so a second call made meanwhile returns -1 at once.
std::atomic<bool> g_running{false};

}  // namespace

// Returns the number of reported errors, or -1 when a translation is already running.
int32_t Translate(const char* text, const ErrorSink& on_error, const OutputSink& on_output) {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true)) return -1;
  struct Done {
    // Clears the flag on every way out, exceptions included.
    ~Done() { g_running.store(false); }
  } done;
  int32_t errors = 0;
  std::string out;
  try {
    // The constructor already scans the first token, so it may throw bad_alloc, which the outer
    // handler catches.
    Translator t(text, on_error);
    try {
      t.Run(out);
    } catch (const Stop&) {
      // A stop asked for by the callback returns the count so far and delivers no output.
      return t.errors();
    } catch (const std::bad_alloc&) {
      errors = t.errors() + 1;
      if (on_error) on_error(0, kOutOfMemory, "");
      return errors;
    }
    errors = t.errors();
  } catch (const std::bad_alloc&) {
    if (on_error) on_error(0, kOutOfMemory, "");
    return errors + 1;
  }
  // The output is delivered even when errors were reported, one character at a time; a nonzero
  // return from the sink stops it.
  if (on_output) {
    for (char c : out) {
      if (on_output(c) != 0) break;
    }
  }
  return errors;
}

}  // namespace nx::sql::qbe
