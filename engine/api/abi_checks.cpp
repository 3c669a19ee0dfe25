// The 64-bit layout of the caller-owned records and the callback types of
// nxcore.h, pinned at compile time.
#include <cstddef>
#include <type_traits>

#include "engine/env/callbacks.h"
#include "nxcore.h"

// Every offset below assumes 8-byte pointers, so a build with other pointers stops at this
// assertion first.
static_assert(sizeof(void*) == 8, "the public records are laid out for 64-bit pointers");

// TNxInitRec: eight fields 2 bytes apart fill bytes 0..15. Four path pointers follow at 16..40 and
// seven callback pointers at 48..96, 8 bytes apart. Two heap sizes sit at 104 and 108, giving 112
// bytes.
static_assert(offsetof(TNxInitRec, TablesCnt) == 0);
static_assert(offsetof(TNxInitRec, TaskHandles) == 2);
static_assert(offsetof(TNxInitRec, NxHandles) == 4);
static_assert(offsetof(TNxInitRec, LockTout) == 6);
static_assert(offsetof(TNxInitRec, PollDelay) == 8);
static_assert(offsetof(TNxInitRec, TransTout) == 10);
static_assert(offsetof(TNxInitRec, TransMode) == 12);
static_assert(offsetof(TNxInitRec, Reserved) == 14);
static_assert(offsetof(TNxInitRec, TmpPath) == 16);
static_assert(offsetof(TNxInitRec, NetPath) == 24);
static_assert(offsetof(TNxInitRec, NetName) == 32);
static_assert(offsetof(TNxInitRec, TrtPath) == 40);
static_assert(offsetof(TNxInitRec, Inf) == 48);
static_assert(offsetof(TNxInitRec, Iom) == 56);
static_assert(offsetof(TNxInitRec, Erm) == 64);
static_assert(offsetof(TNxInitRec, Pis) == 72);
static_assert(offsetof(TNxInitRec, Pip) == 80);
static_assert(offsetof(TNxInitRec, Pid) == 88);
static_assert(offsetof(TNxInitRec, Yld) == 96);
static_assert(offsetof(TNxInitRec, MainHeapSize) == 104);
static_assert(offsetof(TNxInitRec, SysHeapSize) == 108);
// The size constant published in the header must agree with the struct and with the fixed 112.
static_assert(sizeof(TNxInitRec) == NX_INIT_REC_SIZE);
static_assert(NX_INIT_REC_SIZE == 112);

// The engine calls the callbacks through exactly the public types.
static_assert(std::is_same_v<TUFINF, nx::InfoCallback>);
static_assert(std::is_same_v<TUFIOM, nx::IoErrorCallback>);
static_assert(std::is_same_v<TUFERM, nx::ErrorCallback>);
static_assert(std::is_same_v<TUFPIS, nx::ProgressStartCallback>);
static_assert(std::is_same_v<TUFPIP, nx::ProgressStepCallback>);
static_assert(std::is_same_v<TUFPID, nx::ProgressDoneCallback>);
static_assert(std::is_same_v<TUFYLD, nx::YieldCallback>);
// A callback pointer has the size of a data pointer, so each callback above fills one 8-byte slot.
static_assert(sizeof(TUFINF) == sizeof(void*));

// TSAB: the result-set record, fields in the reference order with 8-byte pointers.
static_assert(offsetof(TSAB, ItemCount) == 0);
// backup_api writes a failed call's code into Code at offset 4 as an int16_t. Kind and Reserved1
// at 6 and 7 are one byte each, and Pad1 puts OpenState on 16. The record is 128 bytes in all.
static_assert(offsetof(TSAB, Code) == 4);
static_assert(offsetof(TSAB, Kind) == 6);
static_assert(offsetof(TSAB, Reserved1) == 7);
static_assert(offsetof(TSAB, Table) == 8);
static_assert(offsetof(TSAB, Key) == 10);
static_assert(offsetof(TSAB, Pad1) == 12);
static_assert(offsetof(TSAB, OpenState) == 16);
static_assert(offsetof(TSAB, ContentLength) == 24);
static_assert(offsetof(TSAB, Where) == 28);
static_assert(offsetof(TSAB, Reserved2) == 41);
static_assert(offsetof(TSAB, ValueA) == 48);
static_assert(offsetof(TSAB, ValueB) == 56);
static_assert(offsetof(TSAB, Stamp) == 64);
static_assert(offsetof(TSAB, Reserved3) == 85);
static_assert(sizeof(TSAB) == 128);

