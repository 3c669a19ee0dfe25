/*
 * nxclient.h - the public C interface of libnxclient.so, the remote SQL client.
 *
 * The library sends requests to a remote SQL server over a TCP/IP connection or
 * a shared message directory and unpacks the replies. Every calling thread works
 * in a client state of its own, created by SQLINITSERV and freed by SQLDONESERV;
 * any other call on a thread without one gives NXSRV_NO_STATE (-20003).
 *
 * Results are 32-bit ints: 0 or positive for success, negative for a failure.
 * Server failures come back as the server's negative result codes; the client's
 * own codes are the NXSRV_... values below. Integer arguments are 32-bit; a
 * field that travels in 16 bits takes the argument's low 16 bits, except sizes
 * and lengths, which are refused with NXSRV_TOO_BIG when negative or above
 * 65,520. Out-arguments have the width of the reply field that fills them.
 *
 * Buffers and texts passed in are owned by the caller and copied. A function
 * that reads variable data into a caller's buffer never writes past the
 * capacity it is given; where the interface carries no capacity (the record
 * and element reads), the buffer must hold the length the reply announces,
 * which the client refuses above 65,520 bytes.
 *
 * SECURITY: the protocol sends the login password in the clear and the session
 * key under a CRC only, and its cipher is single DES in electronic-codebook
 * mode. Use it only on a trusted network or through a tunnel (for example an
 * SSH port forward); see README.md, "Remote client".
 *
 * A wait that runs out (NXSRVTOUT) or a damaged packet ends the call at once and
 * closes the channel: later requests give NXSRV_COMM_FAILURE without sending
 * anything until SQLLOGINSERV opens the channel again, so that a late reply is
 * never taken for the reply of a later request.
 *
 * Callbacks run on the calling thread while it waits; inside one, every call of
 * this interface except SQLREADMSG, SQLBREAKSERV, SQLNXBREAKSERV and the local
 * accessors gives NXSRV_BUSY (-20005).
 */
#ifndef NXCLIENT_H_
#define NXCLIENT_H_

#include <stddef.h>
#include <stdint.h>

#if defined(NX_BUILDING_NXCLIENT)
#define NXCAPI __attribute__((visibility("default")))
#else
#define NXCAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Client completion codes. */
#define NXSRV_COMM_FAILURE (-20001)  /* communication failure or unexpected reply */
#define NXSRV_INTERRUPTED (-20002)   /* the break callback gave up the wait */
#define NXSRV_NO_STATE (-20003)      /* no client state for this thread / set-up failed */
#define NXSRV_NO_ARGUMENT (-20004)   /* a required argument (password, name) is missing */
#define NXSRV_BUSY (-20005)          /* another call of this thread is in progress */
#define NXSRV_NO_CIPHER (-20006)     /* the cipher cannot be created */
#define NXSRV_NO_SESSION (-20007)    /* no free session entry (8 servers at most) */
#define NXSRV_TOO_BIG (-20008)       /* a size above 65,520 bytes */
#define NXSRV_ENGINE_FAILURE (-2000) /* result 0 but an engine code came back */
#define NXSRV_MAX_SIZE 65520

/* Break callback: called while the client waits; nonzero gives up the wait. */
typedef int32_t (*NXSRVBREAKFUNC)(void);
/* Notification callback: (NULL, channel, letter) for a server message that is
 * not a reply (its bytes can be read with SQLREADMSG on that channel), and
 * (text, -1, 1) for every transport error text. The result is ignored. */
typedef int32_t (*NXSRVNOTIFYFUNC)(const char* text, int32_t channel, int32_t letter);
/* Row callback of SQLCOMPLEXSELECTSERV and SQLGROUPTABLEOPENSERV: reads the rest
 * of the reply on the channel with SQLREADMSG; its result is the call's. */
typedef int32_t (*NXSRVROWFUNC)(void* user_data, int32_t channel);

/* The break callback value meaning "none", like a null pointer. */
#define NXSRV_NO_CALLBACK ((NXSRVBREAKFUNC)(intptr_t)-1)

/*
 * Initialisation record of SQLINITSERV (caller-owned; a shorter length than
 * sizeof reads the leading fields and zero-fills the rest; NULL = all zero).
 *   server:   "tcpip:/host:port", "spx:/net.node:socket" (refused: no IPX on
 *             this platform) or the message directory path; NULL = current dir
 *   local_addr, server_addr: numbers naming messages and sessions
 *   break_func: see NXSRVBREAKFUNC; NULL or NXSRV_NO_CALLBACK = none
 *   channels: channel table size when above 0 (default 40)
 *   message_list: directory channel message list size when above 0 (default 200)
 *   notify_func: see NXSRVNOTIFYFUNC; NULL = none
 */
