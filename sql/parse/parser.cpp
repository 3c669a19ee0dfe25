// Statement forms of the dialect and the parser's token and emission helpers.
//
// Statement dispatch: the first token chooses the form. Every form except a
// block, `if` and `while` ends with `;`; when another token stands there the
// parser skips to `;`, the end of the text, `}` or a statement keyword and
// reports 1016 when it stopped at `;`, else 1030. A `;` alone is an empty
// statement and compiles to nothing.

#include "sql/parse/parser.h"

#include "engine/base/byte_order.h"
#include "sql/lex/token.h"
#include "sql/lex/vocabulary.h"

namespace nx::sql {

Parser::Parser(std::string_view text, CompileOptions options, CompileEnvironment* environment)
    : scanner_(text, options), options_(options), environment_(environment) {}

// Advance reads the first token, so when the text opens with a scan error the loop never runs.
// ParseStatement returns false once an error is recorded, which ends the loop; the areas built so
// far are still returned alongside the error.
CompileResult Parser::Run() {
  if (Advance()) {
    while (token_ != tok::kEnd && ParseStatement()) {
    }
  }
  // Points emission back at the code area, so the closing Stop and its zero byte always land
  // there, whatever buffer was active last.
  out_ = &code_;
  EmitOp(Op::kStop);
  Emit(0);
  CompileResult result;
  result.statement.code = std::move(code_);
  result.statement.constants = std::move(constants_);
  result.statement.strings = std::move(strings_);
  result.error = std::move(error_);
  return result;
}

// ---------------------------------------------------------------------------
// Tokens and errors

bool Parser::Advance() {
  // Once an error is recorded no further tokens are read. Every caller then sees false and
  // unwinds, so the first error is the only one reported.
  if (failed()) return false;
  token_ = scanner_.Next();
  // The scanner's own errors become syntax errors positioned at the token just read.
  switch (scanner_.error()) {
    case ScanError::kNone:
      return true;
    case ScanError::kEndInString:
      return Fail(SyntaxCode::kEndInString);
    case ScanError::kEndInComment:
      return Fail(SyntaxCode::kEndInComment);
    case ScanError::kStringTooLong:
      return Fail(SyntaxCode::kStringTooLong);
  }
  // A scanner error value not listed above is treated as no error.
  return true;
}

int Parser::PeekToken() const {
  // Lookahead works on a copy of the scanner, so token_ and the real scan position stay unchanged.
  // Any scan error the copy meets is ignored.
  Scanner copy = scanner_;
  return copy.Next();
}

bool Parser::Fail(SyntaxCode code, std::string argument) {
  // The first error wins: later calls leave error_ untouched. Returning false lets callers write
  // `return Fail(...)`.
  if (failed()) return false;
  SyntaxError e;
  e.code = code;
  e.argument = std::move(argument);
  // The position and text are those of the current token, so the error points at where parsing
  // stood, not at where the statement began.
  e.line = scanner_.token_line();
  e.position = scanner_.token_position();
  e.column = scanner_.token_column();
  e.token = token_;
  e.token_text = scanner_.text();
  error_ = std::move(e);
  return false;
}

bool Parser::Expect(int token, SyntaxCode code) {
  // On a match the token is consumed; on a mismatch nothing is consumed and the code is recorded.
  if (token_ != token) return Fail(code);
  return Advance();
}

bool Parser::Enter() {
  // Nesting beyond kMaxNesting is reported as a plain syntax error. This also returns false when
  // an earlier error is already recorded.
  if (depth_ > kMaxNesting) return Fail(SyntaxCode::kSyntax);
  return !failed();
}

// A quoted string is accepted wherever a name is, so names that are not valid identifiers can
// still be written.
bool Parser::IsName() const { return token_ == tok::kName || token_ == tok::kString; }

// ---------------------------------------------------------------------------
// Emission

void Parser::Emit(uint8_t byte) {
  // The byte is appended before the size check, so the code area can hold one byte over
  // kMaxAreaSize when the error is raised. Other buffers, such as the fragments of ParseUpdate,
  // are not checked here; their limit is enforced when they are copied by AppendConstants.
  out_->push_back(byte);
  if (out_ == &code_ && code_.size() > static_cast<size_t>(kMaxAreaSize)) {
    Fail(SyntaxCode::kCodeTooLarge);
  }
}

void Parser::Emit16(int value) {
  // The value is narrowed through int16_t, so -1 becomes FF FF and 300 (0x012C) becomes 2C 01, low
  // byte first.
  const auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
  Emit(static_cast<uint8_t>(v & 0xFF));
  Emit(static_cast<uint8_t>(v >> 8));
}

void Parser::EmitOp16(Op op, int value) {
  EmitOp(op);
  Emit16(value);
}

void Parser::Patch16(std::vector<uint8_t>& area, int offset, int value) {
  // Offsets that fall outside the area, or too close to its end to hold two bytes, are silently
  // ignored.
  if (offset < 0 || static_cast<size_t>(offset) + 2 > area.size()) return;
  StoreLe16(area.data() + offset, static_cast<uint16_t>(static_cast<int16_t>(value)));
}

int Parser::Intern(std::string_view text) {
  // Returns -1 without touching the area after any error. Callers go on to Advance, which then
  // reports the failure.
  if (failed()) return -1;
  if (text.size() > static_cast<size_t>(kMaxStringLength)) {
    Fail(SyntaxCode::kStringTooLong);
    return -1;
  }
  // Identical texts share one entry, so interning "t" twice yields the same offset.
  auto it = interned_.find(text);
  if (it != interned_.end()) return it->second;
  // The offset points past the length byte, at the first text byte. For example, in an empty area
  // "ab" gets offset 1 and the area becomes 2,'a','b',0; a following "c" then gets offset 5.
  const size_t offset = strings_.size() + 1;
  // The check counts the length byte, the text and the trailing zero, so the area never grows
  // beyond kMaxAreaSize.
  if (offset + text.size() + 1 > static_cast<size_t>(kMaxAreaSize)) {
    Fail(SyntaxCode::kTooManyStrings);
    return -1;
  }
  strings_.push_back(static_cast<uint8_t>(text.size()));
  strings_.insert(strings_.end(), text.begin(), text.end());
  strings_.push_back(0);
  interned_.emplace(std::string(text), static_cast<int>(offset));
  return static_cast<int>(offset);
}

int Parser::AppendConstants(const std::vector<uint8_t>& bytes) {
  if (failed()) return -1;
  // The offset is the byte position where the new bytes start. Nothing is shared: equal byte runs
  // are stored twice.
  const size_t offset = constants_.size();
  if (offset + bytes.size() > static_cast<size_t>(kMaxAreaSize)) {
    Fail(SyntaxCode::kTooManyConstants);
    return -1;
  }
  constants_.insert(constants_.end(), bytes.begin(), bytes.end());
  return static_cast<int>(offset);
}

int Parser::AppendValues(const std::vector<int>& values) {
  // Each value takes two little-endian bytes, so {3, -1} is stored as 03 00 FF FF and the returned
  // offset addresses the 3.
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    StoreLe16(bytes.data() + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(values[i])));
  }
  return AppendConstants(bytes);
}

