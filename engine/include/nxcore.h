/*
 * nxcore.h - the public C interface of libnxcore.so, the storage and query engine.
 *
 * Every function returns a 32-bit int whose value is a completion code
 * (0 or positive: success; -1..-101: failure, see NXERRORMESSAGE), a value
 * (a handle, a count) or a pointer. Callers test the sign. Each calling thread
 * works in a context of its own, created by NXINIT and destroyed by NXSHUT;
 * any other call on a thread without a context gives -87 ("Internal: context
 * not selected") and touches nothing, unless its comment says otherwise.
 *
 * Texts and buffers passed in are the caller's; the engine copies what it
 * keeps. Every text the engine writes into a caller's buffer is cut to the
 * buffer's stated size (terminating zero included).
 */
#ifndef NXCORE_H_
#define NXCORE_H_

#include <stddef.h>
#include <stdint.h>

#if defined(NX_BUILDING_NXCORE)
#define NXAPI __attribute__((visibility("default")))
#else
#define NXAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host callbacks --------------------------------------------------------
 * Set from the initialisation record. The engine ignores their results. A
 * callback field holding NX_NO_CALLBACK means "no callback of that kind"; a
 * null field means the engine's built-in one (which writes one line to the
 * log named by $NXLOG, or does nothing).
 */

/* Information: the outcome of an operation. message selects the text
 * (0..14); the text is formatted with c, b, a in that order; a is
 * pointer-wide because it carries a text (a table or element name) for the
 * messages that have one. */
typedef int32_t (*TUFINF)(intptr_t a, int32_t b, int32_t c, int32_t message);
/* I/O failure: system code, operation number (0..10), file name. */
typedef int32_t (*TUFIOM)(int32_t system_code, int32_t operation, const char* file_name);
/* Completion-code failure: n, 1..101, as each failure is detected. */
typedef int32_t (*TUFERM)(int32_t n);
/* Progress start: name (table, key or group; may be null), total amount, kind (0..15). */
typedef int32_t (*TUFPIS)(const char* name, int32_t total, int32_t kind);
/* Progress step: amount done since the last call. */
typedef int32_t (*TUFPIP)(int32_t amount);
/* Progress done. */
typedef int32_t (*TUFPID)(void);
/* Yield: before every file read and write and while waiting for locks. */
typedef int32_t (*TUFYLD)(void);

/* The "no callback" value of a callback field, e.g. NX_NO_CALLBACK(TUFYLD). */
#define NX_NO_CALLBACK(type) ((type)(intptr_t)-1)

/* ---- Initialisation record -------------------------------------------------
 * Built by the caller in its own memory and given to NXINIT with its length;
 * the engine reads at most sizeof(TNxInitRec) bytes (NX_INIT_REC_SIZE), and a
 * field lying beyond the stated length reads as zero. A zero field takes its
 * value from NORVEX.INI, then the environment, then the defaults; a null or
 * empty text counts as not given.
 *
 *   OFFSET SIZE FIELD
 *        0    2 TablesCnt    tables the context may hold open (1..96)
 *        2    2 TaskHandles  kept, limits nothing
 *        4    2 NxHandles    files the context may hold open (at least 10)
 *        6    2 LockTout     lock time-out, seconds
 *        8    2 PollDelay    poll delay of lock waits, milliseconds
 *       10    2 TransTout    transaction time-out, seconds
 *       12    2 TransMode    transaction mode bits
 *       14    2 Reserved     zero
 *       16    8 TmpPath      temporary files directory
 *       24    8 NetPath      net files directory
 *       32    8 NetName      network name (8 characters kept)
 *       40    8 TrtPath      transaction log directory
 *       48    8 Inf          TUFINF
 *       56    8 Iom          TUFIOM
 *       64    8 Erm          TUFERM
 *       72    8 Pis          TUFPIS
 *       80    8 Pip          TUFPIP
 *       88    8 Pid          TUFPID
 *       96    8 Yld          TUFYLD
 *      104    4 MainHeapSize main heap bytes (negative: free physical memory less
 *                            that many; 0: an eighth of the free physical memory)
 *      108    4 SysHeapSize  system heap bytes (0: 65,536)
 *      112      (size)
 */
typedef struct TNxInitRec {
  uint16_t TablesCnt;
  uint16_t TaskHandles;
  uint16_t NxHandles;
  uint16_t LockTout;
  uint16_t PollDelay;
  uint16_t TransTout;
  uint16_t TransMode;
  uint16_t Reserved;
  const char* TmpPath;
  const char* NetPath;
  const char* NetName;
  const char* TrtPath;
  TUFINF Inf;
  TUFIOM Iom;
  TUFERM Erm;
  TUFPIS Pis;
  TUFPIP Pip;
  TUFPID Pid;
  TUFYLD Yld;
  int32_t MainHeapSize;
  int32_t SysHeapSize;
} TNxInitRec;

#define NX_INIT_REC_SIZE 112

/* ---- Engine environment ---------------------------------------------------- */

/* Process start: 0; -34 when the context table cannot be set up. A second
 * call does nothing and gives 0. Called by the library's load hook. */
NXAPI int32_t NXGLOBALINIT(void* module);
/* Process end: NXINIT gives -34 afterwards. Contexts still alive keep working
 * until their NXSHUT. Gives 0. Called by the library's unload hook. */
NXAPI int32_t NXGLOBALSHUT(void);
/* Creates the calling thread's context from the record (or null), NORVEX.INI
 * and the environment. 0, also when the thread already has one (which stays
 * as it is); -34, -83, -2, -65, -60, -62, -21, -23, -24, -11 (a network name
 * that is not a plain name), -1 (an I/O failure while resolving directories). */
NXAPI int32_t NXINIT(const TNxInitRec* record, uint16_t length);
/* Destroys the calling thread's context: 0 (also without a context), or the
 * code of the last teardown step that failed. -43 from inside a callback. */
NXAPI int32_t NXSHUT(void);
/* Sets the calling thread's break flag: nonzero with a context, 0 without. */
NXAPI int32_t NXBREAK(void);
/* Process-wide console-interrupt switch (nonzero: engine calls ignore SIGINT
 * while they run): gives the previous value. */
NXAPI int32_t NXCTRLCTRL(int32_t value);
/* Time-outs and poll delay of the context; 0 seconds is taken as 1. */
NXAPI int32_t NXSETLOCKTIMEOUT(uint16_t seconds);
NXAPI int32_t NXSETPOLLDELAY(uint16_t milliseconds);
NXAPI int32_t NXSETTRANSTIMEOUT(uint16_t seconds);
/* Start date (high 16 bits) and time (low 16 bits) of the context, FAT
 * layout, UTC; 0 without a context. */
NXAPI int32_t NXSTARTTIMEDATE(void);
/* The net files directory (buffer of 141 bytes) and the temporary files
 * directory (130 bytes), ending in '/'. Give the buffer; without a context the
 * buffer is emptied and null is given. */
NXAPI char* NXNETPATH(char* buffer);
NXAPI char* NXTMPPATH(char* buffer);

/* ---- Completion codes and messages ------------------------------------------ */

/* The text of |code| (its absolute value; above 101: text 101; 0: empty) in a
 * buffer of 80 bytes. Gives the buffer; null for a null buffer or without a
 * context. */
NXAPI char* NXERRORMESSAGE(int32_t code, char* buffer);
/* As NXERRORMESSAGE with a buffer of 160 bytes, except that code 1 or -1 gives
 * the I/O message of the last I/O failure. */