typedef struct NXSRVINIT {
  const char* server;          /*  0 */
  int32_t local_addr;          /*  8 */
  int32_t server_addr;         /* 12 */
  NXSRVBREAKFUNC break_func;   /* 16 */
  int32_t channels;            /* 24 */
  int32_t message_list;        /* 28 */
  NXSRVNOTIFYFUNC notify_func; /* 32 */
} NXSRVINIT;                   /* 40 bytes */

/* The thread's last record count followed by its last completion code. */
typedef struct NXSRVRESULTS {
  int32_t rec_count;       /* 0 */
  int16_t completion_code; /* 4 */
  int16_t reserved;        /* 6 */
} NXSRVRESULTS;            /* 8 bytes */

/* The thread's typed return value: type -1 none, 0 text (value.text, NUL-ended),
 * 1 array (value.array, length bytes), 2..11 the engine types with their
 * little-endian bytes in value.bytes. Owned by the library. */
typedef struct NXSRVVALUE {
  int16_t type;      /* 0 */
  uint16_t length;   /* 2: bytes of an array (a text: its length) */
  uint32_t reserved; /* 4 */
  union {
    uint8_t bytes[8];
    char* text;
    uint8_t* array;
  } value;    /* 8 */
} NXSRVVALUE; /* 16 bytes */

/* Calendar date of SQLDATETOWORD / SQLWORDTODATE. */
#ifndef NX_TNXDATE_DEFINED
#define NX_TNXDATE_DEFINED
typedef struct TNxDate {
  uint8_t day;   /* 0 */
  uint8_t month; /* 1 */
  uint16_t year; /* 2 */
} TNxDate;       /* 4 bytes */
#endif

/* ---- Transport -------------------------------------------------------- */
NXCAPI int32_t SQLINITSERV(const NXSRVINIT* init, int32_t length);
NXCAPI int32_t SQLDONESERV(void);
NXCAPI int32_t SQLLOGINSERV(const char* password, const char* login_name);
NXCAPI int32_t SQLSETSERVERADDR(int32_t new_addr, int32_t* previous);
NXCAPI int32_t SQLGETSERVERADDR(void);
NXCAPI int32_t SQLGETLOCALADDR(void);
NXCAPI int32_t SQLIDLESERV(void);
NXCAPI int32_t SQLREADMSG(int32_t channel, void* buffer, int32_t length);
NXCAPI int32_t SQLBREAKSERV(void);
NXCAPI int32_t SQLNXBREAKSERV(void);

/* ---- SQL text ---------------------------------------------------------- */
NXCAPI int32_t SQLEVALSERV(const char* text);
NXCAPI int32_t SQLCURSOREVALSERV(int32_t cursor, const char* text);
NXCAPI int32_t SQLCOMPLEXSELECTSERV(int32_t cursor, const char* text, int32_t flags, int32_t a4,
                                    int32_t a5, int32_t a6, int32_t size, NXSRVROWFUNC callback,
                                    void* user_data);
NXCAPI int32_t SQLEXITPROCESSSERV(void);

/* ---- Cursors ------------------------------------------------------------ */
NXCAPI int32_t SQLCURSOROPENSERV(void);
NXCAPI int32_t SQLCURSORCLOSESERV(int32_t cursor);
NXCAPI int32_t SQLSETCURSORSERV(int32_t cursor);
NXCAPI int32_t SQLCURSORANDSERV(int32_t target, int32_t other);
NXCAPI int32_t SQLCURSORORSERV(int32_t target, int32_t other);
NXCAPI int32_t SQLCURSORXORSERV(int32_t target, int32_t other);
NXCAPI int32_t SQLCURSORNOTSERV(int32_t cursor);
NXCAPI int32_t SQLCURSORTOUCHSERV(int32_t target, int32_t source);
NXCAPI int32_t SQLCURSORCOPYSERV(int32_t target, int32_t source);
NXCAPI int32_t SQLCURSORHISTOGRAMSERV(int32_t target, int32_t source, int32_t key,
                                      int32_t min_count, int32_t max_count);
NXCAPI int32_t SQLCURSORDELETERESULTSSERV(int32_t cursor);
NXCAPI int32_t SQLCURSORORDERSERV(int32_t target, int32_t source, int32_t count,
                                  const int16_t* keys);
NXCAPI int32_t SQLCURSORTABLENAMESERV(int32_t cursor, char* name9);
NXCAPI int32_t SQLCURSORREADHISTOSERV(int32_t cursor, int32_t a2, int32_t a3, void* buffer,
                                      int32_t capacity, int16_t* a6);
