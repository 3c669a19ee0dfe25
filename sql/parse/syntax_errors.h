#pragma once
// The syntax errors of the compiler, class "SQL/SYNT", numbers 1000 to 1040.
// One list gives the enum and the texts; the texts are Russian and are handed
// out in code page 866 (the source holds them in UTF-8). An error is reported
// as the negative of its number.

#include <cstdint>
#include <string>
#include <string_view>

namespace nx::sql {

// X(name, number, UTF-8 text)
#define NX_SQL_SYNTAX_ERRORS(X)                                                     \
  X(kSyntax, 1000, "Ошибка в синтаксисе")                                           \
  X(kNumberExpected, 1001, "Ожидалось число")                                       \
  X(kStringExpected, 1002, "Ожидалась строковая константа")                         \
  X(kVariableExpected, 1003, "Ожидалась переменная")                                \
  X(kBadDateFormat, 1004, "Неправильный формат даты")                               \
  X(kBadDate, 1005, "Неправильная дата")                                            \
  X(kDollarExpected, 1006, "Ожидалась начало даты - символ '$'")                    \
  X(kOpenParenExpected, 1007, "Ожидалась открывающая круглая скобка")               \
  X(kCloseParenExpected, 1008, "Ожидалась закрывающая круглая скобка")              \
  X(kConstantExpected, 1009, "Ожидалась константа")                                 \
  X(kFieldExpected, 1010, "Ожидалось имя поля")                                     \
  X(kNoSuchAggregate, 1011, "Несуществующая групповая функция")                     \
  X(kTableNotGiven, 1012, "Не указано, из какой таблицы брать поле")                \
  X(kTableNotInFrom, 1013, "Поле принадлежит таблице, не указанной во from")        \
  X(kTableExpected, 1014, "Ожидалось имя таблицы")                                  \
  X(kTableKeywordExpected, 1015, "Expected keyword table")                          \
  X(kEndOfStatementExpected, 1016, "Ожидался конец оператора")                      \
  X(kSelectExpected, 1017, "Ожидалось ключевое слово select")                       \
  X(kFromExpected, 1018, "Ожидалось ключевое слово from")                           \
  X(kAndExpected, 1019, "Ожидалось ключевое слово and")                             \
  X(kBadNot, 1020, "После 'not' должно следовать 'between', 'like' или 'likecase'") \
  X(kComparisonExpected, 1021, "Ожидалась операция сравнения")                      \
  X(kByExpected, 1022, "Ожидалось ключевое слово 'by'")                             \
  X(kIntoExpected, 1023, "Ожидалось ключевое слово 'into'")                         \
  X(kValuesExpected, 1024, "Ожидалось ключевое слово 'values' или 'select'")        \
  X(kUnknownType, 1025, "Неизвестный тип поля")                                     \
  X(kLengthExpected, 1026, "Ожидалась длина поля (целое число)")                    \
  X(kDefinitionFieldExpected, 1027, "Ожидалось имя поля")                           \
  X(kEqualsMissing, 1028, "Пропущен знак '='")                                      \
  X(kSetExpected, 1029, "Ожидалось ключевое слово 'set'")                           \
  X(kSemicolonExpected, 1030, "Ожидалась точка с запятой ';'")                      \
  X(kCloseBraceExpected, 1031, "Ожидалась закрывающая фигурная скобка '}'")         \
  X(kEndInString, 1032, "Конец текста внутри строковой константы")                  \
  X(kEndInComment, 1033, "Конец файла внутри комментария")                          \
  X(kCodeTooLarge, 1034, "Слишком большой код")                                     \
  X(kTooManyConstants, 1035, "Слишком много констант")                              \
  X(kStringTooLong, 1036, "Строковая константа длиннее 127 символов")               \
  X(kTooManyStrings, 1037, "Слишком много строковых констант")                      \
  X(kUnknownStatement, 1038, "Нераспознано начало оператора")                       \
  X(kNullExpected, 1039, "После 'not' ожидалось ключевое слово 'null'")             \
  X(kUnknownBuiltin, 1040, "Неизвестная встроенная функция")

enum class SyntaxCode : int16_t {
#define NX_SQL_SYNTAX_ENUM(name, number, text) name = number,
  NX_SQL_SYNTAX_ERRORS(NX_SQL_SYNTAX_ENUM)
#undef NX_SQL_SYNTAX_ENUM
};

inline constexpr int kFirstSyntaxError = 1000;
inline constexpr int kLastSyntaxError = 1040;

// The 866 text of a syntax error number (1000..1040, sign ignored), or an
// empty view for any other number. The view stays valid for the process.
std::string_view SyntaxErrorText(int number);

// A failed compilation: what the compile error callback receives and what
// the SQL log shows when there is no callback.
struct SyntaxError {
  SyntaxCode code = SyntaxCode::kSyntax;
  std::string argument;    // the name concerned (866), empty when none
  int line = 1;            // line of the current token, from 1
  int position = 0;        // byte offset of the current token in the text
  int column = 1;          // column of that byte in its line, from 1
  int token = 0;           // current token kind (token.h)
  std::string token_text;  // its text (866); a one-character token's character

  int number() const { return static_cast<int>(code); }
  int c_code() const { return -number(); }
  std::string_view text() const { return SyntaxErrorText(number()); }
  // "SQL/SYNT[-1030] <text>" and, with an argument, " ('<argument up to 39>')".
  std::string Message() const;
  // The lines written to the SQL log when no compile error callback is set,
  // each ended by a line feed.
  std::string LogLines() const;
};

// Writes LogLines() to the SQL log, the process's standard output.
void LogSyntaxError(const SyntaxError& error);

}  // namespace nx::sql
