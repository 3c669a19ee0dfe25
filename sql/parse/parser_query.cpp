// Queries, where clauses and the resolution of table references.
//
// A query is parsed into the constant area in this order: the select item
// fragments, the select list, the table list, the where predicates and the
// where fragment, the group-by list, the having fragment, the descriptor;
// a statement's order-by list follows its descriptor.
//
// Table references are resolved once the whole query is read: every field
// reference, aggregate, group-by and order-by item and `cursno` names its
// table by the qualifier's string offset (or -1), which becomes the table's
// position in the from list. A qualifier matches a table whose alias (or,
// without alias, whose name) is the same string; strings are stored once, so
// the same text is the same offset. An unqualified reference takes position
// 0 when the query has one table (always for `cursno`), else it is 1012.

#include <algorithm>

#include "engine/base/byte_order.h"
#include "sql/lex/token.h"
#include "sql/parse/parser.h"

namespace nx::sql {

// select ... [`union` `select` ...]... | select ... [`order` `by` list]
//   QUERY d, order, n [AssignRow]
//   union: QUERY d1,-1,0  RESULTS -1,-1,0  (UNIONPART -1,-1,0,d)...  ENDUNION
bool Parser::ParseSelectStatement() {
  // `scope` gathers the outer query's fragments, tables, lists and predicates. It is filled by
  // ParseQuery and by the order-by below, and Resolve reads it once the query is fully read.
  QueryScope scope;
  int descriptor = -1;
  if (!ParseQuery(&descriptor, &scope)) return false;
  // With `union`, the first query is resolved before its QUERY op is emitted. RESULTS -1,-1,0
  // follows it. Each later select is parsed into its own fresh scope and resolved against that
  // scope's tables alone.
  if (token_ == tok::kUnion) {
    if (!Resolve(&scope)) return false;
    EmitOp16(Op::kQuery, descriptor);
    Emit16(-1);
    Emit16(0);
    EmitOp16(Op::kResults, -1);
    Emit16(-1);
    Emit16(0);
    // Each `union` must be followed by `select`, so "select * from t union x" fails at `x`.
    while (token_ == tok::kUnion) {
      if (!Advance()) return false;
      if (token_ != tok::kSelect) return Fail(SyntaxCode::kSelectExpected);
      QueryScope part;
      int part_descriptor = -1;
      if (!ParseQuery(&part_descriptor, &part) || !Resolve(&part)) return false;
      EmitOp16(Op::kUnionPart, -1);
      Emit16(-1);
      Emit16(0);
      // The part's descriptor is the fourth value of UNIONPART. The first query's descriptor went
      // into QUERY instead.
      Emit16(part_descriptor);
    }
    EmitOp(Op::kEndUnion);
    // Only the first query's scope decides whether AssignRow follows the union.
    if (scope.has_assignment) EmitOp(Op::kAssignRow);
    return !failed();
  }
  // Without order-by, QUERY carries order -1 and count 0.
  int order = -1, order_count = 0;
  if (token_ == tok::kOrder) {
    if (!Advance()) return false;
    if (token_ != tok::kBy) return Fail(SyntaxCode::kByExpected);
    if (!Advance() || !ParseOrderBy(&order, &order_count)) return false;
    // The list is recorded so Resolve can patch each item's qualifier with stride 6: three 16-bit
    // values per item.
    scope.orders.emplace_back(order, order_count);
  }
  // Resolution has to wait until after order-by so that the order items are in `scope.orders`.
  if (!Resolve(&scope)) return false;
  EmitOp16(Op::kQuery, descriptor);
  Emit16(order);
  Emit16(order_count);
  if (scope.has_assignment) EmitOp(Op::kAssignRow);
  return !failed();
}

// `select` list `from` tables [`where` c] [`group` `by` list] [`having` c]
// Leaves the descriptor's offset; the caller resolves the scope.
bool Parser::ParseQuery(int* descriptor, QueryScope* scope) {
  // Subqueries recurse through here, so each query takes one nesting level; a refused Enter ends
  // the parse.
  DepthGuard guard(this);
  if (!Enter() || !Advance()) return false;  // `select`
  int select_list = -1, select_count = 0;
  if (!ParseSelectList(scope, &select_list, &select_count)) return false;
  if (token_ != tok::kFrom) return Fail(SyntaxCode::kFromExpected);
  int table_list = -1, table_count = 0;
  if (!Advance() || !ParseTableList(scope, &table_list, &table_count)) return false;
  int where = -1;
  // ParseWhere consumes the `where` token itself, so it is only called when that token is current.
  if (token_ == tok::kWhere && !ParseWhere(scope, &where)) return false;
  int group_list = -1, group_count = 0;
  if (token_ == tok::kGroup) {
    if (!Advance()) return false;
    if (token_ != tok::kBy) return Fail(SyntaxCode::kByExpected);
    if (!Advance() || !ParseGroupBy(&group_list, &group_count)) return false;
    // Each group-by item is two 16-bit values (qualifier, field). Resolve walks this list with
    // stride 4.
    scope->pairs.emplace_back(group_list, group_count);
  }
  int having = -1;
  if (token_ == tok::kHaving) {
    if (!Advance()) return false;
    // The having condition is emitted into a private buffer and closed with END (0), then copied
    // into the constant area. `out_` is restored before `ok` is checked, so a failure never leaves
    // it pointing at the dead local.
    std::vector<uint8_t> fragment;
    std::vector<uint8_t>* saved = out_;
    out_ = &fragment;
    const bool ok = ParseHavingCondition();
    Emit(0);
    out_ = saved;
    if (!ok) return false;
    having = AppendConstants(fragment);
    // Putting the having fragment in `fragments` makes Resolve rewrite its table operands.
    scope->fragments.push_back(having);
  }
  *descriptor = AppendValues(
      {select_list, select_count, table_list, table_count, where, group_list, group_count, having});
  return !failed();
}

// `(` is consumed; reads `select` ... `)` and resolves the subquery.
bool Parser::ParseSubquery(int* descriptor) {
  // The subquery gets its own scope and is resolved here. Its references therefore match only its
  // own from list, never the enclosing query's tables.
  if (token_ != tok::kSelect) return Fail(SyntaxCode::kSelectExpected);
  QueryScope scope;
  if (!ParseQuery(descriptor, &scope) || !Resolve(&scope)) return false;
  return Expect(')', SyntaxCode::kCloseParenExpected);
}

// `*` -> one fragment ALLFIELDS, END and count 0; else one fragment per item.
bool Parser::ParseSelectList(QueryScope* scope, int* list, int* count) {
  // `*` becomes one fragment, ALLFIELDS then END. The list gets that single entry, and count 0
  // marks the star form.
  if (token_ == '*') {
    const int all = AppendConstants({OpByte(Op::kAllFields), 0});
    *list = AppendValues({all});
    *count = 0;
    return Advance();
  }
  std::vector<int> items;
  for (;;) {
    // Each select item gets its own END-terminated fragment, so ResolveFragment can walk it up to
    // that 0 byte.
    std::vector<uint8_t> fragment;
    std::vector<uint8_t>* saved = out_;
    out_ = &fragment;
    const bool ok = ParseSelectItem(scope);
    Emit(0);
    out_ = saved;
    if (!ok) return false;
    const int offset = AppendConstants(fragment);
    scope->fragments.push_back(offset);
    items.push_back(offset);
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  *list = AppendValues(items);
  *count = static_cast<int>(items.size());
  return !failed();
}

// name [[`as`] alias], names or string constants.
bool Parser::ParseTableEntry(QueryScope* scope, int* name, int* alias) {
  // An alias may follow `as`, where it is required, or it may follow directly as a name. So "from
  // t x" gives alias x, and `alias` stays -1 when neither form appears.
  if (!ParseName(SyntaxCode::kTableExpected, name)) return false;
  *alias = -1;
  if (token_ == tok::kAs) {
    if (!Advance() || !ParseName(SyntaxCode::kTableExpected, alias)) return false;
  } else if (IsName()) {
    if (!ParseName(SyntaxCode::kTableExpected, alias)) return false;
  }
  // The order of `scope->tables` defines the positions that qualifiers resolve to.
  scope->tables.emplace_back(*name, *alias);
  return true;
}

bool Parser::ParseTableList(QueryScope* scope, int* list, int* count) {
  std::vector<int> values;
  for (;;) {
    int name = -1, alias = -1;
    if (!ParseTableEntry(scope, &name, &alias)) return false;
    // Each table contributes two values, name then alias (-1 if none), so the count is half the
    // values.
    values.push_back(name);
    values.push_back(alias);
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  *list = AppendValues(values);
  *count = static_cast<int>(values.size() / 2);
  return !failed();
}

// [table `.`] field, each a name or a string constant.
bool Parser::ParseQualifiedField(int* qualifier, int* field) {
  if (!IsName()) return Fail(SyntaxCode::kFieldExpected);
  // The text is copied before Advance moves the scanner on. It is interned only once it is known
  // whether a `.` follows.
  const std::string first = scanner_.text();
  if (!Advance()) return false;
  // No dot means an unqualified field: qualifier -1, resolved later to position 0 only when the
  // query has one table.
  if (token_ != '.') {
    *qualifier = -1;
    *field = Intern(first);
    return !failed();
  }
  *qualifier = Intern(first);
  if (!Advance()) return false;
  return ParseName(SyntaxCode::kFieldExpected, field);
}

bool Parser::ParseGroupBy(int* list, int* count) {
  std::vector<int> values;
  for (;;) {
    int qualifier = -1, field = -1;
    if (!ParseQualifiedField(&qualifier, &field)) return false;
    values.push_back(qualifier);
    values.push_back(field);
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  *list = AppendValues(values);
  *count = static_cast<int>(values.size() / 2);
  return !failed();
}

bool Parser::ParseOrderBy(int* list, int* count) {
  std::vector<int> values;
  for (;;) {
    int qualifier = -1, field = -1;
    if (!ParseQualifiedField(&qualifier, &field)) return false;
    int descending = 0;
    // `asc` or `desc` is optional. The flag stays 0 unless `desc` is given.
    if (token_ == tok::kDesc || token_ == tok::kAsc) {
      descending = token_ == tok::kDesc ? 1 : 0;
      if (!Advance()) return false;
    }
    // Items are triples (qualifier, field, descending), matching the stride 6 Resolve uses for
    // `orders`.
    values.insert(values.end(), {qualifier, field, descending});
    if (token_ != ',') break;
    if (!Advance()) return false;
  }
  *list = AppendValues(values);
  *count = static_cast<int>(values.size() / 3);
  return !failed();
}

// `where` condition: the where fragment holds one SEARCH or LINK per
// predicate (decided at resolution), ANDNEXT before every plain predicate
// after the first of an and-group, ANDGROUP n after each group, OR after the
// right side of `or`, NOT after a negated item, and END.
bool Parser::ParseWhere(QueryScope* scope, int* where) {
  if (!Advance()) return false;  // `where`
  std::vector<uint8_t> fragment;
  std::vector<uint8_t>* saved = out_;
  out_ = &fragment;
  // Each parsed predicate lands in `pending` with its SEARCH offset relative to this private where
  // buffer.
  std::vector<Predicate> pending;
  const bool ok = ParseWhereCondition(scope, &pending);
  // END closes the where fragment.
  Emit(0);
  out_ = saved;
  if (!ok) return false;
  *where = AppendConstants(fragment);
  // Adding the fragment's final offset turns each wrapper into an absolute constant-area offset.
  // For example, wrapper 3 in a fragment appended at 120 becomes 123.
  for (Predicate& p : pending) {
    p.wrapper += *where;
    scope->predicates.push_back(p);
  }
  return !failed();
}

// Output is postfix: each and-group is followed by ANDGROUP, and each group after the first by OR.
// "a=1 and b=2 or c=3" gives SEARCH, ANDNEXT, SEARCH, ANDGROUP 2, SEARCH, ANDGROUP 1, OR, all on
// the same where fragment.
bool Parser::ParseWhereCondition(QueryScope* scope, std::vector<Predicate>* pending) {
  DepthGuard guard(this);
  if (!Enter() || !ParseWhereAndGroup(scope, pending)) return false;
  while (token_ == tok::kOr) {
    if (!Advance() || !ParseWhereAndGroup(scope, pending)) return false;
    EmitOp(Op::kOr);
  }
  return !failed();
}

bool Parser::ParseWhereAndGroup(QueryScope* scope, std::vector<Predicate>* pending) {
  bool plain = false;
  if (!ParseWhereItem(scope, pending, &plain)) return false;
  int count = 1;
  while (token_ == tok::kAnd) {
    if (!Advance()) return false;
    // ANDNEXT precedes an item unless it starts with `not` or `(`. "a=1 and b=2 and c=3" gives
    // SEARCH, ANDNEXT, SEARCH, ANDNEXT, SEARCH, ANDGROUP 3.
    if (token_ != tok::kNot && token_ != '(') EmitOp(Op::kAndNext);
    if (!ParseWhereItem(scope, pending, &plain)) return false;
    ++count;
  }
  // `count` counts items at this level; a parenthesized condition counts as one.
  EmitOp16(Op::kAndGroup, count);
  return !failed();
}

// `not` item | `(` condition `)` | predicate
bool Parser::ParseWhereItem(QueryScope* scope, std::vector<Predicate>* pending, bool* plain) {
  DepthGuard guard(this);
  if (!Enter()) return false;
  *plain = false;
  // NOT is emitted after the negated item, keeping the stream postfix.
  if (token_ == tok::kNot) {
    if (!Advance() || !ParseWhereItem(scope, pending, plain)) return false;
    *plain = false;
    EmitOp(Op::kNot);
    return !failed();
  }
  // A parenthesized condition writes into the same where buffer, and its predicates join the same
  // `pending` list.
  if (token_ == '(') {
    if (!Advance() || !ParseWhereCondition(scope, pending)) return false;
    return Expect(')', SyntaxCode::kCloseParenExpected);
  }
  Predicate predicate;
  if (!ParsePredicate(&predicate)) return false;
  // `wrapper` records where the SEARCH op byte goes. Resolve later overwrites that byte with LINK
  // or SEARCH; the operand stays the predicate's fragment offset.
  predicate.wrapper = static_cast<int>(out_->size());
  EmitOp16(Op::kSearch, predicate.fragment);
  pending->push_back(predicate);
  *plain = true;
  return !failed();
}

// One predicate into its own fragment: operands first, then the operator.
bool Parser::ParsePredicate(Predicate* predicate) {
  // The body is a lambda so that every exit, failed or not, passes through the END byte and the
  // `out_` restore below.
  std::vector<uint8_t> fragment;
  std::vector<uint8_t>* saved = out_;
  out_ = &fragment;
  // `link_op` becomes the offset within this fragment of the EQ byte, and only in field = field;
  // otherwise it stays -1.
  int link_op = -1;
  bool ok = [&]() -> bool {
    if (token_ == tok::kExists) {
      // exists (select ...): EXISTSQUERY d, EXISTS
      if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
      int descriptor = -1;
      if (!ParseSubquery(&descriptor)) return false;
      EmitOp16(Op::kExistsQuery, descriptor);
      EmitOp(Op::kExists);
      return !failed();
    }
    if (token_ == tok::kCursNo) {
      // cursno [. table] operand: operand, CURSNO table
      if (!Advance()) return false;
      int qualifier = -1;
      if (token_ == '.') {
        if (!Advance() || !ParseName(SyntaxCode::kTableExpected, &qualifier)) return false;
      }
      if (!ParseWhereOperand()) return false;
      EmitOp16(Op::kCursno, qualifier);
      return !failed();
    }
    // A predicate must start with a field, so "where 5 = a" fails at `5`.
    if (!IsName()) return Fail(SyntaxCode::kFieldExpected);
    if (!ParseFieldReference()) return false;
    int op = 0;
    switch (token_) {
      case '=':
      case tok::kEqualEqual:
        if (!Advance()) return false;
        // Only a kName token after `=` counts as a second field. The fragment's current size is
        // exactly where EQ is written next, so `link_op` points at that byte.
        if (token_ == tok::kName) {  // field = field: a link when the tables differ
          if (!ParseFieldReference()) return false;
          link_op = static_cast<int>(fragment.size());
        } else if (!ParseWhereOperand()) {
          return false;
        }
        EmitOp(Op::kEq);
        return !failed();
      case tok::kNotEqual:
        // Plain comparisons only pick their op byte here. The shared tail after the switch
        // advances, reads the operand and emits the op.
        op = OpByte(Op::kNe);
        break;
      case '<':
        op = OpByte(Op::kLt);
        break;
      case '>':
        op = OpByte(Op::kGt);
        break;
      case tok::kLessEqual:
        op = OpByte(Op::kLe);
        break;
      case tok::kGreaterEqual:
        op = OpByte(Op::kGe);
        break;
      case tok::kLike:
      case tok::kLikeCase: {
        const Op like = token_ == tok::kLike ? Op::kLike : Op::kLikeCase;
        if (!Advance()) return false;
        // The pattern must be a string or a variable, so "like 5" fails.
        if (token_ != tok::kString && token_ != tok::kVariable) {
          return Fail(SyntaxCode::kStringExpected);
        }
        if (!ParseWhereOperand()) return false;
        EmitOp(like);
        return !failed();
      }
      case tok::kOuterLeft:
      case tok::kOuterRight:
      case tok::kOuterBoth: {
        const Op outer = token_ == tok::kOuterLeft    ? Op::kOuterLeft
                         : token_ == tok::kOuterRight ? Op::kOuterRight
                                                      : Op::kOuterBoth;
        // The other side of an outer join must be a field. `predicate->outer` later forces LINK
        // whatever the table positions are.
        if (!Advance() || !ParseFieldReference()) return false;
        EmitOp(outer);
        predicate->outer = true;
        return !failed();
      }
      case tok::kBetween:
      case tok::kInRange:
      case tok::kOutRange: {
        const Op range = token_ == tok::kBetween   ? Op::kBetween
                         : token_ == tok::kInRange ? Op::kInRange
                                                   : Op::kOutRange;
        if (!Advance() || !ParseWhereOperand()) return false;
        // A range needs `and` between its bounds, so "between 1 or 2" fails at `or`.
        if (token_ != tok::kAnd) return Fail(SyntaxCode::kAndExpected);
        if (!Advance() || !ParseWhereOperand()) return false;
        EmitOp(range);
        return !failed();
      }
      case tok::kIn: {
        if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
        int descriptor = -1;
        if (!ParseSubquery(&descriptor)) return false;
        EmitOp16(Op::kInQuery, descriptor);
        return !failed();
      }
      // `not between` has its own op. `not like` and `not in` emit their plain op followed by NOT.
      // Any other word after `not` fails.
      case tok::kNot: {
        if (!Advance()) return false;
        if (token_ == tok::kBetween) {
          if (!Advance() || !ParseWhereOperand()) return false;
          if (token_ != tok::kAnd) return Fail(SyntaxCode::kAndExpected);
          if (!Advance() || !ParseWhereOperand()) return false;
          EmitOp(Op::kNotBetween);
          return !failed();
        }
        if (token_ == tok::kLike || token_ == tok::kLikeCase) {
          const Op like = token_ == tok::kLike ? Op::kLike : Op::kLikeCase;
          if (!Advance()) return false;
          if (token_ != tok::kString && token_ != tok::kVariable) {
            return Fail(SyntaxCode::kStringExpected);
          }
          if (!ParseWhereOperand()) return false;
          EmitOp(like);
          EmitOp(Op::kNot);
          return !failed();
        }
        if (token_ == tok::kIn) {
          if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
          int descriptor = -1;
          if (!ParseSubquery(&descriptor)) return false;
          EmitOp16(Op::kInQuery, descriptor);
          EmitOp(Op::kNot);
          return !failed();
        }
        return Fail(SyntaxCode::kBadNot);
      }
      default:
        return Fail(SyntaxCode::kComparisonExpected);
    }
    // This is the shared tail for the comparison cases that broke out of the switch.
    if (!Advance() || !ParseWhereOperand()) return false;
    Emit(static_cast<uint8_t>(op));
    return !failed();
  }();
  // END and the restore run even after a failure inside the lambda.
  Emit(0);
  out_ = saved;
  if (!ok) return false;
  predicate->fragment = AppendConstants(fragment);
  // Both offsets become absolute. A fragment at 200 with EQ at 6 gives `link_op` 206.
  predicate->link_op = link_op < 0 ? -1 : predicate->fragment + link_op;
  return !failed();
}

// Operand: `(` select `)` | `count` `(` select `)` | date | [-] number |
// string | variable.
bool Parser::ParseWhereOperand() {
  switch (token_) {
    case '(': {
      int descriptor = -1;
      // A parenthesized operand is a scalar subquery; ParseSubquery consumes its closing `)`.
      if (!Advance() || !ParseSubquery(&descriptor)) return false;
      EmitOp16(Op::kScalarQuery, descriptor);
      return !failed();
    }
    case tok::kCount: {
      if (!Advance() || !Expect('(', SyntaxCode::kOpenParenExpected)) return false;
      int descriptor = -1;
      if (!ParseSubquery(&descriptor)) return false;
      EmitOp16(Op::kCountQuery, descriptor);
      return !failed();
    }
    case '$':
      return ParseDate();
    case '-':
      return ParseSignedNumber();
    case tok::kInteger:
    case tok::kReal:
    case tok::kString:
      return ParseConstant();
    case tok::kVariable:
      // A variable is pushed by the offset of its interned name.
      EmitOp16(Op::kPushVar, Intern(scanner_.text()));
      return Advance();
    default:
      return Fail(SyntaxCode::kConstantExpected);
  }
}

// ---------------------------------------------------------------------------
// Resolution

bool Parser::ResolveQualifier(const QueryScope& scope, int qualifier, bool cursno, int* position) {
  // An unqualified reference resolves to position 0 only with exactly one table, or for `cursno`.
  // Otherwise it fails, as in "select a from t, u".
  if (qualifier == -1) {
    if (scope.tables.size() == 1 || cursno) {
      *position = 0;
      return true;
    }
    return Fail(SyntaxCode::kTableNotGiven);
  }
  // Tables are checked in from-list order and the first match wins. A table with an alias matches
  // only that alias: in "from t x", qualifier t finds nothing.
  for (size_t i = 0; i < scope.tables.size(); ++i) {
    const auto [name, alias] = scope.tables[i];
    if ((alias != -1 ? alias : name) == qualifier) {
      *position = static_cast<int>(i);
      return true;
    }
  }
  // For the error argument, the byte before the qualifier's offset is read as the text's length
  // and the text starts at the offset. An offset outside `strings_` leaves the argument empty;
  // "select x.a from t" reports x.
  std::string argument;
  if (qualifier >= 1 && static_cast<size_t>(qualifier) <= strings_.size()) {
    const size_t length = strings_[static_cast<size_t>(qualifier) - 1];
    argument.assign(reinterpret_cast<const char*>(strings_.data()) + qualifier, length);
  }
  return Fail(SyntaxCode::kTableNotInFrom, argument);
}

// Rewrites the table operands of one fragment in place; `positions` collects
// the tables it names.
bool Parser::ResolveFragment(const QueryScope& scope, int offset, std::vector<int>* positions) {
  // The walk goes op by op, using each op's length, until END. An unknown op, or one that would
  // run past the constant area, stops the walk with success.
  size_t pos = static_cast<size_t>(offset);
  while (pos < constants_.size() && constants_[pos] != 0) {
    const OpInfo* info = FindOp(constants_[pos]);
    if (info == nullptr || pos + info->length > constants_.size()) break;
    const Op op = info->op;
    // FIELD, CURSNO and every op from kMax through kCount in enum order carry a qualifier as their
    // first 16-bit operand. It is overwritten in place with the table position.
    const bool table_operand =
        op == Op::kField || op == Op::kCursno || (op >= Op::kMax && op <= Op::kCount);
    if (table_operand) {
      int position = 0;
      const int qualifier = LoadLeI16(constants_.data() + pos + 1);
      if (!ResolveQualifier(scope, qualifier, op == Op::kCursno, &position)) return false;
      Patch16(constants_, static_cast<int>(pos) + 1, position);
      // Positions are collected only when the caller asks, which is for predicates.
      if (positions != nullptr) positions->push_back(position);
    }
    pos += info->length;
  }
  return true;
}

bool Parser::Resolve(QueryScope* scope) {
  // Once a parse error is recorded, nothing is patched.
  if (failed()) return false;
  // `fragments` holds the select items and the having condition. Predicates are handled separately
  // below, because their positions decide SEARCH or LINK.
  for (int fragment : scope->fragments) {
    if (!ResolveFragment(*scope, fragment, nullptr)) return false;
  }
  auto resolve_list = [&](const std::vector<std::pair<int, int>>& lists, int stride) {
    for (const auto& [list, count] : lists) {
      for (int i = 0; i < count; ++i) {
        // The qualifier is the first value of each item. Group-by item 2 of a list at 300 sits at
        // 300 + 2*4 = 308; items outside the constant area are skipped.
        const int at = list + i * stride;
        if (at < 0 || static_cast<size_t>(at) + 2 > constants_.size()) continue;
        int position = 0;
        if (!ResolveQualifier(*scope, LoadLeI16(constants_.data() + at), false, &position)) {
          return false;
        }
        Patch16(constants_, at, position);
      }
    }
    return true;
  };
  if (!resolve_list(scope->pairs, 4) || !resolve_list(scope->orders, 6)) return false;
  for (const Predicate& p : scope->predicates) {
    std::vector<int> positions;
    if (!ResolveFragment(*scope, p.fragment, &positions)) return false;
    // A predicate becomes a LINK when it is outer or names two different positions. With "from t,
    // u", t.a = u.b (positions 0 and 1) is a LINK, while t.a = 5 stays a SEARCH.
    bool multi = p.outer;
    for (int position : positions) multi = multi || position != positions.front();
    // EQ turns into INNERLINK only for field = field with exactly two table references at
    // different positions.
    if (p.link_op >= 0 && positions.size() == 2 && positions[0] != positions[1]) {
      constants_[static_cast<size_t>(p.link_op)] = OpByte(Op::kInnerLink);
    }
    if (p.wrapper >= 0 && static_cast<size_t>(p.wrapper) < constants_.size()) {
      constants_[static_cast<size_t>(p.wrapper)] = OpByte(multi ? Op::kLink : Op::kSearch);
    }
  }
  return true;
}

}  // namespace nx::sql