// ---------------------------------------------------------------------------
// Statements

bool Parser::ParseStatement() {
  // The guard is constructed before Enter reads depth_, so it covers every nested statement
  // reached through blocks, if and while.
  DepthGuard guard(this);
  if (!Enter()) return false;
  switch (token_) {
    case ';':
      // A lone `;` emits nothing and just moves on.
      return Advance();
    case '{':
      return ParseBlock();
    case tok::kIf:
      return ParseIf();
    case tok::kWhile:
      return ParseWhile();
    case tok::kSelect:
      return ParseSelectStatement() && ParseEnd();
    case tok::kInsert:
      return ParseInsert() && ParseEnd();
    case tok::kUpdate:
      return ParseUpdate() && ParseEnd();
    case tok::kDelete:
      // The `delete` keyword is consumed here because ParseDelete expects the keyword already
      // gone, which lets ParseDrop reuse it for `drop from`.
      return Advance() && ParseDelete() && ParseEnd();
    case tok::kDrop:
      return ParseDrop() && ParseEnd();
    case tok::kCreate:
      return ParseCreate() && ParseEnd();
    case tok::kRename:
      return ParseRename() && ParseEnd();
    case tok::kOpen:
      return ParseTableStatement(Op::kOpenTable) && ParseEnd();
    case tok::kClose:
      return ParseTableStatement(Op::kCloseTable) && ParseEnd();
    case tok::kPack:
      return ParseTableStatement(Op::kPack) && ParseEnd();
    case tok::kFix:
      return ParseFix() && ParseEnd();
    case tok::kResults:
      return ParseResults() && ParseEnd();
    case tok::kBrowse:
      return ParseBrowse() && ParseEnd();
    case tok::kBegin:
      return ParseBegin() && ParseEnd();
    case tok::kCommit:
      return ParseTransactionEnd(Op::kCommit) && ParseEnd();
    case tok::kRollback:
      return ParseTransactionEnd(Op::kRollback) && ParseEnd();
    case tok::kSet:
      return ParseSet() && ParseEnd();
    case tok::kVar:
      return ParseVar() && ParseEnd();
    case '?':
      return ParsePrint() && ParseEnd();
    case tok::kQuit:
      // Stop is emitted in place, but parsing continues after the `;`, so any statements that
      // follow are still compiled after it.
      EmitOp(Op::kStop);
      return Advance() && ParseEnd();
    case tok::kName:
    case tok::kVariable:
    case tok::kString:
    case tok::kInteger:
    case tok::kReal:
    case tok::kCount:
    case tok::kNot:
    case '$':
    case '(':
    case '-':
      // These are the tokens that can begin an expression. Any other token that is not a statement
      // keyword is rejected as an unknown statement.
      return ParseExpressionStatement() && ParseEnd();
    default:
      return Fail(SyntaxCode::kUnknownStatement);
  }
}

