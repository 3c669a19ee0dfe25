#pragma once
// The recursive-descent parser behind Compile(): one Parse* function per
// grammar rule, one token of look-ahead (plus a peek at the token after it),
// code emitted as it parses.
//
// Every Parse* returns false once an error is recorded; the first error wins
// and ends the compilation. Nesting deeper than kMaxNesting is error 1000.
//
// Emission: instructions go to `out_`, which is the code area for statements
// and a private buffer while an expression fragment, a where clause or a
// predicate is built; a finished fragment is appended to the constant area.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sql/code/opcodes.h"
#include "sql/parse/compile.h"

namespace nx::sql {

// The date word of a day (day 1 = 1 January 1900), or 0 for an impossible
// date or one outside 1 January 1900 .. 4 June 2079.
int DateWord(int day, int month, int year);

class Parser {
 public:
  Parser(std::string_view text, CompileOptions options, CompileEnvironment* environment);
  CompileResult Run();

 private:
  // A where predicate whose wrapper (51 or 63) and link operator are decided
  // when the query's tables are resolved.
  struct Predicate {
    int wrapper = 0;     // constant-area offset of the wrapper opcode
    int fragment = 0;    // constant-area offset of the predicate fragment
    int link_op = -1;    // offset of the `=` of a field = field predicate
    bool outer = false;  // =*, *=, ** are always multi-table
  };
  // What one query (select, subquery, update, delete) must resolve.
  struct QueryScope {
    std::vector<std::pair<int, int>> tables;  // name string, alias string or -1
    std::vector<int> fragments;               // select items, set values, having
    std::vector<std::pair<int, int>> pairs;   // group-by list offset, count
    std::vector<std::pair<int, int>> orders;  // order list offset, count
    std::vector<Predicate> predicates;
    bool has_assignment = false;
  };
  struct DepthGuard {
    explicit DepthGuard(Parser* p) : parser(p) { ++parser->depth_; }
    ~DepthGuard() { --parser->depth_; }
    Parser* parser;
  };

  // Tokens and errors (parser.cpp).
  bool Advance();
  int PeekToken() const;
  bool Fail(SyntaxCode code, std::string argument = {});
  bool Expect(int token, SyntaxCode code);
  bool Enter();  // depth check
  bool failed() const { return error_.has_value(); }
  bool IsName() const;  // a name token or a string constant

  // Emission (parser.cpp).
  void Emit(uint8_t byte);
  void EmitOp(Op op) { Emit(OpByte(op)); }
  void Emit16(int value);
  void EmitOp16(Op op, int value);
  void Patch16(std::vector<uint8_t>& area, int offset, int value);
  int Intern(std::string_view text);  // string offset, or -1 after an error
  int AppendConstants(const std::vector<uint8_t>& bytes);
  int AppendValues(const std::vector<int>& values);
  int CodeOffset() const { return static_cast<int>(code_.size()); }

  // Statements (parser.cpp).
  bool ParseStatement();
  bool ParseEnd();
  bool ParseBlock();
  bool ParseIf();
  bool ParseWhile();
  bool ParsePrint();
  bool ParseVar();
  bool ParseInsert();
  bool ParseUpdate();
  bool ParseDelete();
  bool ParseDrop();
  bool ParseCreate();
  bool ParseFieldDefinition(std::vector<int>* fields);
  bool ParseRename();
  bool ParseTableStatement(Op op);
  bool ParseFix();
  bool ParseResults();
  bool ParseBrowse();
  bool ParseBegin();
  bool ParseTransactionEnd(Op op);
  bool ParseSet();
  bool ParseExpressionStatement();
  bool ParseName(SyntaxCode code, int* offset);
  bool ParseNameList(SyntaxCode code, int* list, int* count);
  bool SkipWorkNoise();

  // Queries and where clauses (parser_query.cpp).
  bool ParseSelectStatement();
  bool ParseQuery(int* descriptor, QueryScope* scope);
  bool ParseSubquery(int* descriptor);  // `(` already consumed; reads `select` ... `)`
  bool ParseSelectList(QueryScope* scope, int* list, int* count);
  bool ParseTableList(QueryScope* scope, int* list, int* count);
  bool ParseTableEntry(QueryScope* scope, int* name, int* alias);
  bool ParseGroupBy(int* list, int* count);
  bool ParseOrderBy(int* list, int* count);
  bool ParseQualifiedField(int* qualifier, int* field);
  bool ParseWhere(QueryScope* scope, int* where);
  bool ParseWhereCondition(QueryScope* scope, std::vector<Predicate>* pending);
  bool ParseWhereAndGroup(QueryScope* scope, std::vector<Predicate>* pending);
  bool ParseWhereItem(QueryScope* scope, std::vector<Predicate>* pending, bool* plain);
  bool ParsePredicate(Predicate* predicate);
  bool ParseWhereOperand();
  bool Resolve(QueryScope* scope);
  bool ResolveQualifier(const QueryScope& scope, int qualifier, bool cursno, int* position);
  bool ResolveFragment(const QueryScope& scope, int offset, std::vector<int>* positions);

  // Expressions (parser_expr.cpp).
  bool ParseScriptExpression();
  bool ParseScriptDisjunction();
  bool ParseScriptConjunction();
  bool ParseScriptNegation();
  bool ParseScriptComparison();
  bool ParseScriptSum();
  bool ParseScriptTerm();
  bool ParseScriptFactor();
  bool ParseSelectItem(QueryScope* scope);
  bool ParseSelectSum();
  bool ParseSelectTerm();
  bool ParseSelectFactor();
  bool ParseHavingCondition();
  bool ParseHavingConjunction();
  bool ParseHavingNegation();
  bool ParseHavingSum();
  bool ParseHavingTerm();
  bool ParseHavingFactor();
  bool ParseAggregate();
  bool ParseFieldReference();
  bool ParseArguments(bool (Parser::*argument)(), int* count);
  bool ParseArithmetic(bool (Parser::*operand)(), int first, int second);
  bool ParseCall(bool (Parser::*argument)());
  bool ParseSignedNumber();
  bool ParseConstant();  // integer, real or string at the current token
  bool ParseDate();
  int BinaryOperator(bool having) const;

  Scanner scanner_;
  CompileOptions options_;
  CompileEnvironment* environment_;
  int token_ = 0;
  int depth_ = 0;
  std::optional<SyntaxError> error_;

  std::vector<uint8_t> code_;
  std::vector<uint8_t> constants_;
  std::vector<uint8_t> strings_;
  std::map<std::string, int, std::less<>> interned_;
  std::vector<uint8_t>* out_ = &code_;
  QueryScope* item_scope_ = nullptr;  // the query whose select item is being read
};

}  // namespace nx::sql