NXAPI char* NXMESSAGE(int32_t code, char* buffer);
/* The I/O message of the last I/O failure (operation text, file name, system
 * error text on three lines) in a buffer of 300 bytes; the process-wide record
 * without a context. Gives the buffer (null for a null buffer). */
NXAPI char* NXIOMESSAGE(char* buffer);
/* The last I/O failure: the file name in |file_name| (141 bytes, may be null),
 * system code and operation through the pointers (each may be null). Gives
 * |file_name|. The process-wide record without a context. */
NXAPI char* NXEXTERROR(int16_t* system_code, int16_t* operation, char* file_name);
/* Clears the last I/O failure and the break flag; completion code. */
NXAPI int32_t NXPURGEERROR(void);

/* ---- File and memory layer ------------------------------------------------- */

/* Free bytes of the main heap (heap nonzero) or the system heap (heap 0) of
 * the context of thread thread_id (a kernel thread id); 0 when that thread has
 * no context. */
NXAPI int32_t NXMEMOAVAILBYTASK(int32_t thread_id, int32_t heap);
/* Appends a listing of that heap, one line per block, to NxHeap.dmp in the
 * current directory; completion code. Only the calling thread's own heaps are
 * listed: another thread's context gives -43, a thread without one 0. */
NXAPI int32_t NXPRINTNORVEXHEAP(int32_t thread_id, int32_t heap);
/* Compacts the calling context's system heap; completion code. */
NXAPI int32_t NXSQUEEZETABLELIST(void);
/* Sets the bytes the context's spilled working files may hold on disk
 * together (0: no limit; negative: only ask); gives the previous limit. */
NXAPI int32_t NXVILELIMIT(int32_t limit);

/* ---- Tables and their descriptions -----------------------------------------
 * TNxElement: one element (field, group or substring) as callers pass and
 * receive it, 18 bytes:
 *   OFFSET SIZE FIELD
 *        0    2 Width   field: width (set by the engine for types 2..11);
 *                       group: number of fields; substring: start (from 1)
 *        2    2 Offset  field: offset in the record (written back at creation);
 *                       group/substring: number (from 1) of its first field
 *        4    1 Kind    0 field, 1 group, 2 substring
 *        5    1 Type    field: type code 0..11; group: total width (output);
 *                       substring: length
 *        6    1 Flags   bits 0-1 key kind, bit 6 counted key, bit 7 NULL allowed
 *        7   11 Name    up to 10 characters and a zero byte
 * Table handles are 0..255. Element types: 0 char, 1 array, 2 byte, 3 int,
 * 4 word, 5 date, 6 number, 7 long, 8 dword, 9 float, 10 currency, 11 double.
 */
typedef struct TNxElement {
  uint16_t Width;
  uint16_t Offset;
  uint8_t Kind;
  uint8_t Type;
  uint8_t Flags;
  char Name[11];
} TNxElement;

/* TNxTableHead: the record of a description opened by NXTABLEHEADOPEN, 32
 * bytes, filled by the engine:
 *   OFFSET SIZE FIELD
 *        0    4 Magic         "NXHD" while open
 *        4    4 Id            the engine's number of the open description
 *        8    4 Flags         the flags it was opened with (1: for writing)
 *       12    4 ElementCount
 *       16    4 FieldCount
 *       20    4 RecordLength
 *       24    4 DataState     bit 0 constant part present, bit 1 log present,
 *                             bit 2 data and log files agree with the description
 *       28    4 Reserved
 */
typedef struct TNxTableHead {
  uint32_t Magic;
  int32_t Id;
  uint32_t Flags;
  uint32_t ElementCount;
  uint32_t FieldCount;
  uint32_t RecordLength;
  uint32_t DataState;
  uint32_t Reserved;
} TNxTableHead;

NXAPI int32_t NXTABLECREATE(const char* name, TNxElement* elements, int16_t count,
                            const char* crypto_key, const char* read_password,
                            const char* write_password, uint16_t flags, int16_t* handle);
NXAPI int32_t NXTABLEOPEN(const char* name, const char* read_password,
                          const char* write_password, uint16_t flags, int16_t* handle);
NXAPI int32_t NXTABLECLOSE(int16_t handle);
NXAPI int32_t NXCLOSEALLTABLES(void);
NXAPI int32_t NXDUPTABLEHANDLE(int16_t handle, int16_t* out);
NXAPI int32_t NXTABLEHANDLEBYNAME(const char* name, int16_t* out);
NXAPI int32_t NXCOMPARETABHANDLES(int16_t a, int16_t b);
/* out: 150 bytes (directory 129, name 9, field/group/substring counts,
 * record length, two flag bytes). */
NXAPI int32_t NXTABLEINFO(int16_t handle, void* out);
/* out: 16 bytes: constant-part records, added, modified, deleted (32-bit each). */
NXAPI int32_t NXTABLESTATE(int16_t handle, void* out);
NXAPI int32_t NXTABLEELEMENT(int16_t handle, uint16_t element, TNxElement* out,
                             int16_t read_name);
NXAPI int32_t NXTABLEELEMENTLIST(int16_t handle, TNxElement* out);
NXAPI int32_t NXISTRANSACTIONALTABLE(int16_t handle);
NXAPI int32_t NXTABLERENAME(const char* old_name, const char* read_password,
                            const char* write_password, const char* new_name);
/* buffer: at least 141 bytes. */
NXAPI int32_t NXCANONIZENAME(char* buffer, const char* name);
NXAPI int32_t NXTABLEHEADOPEN(const char* name, const char* crypto_key,
                              const char* read_password, const char* write_password,
                              int16_t flags, TNxTableHead* head);
NXAPI int32_t NXTABLEHEADREAD(TNxTableHead* head, TNxElement* out, int16_t count);
NXAPI int32_t NXTABLEHEADWRITE(TNxTableHead* head, const TNxElement* elements, int16_t count,
                               int16_t flags, int32_t* out);
NXAPI int32_t NXTABLEHEADPSWD(const char* name, uint32_t* flags);
NXAPI int32_t NXTABLEHEADCLOSE(TNxTableHead* head);

/* ---- Records ----------------------------------------------------------------
 * Record buffers hold the table's record length (NXTABLERECORDLEN).
 * Record handles: bit 24 (0x1000000) set names a log image, clear a record
 * number. A result set given to a read makes it see the table as of the
 * result set's stamp.
 */
struct TSAB; /* the result-set record, below */

typedef struct TNxDate {
  uint8_t Day;
  uint8_t Month;
  uint16_t Year;
} TNxDate;

NXAPI int32_t NXRECORDADD(int16_t table, void* record);
NXAPI int32_t NXHANDLEADD(int16_t table, void* record, uint32_t* handle);
NXAPI int32_t NXRECORDMODIFY(int16_t table, int32_t record_number, void* record);
NXAPI int32_t NXHANDLEMODIFY(int16_t table, int32_t record_number, void* record,
                             uint32_t* handle);
NXAPI int32_t NXRECORDDELETE(int16_t table, int32_t record_number);
NXAPI int32_t NXREADRECORD(struct TSAB* result, int16_t table, int32_t record_number,
                           void* record);
/* out: the 32-bit record number, then the record. */
NXAPI int32_t NXREADRECORDBYHANDLE(int16_t table, uint32_t handle, void* out);
NXAPI int32_t NXHANDLEFROMRECNO(struct TSAB* result, int16_t table, int32_t record_number,
                                uint32_t* handle);
