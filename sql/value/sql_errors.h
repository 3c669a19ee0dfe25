/*
 * Each error list is an X-macro of (code, name, text) entries. It is expanded here into the SqlErr
 * enumerators and in the .cpp into the text tables, so one entry gives both at the same number.
 * SqlErrorClass, SqlErrorText and IsKnownSqlError accept either sign and decide by the absolute
 * value. FormatSqlError joins class, signed code, text and an optional ErrorArg into one line.
 * Negative turns an SqlErr into the code an export returns.
 */
#pragma once
// The SQL library's error codes and their texts, from one list each, so a code
// and its text cannot drift apart. Codes are kept positive here; the context
// records and the exports return them negated.
//
//   "SQL/RTL"   1 - 65     run-time errors (this list)
//   "SQL/SYNT"  1000-1040  syntax errors (the compiler's list)
//   "SQL/NX"    2000-2051  failed engine operations (this list)
//
// Texts are code page 866 (written here in UTF-8 and converted once).

#include <cstdint>
#include <string>
#include <string_view>

// X(code, name, text)
#define NX_SQL_RTL_ERRORS(X)                                                                   \
  X(1, kError, "Ошибка")                                                                       \
  X(2, kNoMemory, "Мало памяти")                                                               \
  X(3, kTooManyTasks, "Много задач используют SQL")                                            \
  X(4, kNotInitialised, "Не инициализирован SQL")                                              \
  X(5, kReentered, "Повторный вход в SQL")                                                     \
  X(6, kNone6, "")                                                                             \
  X(7, kCursorNotOpen, "Курсор не открыт")                                                     \
  X(8, kEmptyCode, "Получился код нулевой длины")                                              \
  X(9, kTableExists, "Таблица с таким именем уже существует")                                  \
  X(10, kForbidden, "Операция запрещена")                                                      \
  X(11, kUnknownVariable, "Использование неинициализированной переменной")                     \
  X(12, kBadOperandType, "Неправильный тип операнда в выражении")                              \
  X(13, kFreeFailed, "Ошибка при освобождении памяти")                                         \
  X(14, kNoSelectResults, "В курсоре нет записей, отобранных оператором select")               \
  X(15, kResultsNotOpen, "Доступ к результатам не открыт")                                     \
  X(16, kBufferCountMismatch,                                                                  \
    "Различно количество вычисляемых выражений и количество буферов под них")                  \
  X(17, kTooManyResultSets, "Много открытых БДС")                                              \
  X(18, kBadResultSetIndex, "Неправильный индекс БДС")                                         \
  X(19, kQueryExpected, "Ожидался результат запроса")                                          \
  X(20, kBadTableName, "Недопустимое имя таблицы")                                             \
  X(21, kBadDictionaryTableName, "Недопустимое имя таблицы извлечено из словаря")              \
  X(22, kTableOpenFailed, "Ошибка при открытии таблицы")                                       \
  X(23, kTableAlreadyOpen, "Таблица с таким именем уже открыта")                               \
  X(24, kTableNotOpen, "Таблица не открыта")                                                   \
  X(25, kBadFieldNumber, "Неправильный номер поля в таблице")                                  \
  X(26, kVariableRedefined, "Повторное определение переменной")                                \
  X(27, kNotAFunction, "В переменной не содержится адрес функции")                             \
  X(28, kUnlinkedQueryTables, "Несвязанные таблицы в запросе")                                 \
  X(29, kFieldsNotGrouped, "Поля, не вошедшие в группировку")                                  \
  X(30, kRecordSetExpected, "Ожидалось в качестве операнда множество записей")                 \
  X(31, kUnlinkedTables, "Несвязанные таблицы")                                                \
  X(32, kQueryFromUnlinked, "Запрос от несвязанной таблицы")                                   \
  X(33, kTooManyLinks, "Связок больше, чем показал первоначальный анализ")                     \
  X(34, kLinkNeedsTwoFields, "Связка может быть только между двумя полями")                    \
  X(35, kFieldNotFound, "Поле не найдено")                                                     \
  X(36, kBadWhereOperation, "Недопустимая операция в конструкции where")                       \
  X(37, kTableNotUsed, "Таблица не используется")                                              \
  X(38, kArrayBounds, "Выход за границу массива")                                              \
  X(39, kExpressionAnalysis, "Ошибка при анализе выражений")                                   \
  X(40, kBadCursor, "Неправильный адрес курсора")                                              \
  X(41, kBadTableIndex, "Неправильный индекс таблицы")                                         \
  X(42, kQueryAnalysis, "Ошибка при анализе запроса")                                          \
  X(43, kQueryAnalysis2, "Ошибка при анализе запроса")                                         \
  X(44, kBadOperands, "Недопустимые операнды")                                                 \
  X(45, kNoStatement, "В курсоре нет оператора")                                               \
  X(46, kBadStatementFormat, "Неправильный формат оператора")                                  \
  X(47, kStatementTooLarge, "Слишком большой оператор")                                        \
  X(48, kFieldExpected, "В качестве операнда ожидалось поле")                                  \
  X(49, kConstantExpected, "В качестве операнда ожидалась константа")                          \
  X(50, kBadSearchOperand, "Неправильный тип операнда в поиске")                               \
  X(51, kRecnoTables, "В операции recno in recno номера записей должны быть из одной таблицы") \
  X(52, kRecnoPair, "Поле recno можно использовать только в паре с recno")                     \
  X(53, kBadWhereOperand, "Неправильный операнд в вырвжении в where")                          \
  X(54, kStackUnderflow, "Исчезновение стека")                                                 \
  X(55, kStackOverflow, "Переполнение стека")                                                  \
  X(56, kRecnoModified, "Модификация номер записи")                                            \
  X(57, kUndefinedVariable, "Неинициализированная переменная")                                 \
  X(58, kBadFieldType, "Недопустимый тип поля")                                                \
  X(59, kBadStoredValue, "Попытка записать в поле недопустимое значение")                      \
  X(60, kBadDllVersion, "Неправильная версия DLL")                                             \
  X(61, kNoContext, "Нет контекста")                                                           \
  X(62, kUserBreak, "Прерывание пользователя")                                                 \
  X(63, kLinkError, "Ошибка связи")                                                            \
  X(64, kBadOperand, "Неправильный операнд")                                                   \
  X(65, kTableInTransaction, "Таблица уже задействована в транзакции")

