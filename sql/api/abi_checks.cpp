// The in-memory layout of the records that cross the SQL library's interface.
#include <cstddef>

#include "nxsql.h"

// The engine part of the record must have exactly the size that Init passes to NXINIT together
// with rec.Nx, because NXINIT receives the record and that size constant as separate arguments.
static_assert(sizeof(TNxInitRec) == NX_INIT_REC_SIZE);
// Init hands &rec.Nx to NXINIT, so the engine record has to sit at the very start of the SQL
// record.
static_assert(offsetof(TNlInitRec, Nx) == 0);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// These offsets change with pointer width, so they are checked only on 64-bit builds. The four
// callbacks follow the 112-byte engine part in 8-byte steps (112, 120, 128, 136). The 32-bit
// fields then start at 144 and advance by 4 up to Reserved at 164.
static_assert(offsetof(TNlInitRec, OnError) == 112);
static_assert(offsetof(TNlInitRec, OnSyntax) == 120);
static_assert(offsetof(TNlInitRec, OnPrint) == 128);
static_assert(offsetof(TNlInitRec, OnYield) == 136);
static_assert(offsetof(TNlInitRec, SabCount) == 144);
static_assert(offsetof(TNlInitRec, StackSize) == 148);
static_assert(offsetof(TNlInitRec, OpenMode) == 152);
static_assert(offsetof(TNlInitRec, CompileOptions) == 156);
static_assert(offsetof(TNlInitRec, LikeOptions) == 160);
static_assert(offsetof(TNlInitRec, Reserved) == 164);
static_assert(sizeof(TNlInitRec) == NL_INIT_REC_SIZE);
#endif

// A size of 21 for TNlQueryItem forces an alignment of 1, and Alias at offset 11 does the same for
// its field, so these query records carry no padding between fields.
static_assert(sizeof(TNlQueryHead) == 6);
static_assert(sizeof(TNlQueryTable) == 20);
static_assert(offsetof(TNlQueryTable, Name) == 2);
static_assert(offsetof(TNlQueryTable, Alias) == 11);
static_assert(sizeof(TNlQueryItem) == 21);
static_assert(offsetof(TNlQueryItem, Coder) == 10);
static_assert(offsetof(TNlQueryItem, Kind) == 19);
static_assert(sizeof(TNlResultColumn) == 12);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The offsets of TNlHostBuffer depend on pointer width, so they are checked only on 64-bit builds.
static_assert(offsetof(TNlHostBuffer, Type) == 8);
static_assert(offsetof(TNlHostBuffer, Length) == 10);
static_assert(sizeof(TNlHostBuffer) == 16);
#endif

// SQLCURSORSUBSTSAB moves exactly one result-set record of the platform layout.
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(TSAB) == 128);
#endif
// The cursor family's arguments in their declared order.
#include <type_traits>
// These checks fix the exact C signature of each cursor export, so a changed parameter type or
// order fails to compile instead of misreading the arguments a host pushes.
static_assert(std::is_same_v<decltype(&SQLCURSORORDER),
                             int32_t (*)(int32_t, int32_t, int32_t, const int16_t*)>);
static_assert(std::is_same_v<decltype(&SQLCURSORHISTOGRAM),
                             int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t)>);
static_assert(std::is_same_v<decltype(&SQLFILTERRECORDS),
                             int32_t (*)(int32_t, int32_t, int32_t, const uint16_t*,
                                         TNXFILTERFUNC, void*)>);
static_assert(std::is_same_v<decltype(&SQLCURSOROPENRESULTS),
                             int32_t (*)(int32_t, int32_t, int32_t*, int32_t*)>);
static_assert(std::is_same_v<decltype(&SQLCURSORINTERNALINFO),
                             int32_t (*)(int32_t, void*, int32_t, int32_t*)>);
