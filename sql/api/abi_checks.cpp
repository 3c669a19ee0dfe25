// The in-memory layout of the records that cross the SQL library's interface.
#include <cstddef>

#include "nxsql.h"

static_assert(sizeof(TNxInitRec) == NX_INIT_REC_SIZE);
static_assert(offsetof(TNlInitRec, Nx) == 0);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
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

static_assert(sizeof(TNlQueryHead) == 6);
static_assert(sizeof(TNlQueryTable) == 20);
static_assert(offsetof(TNlQueryTable, Name) == 2);
static_assert(offsetof(TNlQueryTable, Alias) == 11);
static_assert(sizeof(TNlQueryItem) == 21);
static_assert(offsetof(TNlQueryItem, Coder) == 10);
static_assert(offsetof(TNlQueryItem, Kind) == 19);
static_assert(sizeof(TNlResultColumn) == 12);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(offsetof(TNlHostBuffer, Type) == 8);
static_assert(offsetof(TNlHostBuffer, Length) == 10);
static_assert(sizeof(TNlHostBuffer) == 16);
#endif