// The entries must run densely from 2000 upward, because the .cpp stores each text at slot code -
// 2000 of a 52-slot table. The run-time list likewise fills 1-65 in a 66-slot table. The class and
// known-code ranges in the .cpp are written as fixed bounds, so they must be moved along with any
// new entry.
#define NX_SQL_NX_ERRORS(X)                                                                    \
  X(2000, kNxError, "Ошибка в Norvex")                                                         \
  X(2001, kNxDropTable, "Ошибка при удалении таблицы [DropTable]")                             \
  X(2002, kNxTableRename, "Ошибка при переименовании таблицы [TableRename]")                   \
  X(2003, kNxDropIndex, "Ошибка при удалении индекса [DropIndex]")                             \
  X(2004, kNxDropTableChanges, "Ошибка при удалении журнала изменений [DropTableChanges]")     \
  X(2005, kNxUpdateTable, "Ошибка при обновлении таблицы [UpdateTable]")                       \
  X(2006, kNxBuildIndex, "Ошибка при построении индекса [BuildIndex]")                         \
  X(2007, kNxJoinElement, "Ошибка при получении информации о структуре запроса [JoinElement]") \
  X(2008, kNxOpenResults, "Ошибка при открытии доступа к результатам [OpenResults]")           \
  X(2009, kNxSeekResults, "Ошибка при поиске в результатах запроса [SeekResults]")             \
  X(2010, kNxReadResults, "Ошибка при чтении результатов [ReadResults]")                       \
  X(2011, kNxAddRecords, "Ошибка при добавлении записей [AddRecords]")                         \
  X(2012, kNxRecordAdd, "Ошибка при добавлении записи [RecordAdd]")                            \
  X(2013, kNxResultsItemLen,                                                                   \
    "Ошибка при получении информации о структуре запроса [ResultsItemLen]")                    \
  X(2014, kNxResultsToTable, "Ошибка при преобразовании результатов в таблицу [ResultsToTable]") \
  X(2015, kNxTableElementList, "Ошибка при получении информации о таблице [TableElementList]") \
  X(2016, kNxTableInfo, "Ошибка при получении информации о таблице [TableInfo]")               \
  X(2017, kNxTableCreate, "Ошибка при создании таблицы [TableCreate]")                         \
  X(2018, kNxJoinedRecords, "Ошибка при поиске [JoinedRecords]")                               \
  X(2019, kNxInit, "Ошибка при инициализации [Init]")                                          \
  X(2020, kNxSearch, "Ошибка при поиске [Search]")                                             \
  X(2021, kNxTablesJoin, "Ошибка при слиянии двух таблиц [TablesJoin]")                        \
  X(2022, kNxTablesLink, "Ошибка при слиянии нескольких таблиц [TablesLink]")                  \
  X(2023, kNxAndResults, "Ошибка при уточнении запроса [AndResults]")                          \
  X(2024, kNxResultsTable, "Ошибка при получении информации о структуре запроса [ResultsTable]") \
  X(2025, kNxDeleteRecords, "Ошибка при удалении записей [DeleteRecords]")                     \
  X(2026, kNxGroupByHavingTo, "Ошибка при группировке результата [GroupByHavingTo]")           \
  X(2027, kNxAverageOfKey, "Ошибка при вычислении среднего [AverageOfKey]")                    \
  X(2028, kNxMinimumOfKey, "Ошибка при нахождении минимума [MinimumOfKey]")                    \
  X(2029, kNxMaximumOfKey, "Ошибка при нахождении максимума [MaximumOfKey]")                   \
  X(2030, kNxSumOfKey, "Ошибка при вычислении суммы [SumOfKey]")                               \
  X(2031, kNxOrResults, "Ошибка при расширении результата [OrResults]")                        \
  X(2032, kNxXorResults, "Ошибка при дополнении результата [XorResults]")                      \
  X(2033, kNxNotResults, "Ошибка при отрицании результата [NotResults]")                       \
  X(2034, kNxTouchResults, "Ошибка при обновлении результата [TouchResults]")                  \
  X(2035, kNxSortResults, "Ошибка при сортировке результата [SortResults]")                    \
  X(2036, kNxValuesOfKey, "Ошибка при нахождении значений поля [ValuesOfKey]")                 \
  X(2037, kNxRecordsForTwoKeys, "Ошибка при поиске [RecordsForTwoKeys]")                       \
  X(2038, kNxTransferToTable, "Ошибка при поиске [TransferToTable]")                           \
  X(2039, kNxRecordsByKey, "Ошибка при поиске [RecordsByKey]")                                 \
  X(2040, kNxRollback, "Ошибка при откате транзакции [Rollback]")                              \
  X(2041, kNxStartTransaction, "Ошибка при запуске транзакции [StartTransaction]")             \
  X(2042, kNxCommit, "Ошибка при завершении транзакции [Commit]")                              \
  X(2043, kNxHoldRecord, "Ошибка при захвате записи [HoldRecord]")                             \
  X(2044, kNxRecordModify, "Ошибка при модификации записи [RecordModify]")                     \
  X(2045, kNxHoldResults, "Ошибка при захвате результатов [HoldResults]")                      \
  X(2046, kNxModifyRecord, "Ошибка при модификации записей [ModifyRecord]")                    \
  X(2047, kNxTableOpen, "Ошибка при открытии таблицы [TableOpen]")                             \
  X(2048, kNxSyncResults, "Ошибка при синхронизации результатов [SyncResults]")                \
  X(2049, kNxReplaceResultsTable, "Ошибка при замене обработчика таблицы [ReplaceResultsTable]") \
  X(2050, kNxReleaseResults, "Ошибка при освобождении результата [ReleaseResults]")            \
  X(2051, kNxReleaseRecord, "Ошибка при освобождении записи [ReleaseRecord]")

