/*
 * nxsql.h - the public C interface of libnxsql.so, the SQL library.
 *
 * Each calling thread works in a SQL context of its own, created by SQLINIT
 * (which also starts the thread's engine context) and destroyed by SQLDONE.
 * Unless a comment says otherwise an export returns the context's last SQL
 * error after the call: 0 for success, a negative code of the classes
 * "SQL/RTL" (-1..-65), "SQL/SYNT" (-1000..-1040) or "SQL/NX" (-2000..-2051)
 * for failure; a failure is never reported with a positive result. Without a
 * context the result is -61 ("Нет контекста"), or -4 where noted.
 *
 * Texts are NUL-terminated code page 866. Texts and buffers passed in stay
 * the caller's; pointers the library gives back stay the library's and are
 * valid until the next call on the same context. No C++ exception crosses
 * this interface.
 */
#ifndef NXSQL_H_
#define NXSQL_H_

#include <stddef.h>
#include <stdint.h>

#include "nxcore.h"

#if defined(NX_BUILDING_NXSQL)
#define NXSQLAPI __attribute__((visibility("default")))
#else
#define NXSQLAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks of the initialisation record --------------------------------
 * A field holding 0 or NX_NO_CALLBACK(type) means "none". Their results are
 * ignored. While one callback runs, no other is called.
 */
/* Run-time error: the (negative, 16-bit) code, each time an error is recorded. */
typedef int32_t (*TSQLERRORFUNC)(int32_t code);
/* Compilation failed: code, line, position, current token, token text. */
typedef int32_t (*TSQLSYNTAXFUNC)(int32_t code, int32_t line, int32_t position, int32_t token,
                                  const char* token_text);
/* Printed text of `?`, `browse results` and SQLBROWSERESULTS. */
typedef int32_t (*TSQLPRINTFUNC)(const char* text);
/* Yield: before every instruction. */
typedef int32_t (*TSQLYIELDFUNC)(void);
/* A host function bound with SQLFUNCBIND: reads its arguments with SQLPARM...
 * and sets its value with one SQLRET... call. */
typedef void (*TSQLHOSTFUNC)(void);

/* ---- Initialisation record (SQLINIT; a null pointer means all zeros) ---------
 *   OFFSET SIZE FIELD
 *        0  112 Nx          the engine's record, given to NXINIT; a null network
 *                           name becomes "NRSQL", a zero main heap 400000; bit 0
 *                           of TransMode enables the transaction statements
 *      112    8 OnError     run-time error callback
 *      120    8 OnSyntax    compile error callback (none: the SQL log)
 *      128    8 OnPrint     print callback
 *      136    8 OnYield     yield callback
 *      144    4 SabCount    result-set slots when above 0 (default 70)
 *      148    4 StackSize   evaluation stack size when above 0 (default 200, at least 30)
 *      152    4 OpenMode    table open mode (bit 0 photo mode)
 *      156    4 CompileOptions  bit 0 case-free words, bit 1 SQL-style type names
 *      160    4 LikeOptions bit 0: % and _ stand for the engine wildcards
 *      164    4 Reserved    zero
 *      168      (size)
 */
typedef struct TNlInitRec {
  TNxInitRec Nx;
  TSQLERRORFUNC OnError;
  TSQLSYNTAXFUNC OnSyntax;
  TSQLPRINTFUNC OnPrint;
  TSQLYIELDFUNC OnYield;
  int32_t SabCount;
  int32_t StackSize;
  int32_t OpenMode;
  int32_t CompileOptions;
  int32_t LikeOptions;
  int32_t Reserved;
} TNlInitRec;

#define NL_INIT_REC_SIZE 168

/* ---- Saved statement image (SQLGETSTATEMENT / SQLPUTSTATEMENT) --------------
 *   OFFSET SIZE FIELD
 *        0    5 "NRSQL"
 *        5    1 version, 1
 *        6    4 code length (little-endian)
 *       10    4 zero (offset of the code)
 *       14    4 constant length
 *       18      code area, constant area, string area
 * Its size is SQLSIZESTATEMENT. The string area's end is found from the
 * entries the code and constants refer to; an image whose lengths, offsets or
 * instructions do not hold together is refused with -46.
 */