NXAPI int32_t NXRECNOFROMHANDLE(int16_t table, uint32_t handle);
NXAPI int32_t NXRECORDBYUNIQ(struct TSAB* result, int16_t table, int16_t element,
                             const void* key, uint32_t* out);
NXAPI int32_t NXCONSTRECORDBYUNIQ(int16_t table, int16_t element, const void* key,
                                  int32_t* out);
NXAPI int32_t NXFLUSHTABLE(int16_t table);
NXAPI int32_t NXNULLRECORD(int16_t table, void* record);
NXAPI int32_t NXNULLFIELD(int16_t type, uint8_t flags, uint16_t width, void* field);
NXAPI int32_t NXISFIELDNULL(int16_t type, uint16_t width, const void* field);
NXAPI int32_t NXLASTSURROGATE(int16_t table, int32_t* value);
NXAPI int32_t NXTABLERECORDLEN(int16_t table, int32_t* length);
/* The position (from 1) of a record among a record set's or record list's
 * records; 0 when it is not there. */
NXAPI int32_t NXRECORDORDINALNUMBER(struct TSAB* result, int32_t record_number);
NXAPI int32_t NXDATETOWORD(const TNxDate* date);
NXAPI int32_t NXWORDTODATE(uint16_t day_number, TNxDate* date);
/* Copy text into a field of |length| bytes, padding with zero bytes
 * (NXSTRINGTOARRAY) or spaces (NXSTRINGTOCHARS); give the end of the copy. */
NXAPI char* NXSTRINGTOARRAY(char* buffer, const char* text, uint16_t length);
NXAPI char* NXSTRINGTOCHARS(char* buffer, const char* text, uint16_t length);

/* ---- Result-set record --------------------------------------------------------
 * TSAB: the caller-owned record of a result set, filled by the engine. Fields
 * in the reference order, pointers 8 bytes and naturally aligned. Callers read
 * ItemCount and Code directly; everything else is the engine's.
 *
 *   OFFSET SIZE FIELD
 *        0    4 ItemCount   records of a record set, items of any other kind
 *        4    2 Code        completion code of the last operation on the record
 *        6    1 Kind        bits 0-2 kind, 3-5 storage, 6 held, 7 sorted
 *        7    1 Reserved1
 *        8    2 Table       table handle
 *       10    2 Key         key (element) number
 *       12    4 Pad1
 *       16    8 OpenState   null while closed
 *       24    4 ContentLength
 *       28   13 Where       where the content is (engine's)
 *       41    7 Reserved2
 *       48    8 ValueA      first search value
 *       56    8 ValueB      second search value
 *       64   21 Stamp       the table's state when the result was made
 *       85   43 Reserved3   (the engine keeps the table's generation at 85)
 *      128      (size)
 */
typedef struct TSAB {
  int32_t ItemCount;
  int16_t Code;
  uint8_t Kind;
  uint8_t Reserved1;
  int16_t Table;
  int16_t Key;
  uint8_t Pad1[4];
  void* OpenState;
  uint32_t ContentLength;
  uint8_t Where[13];
  uint8_t Reserved2[7];
  const void* ValueA;
  const void* ValueB;
  uint8_t Stamp[21];
  uint8_t Reserved3[43];
} TSAB;

/* CONDITION codes of key searches (the low 5 bits of the byte are read). */
enum {
  EMPTY_COND = 0, BETWEEN = 1, EQUAL = 2, GREAT = 3, GREAT_EQUAL = 4, IN_RANGE = 5, LESS = 6,
  LESS_EQUAL = 7, NOT_BETWEEN = 8, NOT_EQUAL = 9, NOT_GREAT = 10, NOT_IN_RANGE = 11,
  NOT_LESS = 12, WILDCARD = 13, WILDCASE = 14
};
/* CASE_MODE of NXWILDCMP. */
enum { CASE_NATIVE = 0, CASE_ANSI_UP = 1, CASE_OEM_UP = 2 };

/* Caller predicate of condition 15: (pointer to the key value, B) -> nonzero takes. */
typedef int32_t (*TNXKEYPREDICATE)(const void* value, const void* argument);
/* NXFILTERRECORDS callback: (record number, row, user data) -> 0 leave out,
 * positive take, negative stop (signed 8-bit answer). */
typedef int32_t (*TNXFILTERFUNC)(int32_t record, const void* row, void* user);


/* ---- Keys and indexes -------------------------------------------------------- */

/* Builds every index of the table; gives the number of records a unique key
 * denied (deleted from the table, and with save_denied first written to the
 * table PROBLEM in the net files directory), or a negative code. */
NXAPI int32_t NXBUILDINDEXES(const char* table, const char* read_password,
                             const char* write_password, int16_t check_space,
                             int16_t save_denied);
/* Drops the indexes (searches on keys then give -33); completion code. */
NXAPI int32_t NXDROPINDEXES(const char* table, const char* read_password,
                            const char* write_password);
/* Changes the key kind of element |element| (from 1): new_type bits 0-1 the
 * kind (0 none, 1 key, 2 unique, 3 autoincrement), bit 6 counted, bit 7 NULL
 * allowed. Gives the number of records the new unique key denied, or a
 * negative code. */
NXAPI int32_t NXCHANGEKEYTYPE(const char* table, const char* read_password,
                              const char* write_password, int16_t element, int16_t new_type,
                              int16_t check_space, int16_t save_denied);
/* Groups and substrings of an existing table: added after the last element,
 * |count| replaced from element |first|, or |count| removed from element
 * |first|. The indexes are dropped. Completion code. */
NXAPI int32_t NXTABLEAGREGATEAPPEND(const char* table, const char* read_password,
                                    const char* write_password, const TNxElement* elements,
                                    int16_t count);
NXAPI int32_t NXTABLEAGREGATEMODIFY(const char* table, const char* read_password,
                                    const char* write_password, const TNxElement* elements,
                                    int16_t count, int16_t first);
NXAPI int32_t NXTABLEAGREGATEDELETE(const char* table, const char* read_password,
                                    const char* write_password, int16_t first, int16_t count);

/* ---- Key search ------------------------------------------------------------------
 * Each gives the result record, or null with the code at its offset 4. */
NXAPI TSAB* NXSEARCH(TSAB* stamp_source, TSAB* result, int16_t table, int16_t key,
                     uint8_t condition, const void* a, const void* b);
NXAPI TSAB* NXSUBSEARCH(TSAB* source, TSAB* result, int16_t table, int16_t key,
                        uint8_t condition, const void* a, const void* b);
NXAPI TSAB* NXRECORDSBYKEY(TSAB* result, TSAB* value_list);
/* Keys of different lengths give -14; the condition is not examined. */
NXAPI TSAB* NXRECORDSFORTWOKEYS(TSAB* result, TSAB* source, int16_t first_key,
                                uint8_t condition, int16_t second_key);
NXAPI TSAB* NXFILTERRECORDS(TSAB* result, TSAB* source, const uint16_t* elements,
                            int16_t count, TNXFILTERFUNC callback, void* user);
/* 0 when the value (length bytes, up to its first zero byte) matches the
 * pattern, nonzero when not (-87 without a context). */
NXAPI int32_t NXWILDCMP(const void* value, uint32_t length, const char* pattern,
                        uint8_t case_mode);