bool Parser::ParseEnd() {
  // The usual case: consume the `;` and succeed.
  if (token_ == ';') return Advance();
  // Keywords from `select` on stop the skipping; the operators that share
  // that range of token values (==, =*, *=, **) do not.
  auto stops = [](int token) {
    return token >= tok::kFirstStatementKeyword && token != tok::kEqualEqual &&
           token != tok::kOuterLeft && token != tok::kOuterRight && token != tok::kOuterBoth;
  };
  // Skipping only moves the error position, because the Fail below always ends the statement, and
  // with it the whole compile. For example, `drop t x;` stops at `;`, while `drop t x select`
  // stops at `select`.
  while (token_ != ';' && token_ != tok::kEnd && token_ != '}' && !stops(token_)) {
    if (!Advance()) return false;
  }
  // Reaching `;` means extra tokens stood before it. Stopping anywhere else means the `;` itself
  // is missing.
  return Fail(token_ == ';' ? SyntaxCode::kEndOfStatementExpected : SyntaxCode::kSemicolonExpected);
}

// `{` statement... `}`
bool Parser::ParseBlock() {
  if (!Advance()) return false;
  while (token_ != '}') {
    // Reaching the end of the text inside a block is reported here, before ParseStatement would
    // report the end token as unknown.
    if (token_ == tok::kEnd) return Fail(SyntaxCode::kCloseBraceExpected);
    if (!ParseStatement()) return false;
  }
  // Consumes the closing `}`. A block needs no `;` after it.
  return Advance();
}