#define NL_STATEMENT_HEADER_SIZE 18

/* ---- Life cycle and statements ---------------------------------------------- */

/* 0 when the thread already has a context; else creates it with one open
 * cursor (number 0) and starts the engine (failure: -2019); -1 when another
 * step fails (everything made is undone). */
NXSQLAPI int32_t SQLINIT(const TNlInitRec* record);
/* Frees the context and shuts the thread's engine context; 0. */
NXSQLAPI int32_t SQLDONE(void);
/* Compiles a text into the cursor (its results and statement are dropped first). */
NXSQLAPI int32_t SQLCOMPILE(int32_t cursor, const char* text);
/* Runs the cursor's statement: 0 or the last error recorded while it ran. */
NXSQLAPI int32_t SQLEXEC(int32_t cursor);
/* SQLCOMPILE, then SQLEXEC when that succeeded; -4 without context. */
NXSQLAPI int32_t SQLEVAL(int32_t cursor, const char* text);
/* Releases all table photos; 0. */
NXSQLAPI int32_t SQLFIXSTATE(void);
/* Size of the saved image, or -45 when the cursor holds no statement. */
NXSQLAPI int32_t SQLSIZESTATEMENT(int32_t cursor);
/* Writes the saved image (SQLSIZESTATEMENT bytes) into the buffer. */
NXSQLAPI int32_t SQLGETSTATEMENT(int32_t cursor, void* buffer);
/* Installs a saved image as the cursor's statement: -46 for a bad image, -47
 * when memory fails, -4 without context. */
NXSQLAPI int32_t SQLPUTSTATEMENT(int32_t cursor, const void* image);
/* Copies text (length -1: up to its NUL) into buffer, replacing each `?`
 * token by " <n> " with n formatted by format (numbers from 1). -2 when the
 * buffer (size bytes, terminator included) is too small. */
NXSQLAPI int32_t SQLSUBSTPARM(const char* text, int32_t length, const char* format, char* buffer,
                              int32_t size, int32_t* length_out);
/* The address of the thread's context, null when none. */
NXSQLAPI void* SQLQCONTEXTPTR(void);

/* ---- Errors and control ------------------------------------------------------ */

NXSQLAPI int32_t SQLLASTERROR(void);
/* The last engine completion code (16-bit), which is then cleared. */
NXSQLAPI int32_t SQLNXERROR(void);
/* Copies the formatted message of the last error (at most 256 bytes). */
NXSQLAPI int32_t SQLLASTERRORMESSAGE(char* buffer);
/* Formats the message of any code into buffer (at most 256 bytes): 0, or -1
 * for an unknown code (whose message is still formatted). */
NXSQLAPI int32_t SQLERRORMESSAGE(int32_t code, char* buffer);
/* The last error's argument: a text or a pointer to an int32_t. */
NXSQLAPI void* SQLERRORARG(void);
/* Kind of that argument: 0 text, 3 integer, 18 none. */
NXSQLAPI int32_t SQLERRORTYPEARG(void);
NXSQLAPI int32_t SQLERRORHANDLER(int32_t handler);
NXSQLAPI int32_t SQLLASTRECCOUNT(void);
/* Sets the break flag: the running statement stops with -62. */
NXSQLAPI int32_t SQLSETBREAK(void);
NXSQLAPI int32_t SQLCLEARBREAK(void);
NXSQLAPI int32_t SQLDEFAULTTABLEOPENMODE(int32_t mode);
NXSQLAPI int32_t SQLDEFAULTSTACKSIZE(int32_t size);
NXSQLAPI int32_t SQLDEFAULTSABCOUNT(int32_t count);

/* ---- Variables ---------------------------------------------------------------- */

/* Binds a host variable of an element type (0-11) at address; -1 when the name
 * is already a variable. A char or array bound here has no known size: it is
 * read (char up to its NUL) but never written; bind it with SQLARRAYBIND to
 * let statements assign it. */