/* ---- Table update ------------------------------------------------------------------
 * Folds the log into a new constant part (records renumbered 1..N), empties
 * the log, and rebuilds the indexes when asked. Crash-safe: a process killed
 * at any point leaves the table with all its old or all its new contents. */
NXAPI int32_t NXUPDATETABLE(const char* table, const char* read_password,
                            const char* write_password, int16_t rebuild_indexes,
                            int16_t check_space);
/* An update that rescrambles every record with the token of |new_key|, even
 * when the log is empty, and stores that token in the description within the
 * same crash-safe switch; -9 when |old_key| is not the table's key.
 * Completion code. */
NXAPI int32_t NXCHANGECRYPTOKEY(const char* table, const char* read_password,
                                const char* write_password, const char* old_key,
                                const char* new_key, int16_t check_space);

/* ---- Result sets ------------------------------------------------------------------
 * Result-making calls give the result record, or null with the code at its
 * offset 4; the others give a completion code (or a value) and also leave
 * their code at offset 4 of the record they were given. */
enum { RSEEK_SET = 0, RSEEK_CUR = 1, RSEEK_END = 2, RSEEK_REC = 3 };
/* OPEL: one column of an open result's row, 14 bytes (little-endian):
 * type (2), element number (2), length (4), offset in the row (4), coder (2). */
enum { OPEL_SIZE = 14 };
NXAPI TSAB* NXCREATEEMPTYSAB(TSAB* stamp_source, TSAB* result, int16_t table, int16_t key,
                             int16_t type);
NXAPI int32_t NXOPENRESULTS(TSAB* sab, uint8_t mode, const uint16_t* list, int16_t count);
NXAPI int32_t NXCLOSERESULTS(TSAB* sab);
NXAPI int32_t NXCLEARRESULTS(TSAB* sab);
NXAPI int32_t NXISRESULTOPEN(TSAB* sab);
NXAPI int32_t NXREADRESULTS(TSAB* sab, void* buffer, uint32_t size);
NXAPI int32_t NXSEEKRESULTS(TSAB* sab, int32_t offset, int32_t mode);
NXAPI int32_t NXGETRESULTSITEM(TSAB* sab, int32_t index, void* buffer);
NXAPI int32_t NXRESULTSITEMCNT(TSAB* sab);
NXAPI int32_t NXRESULTSITEMPARM(TSAB* sab, void* opel);
NXAPI int32_t NXRESULTSITEMLEN(TSAB* sab, uint32_t* length);
NXAPI int32_t NXINCLUDERESULTSITEM(TSAB* sab, int32_t index, const void* item);
NXAPI int32_t NXINCLUDERESULTSBLOCK(TSAB* sab, int32_t index, const void* items,
                                    int32_t length);
NXAPI int32_t NXEXCLUDERESULTSITEM(TSAB* sab, int32_t index);
NXAPI int32_t NXREPLACERESULTSITEM(TSAB* sab, int32_t index, const void* item);
NXAPI int32_t NXREPLACERESULTSTABLE(TSAB* sab, int16_t table, int16_t position);
NXAPI int32_t NXRESULTSTABLE(TSAB* sab, int16_t* table);
NXAPI int32_t NXRESULTSELEMENT(TSAB* sab, int16_t* key);
NXAPI int32_t NXRESULTSTYPE(TSAB* sab);
NXAPI int32_t NXTELLJOINORDER(TSAB* sab, int16_t* handles);
NXAPI int32_t NXRESULTSTOHARD(TSAB* sab);
NXAPI int32_t NXCOPYRESULTS(TSAB* destination, TSAB* source);
NXAPI int32_t NXISRESULTOBSOLETE(TSAB* sab);
NXAPI TSAB* NXSYNCRESULTS(TSAB* result, TSAB* reference, TSAB* source);
NXAPI TSAB* NXTOUCHRESULTS(TSAB* result, TSAB* source);
/* Constant-part records, added, modified, deleted, as of the stamp. */
NXAPI int32_t NXGETSABSTAT(TSAB* sab, uint32_t* values);
NXAPI int32_t NXGETDIFFLENGTH(TSAB* sab);
/* 8-byte entries: record number, log image index | NXDIFFMARK(). */
NXAPI int32_t NXREADSABCHANGES(TSAB* sab, void* buffer, int32_t wanted, uint32_t* end);
NXAPI int32_t NXREADTABLECHANGES(int16_t table, uint32_t start, void* buffer, int32_t wanted,
                                 uint32_t* end);
NXAPI int32_t NXDIFFMARK(void);

/* ---- Set operations and sorting ------------------------------------------------------
 * Key lists: 16-bit element numbers, a negative number sorts descending. */
/* Caller's comparison of two sort rows: below 0, 0, above 0 (16-bit). */
typedef int32_t (*TNXSORTCOMPARE)(const void* first, const void* second, void* user);
NXAPI TSAB* NXANDRESULTS(TSAB* result, TSAB* first, TSAB* second);
NXAPI TSAB* NXORRESULTS(TSAB* result, TSAB* first, TSAB* second);
NXAPI TSAB* NXXORRESULTS(TSAB* result, TSAB* first, TSAB* second);
NXAPI TSAB* NXNOTRESULTS(TSAB* result, TSAB* operand);
NXAPI int32_t NXSORTRESULTS(TSAB* result, TSAB* source, const int16_t* keys, int16_t count);
NXAPI int32_t NXSORTRESULTSBYUSER(TSAB* result, TSAB* source, const int16_t* keys,
                                  int16_t count, TNXSORTCOMPARE compare, void* user);
NXAPI int32_t NXDISTINCTRESULTS(TSAB* result, TSAB* source, const uint16_t* elements,
                                int16_t count);
NXAPI int32_t NXDISTINCTRESULTSBYCOUNT(TSAB* result, TSAB* source, const uint16_t* elements,
                                       int16_t count, int32_t minimum, int32_t maximum);
NXAPI TSAB* NXDIVISION(TSAB* result, TSAB* dividend, int16_t quotient_key, TSAB* divisor);

/* ---- Grouping and aggregates ----------------------------------------------------------
 * Value lists and histograms of a key over a record set: distinct values in
 * ascending value order (NULL is a value of its own); a histogram item is
 * the value followed by its 32-bit count. BYCOUNT forms keep the values
 * occurring minimum..maximum times.
 *
 * GROUP, one 40-byte record per aggregate column, caller-built:
 *   OFFSET SIZE FIELD
 *        0    2 Element  a field of the table
 *        2    2 Kind     0 average, 1 count, 2 maximum, 3 minimum, 4 sum,
 *                        5 number of distinct values, 6 first, 7 last
 *        4   36 Work     the engine's: offset (32-bit at 4) and width (32-bit
 *                        at 8) of the column in the output row; zero it
 * A group table's row: the group keys (key-list order, each in its field's
 * width), then the columns: average and sum 8 bytes (double) for element
 * types 9 to 11, else 4 (32-bit integer); count and distinct 4; the others
 * the field's width. The row length is at offset 10 of the TSAB when it fits
 * 16 bits (else -1 there; NXRESULTSITEMLEN of the open table gives it).
 * Sums, averages, maxima and minima skip NULL values; integer sums that a
 * 32-bit column cannot hold fail with -5; first and last take the group's
 * records of the lowest and highest record number.
 */
typedef struct GROUP {
  int16_t Element;
  int16_t Kind;
  uint8_t Work[36];
} GROUP;

