#pragma once
// Shared pieces of the modification instructions: the context's
// modification state (named transactions), operand decoding, reaching
// tables and recording statement results.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/byte_order.h"
#include "nxcore.h"
#include "sql/code/opcodes.h"
#include "sql/modify/modify.h"
#include "sql/query/bulk_add.h"
#include "sql/query/query_context.h"
#include "sql/query/query_results.h"
#include "sql/query/table_registry.h"
#include "sql/run/context.h"

namespace nx::sql {

using TransactionMark = std::array<uint8_t, 6>;

struct ModifyContext : ModifyState {
  // Rolls back the transactions still running when the context ends.
  ~ModifyContext() override;
  // Running transactions by name (compared as written).
  std::map<std::string, TransactionMark> transactions;
};

ModifyContext& ModifyOf(SqlContext& cx);

// Operand i (16-bit) of an instruction.
inline int16_t OperandOf(const uint8_t* ins, int i) { return LoadLeI16(ins + 1 + 2 * i); }

// The string-area text at `offset`, or nullopt after recording error 46.
std::optional<std::string> StringOperand(SqlContext& cx, const Cursor& cursor, int16_t offset);
// The names of a name list (string offsets in the constant area), or
// nullopt after recording error 46.
std::optional<std::vector<std::string>> NameList(SqlContext& cx, const Cursor& cursor,
                                                 int16_t list, int16_t count);

// The registered table of that name, opened when needed; nullptr after
// recording the registry's error and error 22 with the name.
RegisteredTable* ReachTable(SqlContext& cx, std::string_view name);

// Releases the table's photo and closes it in the registry (nothing when
// the context has not it open); records nothing.
void CloseInRegistry(SqlContext& cx, const std::string& name);

// Stores the statement kind and its record count in the cursor and the
// context.
void SetResult(SqlContext& cx, Cursor& cursor, Op kind, int32_t count);

// Engine failure of an operation: records it and gives false.
bool EngineFailed(SqlContext& cx, int32_t code, SqlErr operation);

// The record numbers of a selected record set in order (update.cpp);
// nullopt after recording the read error.
std::optional<std::vector<int32_t>> SelectedRecords(SqlContext& cx, QueryResults& r);

// The element a value may be written to (insert.cpp): a field other than
// `recno`; -1 after recording 35 (unknown), 56 (`recno`) or 58 (a group or
// substring).
int TargetField(SqlContext& cx, const RegisteredTable& t, const std::string& name);
// Writes a value into its field of a record buffer, converted to the
// field's type and width (char padded with blanks and no terminator, array
// with zero bytes); false after recording 59.
bool StoreField(SqlContext& cx, const RegisteredTable& t, int element, const Value& v,
                uint8_t* record);

// Rebuilds "problem.nxb" in the engine's net files directory from the
// records the table's modification log holds as deleted (problem_table.cpp);
// 0 or the first failing engine code.
int32_t RebuildProblemTable(SqlContext& cx, const std::string& table);
// Install the built-ins of table_builtins.cpp, exchange_builtins.cpp,
// slot_builtins.cpp and coder_builtins.cpp.
void InstallTableBuiltins();
void InstallExchangeBuiltins();
void InstallSlotBuiltins();
void InstallCoderBuiltins();

// The instructions, one file each.
bool InsertValues(SqlContext& cx, Cursor& cursor, const uint8_t* ins, std::vector<Value>* stack);
bool InsertFromQuery(SqlContext& cx, Cursor& cursor, const uint8_t* ins);

// The record one row of a query makes in an insert from a query or a table
// of results, shared by the statements and the engine's row callbacks
// (ADDINSFUNC, ADDSELFUNC): the record is zero-filled, every item is
// evaluated on the row, and the values are stored into their target fields
// with conversion, last item first. False when a value failed (the error is
// recorded; the record must not be added).
class RowCopier : public RowMaker {
 public:
  // `targets`: the field of each item (items beyond them are not stored).
  RowCopier(SqlContext& cx, Cursor& cursor, const QueryResults& r, const RegisteredTable& t,
            std::vector<int> targets);
  // `size`: the bytes of the row buffer.
  bool Copy(const uint8_t* row, size_t size, uint8_t* record);
  bool Make(const uint8_t* row, size_t size, uint8_t* record) override {
    return Copy(row, size, record);
  }
  // Some item is stored into a counted or autoincrement field.
  bool WritesCounted() const;

 private:
  SqlContext& cx_;
  Cursor& cursor_;
  const QueryResults& results_;
  const RegisteredTable& table_;
  std::vector<int> targets_;
  std::vector<Value> values_;
};
bool ResultsStatement(SqlContext& cx, Cursor& cursor, const uint8_t* ins);
// Writes the cursor's query results into a new table (results_table.cpp);
// `names` names the fields (the first ones; the rest as results_table.cpp
// says). `written` gets the number of records written. `running`: called
// by the running statement (the results of its last select).
bool WriteResultsTable(SqlContext& cx, Cursor& cursor, const std::string& name,
                       const std::vector<std::string>& names, int32_t* written, bool running);
bool Update(SqlContext& cx, Cursor& cursor, const uint8_t* ins);
bool Delete(SqlContext& cx, Cursor& cursor, const uint8_t* ins);
bool TableStatement(SqlContext& cx, Cursor& cursor, Op op, const uint8_t* ins);
bool Transaction(SqlContext& cx, Cursor& cursor, Op op, const uint8_t* ins);

}  // namespace nx::sql