NXSQLAPI int32_t SQLBIND(const char* name, int32_t type, void* address);
/* Binds count elements of a type at address; for char and array, count is the
 * buffer's size in bytes. */
NXSQLAPI int32_t SQLARRAYBIND(const char* name, int32_t count, int32_t type, void* address);
NXSQLAPI int32_t SQLFUNCBIND(const char* name, TSQLHOSTFUNC function);
NXSQLAPI int32_t SQLUNBIND(const char* name);

/* ---- Host-function parameters (while a function runs; index from 0) ------------ */

NXSQLAPI int32_t SQLPARMCOUNT(void);
NXSQLAPI int32_t SQLPARMINFO(int32_t i);
NXSQLAPI char* SQLPARMCHAR(int32_t i);
NXSQLAPI char* SQLPARMCHARN(int32_t i, int32_t n);
NXSQLAPI void* SQLPARMARRAY(int32_t i);
NXSQLAPI void* SQLPARMARRAYN(int32_t i, int32_t n);
NXSQLAPI int32_t SQLPARMLEN(int32_t i);
NXSQLAPI uint8_t* SQLPARMBYTE(int32_t i);
NXSQLAPI uint32_t* SQLPARMNUMBER(int32_t i);
NXSQLAPI uint32_t* SQLPARMDWORD(int32_t i);
NXSQLAPI int32_t SQLPARMINT(int32_t i);
NXSQLAPI int32_t SQLPARMWORD(int32_t i);
NXSQLAPI int32_t SQLPARMDATE(int32_t i);
NXSQLAPI int32_t SQLPARMLONG(int32_t i);
NXSQLAPI float SQLPARMFLOAT(int32_t i);
NXSQLAPI double SQLPARMCURRENCY(int32_t i);
NXSQLAPI double SQLPARMDOUBLE(int32_t i);
/* The argument's value record (opaque; for SQLRETVALUEMOVE). */
NXSQLAPI void* SQLPARMADDRVALUE(int32_t i);
/* Host address and size of a variable passed by reference (@name). */
NXSQLAPI void* SQLPARMADDR(int32_t i);
NXSQLAPI int32_t SQLPARMSIZE(int32_t i);

/* ---- Return values (0, or -4 without context) ----------------------------------- */

NXSQLAPI int32_t SQLRET(void);
NXSQLAPI int32_t SQLRETCHAR(const char* text);
/* Takes a text allocated with malloc; the library frees it. */
NXSQLAPI int32_t SQLRETCHARDYN(char* text);
NXSQLAPI int32_t SQLRETCHARN(const char* text, int32_t n);
NXSQLAPI int32_t SQLRETARRAY(const void* address, int32_t n);
NXSQLAPI int32_t SQLRETARRAYSZ(const void* address, int32_t length, int32_t size);
NXSQLAPI int32_t SQLRETBYTE(int32_t value);
NXSQLAPI int32_t SQLRETINT(int32_t value);
NXSQLAPI int32_t SQLRETWORD(int32_t value);
NXSQLAPI int32_t SQLRETDATE(int32_t value);
NXSQLAPI int32_t SQLRETNUMBER(int32_t value);
NXSQLAPI int32_t SQLRETLONG(int32_t value);
NXSQLAPI int32_t SQLRETDWORD(uint32_t value);
NXSQLAPI int32_t SQLRETFLOAT(float value);
NXSQLAPI int32_t SQLRETCURRENCY(double value);
NXSQLAPI int32_t SQLRETDOUBLE(double value);
/* Moves a value record (from SQLPARMADDRVALUE) in; the source becomes empty. */
NXSQLAPI int32_t SQLRETVALUEMOVE(void* value);

/* ---- Return code of `retcode` --------------------------------------------------- */

NXSQLAPI int32_t SQLCLEARRETCODE(void);
/* Gives the type (-1 when none) and byte count (text: length + 1) of the
 * value and copies up to size bytes of it into buffer when given. */
NXSQLAPI int32_t SQLREADRETCODE(int32_t* type, int32_t* count, void* buffer, int32_t size);