// The join view of the result-set record, the marker and the link.
static_assert(offsetof(TJOINSAB, Kind) == 6);
// TJOINSAB shares TSAB's size and its offsets for Kind, OpenState, ContentLength and Where, so
// both views read those fields of one record. Tables begins at 49, just after the one-byte
// OrderTable at 48.
static_assert(offsetof(TJOINSAB, TableCount) == 8);
static_assert(offsetof(TJOINSAB, RecordLength16) == 10);
static_assert(offsetof(TJOINSAB, OpenState) == 16);
static_assert(offsetof(TJOINSAB, ContentLength) == 24);
static_assert(offsetof(TJOINSAB, Where) == 28);
static_assert(offsetof(TJOINSAB, OrderTable) == 48);
static_assert(offsetof(TJOINSAB, Tables) == 49);
static_assert(offsetof(TJOINSAB, RecordLength) == 116);
static_assert(sizeof(TJOINSAB) == sizeof(TSAB));
// TMarker is 6 bytes, with Reference at offset 2.
static_assert(offsetof(TMarker, Table) == 0);
static_assert(offsetof(TMarker, Reference) == 2);
static_assert(sizeof(TMarker) == 6);
// LINK holds four fields 2 bytes apart, 8 bytes in all.
static_assert(offsetof(LINK, FirstSet) == 0);
static_assert(offsetof(LINK, FirstKey) == 2);
static_assert(offsetof(LINK, SecondSet) == 4);
static_assert(offsetof(LINK, SecondKey) == 6);
static_assert(sizeof(LINK) == 8);

// The table state record and the log reader record of the modification log.
static_assert(sizeof(TNxLogState) == 36);
// TNxLogState is 36 bytes, with LastAutoinc at 4, NumberEnd at 20 and StoredLength at 32.
static_assert(offsetof(TNxLogState, LastAutoinc) == 4);
static_assert(offsetof(TNxLogState, NumberEnd) == 20);
static_assert(offsetof(TNxLogState, StoredLength) == 32);
// A size is always a multiple of the alignment, so the odd size of 131 means TNxLogReader has
// alignment 1 and no padding at its end.
static_assert(sizeof(TNxLogReader) == 131);
static_assert(offsetof(TNxLogReader, ItemLength) == 0);
static_assert(offsetof(TNxLogReader, EntryCount) == 4);
static_assert(offsetof(TNxLogReader, Private) == 8);

// GROUP, the aggregate column record of group tables.
static_assert(sizeof(GROUP) == 40);
// GROUP is 40 bytes, with Kind at 2 and Work at 4.
static_assert(offsetof(GROUP, Element) == 0);
static_assert(offsetof(GROUP, Kind) == 2);
static_assert(offsetof(GROUP, Work) == 4);

// CODINF, the coder description of NXCODERINFO.
static_assert(offsetof(CODINF, ItemCount) == 0);
// In CODINF, Items starts at 16 and ends the 24-byte record, so it takes its last 8 bytes. CDF is
// 4 bytes with Coder at 2.
static_assert(offsetof(CODINF, ItemLength) == 4);
static_assert(offsetof(CODINF, KeyType) == 6);
static_assert(offsetof(CODINF, KeyLength) == 8);
static_assert(offsetof(CODINF, ExpansionLength) == 10);
static_assert(offsetof(CODINF, Items) == 16);
static_assert(sizeof(CODINF) == 24);
static_assert(sizeof(CDF) == 4);
static_assert(offsetof(CDF, Coder) == 2);