// `if` `(` expression `)` statement [`else` statement]:
// condition, JumpFalse else, then-part, [Jump end, else-part].
bool Parser::ParseIf() {
  if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
  if (!ParseScriptExpression() || !Expect(')', SyntaxCode::kCloseParenExpected)) return false;
  // The target is not known yet, so a zero placeholder is emitted. Its operand offset is taken
  // right after emission, as CodeOffset minus 2.
  EmitOp16(Op::kJumpFalse, 0);
  const int to_else = CodeOffset() - 2;
  if (!ParseStatement()) return false;
  if (token_ != tok::kElse) {
    // Without `else`, a false condition jumps to the first byte after the then-part. Jump targets
    // are absolute offsets in the code area.
    Patch16(code_, to_else, CodeOffset());
    return true;
  }
  EmitOp16(Op::kJump, 0);
  const int to_end = CodeOffset() - 2;
  // The else-part begins after the Jump, so the then-part falls into that Jump and skips the
  // else-part.
  Patch16(code_, to_else, CodeOffset());
  if (!Advance() || !ParseStatement()) return false;
  Patch16(code_, to_end, CodeOffset());
  return true;
}

// `while` `(` expression `)` statement: L: condition, JumpFalse exit, body, Jump L.
bool Parser::ParseWhile() {
  // The loop top is taken before the condition's code is emitted, so each pass re-evaluates the
  // condition.
  const int top = CodeOffset();
  if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
  if (!ParseScriptExpression() || !Expect(')', SyntaxCode::kCloseParenExpected)) return false;
  EmitOp16(Op::kJumpFalse, 0);
  const int to_exit = CodeOffset() - 2;
  if (!ParseStatement()) return false;
  // The backward jump's target is already known and needs no patch. Only the exit is patched, to
  // the byte after this Jump.
  EmitOp16(Op::kJump, top);
  Patch16(code_, to_exit, CodeOffset());
  return !failed();
}

// `?` expression, ...: each expression, then Print.
bool Parser::ParsePrint() {
  if (!Advance()) return false;
  for (;;) {
    if (!ParseScriptExpression()) return false;
    // Each expression gets its own Print. For example, `? a, b` compiles to a, Print, b, Print.
    EmitOp(Op::kPrint);
    if (token_ != ',') return true;
    if (!Advance()) return false;
  }
}

// `var` variable, ...: declared now, in the context; no code.
bool Parser::ParseVar() {
  if (!Advance()) return false;
  for (;;) {
    if (token_ != tok::kName && token_ != tok::kVariable) {
      return Fail(SyntaxCode::kVariableExpected);
    }
    // Declaration happens at compile time. With no environment the names are accepted but not
    // declared anywhere, and no code is emitted either way.
    if (environment_ != nullptr) environment_->DeclareVariable(scanner_.text());
    if (!Advance()) return false;
    if (token_ != ',') return true;
    if (!Advance()) return false;
  }
}

bool Parser::ParseExpressionStatement() {
  if (!ParseScriptExpression()) return false;
  // An expression used as a statement leaves a value, which Pop discards.
  EmitOp(Op::kPop);
  return !failed();
}

bool Parser::ParseName(SyntaxCode code, int* offset) {
  if (!IsName()) return Fail(code);
  *offset = Intern(scanner_.text());
  return Advance();
}