/* ---- Results of a query --------------------------------------------------------
 * Valid on a cursor whose last statement run was a select (else -14, "no
 * records selected by select"); with 0 records they succeed and do nothing.
 *
 * Host buffer descriptor (SQLOPENRESULTS, SQLREADRESULTSBUF), one per select
 * item; each row's value of the item is converted to Type and Length and
 * written at Address:
 *   OFFSET SIZE FIELD
 *        0    8 Address   host buffer
 *        8    2 Type      element type 0..11
 *       10    2 Length    bytes at Address (char: the terminator included)
 *       12    4 Reserved  zero
 *       16      (size)
 */
typedef struct TNlHostBuffer {
  void* Address;
  int16_t Type;
  int16_t Length;
  int32_t Reserved;
} TNlHostBuffer;

/* Result column list entry (SQLRESULTSELEMENTLIST), one per select item:
 *   OFFSET SIZE FIELD
 *        0    4 Type    value type of the item
 *        4    4 Length  its length in the packed row
 *        8    4 Offset  its offset in the packed row (items end to end)
 *       12      (size)
 */
typedef struct TNlResultColumn {
  int32_t Type;
  int32_t Length;
  int32_t Offset;
} TNlResultColumn;

/* Query description (SQLCURSORINTERNALINFO): 16-bit little-endian numbers,
 * the same bytes on every platform:
 *   head, 6 bytes       statement kind (71), result type, number of tables
 *   per table, 20 bytes private table handle (2), name (9, NUL-filled),
 *                       alias (9, empty when none)
 *   join order          for a join (result types 3 and 6): the number of
 *                       tables in a joined row, then their handles in join
 *                       order (a number below 1 stands alone); otherwise 1
 *                       and the handle of the result set's table
 *   item count (2)
 *   per item, 21 bytes  table position (2) and field number (2) of the
 *                       field the item shows (-1 each when none), value
 *                       type (2), length (2), offset in the packed row (2),
 *                       coder name (9, for `coder`(name, field)), column
 *                       kind (2; 2 for a field)
 */
#pragma pack(push, 1)
typedef struct TNlQueryHead {
  int16_t Kind;
  int16_t ResultType;
  int16_t TableCount;
} TNlQueryHead;
typedef struct TNlQueryTable {
  int16_t Handle;
  char Name[9];
  char Alias[9];
} TNlQueryTable;
typedef struct TNlQueryItem {
  int16_t Table;
  int16_t Field;
  int16_t Type;
  int16_t Length;
  int16_t Offset;
  char Coder[9];
  int16_t Kind;
} TNlQueryItem;
#pragma pack(pop)

/* Binds one host buffer per select item (count must equal the item count:
 * -16), or with count 0 unbinds them; opens the result set (-2008), takes
 * its row length (-2013) and makes the row buffer. */
NXSQLAPI int32_t SQLOPENRESULTS(int32_t cursor, const TNlHostBuffer* buffers, int32_t count);
/* Reads the next row (-2010), evaluates every bound item on it and stores
 * the values into their buffers; -15 when the results are not open. */
NXSQLAPI int32_t SQLREADRESULTS(int32_t cursor);
/* Binds the buffers (-16 when count does not match) and reads the next row;
 * the last error as a 16-bit value. */
NXSQLAPI int32_t SQLREADRESULTSBUF(int32_t cursor, const TNlHostBuffer* buffers, int32_t count);
/* Seeks the result set (mode: RSEEK_SET, RSEEK_CUR, RSEEK_END, RSEEK_REC);
 * the new position becomes the row position (-2009 when negative). */
NXSQLAPI int32_t SQLSEEKRESULTS(int32_t cursor, int32_t position, int32_t mode);
/* Closes the result set and frees the row buffer. */
NXSQLAPI int32_t SQLCLOSERESULTS(int32_t cursor);
/* Frees the cursor's results entirely; the statement stays compiled. */
NXSQLAPI int32_t SQLCLEARRESULTS(int32_t cursor);
/* The address of the cursor's engine result set (-14 when none); it stays
 * the library's. */
NXSQLAPI int32_t SQLSABRESULTS(int32_t cursor, TSAB** result);
/* Prints the rows through the print callback, one line per row. */
NXSQLAPI int32_t SQLBROWSERESULTS(int32_t cursor);
/* Prints every record of a table on standard output, then
 * "Всего записей: n"; 0. */
