#pragma once
// TSqlParser: the SQL text preprocessor. Before a script goes to the SQL
// library it is rewritten here; the library never sees parameters or these
// directives.
//
// Scanning copies the text up to the next special character:
//   'text' "text"  a string, to its closing quote or the line end, copied
//                  unchanged; a backslash escapes the next character exactly
//                  as the SQL scanner reads it, so nothing after \" inside a
//                  string is taken for a parameter or directive;
//   /* */  //      comments, kept only with keep-comments (any other '/' is text);
//   #name          a directive (#errmsg, #ask; others are reported in a box
//                  captioned "ОШИБКА" and produce nothing);
//   ##name(args)   a macro call: the body comes from the macro-body function,
//                  "%n" in it is argument n (from 1); the arguments are
//                  preprocessed, split at commas outside strings, trimmed,
//                  and empty ones dropped;
//   %n             a macro argument; outside a macro body copied as it stands;
//   :name :!name   a parameter.
// Name characters: '.', digits, Latin letters, '_' and the Cyrillic letters
// А-я.
//
// Parameter values are written by data type: a string as StrToSQL of the
// text, except that a string whose parameter type is input is a statement
// fragment by design and is inserted as raw text (never give such a
// parameter text a person typed); a boolean as 0 or 1; a float or currency
// with FloatStr; a date or date-time as DateLiteral; an integer as its
// digits; a value of unknown type by what it holds (numbers as numbers, dates
// as dates, anything else with StrToSQL). A null value of a string is "",
// of any other type nothing.
//
// #errmsg { code 'text' code "text" ... }: each entry (a signed integer, blanks
// allowed after the sign, then a quoted text where a doubled quote stands for
// one) is added to the message list; the directive produces no output.
// #ask 'question': the ask seam (the question form) is shown and its answer
// replaces the directive.
//
// Errors: the owner's name (or "SqlParser"), the text with the name concerned,
// and "\r\nСтрока L; Колонка C", the line and column of the position reached
// in the text being scanned (a macro body for errors inside one). Parce puts
// that message, the line "//------------------------" and the text scanned so
// far into the error log, shows the log on top and raises EAbort.
// ExtractParams shows the message in a warning box captioned "ОШИБКА" and
// stops collecting.
//
// Macro calls nest at most 32 deep; deeper (a macro that calls itself) is an
// error, not a stack overflow. A parameter missing from the list is an error.
//
// Thread rules: one parser per caller; the seams it uses are the GUI thread's.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "desk/components/db_errors.h"
#include "desk/components/sql_params.h"

namespace nx::desk {

// One #errmsg entry: the text shown for a script's retcode.
struct ErrMsg {
  QString text;
  int32_t code = 0;
};
using ErrMsgList = QList<ErrMsg>;

// The preprocessor's exception (internal: callers see EAbort and the log).
class ESyntax : public ENxDbError {
 public:
  using ENxDbError::ENxDbError;
};

class TSqlParser {
 public:
  // Gives the body of the macro |name| in |body|; false when there is none.
  using MacroBodyFunction = std::function<bool(const QString& name, QString& body)>;

  // |params| and |messages| are not owned and may be null.
  TSqlParser(const QString& ownerName, SqlParams* params, ErrMsgList* messages,
             MacroBodyFunction getMacro);

  // Substitutes parameters, expands macros and directives, removes comments
  // unless |keepComments|. On a syntax error: the error log and EAbort.
  void Parce(const QString& text, bool keepComments, QString& result);
  // Collects the parameter names of |text| (sorted, without duplicates) and
  // creates each missing one in the parameter list without types. Directives
  // and macros are expanded only with paramsInMacro. Gives false after a
  // syntax error (shown in a box).
  bool ExtractParams(const QString& text);
  void ClearResults();

  void setParamsInMacro(bool on) { m_paramsInMacro = on; }
  const QStringList& collectedNames() const { return m_names; }

 private:
  struct Level;
  void scan(const QString& text, QString& out, bool recording);
  void scanString(Level& lv, QString* out);
  void parameter(Level& lv, QString& out);
  void directive(Level& lv, QString& out, bool recording);
  void macroCall(Level& lv, QString& out, bool recording);
  void macroArgument(Level& lv, QString& out);
  void errmsg(Level& lv, bool recording);
  [[noreturn]] void fail(const Level& lv, const QString& format, const QString& name,
                         const QString& extra = QString());
  QString writeValue(const SqlParam& param) const;

  QString m_owner;
  SqlParams* m_params;
  ErrMsgList* m_messages;
  MacroBodyFunction m_getMacro;
  QStringList m_args;
  qsizetype m_firstArg = 0;
  QString m_macroName;
  int m_depth = 0;
  bool m_keepComments = false;
  bool m_substitute = true;
  bool m_paramsInMacro = false;
  QStringList m_names;
  QString m_consumed;  // the text scanned so far at the level that failed
};

}  // namespace nx::desk