NXCAPI int32_t SQLCURSORMAXVALUESERV(int32_t cursor, int32_t key, void* value, int32_t capacity);
NXCAPI int32_t SQLCURSORMINVALUESERV(int32_t cursor, int32_t key, void* value, int32_t capacity);
NXCAPI int32_t SQLCURSORSUMVALUESERV(int32_t cursor, int32_t key, void* value, int32_t capacity);
NXCAPI int32_t SQLCURSORAVGVALUESERV(int32_t cursor, int32_t key, void* value, int32_t capacity);
NXCAPI int32_t SQLCURSORREADRESULTSSERV(int32_t cursor, int32_t position, void* buffer,
                                        int32_t capacity, int32_t a5, int16_t* item_length,
                                        int32_t* items);
NXCAPI int32_t SQLCURSOROPENRESULTSSERV(int32_t cursor, int32_t mode, uint16_t* item_length,
                                        int16_t* type);
NXCAPI int32_t SQLCURSORCLOSERESULTSSERV(int32_t cursor);
NXCAPI int32_t SQLCURSORSEEKREADRESULTSSERV(int32_t cursor, int32_t position, void* buffer,
                                            int32_t capacity, int32_t* position_out);
NXCAPI int32_t SQLCURSORVALUESOFKEYSERV(int32_t target, int32_t source, int32_t key);
NXCAPI int32_t SQLCURSORMARKRECORDSERV(int32_t cursor, uint8_t* mark6);
NXCAPI int32_t SQLCURSORSEEKMARKEDRECORDSERV(int32_t cursor, const uint8_t* mark6,
                                             int32_t* position);
NXCAPI int32_t SQLCURSORSORTEDRECORDSSERV(int32_t cursor, int32_t a2);
NXCAPI int32_t SQLCURSORINTERNALINFOSERV(int32_t cursor, void* buffer, int32_t capacity);
NXCAPI int32_t SQLCURSOREDITSERV(int32_t a1, const char* text, int32_t a3, int32_t a4, int32_t a5,
                                 void* buffer, int32_t capacity);

/* ---- Result-set items ----------------------------------------------------- */
NXCAPI int32_t SQLINCLUDERESULTSITEMSERV(int32_t cursor, int32_t item, const void* data,
                                         int32_t length);
NXCAPI int32_t SQLREPLACERESULTSITEMSERV(int32_t cursor, int32_t item, const void* data,
                                         int32_t length);
NXCAPI int32_t SQLEXCLUDERESULTSITEMSERV(int32_t cursor, int32_t item);
NXCAPI int32_t SQLGETRESULTSITEMSERV(int32_t cursor, int32_t item, void* buffer);
NXCAPI int32_t SQLRESULTSTYPESERV(int32_t slot, int16_t* type);
NXCAPI int32_t SQLRESULTSELEMENTSERV(int32_t slot, int16_t* element);
NXCAPI int32_t SQLHOLDRESULTSSERV(int32_t cursor);
NXCAPI int32_t SQLRELEASERESULTSSERV(int32_t cursor);
NXCAPI int32_t SQLFORMRECORDSSETSERV(int32_t cursor, const char* table, int32_t length,
                                     const void* data, int16_t* a5);
NXCAPI int32_t SQLGROUPTABLEOPENSERV(int32_t count, const void* items29, NXSRVROWFUNC callback,
                                     void* user_data);

/* ---- High-level rows ------------------------------------------------------ */
NXCAPI int32_t SQLHIGHOPENRESULTSSERV(int32_t cursor, int16_t* row_length);
NXCAPI int32_t SQLHIGHCLOSERESULTSSERV(int32_t cursor);
NXCAPI int32_t SQLHIGHSEEKREADRESULTSSERV(int32_t cursor, int32_t first_row, void* buffer,
                                          int32_t size, int32_t* received);
NXCAPI int32_t SQLHIGHLOOKREADRESULTSSERV(int32_t cursor, int32_t key, void* buffer,
                                          int32_t value_length, int32_t a5, int32_t size,
                                          int32_t* received);

/* ---- Tables and records --------------------------------------------------- */
NXCAPI int32_t SQLOPENTABLESERV(const char* table, const char* password1, const char* password2,
                                int32_t flags);
NXCAPI int32_t SQLTABLEINFOSERV(const char* table, void* info166);
NXCAPI int32_t SQLTABLEELEMENTSERV(const char* table, void* elements);
NXCAPI int32_t SQLUPDATERECORDSERV(const char* table, int32_t record, int32_t length,
                                   const void* data);