NXSQLAPI int32_t SQLBROWSETABLE(const char* name);
/* Number of select items; -7 bad cursor, -14 no results. */
NXSQLAPI int32_t SQLCOLUMNCOUNT(int32_t cursor, int32_t* count);
/* One TNlResultColumn per select item; -7, -14, -1 when an item cannot be
 * typed. */
NXSQLAPI int32_t SQLRESULTSELEMENTLIST(int32_t cursor, TNlResultColumn* list);
/* Evaluates item (from 0) on an engine row (as NXREADRESULTS gives it) and
 * gives its type and length; -1 on failure, -44 bad cursor. */
NXSQLAPI int32_t SQLCOLUMNEXPRTYPE(int32_t cursor, int32_t item, const void* row, int32_t* type,
                                   int32_t* length);
/* Evaluates item on an engine row and copies its raw value (text with its
 * NUL, array bytes, numbers by width), at most size bytes; 0, or 1 on
 * failure. */
NXSQLAPI int32_t SQLCOLUMNEVAL(int32_t cursor, int32_t item, const void* row, void* buffer,
                               int32_t size);
/* Prepares packed rows (the items end to end, as SQLRESULTSELEMENTLIST lays
 * them out) and gives the packed row length; -7 bad cursor or no result set,
 * -14 without query results. */
NXSQLAPI int32_t SQLHIGHOPENRESULTS(int32_t cursor, int32_t* row_length);
/* Reads packed rows from row `first` into buffer, at most size / row length
 * rows; stores the position reached; gives the bytes written, or -1 on
 * failure. */
NXSQLAPI int32_t SQLHIGHSEEKREADRESULTS(int32_t cursor, int32_t first, void* buffer, int32_t size,
                                        int32_t* position);
/* Closes the result set opened by SQLHIGHOPENRESULTS; 0, or 1 when none. */
NXSQLAPI int32_t SQLHIGHCLOSERESULTS(int32_t cursor);

/* ---- Open tables ------------------------------------------------------------- */

/* Opens and registers the table with the context's open mode and the given
 * passwords; 0 or the error (-20 bad name, -22 after the engine's -2047). */
NXSQLAPI int32_t SQLOPENTABLE(const char* name, const char* read_password,
                              const char* write_password);
/* Writes the cursor's query results into a new table of that name (one field
 * per select item; an existing table is not replaced: -2017); the last error
 * as a 16-bit value. SQLLASTRECCOUNT then gives the records written. */
NXSQLAPI int32_t SQLRESULTSTOTABLE(int32_t cursor, const char* name);
/* Releases the table's photo and closes it; 0 (also when it was not open). */
NXSQLAPI int32_t SQLCLOSETABLE(const char* name);
/* info: 166 bytes. The directory (129) and base name (9), the field, group
 * and substring counts (16-bit each) and the record length (32-bit) at 0-147,
 * the constant-part, added, modified and deleted record counts (32-bit each)
 * at 148-163, the two flag bytes of NXTABLEINFO at 164-165. -24 when the
 * context has not the table open, -2016 when the engine fails. */
NXSQLAPI int32_t SQLTABLEINFO(const char* name, void* info);
/* list: the table's elements, 18 bytes each (TNxElement); -24, -2015, -2. */
NXSQLAPI int32_t SQLTABLEELEMENTLIST(const char* name, void* list);

/* ---- Engine callbacks ------------------------------------------------------------ */

/* The modify callback given to NXMODIFYRECORDS by an update: evaluates every
 * set value on the record as it stands, then writes them into it; 1 to have
 * the record written, 0 when a value failed. user is the library's own
 * record of the update. */
NXSQLAPI int32_t MDFFUNC(int32_t record_number, void* record, void* user);
/* The row callbacks given to NXRESULTSTOTABLE by an insert from a query
 * (ADDINSFUNC) and by results written into a table (ADDSELFUNC): the new
 * record is zero-filled and every select item, evaluated on the source row,
 * is stored into its field; 1 to have the record added, 0 when a value
 * failed. user is the library's own record of the copy. */