/* Having: (output row, user data); a nonzero low byte keeps the group. */
typedef int32_t (*TNXHAVINGFUNC)(const void* row, void* user);
/* Group comparison of two sort rows (previous, current, user data): 0 when
 * they belong to one group. Sort rows (also what the row comparison sees):
 * the group keys, the aggregated fields in GROUP order, the 32-bit record
 * number. */
typedef int32_t (*TNXGROUPCOMPARE)(const void* previous, const void* current, void* user);

NXAPI TSAB* NXVALUESOFKEY(TSAB* result, int16_t key, TSAB* source);
NXAPI TSAB* NXVALUESBYCOUNT(TSAB* result, int16_t key, TSAB* source, int32_t minimum,
                            int32_t maximum);
NXAPI int32_t NXHISTOGRAMOFKEY(TSAB* result, int16_t key, TSAB* source);
NXAPI int32_t NXHISTOGRAMBYCOUNT(TSAB* result, int16_t key, TSAB* source, int32_t minimum,
                                 int32_t maximum);
NXAPI int32_t NXGROUPBYHAVINGTO(TSAB* result, TSAB* source, const int16_t* keys,
                                int16_t key_count, GROUP* groups, int16_t group_count,
                                TNXHAVINGFUNC having, void* user);
NXAPI int32_t NXGROUPBYUSER(TSAB* result, TSAB* source, const int16_t* keys, int16_t key_count,
                            GROUP* groups, int16_t group_count, TNXSORTCOMPARE row_compare,
                            TNXGROUPCOMPARE group_compare, TNXHAVINGFUNC having, void* user);
NXAPI TSAB* NXVALUESFROMGROUP(TSAB* result, int16_t key, int16_t offset, TSAB* source);
/* The output: the key's width for maximum and minimum; for sum and average a
 * double for element types 9 to 11, else a 32-bit integer. */
NXAPI int32_t NXSUMOFKEYVALUES(TSAB* source, int16_t key, void* output);
NXAPI int32_t NXAVERAGEOFKEYVALUES(TSAB* source, int16_t key, void* output);
NXAPI int32_t NXKEYMAXIMUM(TSAB* source, int16_t key, void* output);
NXAPI int32_t NXKEYMINIMUM(TSAB* source, int16_t key, void* output);

/* ---- Joins and links ---------------------------------------------------------
 * A join is a TSAB of type 3 (sorted join: type 6) whose rows hold one 32-bit
 * record reference per joined table, in join order (0: no partner of an outer
 * join). TJOINSAB shows the same 128 bytes as a join sees them:
 *   OFFSET SIZE FIELD
 *        6    1 Kind          bit 6: NXTABLESJOIN exchanged its operands
 *        8    2 TableCount    1..64
 *       10    2 RecordLength16 the joined record lengths summed, -1 when the
 *                             sum does not fit 16 bits signed
 *       48    1 OrderTable    position of the table whose references order
 *                             the rows, 255 for none
 *       49   64 Tables        the joined tables' handles in join order
 *      116    4 RecordLength  the joined record lengths summed (never wraps)
 * TMarker, 6 bytes: a table handle and a record reference of one row.
 * LINK, 8 bytes: the first set's position and key number, the second set's
 * position and key number; the two keys' values are equal.
 * NXFILTERTABLES' callback: (combination number from 1, projected row, user
 * data) -> positive keeps the combination, 0 drops it, negative stops
 * (signed 8-bit answer). */
typedef struct TJOINSAB {
  int32_t ItemCount;
  int16_t Code;
  uint8_t Kind;
  uint8_t Reserved1;
  int16_t TableCount;
  int16_t RecordLength16;
  uint8_t Pad1[4];
  void* OpenState;
  uint32_t ContentLength;
  uint8_t Where[13];
  uint8_t Reserved2[7];
  uint8_t OrderTable;
  uint8_t Tables[64];
  uint8_t Reserved4[3];
  uint32_t RecordLength;
  uint8_t Reserved5[8];
} TJOINSAB;

#pragma pack(push, 1)
typedef struct TMarker {
  int16_t Table;
  uint32_t Reference;
} TMarker;
#pragma pack(pop)

typedef struct LINK {
  int16_t FirstSet;
  int16_t FirstKey;
  int16_t SecondSet;
  int16_t SecondKey;
} LINK;

typedef int32_t (*TNXFILTERTABLESFUNC)(int32_t sequence, const void* row, void* user);

/* Outer bits: 1 keeps the left operand's members without a partner, 2 the
 * right's. The matched-records result (or null) takes the left operand's
 * table with a nonzero selector, the right's with 0. */
NXAPI TSAB* NXTABLESJOIN(TSAB* result, TSAB* left, int16_t left_key, uint8_t condition,
                         TSAB* right, int16_t right_key, TSAB* matched, int16_t selector,
                         int16_t outer);
NXAPI TSAB* NXTABLESLINK(TSAB* result, TSAB* first, TSAB* second, int16_t ordering,
                         int16_t flags);
NXAPI TSAB* NXCREATEEMPTYJOIN(TSAB* result, const int16_t* handles, int16_t count);
NXAPI TSAB* NXFILTERTABLES(TSAB* result, TSAB** sets, int16_t count, const uint16_t* elements,
                           int16_t element_count, const LINK* links, int16_t link_count,
                           TNXFILTERTABLESFUNC callback, void* user, int16_t flags);
NXAPI TSAB* NXJOINEDRECORDS(TSAB* stamp_source, TSAB* result, TSAB* join, int16_t position);
NXAPI TSAB* NXSORTEDRECORDS(TSAB* result, TSAB* list);
NXAPI TSAB* NXSORTEDRECORDSEX(TSAB* result, TSAB* list, TSAB* stamp_source);
NXAPI int32_t NXJOINELEMENT(TSAB* join, int16_t position, uint16_t element, TNxElement* out,
                            int16_t read_name);
NXAPI int32_t NXMARKRECORD(TSAB* result, TMarker* marker);
NXAPI int32_t NXSEEKMARKEDRECORD(TSAB* result, const TMarker* marker);
NXAPI int32_t NXMARKJOINEDRECORD(TSAB* join, int16_t position, TMarker* marker);
NXAPI int32_t NXMARKJOINEDRECORDEX(TSAB* join, TMarker* markers);
NXAPI int32_t NXSEEKMARKEDJOIN(TSAB* join, int16_t position, const TMarker* marker);
NXAPI int32_t NXSEEKMARKEDJOINEX(TSAB* join, const TMarker* markers);

/* ---- Drops, copies, backups, photos and cluster tables ---------------------
 * Drops take the table's exclusive share lock first: -57 while another user
 * has it open, -56 while the calling context has it open, -9 for passwords
 * whose tokens differ from the description's; a table without a description
 * is nothing to drop (0). NXDROPTABLE removes every file of the table,
 * NXDROPTABLEDATA leaves the description with no records, NXDROPTABLECHANGES
 * throws away the log (every change since the last update). A process killed
 * during a drop leaves the table as it was or as dropped. */
NXAPI int32_t NXDROPTABLE(const char* table, const char* read_password,
                          const char* write_password);
NXAPI int32_t NXDROPTABLEDATA(const char* table, const char* read_password,
                              const char* write_password);
NXAPI int32_t NXDROPTABLECHANGES(const char* table, const char* read_password,
                                 const char* write_password);