NXCAPI int32_t SQLINSERTRECORDSERV(const char* table, int32_t length, const void* data,
                                   void* written);
NXCAPI int32_t SQLDELETERECORDSERV(const char* table, int32_t record);
NXCAPI int32_t SQLTRANSFERTOTABLESERV(int32_t cursor, const char* table, int32_t a3);
NXCAPI int32_t SQLHANDLEFROMRECNOSERV(const char* table, int32_t record, int32_t* handle);
NXCAPI int32_t SQLREADRECORDBYHANDLESERV(const char* table, int32_t handle, void* buffer);
NXCAPI int32_t SQLUPDATEHANDLESERV(const char* table, int32_t handle, int32_t length,
                                   const void* data, int32_t* new_handle);
NXCAPI int32_t SQLINSERTHANDLESERV(const char* table, int32_t length, const void* data, int32_t* a4,
                                   int32_t* a5);
NXCAPI int32_t SQLRECORDBYUNIQSERV(const char* table, int32_t element, const void* key,
                                   int32_t length, int32_t* a5, int32_t* a6);
NXCAPI int32_t SQLHOLDRECORDSERV(const char* table, int32_t record);
NXCAPI int32_t SQLRELEASERECORDSERV(const char* table, int32_t record);
NXCAPI int32_t SQLHOLDREADRECORDSERV(const char* table, int32_t record, void* buffer);
NXCAPI int32_t SQLTABLETOTABLESERV(int32_t a1, int32_t a2, const char* table, int32_t a4,
                                   int32_t a5);
NXCAPI int32_t SQLTABLESJOINSERV(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                 int32_t a6, int32_t a7, int32_t a8, int32_t* a9);
NXCAPI int32_t SQLTABLESLINKSERV(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5);
NXCAPI int32_t SQLTELLJOINORDERSERV(int32_t cursor, int16_t* count, void* order128);
NXCAPI int32_t SQLADDRECORDSSERV(const char* table, int32_t count, int32_t record_length,
                                 const void* records);

/* ---- Coders -------------------------------------------------------------- */
NXCAPI int32_t SQLCODERLOADSERV(const char* path, int32_t a2, int32_t a3);
NXCAPI int32_t SQLCODERBYNAMESERV(const char* name, int16_t* a2, int16_t* a3, int16_t* a4);
NXCAPI int32_t SQLCODERUNLOADSERV(int32_t coder);
NXCAPI int32_t SQLCODERKEYBYNAMESERV(int32_t coder, const char* name, int16_t* key);
NXCAPI int32_t SQLCODEROPENRESULTSSERV(int32_t coder, const void* data, int32_t length, int16_t* a4,
                                       int16_t* a5);
NXCAPI int32_t SQLCODERREADSERV(int32_t coder, int32_t position, void* buffer, int32_t size,
                                int32_t* received);
NXCAPI int32_t SQLCODERREADBYNAMESERV(int32_t coder, const char* name, void* buffer, int32_t size,
                                      int32_t* received);

/* ---- Local: codes, typed return value, dates, parameters ------------------ */
NXCAPI int32_t SQLLASTERRORSERV(void);
NXCAPI int32_t SQLNXERRORSERV(void);
NXCAPI int32_t SQLLASTRECCOUNTSERV(void);
NXCAPI NXSRVRESULTS* SQLGETRESULTSPTR(void);
NXCAPI NXSRVVALUE* SQLGETVALUEPTR(void);
NXCAPI int32_t SQLRETCODETYPESERV(void);
NXCAPI int32_t SQLRETCODEASBYTESERV(void);
NXCAPI int32_t SQLRETCODEASINTEGERSERV(void);
NXCAPI int32_t SQLRETCODEASWORDSERV(void);
NXCAPI int32_t SQLRETCODEASLONGSERV(void);
NXCAPI uint32_t SQLRETCODEASDWORDSERV(void);
NXCAPI double SQLRETCODEASDOUBLESERV(void);
NXCAPI int32_t SQLRETCODEASSTRINGSERV(char* buffer, int32_t size);
NXCAPI int32_t SQLRETCODEASARRAYSERV(void* buffer, int32_t size);
NXCAPI int32_t SQLCLEARRETCODESERV(void);
NXCAPI int32_t SQLDATETOWORD(const TNxDate* date);
NXCAPI int32_t SQLWORDTODATE(int32_t day_number, TNxDate* date);
NXCAPI int32_t SQLSUBSTPARMSERV(const char* text, int32_t length, const char* format, char* buffer,
                                int32_t size, int32_t* length_out);

#ifdef __cplusplus
}
#endif

#endif /* NXCLIENT_H_ */