NXSQLAPI int32_t ADDINSFUNC(const void* row, void* record, void* user);
NXSQLAPI int32_t ADDSELFUNC(const void* row, void* record, void* user);
/* The error callback of a copy of results into a new table: always 2
 * (ERROR_DELETE, the record is left out). */
NXSQLAPI int32_t ERRRESULTSTOTABLE(int16_t code, void* record, void* user);

/* The having callback given to NXGROUPBYHAVINGTO: evaluates the query's
 * having condition on a group's row; nonzero keeps the group. user is the
 * library's own record of the grouping. */
NXSQLAPI int32_t NLMYHAVING(const void* row, void* user);

/* ---- Cursors ------------------------------------------------------------------ */

/* Opens a new cursor: its number, or a negative error. */
NXSQLAPI int32_t SQLCURSOROPEN(void);
/* -7 for an unknown cursor. */
NXSQLAPI int32_t SQLCURSORCLOSE(int32_t cursor);
NXSQLAPI int32_t SQLCURSORCLEAR(int32_t cursor);
NXSQLAPI int32_t SQLCURSORLASTRECCOUNT(int32_t cursor, int32_t* count);

/* ---- Query by example ---------------------------------------------------------
 * QBE2SQL translates a query-by-example text into a statement of the dialect
 * and gives it to output_func one character (0..255) at a time; lines end
 * with carriage return and line feed, the statement with ';'. Each error goes
 * to error_func with its line, its number (1..28) and the name it is about,
 * a counted string of up to 80 characters; the record is valid during the
 * call. A non-zero answer of either callback stops the translation. Either
 * callback may be null. The result is the number of errors (0: the text can
 * be used), or -1 when a translation is already running in the process.
 * Needs no SQL context.
 */
typedef struct TQbeErrorName {
  uint8_t Length;
  char Text[80];
} TQbeErrorName;
typedef struct TQbeErrorRec {
  int32_t Line;
  int32_t Error;
  const TQbeErrorName* Name;
} TQbeErrorRec;
typedef int32_t (*TQBEERRORFUNC)(const TQbeErrorRec* error);
typedef int32_t (*TQBEOUTPUTFUNC)(int32_t character);
NXSQLAPI int32_t QBE2SQL(const char* text, TQBEERRORFUNC error_func, TQBEOUTPUTFUNC output_func);

/* ---- Cursors as holders of result sets ------------------------------------------
 * Each gives 0 or the last error (negative). A cursor or result that is
 * missing gives -44 ("Недопустимые операнды"); the cursor whose statement is
 * running gives -5. A new result is made in a fresh result-set slot (-17
 * when none is free) and then replaces the target's results, so a failure
 * leaves the target as it was; the target's record count and the last record
 * count become the new result's item count; the engine's completion code
 * becomes the last engine code (SQLNXERROR).
 *
 * The target keeps the select items of its own query when the new result's
 * rows have the same layout (a record set or record list of the same table,
 * a join of the same tables in the same order; a value list, histogram or
 * group table only when made from the target itself) and the items hold no
 * aggregate over the whole set; it can then still be read with
 * SQLOPENRESULTS and SQLHIGHOPENRESULTS. Otherwise the target holds the bare
 * result set, read with SQLCURSOROPENRESULTS / SQLCURSORREADRESULTS, and
 * SQLCOLUMNCOUNT gives 0 items.
 */

/* Moves the host's result-set record (exactly sizeof(TSAB) bytes, its content
 * with it; an open record is closed) into a new slot that becomes the
 * cursor's results; the host's record is zeroed. -7 for an unknown cursor,
 * -17 when no slot is free. */
NXSQLAPI int32_t SQLCURSORSUBSTSAB(int32_t cursor, TSAB* sab);
/* target := target AND / OR / XOR other (-2023, -2031, -2032). */
NXSQLAPI int32_t SQLCURSORAND(int32_t target, int32_t other);
NXSQLAPI int32_t SQLCURSOROR(int32_t target, int32_t other);
NXSQLAPI int32_t SQLCURSORXOR(int32_t target, int32_t other);
/* cursor := the complement of its record set (-2033). */
NXSQLAPI int32_t SQLCURSORNOT(int32_t cursor);
/* target := the source's record set without the records deleted since it
 * was made (NXTOUCHRESULTS, -2034). */