/* Photos: a record list without items that holds a table's stamp; a search
 * given it as stamp source sees the table as it was when it was taken. A
 * group photo takes up to 96 tables at one moment (under the
 * transaction-file lock). A backup holds a table's records as of a stamp,
 * renumbered, without log or indexes; a backup or copy onto a name that
 * holds a table gives -55. A restore checks the backup whole and replaces
 * the table crash-safely (the target stays as it was on any failure); it
 * gives the number of records its unique keys denied. A cluster table holds
 * one `long` record reference per joined table and row. */
NXAPI TSAB* NXMAKEPHOTO(TSAB* out, int16_t table);
NXAPI int32_t NXMAKEGROUPPHOTO(TSAB* outs, const int16_t* tables, int16_t count);
NXAPI TSAB* NXTRANSFERTOTABLE(TSAB* value_list, int16_t table, int16_t key);
NXAPI TSAB* NXTRANSFERTOPHOTO(TSAB* value_list, TSAB* photo, int16_t key);
NXAPI int32_t NXTABLECOPY(const char* new_name, const char* source, const char* read_password,
                          uint16_t flags);
NXAPI int32_t NXBACKUPTABLE(TSAB* stamp_source, int16_t table, const char* backup_name);
NXAPI int32_t NXBACKUPTABLEGROUP(const char* const* tables, const char* const* read_passwords,
                                 const char* const* write_passwords,
                                 const char* const* backup_names, int16_t count);
NXAPI int32_t NXRESTORETABLE(const char* backup_name, const char* read_password,
                             const char* write_password, const char* table);
NXAPI int32_t NXCREATECLUSTERTABLE(TSAB* join, const char* name, const char* crypto_key,
                                   const char* read_password, const char* write_password,
                                   int16_t index_flag);
NXAPI TSAB* NXCLUSTERITEMTOLINK(TSAB* out, int16_t cluster, int32_t record_handle,
                                const int16_t* tables);
NXAPI TSAB* NXCLUSTERRECSTOLINK(TSAB* out, TSAB* source, const int16_t* tables);
/* ---- Import and export ---------------------------------------------------------
 * Exchange of whole tables with fixed-column text files (CR LF lines) and
 * dBASE III files, and copies between tables with fields matched by name.
 * FORMAT, the 33-byte conversion record (packed):
 *   OFFSET SIZE FIELD
 *        0    2 DateLayout      DATE1..DATE7
 *        2    2 FourDigitYears  nonzero: years with four digits
 *        4    9 FloatFormat     print format of float values, zero-terminated
 *       13   10 DoubleFormat    print format of double values
 *       23   10 CurrencyFormat  print format of currency values
 * A print format is exactly one f, e, E, g or G conversion with optional
 * flags, width, precision and l; anything else (%s, %n, ...) gives -64.
 * A null FORMAT takes the defaults (text: DATE4, two-digit years, "%- 6.2f",
 * "%- 10.4lE", "%- 8.2lf"; dBASE always: DATE7, four-digit years, "%- 20.3f",
 * "%- 20.3lf", "%- 20.2lf"). NULL values of types 2..11 are written as blank
 * columns and read back as NULL; two-digit years read below 80 as 20xx.
 * Open flag 0x0040 converts the text of a table kept in the Windows
 * character set to and from code page 866. Text import takes its columns
 * from the fields of a layout table (each as wide as an export writes it).
 * NXIMPORT and NXOUTTO give the number of denied records (domain, range or
 * unique-key failures; with save_denied written to PROBLEM in the net files
 * directory); a malformed source file gives -1 (system code 38) before any
 * record is added. NXIMPORTTITLE makes a table without records from a dBASE
 * header, replacing one of that name (its passwords must match, -9) in one
 * crash-safe switch only after the file was checked whole.
 */
enum { IMP_ASCII = 0, IMP_DBASE = 1, IMP_NORVEX = 2 };
enum { EXP_ASCII = 0, EXP_DBASE = 1 };
enum { DATE1 = 0, DATE2 = 1, DATE3 = 2, DATE4 = 3, DATE5 = 4, DATE6 = 5, DATE7 = 6 };

#pragma pack(push, 1)
typedef struct FORMAT {
  int16_t DateLayout;
  int16_t FourDigitYears;
  char FloatFormat[9];
  char DoubleFormat[10];
  char CurrencyFormat[10];
} FORMAT;
#pragma pack(pop)

NXAPI int32_t NXEXPORT(int16_t mode, const char* table, const char* read_password,
                       uint16_t open_flags, const char* file, const FORMAT* format);
NXAPI int32_t NXIMPORT(int16_t mode, const char* table, const char* read_password,
                       const char* write_password, uint16_t open_flags, const char* file,
                       const char* layout_table, FORMAT* format, int16_t save_denied,
                       int16_t load);
NXAPI int32_t NXOUTTO(const char* source, const char* source_password, uint16_t open_flags,
                      const char* target, const char* target_read_password,
                      const char* target_write_password, const FORMAT* format,
                      int16_t save_denied, int16_t assign_mode);
NXAPI int32_t NXIMPORTTITLE(const char* file, const char* table, const char* crypto_key,
                            const char* read_password, const char* write_password,
                            int16_t charset);

/* ---- Coders ------------------------------------------------------------------------------
 * A coder is a dictionary loaded from a table: codes (the key field, at most
 * 16 bytes) and their expansions (the value fields concatenated), sorted by
 * code. Handles 1..255 per context; a coder is a snapshot of its table and
 * lives until NXPURGECODER or NXSHUT. CODINF, filled by NXCODERINFO:
 *   OFFSET SIZE FIELD
 *        0    4 ItemCount
 *        4    2 ItemLength       code length + expansion length
 *        6    2 KeyType          element type of the code
 *        8    2 KeyLength
 *       10    2 ExpansionLength
 *       16    8 Items            the items, valid until the coder is purged
 */
typedef struct CODINF {
  int32_t ItemCount;
  int16_t ItemLength;
  int16_t KeyType;
  int16_t KeyLength;
  int16_t ExpansionLength;
  const void* Items;
} CODINF;

/* elements: the key field, then the value fields; *handle gets the coder's
 * handle, or -1 on failure. */
NXAPI int32_t NXLOADCODER(const char* table_name, const char* read_password, uint16_t open_flags,
                          const uint16_t* elements, int16_t count, int16_t* handle);
NXAPI int32_t NXCODERINFO(int16_t handle, CODINF* info);
/* Every item; with reverse (low byte nonzero) as (expansion, code) sorted by
 * the expansion's bytes. The buffer holds ItemCount x ItemLength bytes. */
NXAPI int32_t NXREADCODER(int16_t handle, void* buffer, int16_t reverse);
/* 1 and the expansion in buffer when the code is found; 0 and blanks when not. */
NXAPI int32_t NXFINDCODERVALUE(int16_t handle, const void* code, void* buffer);
/* 1 and the code in buffer when some item has that expansion; 0 when none. */
NXAPI int32_t NXFINDCODERKEY(int16_t handle, void* buffer, const void* expansion);
NXAPI int32_t NXPURGECODER(int16_t handle);
/* CDF: a coded column, (element number, coder handle); element 0, the record
 * number, cannot be coded (-79). NXOPENCODEDRESULTS opens a record set,
 * record list or join as NXOPENRESULTS with mode 32 and these pairs: each
 * coded column delivers the expansion of the field's value (blanks when it
 * is no code of the coder). */
typedef struct CDF {
  uint16_t Element;
  uint16_t Coder;
} CDF;
NXAPI int32_t NXOPENCODEDRESULTS(TSAB* sab, const CDF* pairs, int16_t count);

