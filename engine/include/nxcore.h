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

#ifdef __cplusplus
}
#endif

#endif /* NXCORE_H_ */