NXSQLAPI int32_t SQLCURSORTOUCH(int32_t target, int32_t source);
/* target := a closed copy of the source's result (-2000). */
NXSQLAPI int32_t SQLCURSORCOPY(int32_t target, int32_t source);
/* target := the source sorted by count keys (element numbers, negative for
 * descending; -2035). */
NXSQLAPI int32_t SQLCURSORORDER(int32_t target, int32_t source, int32_t count,
                                const int16_t* keys);
/* target := the histogram of the source's key: the values occurring minimum
 * to maximum times when maximum is above 0, else every value. An engine
 * failure leaves the last error 0 and gives the engine's (negative) code,
 * which is also the last engine code. */
NXSQLAPI int32_t SQLCURSORHISTOGRAM(int32_t target, int32_t source, int32_t key,
                                    int32_t minimum, int32_t maximum);
/* target := the distinct values of the source's key (-2036). */
NXSQLAPI int32_t SQLCURSORVALUESOFKEY(int32_t target, int32_t source, int32_t key);
/* target := the records of the source's result that callback takes
 * (NXFILTERRECORDS with the element list, its count and user); -2020 when
 * the engine fails. */
NXSQLAPI int32_t SQLFILTERRECORDS(int32_t target, int32_t source, int32_t count,
                                  const uint16_t* elements, TNXFILTERFUNC callback, void* user);
/* Deletes the records of the cursor's record set (NXDELETERECORDS; -2025,
 * also for a join or an ordered result, which are no record sets, and for a
 * set whose table changed since it was made). The cursor keeps its results,
 * read as they were selected; its record count and the last record count
 * become the number of records deleted. */
NXSQLAPI int32_t SQLCURSORDELETERESULTS(int32_t cursor);
/* The maximum, minimum, sum or average of the key over the cursor's result
 * (-2029, -2028, -2030, -2027). value receives the key's width for maximum
 * and minimum; for sum and average a double for element types 9 to 11, else
 * a 32-bit integer. */
NXSQLAPI int32_t SQLCURSORMAXVALUE(int32_t cursor, int32_t key, void* value);
NXSQLAPI int32_t SQLCURSORMINVALUE(int32_t cursor, int32_t key, void* value);
NXSQLAPI int32_t SQLCURSORSUMVALUE(int32_t cursor, int32_t key, void* value);
NXSQLAPI int32_t SQLCURSORAVGVALUE(int32_t cursor, int32_t key, void* value);
/* Opens the raw result set with an engine open mode (NXOPENRESULTS, -2008)
 * and gives its item (row) length and result type. */
NXSQLAPI int32_t SQLCURSOROPENRESULTS(int32_t cursor, int32_t mode, int32_t* item_length,
                                      int32_t* type);
/* Reads raw rows into buffer (length bytes): the bytes read, 0 at the end,
 * or -2010. */
NXSQLAPI int32_t SQLCURSORREADRESULTS(int32_t cursor, void* buffer, int32_t length);
/* Seeks the raw result set: the new position, or -2009. */
NXSQLAPI int32_t SQLCURSORSEEKRESULTS(int32_t cursor, int32_t position, int32_t mode);
/* Closes the raw result set; 0. */
NXSQLAPI int32_t SQLCURSORCLOSERESULTS(int32_t cursor);
/* Writes the query description of the cursor (layout above, TNlQueryHead)
 * into buffer: as many whole parts as fit in size bytes; *length receives
 * the full length. For a cursor whose last statement was not a query only
 * the head. -1 when the cursor or its results are missing, -4 without
 * context. */
NXSQLAPI int32_t SQLCURSORINTERNALINFO(int32_t cursor, void* buffer, int32_t size,
                                       int32_t* length);

#ifdef __cplusplus
}
#endif

#endif /* NXSQL_H_ */