/* ---- Bulk record operations ---------------------------------------------------
 * Records are added in batches that the caller's supply callback fills:
 * (mode, parameters, user data) -> bytes placed in APARM.Buffer (whole record
 * images back to back); a negative answer ends the operation with that code,
 * fewer bytes than one record end the supply. Mode ADD_FIRST on the first
 * call, ADD_NEXT after, and one closing ADD_LAST call with a zeroed APARM
 * whose answer is ignored.
 *
 * APARM, in the 64-bit layout (pointers 8 bytes, naturally aligned):
 *   OFFSET SIZE FIELD
 *        0    8 Buffer         the buffer to fill
 *        8    4 Size           its size in bytes: a whole number of records
 *       12    4 RecordLength
 *       16    4 FirstRecord    the record number the first record receives
 *       20    4 Surrogate      the table's current surrogate counter
 *       24    2 CountedCount   number of counted fields
 *       26    6 Pad
 *       32    8 Counted        APCOUNTED[CountedCount]: the counted fields
 *       40    8 CountedMaxima  int64_t[CountedCount]: their current maxima
 *       48      (size)
 * APCOUNTED, 12 bytes: element number (from 1), element type, offset in the
 * record, width.
 *
 * Error callback: (completion code, refused record image, user data) ->
 * ERROR_ABORT ends the operation with the code, ERROR_REPEAT checks the record
 * again as it now stands, ERROR_DELETE denies it. Null: ERROR_ABORT.
 * Modify callback: (record number, record image, user data) -> 0 ends the
 * operation with -1; nonzero writes the image as changed in place.
 * Row callback of NXRESULTSTOTABLE: (source row, new record, user data) ->
 * signed 8-bit: 0 stops the operation, negative skips the row, positive adds
 * the record. The row is the source row past the record-number column the
 * engine put in front (none when the caller's list names element 0); the new
 * record comes filled with the table's empty values. Null: the row is copied
 * into the record.
 *
 * The ...SRV forms clear the given TSAB (may be null) and, on success, make it
 * an empty record list stamped with the table's state after the operation.
 * Records a unique key refuses are denied (deleted again, counted in the
 * result) and, with save_denied, written to the table PROBLEM in the net files
 * directory; a pure operation instead fails with -25 and changes nothing.
 */
enum { ADD_FIRST = 0, ADD_NEXT = 1, ADD_LAST = 2 };
enum { ERROR_ABORT = 0, ERROR_REPEAT = 1, ERROR_DELETE = 2 };

typedef struct APCOUNTED {
  uint16_t Element;
  uint16_t Type;
  uint32_t Offset;
  uint32_t Width;
} APCOUNTED;

typedef struct APARM {
  void* Buffer;
  uint32_t Size;
  uint32_t RecordLength;
  uint32_t FirstRecord;
  int32_t Surrogate;
  int16_t CountedCount;
  uint8_t Pad[6];
  const APCOUNTED* Counted;
  const int64_t* CountedMaxima;
} APARM;

typedef int32_t (*TNXADDFUNC)(int32_t mode, APARM* parm, void* user);
typedef int32_t (*TNXERRFUNC)(int16_t code, void* record, void* user);
typedef int32_t (*TNXMODIFYFUNC)(int32_t record_number, void* record, void* user);
typedef int32_t (*TNXROWFUNC)(const void* row, void* record, void* user);

/* The number of denied records, or a negative code. */
NXAPI int32_t NXADDRECORDS(int16_t table, int32_t count, TNXADDFUNC supply, TNXERRFUNC error,
                           void* user, int16_t save_denied);
NXAPI int32_t NXADDRECORDSSRV(int16_t table, int32_t count, TNXADDFUNC supply,
                              TNXERRFUNC error, void* user, int16_t save_denied, TSAB* stamp);
/* All or nothing: 0, or a negative code with the table unchanged. */
NXAPI int32_t NXPUREADDRECORDS(int16_t table, int32_t count, TNXADDFUNC supply, void* user);
NXAPI int32_t NXPUREADDRECORDSSRV(int16_t table, int32_t count, TNXADDFUNC supply, void* user,
                                  TSAB* stamp);
/* Appends straight to the constant part of a table whose log is empty (-43
 * otherwise); the indexes must be built afterwards (NXBUILDINDEXES). Denied
 * records go to PROBLEMi with save_denied. The number of denied records. */
NXAPI int32_t NXLOADRECORDS(const char* table_name, const char* read_password,
                            const char* write_password, int32_t count, TNXADDFUNC supply,
                            TNXERRFUNC error, void* user, int16_t save_denied);
/* The number of records of the set that were not written, or a negative code. */
NXAPI int32_t NXMODIFYRECORDS(TSAB* set, TNXMODIFYFUNC modify, TNXERRFUNC error, void* user,
                              int16_t save_denied);
NXAPI int32_t NXMODIFYRECORDSSRV(TSAB* set, TNXMODIFYFUNC modify, TNXERRFUNC error, void* user,
                                 int16_t save_denied, TSAB* stamp);
NXAPI int32_t NXPUREMODIFYRECORDS(TSAB* set, TNXMODIFYFUNC modify, void* user);
NXAPI int32_t NXPUREMODIFYRECORDSSRV(TSAB* set, TNXMODIFYFUNC modify, void* user, TSAB* stamp);
/* The number of records deleted. */
NXAPI int32_t NXDELETERECORDS(TSAB* set);
/* Copies the rows of a result into table |table| through the row callback.
 * check_mode 0 adds without domain checks, 1 checks as NXADDRECORDS, 2 also
 * fails the whole copy (-25) on any denied record; assign_mode nonzero gives
 * counted and surrogate fields fresh values, 0 keeps the rows' values. The
 * number of denied records (always written to PROBLEM), or a negative code. */
NXAPI int32_t NXRESULTSTOTABLE(TSAB* source, int16_t table, TNXROWFUNC row, TNXERRFUNC error,
                               void* user, const uint16_t* elements, int16_t count,
                               int16_t check_mode, int16_t assign_mode);
NXAPI int32_t NXRESULTSTOTABLESRV(TSAB* source, int16_t table, TNXROWFUNC row,
                                  TNXERRFUNC error, void* user, const uint16_t* elements,
                                  int16_t count, int16_t check_mode, int16_t assign_mode,
                                  TSAB* stamp);
/* As NXRESULTSTOTABLE, reading the source with coded columns (CDF pairs, as
 * NXOPENCODEDRESULTS): a pair count of 0 or less gives -5; only record sets,
 * joins and record lists (-6 otherwise). */
NXAPI int32_t NXCODEDRESULTSTOTABLE(TSAB* source, int16_t table, TNXROWFUNC row,
                                    TNXERRFUNC error, void* user, const CDF* pairs,
                                    int16_t count, int16_t check_mode, int16_t assign_mode);

/* ---- Holds of records, result sets and tables ------------------------------
 * On network tables a user holds records or the whole table; other users'
 * changes of held records fail (-46, -58). On other tables every hold
 * succeeds at once and does nothing. TNSLock, filled by the NXWHOLOCK
 * queries, 11 bytes:
 *   OFFSET SIZE FIELD
 *        0    2 Context   the holder's context number
 *        2    9 NetName   the holder's network name, zero-terminated
 * Result sets are held record by record; only record sets (type 0) can be
 * held (-6 otherwise). NXHOLDRESULTS and NXRELEASERESULTS set and clear the
 * held mark (bit 6 of byte 6 of the TSAB); NXHOLDFREERECORDS keeps in the set
 * only the records it could hold and gives the set (null on failure, the code
 * at offset 4 either way).
 */