// name, ... into a list of string offsets in the constant area.
bool Parser::ParseNameList(SyntaxCode code, int* list, int* count) {
  // Each entry is a string-area offset. The list is then stored as two-byte values in the constant
  // area.
  std::vector<int> names;
  for (;;) {
    int name = -1;
    if (!ParseName(code, &name)) return false;
    names.push_back(name);
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  *list = AppendValues(names);
  *count = static_cast<int>(names.size());
  return !failed();
}

// `insert` (`into`|`in`) name [`(` field, ... `)`]
//   `values` `(` expression, ... `)`  -> values..., InsertValues, PopN
//   | `select` ...                     -> InsertQuery
bool Parser::ParseInsert() {
  if (!Advance()) return false;
  if (token_ != tok::kInto && token_ != tok::kIn) return Fail(SyntaxCode::kIntoExpected);
  int table = -1;
  if (!Advance() || !ParseName(SyntaxCode::kTableExpected, &table)) return false;
  // Without a field list, both the list offset and the count are emitted as -1 (FF FF).
  int fields = -1, field_count = -1;
  if (token_ == '(') {
    if (!Advance() || !ParseNameList(SyntaxCode::kFieldExpected, &fields, &field_count)) {
      return false;
    }
    if (!Expect(')', SyntaxCode::kCloseParenExpected)) return false;
  }
  if (token_ == tok::kValues) {
    if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
    int values = 0;
    for (;;) {
      if (!ParseScriptExpression()) return false;
      ++values;
      if (token_ != ',') break;
      if (!Advance()) return false;
    }
    if (!Expect(')', SyntaxCode::kCloseParenExpected)) return false;
    // The operands are the table, the field list, its count and the number of values pushed by the
    // expressions above.
    EmitOp16(Op::kInsertValues, table);
    Emit16(fields);
    Emit16(field_count);
    Emit16(values);
    // PopN drops exactly the values the expressions pushed, so a row of three values pops three.
    EmitOp16(Op::kPopN, values);
    return !failed();
  }
  if (token_ == tok::kSelect) {
    QueryScope scope;
    int descriptor = -1;
    // The descriptor offset comes from ParseQuery. Resolve must succeed before InsertQuery is
    // emitted.
    if (!ParseQuery(&descriptor, &scope) || !Resolve(&scope)) return false;
    EmitOp16(Op::kInsertQuery, table);
    Emit16(fields);
    Emit16(field_count);
    Emit16(descriptor);
    return !failed();
  }
  return Fail(SyntaxCode::kValuesExpected);
}

// `update` table [[`as`] alias] `set` field `=` value, ... [`where` condition]
bool Parser::ParseUpdate() {
  if (!Advance()) return false;
  QueryScope scope;
  int name = -1, alias = -1;
  if (!ParseTableEntry(&scope, &name, &alias)) return false;
  // The table entry is two values, name then alias, kept in the constant area. It is referenced
  // both by the opcode and by the descriptor.
  const int entry = AppendValues({name, alias});
  if (token_ != tok::kSet) return Fail(SyntaxCode::kSetExpected);
  if (!Advance()) return false;
  std::vector<int> set_list;
  for (;;) {
    int field = -1;
    if (!ParseName(SyntaxCode::kFieldExpected, &field)) return false;
    if (token_ != '=') return Fail(SyntaxCode::kEqualsMissing);
    if (!Advance()) return false;
    std::vector<uint8_t> fragment;
    // Output is redirected into a local buffer, so the value's code goes into the constant area as
    // a fragment instead of into the main code.
    std::vector<uint8_t>* saved = out_;
    out_ = &fragment;
    const bool ok = ParseSelectItem(nullptr);
    // Each fragment ends with a zero byte.
    Emit(0);
    // out_ is restored before ok is checked, so it never stays pointed at the local buffer once
    // this function returns.
    out_ = saved;
    if (!ok) return false;
    const int offset = AppendConstants(fragment);
    scope.fragments.push_back(offset);
    set_list.push_back(field);
    // The set list holds pairs of field name offset and fragment offset, which is why the count
    // emitted below is size / 2.
    set_list.push_back(offset);
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  const int set_offset = AppendValues(set_list);
  int where = -1;
  if (token_ == tok::kWhere && !ParseWhere(&scope, &where)) return false;
  // An eight-value descriptor holding the table entry and the where result, the same layout
  // ParseDelete uses. It is stored before Resolve runs over the scope.
  const int descriptor = AppendValues({-1, 0, entry, 1, where, -1, 0, -1});
  if (!Resolve(&scope)) return false;
  EmitOp16(Op::kUpdate, entry);
  Emit16(set_offset);
  Emit16(static_cast<int>(set_list.size() / 2));
  Emit16(descriptor);
  return !failed();
}

// (`delete`|`drop`) `from` table [[`as`] alias] [`where` condition];
// the leading keyword is already consumed.
bool Parser::ParseDelete() {
  // Entered with `delete` or `drop` already consumed, so the current token must be `from`.
  if (token_ != tok::kFrom) return Fail(SyntaxCode::kFromExpected);
  if (!Advance()) return false;
  QueryScope scope;
  int name = -1, alias = -1;
  if (!ParseTableEntry(&scope, &name, &alias)) return false;
  const int entry = AppendValues({name, alias});
  int where = -1;
  if (token_ == tok::kWhere && !ParseWhere(&scope, &where)) return false;
  const int descriptor = AppendValues({-1, 0, entry, 1, where, -1, 0, -1});
  if (!Resolve(&scope)) return false;
  EmitOp16(Op::kDelete, entry);
  Emit16(descriptor);
  return !failed();
}

// `drop` `from` ... | `drop` `index` name | `drop` `diff` name | `drop` [`table`] name
bool Parser::ParseDrop() {
  if (!Advance()) return false;
  // `drop from` is the same statement as `delete from`.
  if (token_ == tok::kFrom) return ParseDelete();
  Op op = Op::kDropTable;
  if (token_ == tok::kIndex) op = Op::kDropIndex;
  if (token_ == tok::kDiff) op = Op::kDropDiff;
  // The optional keyword is consumed. A bare `drop t` or `drop table t` both drop a table.
  if (token_ == tok::kIndex || token_ == tok::kDiff || token_ == tok::kTable) {
    if (!Advance()) return false;
  }
  int name = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  EmitOp16(op, name);
  return !failed();
}

// `create` `index` name | `create` [`table`] name `(` field-definition, ... `)`
bool Parser::ParseCreate() {
  if (!Advance()) return false;
  int name = -1;
  if (token_ == tok::kIndex) {
    // `create index` takes only a name and builds the index; no field list follows.
    if (!Advance() || !ParseName(SyntaxCode::kTableExpected, &name)) return false;
    EmitOp16(Op::kBuildIndex, name);
    return !failed();
  }
  if (token_ == tok::kTable && !Advance()) return false;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  if (!Expect('(', SyntaxCode::kOpenParenExpected)) return false;
  std::vector<int> fields;
  for (;;) {
    if (!ParseFieldDefinition(&fields)) return false;
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  if (!Expect(')', SyntaxCode::kCloseParenExpected)) return false;
  // Each field adds four values: name, type, length and attribute. Two fields give eight values,
  // and the count emitted is 2.
  const int list = AppendValues(fields);
  EmitOp16(Op::kCreateTable, name);
  Emit16(list);
  Emit16(static_cast<int>(fields.size() / 4));
  return !failed();
}

// field-name type-name [`(` integer `)`] attribute...
// Attributes build the element's flag byte: key kind in bits 0-1 (`nonkey` 0,
// `key` 1, `unique` 2, `surrogate` 3, the last one wins), `autoinc` bit 6,
// `null` sets and `not null` clears bit 7.
bool Parser::ParseFieldDefinition(std::vector<int>* fields) {
  int name = -1;
  if (!ParseName(SyntaxCode::kDefinitionFieldExpected, &name)) return false;
  // The type must be a plain name token. A quoted string is rejected here even though it is
  // accepted as a field name.
  if (token_ != tok::kName) return Fail(SyntaxCode::kUnknownType, scanner_.text());
  std::optional<TypeName> type =
      FindTypeName(scanner_.text(), options_.case_free(), options_.sql_type_names());
  if (!type) return Fail(SyntaxCode::kUnknownType, scanner_.text());
  if (!Advance()) return false;
  // A type with a positive length keeps it, and any `(n)` that follows is not consumed here.
  // Otherwise the length defaults to 1 unless `(n)` gives one.
  int length = type->length;
  if (length <= 0) {
    length = 1;
    if (token_ == '(') {
      if (!Advance()) return false;
      if (token_ != tok::kInteger) return Fail(SyntaxCode::kLengthExpected);
      length = scanner_.integer();
      if (!Advance() || !Expect(')', SyntaxCode::kCloseParenExpected)) return false;
    }
  }
  int attribute = 0;
  for (;;) {
    if (token_ == tok::kNull) {
      // `null` sets bit 7, and a later `not null` clears it again, so the last of the two decides.
      attribute |= 0x80;
    } else if (token_ == tok::kNot) {
      if (!Advance()) return false;
      // `not` is valid here only when followed by `null`.
      if (token_ != tok::kNull) return Fail(SyntaxCode::kNullExpected);
      attribute &= ~0x80;
    } else if (token_ == tok::kName) {
      std::optional<int> word = FindOptionWord(scanner_.text(), options_.case_free());
      // A name that is not an option word ends the attributes and is left for ParseEnd to report.
      if (!word) break;
      bool is_attribute = true;
      switch (*word) {
        case tok::kNonKey:
          attribute = (attribute & ~3);
          break;
        case tok::kKey:
          // Only bits 0-1 are replaced, so `unique autoinc null` gives 2|0x40|0x80 = 0xC2, and
          // `unique key` ends as 1.
          attribute = (attribute & ~3) | 1;
          break;
        case tok::kUnique:
          attribute = (attribute & ~3) | 2;
          break;
        case tok::kSurrogate:
          attribute = (attribute & ~3) | 3;
          break;
        case tok::kAutoInc:
          attribute |= 0x40;
          break;
        default:
          is_attribute = false;
          break;  // the caller reports the word
      }
      if (!is_attribute) break;
    } else {
      break;
    }
    if (!Advance()) return false;
  }
  // The flat four-value layout is what the count fields.size() / 4 in ParseCreate relies on.
  fields->insert(fields->end(), {name, type->type, length, attribute});
  return true;
}

// `rename` [`table`] name [`to`] name
bool Parser::ParseRename() {
  if (!Advance()) return false;
  if (token_ == tok::kTable && !Advance()) return false;
  int from = -1, to = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &from)) return false;
  if (token_ == tok::kTo && !Advance()) return false;
  if (!ParseName(SyntaxCode::kTableExpected, &to)) return false;
  // The two operands are the string offsets of the old and new names.
  EmitOp16(Op::kRename, from);
  Emit16(to);
  return !failed();
}

// `open` | `close` | `pack` [`table`] name
bool Parser::ParseTableStatement(Op op) {
  if (!Advance()) return false;
  if (token_ == tok::kTable && !Advance()) return false;
  int name = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  EmitOp16(op, name);
  return !failed();
}

// `fix` `all` | `fix` [`table`] name
bool Parser::ParseFix() {
  if (!Advance()) return false;
  if (token_ == tok::kAll) {
    // `fix all` carries no operand.
    EmitOp(Op::kFixAll);
    return Advance();
  }
  if (token_ == tok::kTable && !Advance()) return false;
  int name = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  EmitOp16(Op::kFix, name);
  return !failed();
}

// `results` [`to`] [`table`] name [`(` field, ... `)`]
bool Parser::ParseResults() {
  if (!Advance()) return false;
  if (token_ == tok::kTo && !Advance()) return false;
  if (token_ == tok::kTable && !Advance()) return false;
  int name = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  // Unlike insert, a missing field list is emitted as offset -1 with count 0.
  int list = -1, count = 0;
  if (token_ == '(') {
    if (!Advance() || !ParseNameList(SyntaxCode::kFieldExpected, &list, &count)) return false;
    if (!Expect(')', SyntaxCode::kCloseParenExpected)) return false;
  }
  EmitOp16(Op::kResults, name);
  Emit16(list);
  Emit16(count);
  return !failed();
}

// `browse` `results` | `browse` [`table`] name
bool Parser::ParseBrowse() {
  if (!Advance()) return false;
  if (token_ == tok::kResults) {
    // `browse results` carries no operand.
    EmitOp(Op::kBrowseResults);
    return Advance();
  }
  if (token_ == tok::kTable && !Advance()) return false;
  int name = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  EmitOp16(Op::kBrowseTable, name);
  return !failed();
}

// The optional word `work` after `begin`, `commit` and `rollback`: it is
// noise when a name follows it, else it is the transaction's name.
bool Parser::SkipWorkNoise() {
  if (token_ != tok::kName) return true;
  std::optional<int> word = FindOptionWord(scanner_.text(), options_.case_free());
  if (!word || *word != tok::kWork) return true;
  // Lookahead decides whether `work` is noise. In `begin work t table a` it is skipped, while in
  // `begin work table a` the next token is `table`, so `work` becomes the name.
  const int next = PeekToken();
  if (next != tok::kName && next != tok::kString) return true;
  return Advance();
}

// `begin` [`work`] name `table` name, ...
bool Parser::ParseBegin() {
  if (!Advance() || !SkipWorkNoise()) return false;
  int name = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  // The `table` keyword must separate the transaction name from its list of tables.
  if (token_ != tok::kTable) return Fail(SyntaxCode::kTableKeywordExpected);
  int list = -1, count = 0;
  if (!Advance() || !ParseNameList(SyntaxCode::kTableExpected, &list, &count)) return false;
  EmitOp16(Op::kBegin, name);
  Emit16(list);
  Emit16(count);
  return !failed();
}

// `commit` | `rollback` [`work`] name
bool Parser::ParseTransactionEnd(Op op) {
  if (!Advance() || !SkipWorkNoise()) return false;
  int name = -1;
  if (!ParseName(SyntaxCode::kTableExpected, &name)) return false;
  EmitOp16(op, name);
  return !failed();
}

// `set` `transtime` [integer] | `set` `debug` option-word...
// Link-mode bits of `set debug`: `link`/`nolink` bit 0 (value 1),
// `optlink`/`nooptlink` bit 3 (value 8); the later word wins.
bool Parser::ParseSet() {
  if (!Advance()) return false;
  std::optional<int> word;
  // Only name tokens are looked up. For any other token word stays empty and matches neither
  // option.
  if (token_ == tok::kName) word = FindOptionWord(scanner_.text(), options_.case_free());
  if (word == tok::kTransTime) {
    if (!Advance()) return false;
    // Without an integer, the operand defaults to 5.
    int seconds = 5;
    if (token_ == tok::kInteger) {
      seconds = scanner_.integer();
      if (!Advance()) return false;
    }
    EmitOp16(Op::kTransTime, seconds);
    return !failed();
  }
  // Any word other than `transtime` or `debug` is reported as an unexpected token.
  if (word != tok::kDebug) return Fail(SyntaxCode::kEndOfStatementExpected);
  if (!Advance()) return false;
  int clear = 0, set = 0;
  while (token_ == tok::kName) {
    word = FindOptionWord(scanner_.text(), options_.case_free());
    int bit = 0;
    bool on = false;
    if (word == tok::kLink || word == tok::kNoLink) bit = 1;
    if (word == tok::kOptLink || word == tok::kNoOptLink) bit = 8;
    // The first word that is not a link option ends the list and is left for ParseEnd.
    if (bit == 0) break;
    on = (word == tok::kLink || word == tok::kOptLink);
    // Setting a bit removes it from the other mask, so the later word wins. `link nooptlink` gives
    // set 1 and clear 8, while `link nolink` gives set 0 and clear 1.
    if (on) {
      set |= bit;
      clear &= ~bit;
    } else {
      clear |= bit;
      set &= ~bit;
    }
    if (!Advance()) return false;
  }
  // Both masks are emitted, clear first. Bits named by no word stay out of both.
  EmitOp16(Op::kLinkMode, clear);
  Emit16(set);
  return !failed();
}

CompileResult Compile(std::string_view text, const CompileOptions& options,
                      CompileEnvironment* environment) {
  // Each call builds a fresh parser, so no areas, interned strings or errors carry over between
  // compilations.
  Parser parser(text, options, environment);
  return parser.Run();
}

}  // namespace nx::sql
