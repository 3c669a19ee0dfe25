#include "sql/query/query_exec.h"

#include "engine/base/byte_order.h"
#include "sql/query/packed_rows.h"
#include "sql/query/query.h"
#include "sql/query/result_rows.h"
#include "sql/query/subquery.h"
#include "sql/query/union.h"
#include "sql/run/runner.h"

namespace nx::sql {
namespace {

// The results the statement's own select left in the cursor (the cursor is
// still running), or nullptr after recording 14.
QueryResults* QueryResultsOfRun(SqlContext& cx, Cursor& cursor) {
  auto* r = dynamic_cast<QueryResults*>(cursor.results.get());
  if (r == nullptr || cursor.last_kind != OpByte(Op::kQuery)) cx.RecordError(SqlErr::kNoSelectResults);
  return r != nullptr && cursor.last_kind == OpByte(Op::kQuery) ? r : nullptr;
}

// SELECT INTO (84 after a select whose items assign variables): the items
// evaluated on the first row perform the assignments. An empty result leaves
// the variables as they were.
bool AssignFirstRow(SqlContext& cx, Cursor& cursor) {
  QueryResults* r = QueryResultsOfRun(cx, cursor);
  if (r == nullptr) return false;
  if (r->record_count == 0) return true;
  if (!OpenRows(cx, *r)) return false;
  int got = ReadRow(cx, *r);
  bool ok = got >= 0;
  for (size_t i = 0; got == 1 && ok && i < r->items.size(); ++i) {
    ok = EvaluateItem(cx, cursor, *r, static_cast<int>(i), r->row.data(), r->row.size())
             .has_value();
  }
  CloseRows(*r);
  return ok;
}

bool HandleQueryInstruction(SqlContext& cx, Cursor& cursor, Op op, const uint8_t* ins,
                            std::vector<Value>* stack) {
  auto operand = [&](int i) { return LoadLeI16(ins + 1 + 2 * i); };
  switch (op) {
    // QUERY descriptor, order list, order count.
    case Op::kQuery:
      return RunSelect(cx, cursor, operand(0), operand(1), operand(2));
    // ASSIGNROW: select into variables.
    case Op::kAssignRow:
      return AssignFirstRow(cx, cursor);
    // SCALARQUERY descriptor / COUNTQUERY descriptor: push the value.
    case Op::kScalarQuery:
    case Op::kCountQuery: {
      std::optional<Value> v = op == Op::kScalarQuery ? ScalarSubquery(cx, cursor, operand(0))
                                                      : CountSubquery(cx, cursor, operand(0));
      if (!v) return false;
      stack->push_back(std::move(*v));
      return true;
    }
    // BROWSERESULTS: prints the rows of the cursor's query.
    case Op::kBrowseResults: {
      QueryResults* r = QueryResultsOfRun(cx, cursor);
      return r != nullptr && BrowseResults(cx, cursor, *r) == 0;
    }
    // BROWSETABLE name: prints every record of the table.
    case Op::kBrowseTable: {
      std::optional<std::string_view> name = cursor.statement.StringAt(operand(0));
      if (!name) {
        cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(operand(0)));
        return false;
      }
      BrowseTable(cx, std::string(*name));
      return true;
    }
    // RESULTS -1, -1, 0: the first select of a union goes to a temporary
    // table (a named table is a modification and never comes here).
    case Op::kResults:
      return StartUnion(cx, cursor);
    // UNIONPART name, fields, count, descriptor: adds a part's rows.
    case Op::kUnionPart:
      return AddUnionPart(cx, cursor, operand(3));
    // ENDUNION: the temporary table's records become the results.
    case Op::kEndUnion:
      return EndUnion(cx, cursor);
    default:
      cx.RecordError(SqlErr::kBadOperand, ErrorArg::Int(static_cast<int32_t>(OpByte(op))));
      return false;
  }
}

}  // namespace

void StartQueryExecution(SqlContext& cx) {
  InstallQueryHandler(HandleQueryInstruction);
  QueryOf(cx);
}

}  // namespace nx::sql