typedef struct TNSLock {
  uint8_t Context[2];
  char NetName[9];
} TNSLock;

NXAPI int32_t NXHOLDRECORD(int16_t table, int32_t record_number);
NXAPI int32_t NXHOLDREADRECORD(int16_t table, int32_t record_number, void* buffer);
NXAPI int32_t NXRELEASERECORD(int16_t table, int32_t record_number);
NXAPI int32_t NXHOLDRESULTS(struct TSAB* result);
NXAPI int32_t NXRELEASERESULTS(struct TSAB* result);
NXAPI struct TSAB* NXHOLDFREERECORDS(int16_t table, struct TSAB* result);
NXAPI int32_t NXHOLDTABLE(int16_t table);
NXAPI int32_t NXRELEASETABLE(int16_t table);
/* 1 and the holder when some user holds it, 0 when none, or a negative code. */
NXAPI int32_t NXWHOLOCKRECORD(const char* table_name, int32_t record_number, TNSLock* holder);
NXAPI int32_t NXWHOLOCKSET(struct TSAB* result, TNSLock* holder);
NXAPI int32_t NXWHOLOCKTABLE(const char* table_name, TNSLock* holder);

/* ---- Transactions -------------------------------------------------------------
 * The 6-byte mark names a running transaction: deadline day number (16-bit),
 * slot 0..63, deadline second, minute and hour. Six zero bytes: no mark.
 */
NXAPI int32_t NXSTARTTRANSACTION(const int16_t* handles, int16_t count, uint8_t* mark);
NXAPI int32_t NXCOMMITTRANSACTION(const uint8_t* mark);
NXAPI int32_t NXROLLBACKTRANSACTION(const uint8_t* mark);
/* 1 and the mark when the table's transaction must be rolled back, else 0. */
NXAPI int32_t NXISNEEDTOROLL(int16_t table, uint8_t* mark);

/* ---- Modification log: password changes and change transfer ----------------
 * Positions of NXTABLEDIFFREAD count bytes of the log's entries (0 is the
 * first 6-byte entry). NXTABLERECSREAD gives the images named by a block of
 * entries to the callback in chunks of whole stored images.
 */
typedef int32_t (*TNXRECSREADFUNC)(const void* chunk, int32_t length, void* user);

NXAPI int32_t NXCHANGEREADPASSWORD(const char* table_name, const char* write_password,
                                   const char* old_password, const char* new_password);
NXAPI int32_t NXCHANGEWRITEPASSWORD(const char* table_name, const char* read_password,
                                    const char* old_password, const char* new_password);
NXAPI int32_t NXTABLEDIFFLENGTH(int16_t table);
NXAPI int32_t NXTABLEDIFFREAD(int16_t table, int32_t start, void* buffer, int32_t count,
                              int32_t* next);
NXAPI int32_t NXTABLERECSREAD(int16_t table, const void* entries, int32_t length,
                              TNXRECSREADFUNC callback, void* user);
/* The receiving side: appends a block of entries to the log at its current
 * end (|expected_end|, a byte position of the log number file); the images
 * come from |callback| (user data, bytes still wanted, buffer), which gives
 * the bytes it put into the buffer or a negative code. */
typedef int32_t (*TNXLOGREADFUNC)(void* user, int32_t wanted, void* buffer);
NXAPI int32_t NXTABLELOGWRITE(int16_t table, int32_t expected_end, int32_t* new_end,
                              const void* entries, int32_t length, TNXLOGREADFUNC callback,
                              void* user);
/* Verifies the table's constant part and log (flag 1: also the record-offset
 * table, flag 2: also the unique keys, flag 4: go on after the first
 * finding); findings are appended to nxvrfy.log in the table's directory. */
NXAPI int32_t NXTABLEVERIFY(const char* table_name, const char* read_password,
                            const char* write_password, int32_t flags);
/* Repairs the constant part: gives the number of records lost. */
NXAPI int32_t NXREPAIRTABLE(const char* table_name, const char* read_password,
                            const char* write_password);
/* Repairs the log (limit: 0 all, negative at most -limit entries, positive at
 * most limit images): gives the number of log entries dropped. */
NXAPI int32_t NXREPAIRTABLELOG(const char* table_name, const char* read_password,
                               const char* write_password, int32_t limit);
/* An update with the indexes rebuilt: deleted records go, the others are
 * renumbered 1..N in their order. */
NXAPI int32_t NXTABLEPACK(const char* table_name, const char* read_password,
                          const char* write_password, int16_t check_space, int16_t index_mode);

/* ---- Modification log: copying, reading as changes, replacing ----------------
 * TNxLogState, the table state record of NXTABLECHANGESCOPY, 36 bytes, nine
 * little-endian 32-bit values: highest record number, last autoincrement
 * value, added, deleted and modified entries, end of the log number file's
 * entries (32 + 6 x entries), end of the log record file's images (32 +
 * images x stored length), next image slot, stored record length.
 * The write callback gets the context value, a mode and bytes: mode 0 the
 * file's path (zero-terminated, the length without the terminator), mode 1
 * the file's fresh 32-byte header and then its bytes from offset 32 in
 * chunks, mode 2 at the end of the file; the log number file comes first,
 * then the log record file. A negative answer fails the copy (-1, system
 * code 95 on that file).
 */
typedef struct TNxLogState {
  uint32_t HighestRecord;
  int32_t LastAutoinc;
  uint32_t Added;
  uint32_t Deleted;
  uint32_t Modified;
  uint32_t NumberEnd;
  uint32_t RecordEnd;
  uint32_t NextSlot;
  uint32_t StoredLength;
} TNxLogState;

typedef int32_t (*TNXCHANGESWRITEFUNC)(intptr_t context, int32_t mode, const void* data,
                                       int32_t length);
NXAPI int32_t NXTABLECHANGESCOPY(const char* table_name, const char* read_password,
                                 uint16_t open_flags, TNXCHANGESWRITEFUNC write, intptr_t context,
                                 TNxLogState* state, int16_t compare);

/* TNxLogReader, 131 bytes: the item length (1 + the row length) and the number
 * of log entries, then the engine's private part. NXLOGREAD's start entry
 * counts from 0; each item is a change kind byte (0 added, 2 modified, 1
 * deleted: the record as it was before) followed by the row: the 32-bit
 * record number and the asked fields. */
#pragma pack(push, 1)
typedef struct TNxLogReader {
  int32_t ItemLength;
  int32_t EntryCount;
  uint8_t Private[123];
} TNxLogReader;
#pragma pack(pop)

NXAPI int32_t NXLOGOPEN(const char* table_name, const char* read_password,
                        const char* write_password, const uint16_t* elements, int16_t count,
                        TNxLogReader* reader);
NXAPI int32_t NXLOGREAD(TNxLogReader* reader, int32_t start, void* buffer, int32_t size);
NXAPI int32_t NXLOGCLOSE(TNxLogReader* reader);
/* Replaces the table's files by those of its newest backup copy: a table in
 * the same directory whose description file is byte for byte the table's. */
NXAPI int32_t NXTABLEREPLACE(const char* table_name, const char* read_password,
                             const char* write_password);

#ifdef __cplusplus
}
#endif

#endif /* NXCORE_H_ */