namespace nx::sql {

// Error numbers of the run-time and engine-operation classes (positive).
enum class SqlErr : int16_t {
  // No list entry uses 0, so the class and text of 0 are empty and FormatSqlError gives an empty
  // string for it.
  kNone = 0,
// Each entry becomes `name = code`, so kTableNotOpen is 24 and kNxInit is 2019, and the int16_t
// base holds every code up to 2051. Both lists share this one enum, so names must differ across
// them; the kNx prefix keeps them apart. The syntax codes 1000-1040 have no enumerators here.
#define NX_SQL_ERR_ENUM(code, name, text) name = code,
  NX_SQL_RTL_ERRORS(NX_SQL_ERR_ENUM) NX_SQL_NX_ERRORS(NX_SQL_ERR_ENUM)
#undef NX_SQL_ERR_ENUM
};

// The negative code an export returns for an error number.
constexpr int32_t Negative(SqlErr e) { return -static_cast<int32_t>(e); }

// The class name of a code ("SQL/RTL", "SQL/SYNT", "SQL/NX", "SQL/?"); the
// sign of the code does not matter. Empty for 0.
std::string_view SqlErrorClass(int32_t code);
// The 866 text of a code of any class; the text of an unknown code is
// "Неизвестный код ошибки", of 0 and 6 empty.
std::string_view SqlErrorText(int32_t code);
// True when the absolute value lies in 1-65, 1000-1040 or 2000-2051. So 6 counts as known though
// its text is empty, and a syntax code counts even when SyntaxErrorText has no text for it. 0,
// 66-999 and values such as 777 are unknown.
bool IsKnownSqlError(int32_t code);

// The argument of an error: none, a text or an integer.
struct ErrorArg {
  // The values 0, 3 and 18 are the same numbers as ValueType's kChar, kInt and kEmpty.
  // FormatSqlError has one case for each of the three and no default, so a new kind adds nothing
  // to the message until a case is written for it.
  enum class Kind : uint8_t { kText = 0, kInt = 3, kNone = 18 };
  // No argument by default, which is also what FormatSqlError's default second parameter passes.
  Kind kind = Kind::kNone;
  // Read only for kText. FormatSqlError appends at most its first 20 bytes inside quotes and
  // parentheses, without code page conversion. For example, a 26-letter alphabet gives
  // ('abcdefghijklmnopqrst').
  std::string text;
  // Read only for kInt. It is printed in decimal inside parentheses, so Int(9) adds " (9)".
  int32_t number = 0;

  // Value-initialises the aggregate: kind kNone, empty text, number 0.
  static ErrorArg None() { return {}; }
  // Brace-initialises kind, text and number in declaration order; the text is moved in and number
  // stays 0.
  static ErrorArg Text(std::string t) { return {Kind::kText, std::move(t), 0}; }
  // The text stays empty, so only the number carries the argument.
  static ErrorArg Int(int32_t n) { return {Kind::kInt, {}, n}; }
};

// "%s[%d] %.70s" of class, code as given and text, then the argument as
// "%s ('%.20s')" or "%s (%d)". Empty for 0.
std::string FormatSqlError(int32_t code, const ErrorArg& arg = ErrorArg::None());


}  // namespace nx::sql
