/*
 * Declares the engine's completion codes through one X-macro list that is expanded twice: here
 * into the Code enum, whose enumerators hold the negated number, and in completion_codes.cpp into
 * the text table. CodeText maps a number of either sign to its text, and CodeNumber turns a Code
 * back into a positive number, kOk giving 0. The list must stay numbered 1..101 in order with no
 * gaps, because the text table is indexed by position, not by the number each entry carries.
 * kCodeCount must equal the last number.
 */
#pragma once
// The engine's completion codes: one list produces both the enum and the texts,
// so a code and its text cannot drift apart. A failure is the negative of the
// number; texts are part of the external interface and are kept as they stand,
// spelling included.

#include <cstdint>
#include <string_view>

namespace nx {

// X(name, number, text)
#define NX_COMPLETION_CODES(X) \
  X(kIoError, 1, "Norvex IO error") \
  X(kNoMemory, 2, "Not enough memory") \
  X(kResultsNotOpened, 3, "Results not opened") \
  X(kSabNotResults, 4, "SAB not contains results") \
  X(kInvalidOperand, 5, "Invalid operand") \
  X(kInvalidOperandType, 6, "Invalid operand type") \
  X(kInvalidTableHandle, 7, "Invalid table handle") \
  X(kResultsAlreadyOpened, 8, "Results already opened") \
  X(kAccessDenied, 9, "Access denyed (invalid password)") \
  X(kAssociatorDamaged, 10, "Associator damaged") \
  X(kBadEnvironment, 11, "Bad DOS environment") \
  X(kDataFileCorrupted, 12, "Data file corrupted") \
  X(kKeyDomainFailure, 13, "Key domain failure") \
  X(kIncompatibleKeys, 14, "Incompatible keys") \
  X(kIndexesNotSorted, 15, "Indexes not sorted") \
  X(kInvalidDriveName, 16, "Invalid drive name") \
  X(kInvalidElementDescription, 17, "Invalid element description") \
  X(kInvalidElementType, 18, "Invalid element type") \
  X(kInvalidGroupByFunction, 19, "Invalid function type in GROUP BY") \
  X(kInvalidKeyNumber, 20, "Invalid key number") \
  X(kNetDirNotFound, 21, "Net files directory not found") \
  X(kPathNotFound, 22, "Path not found") \
  X(kTempDirNotFound, 23, "Temporary files directory not found") \
  X(kTransDirNotFound, 24, "Transaction log directory not found") \
  X(kUniqueKeyDoublet, 25, "Unique key doublet value found") \
  X(kLogOverflow, 26, "Modification Log overflow") \
  X(kTableDirIsNetDir, 27, "Table direcory is the same as net files directory") \
  X(kNoConstantPart, 28, "No consant part of table") \
  X(kNoDataFile, 29, "No data file of table") \
  X(kNoDiskSpace, 30, "Not enough disk space") \
  X(kFileNotFound, 31, "One of Norvex files not found") \
  X(kNoTableHandle, 32, "No available table handle") \
  X(kTableNotIndexed, 33, "Table not indexed") \
  X(kNotInitialized, 34, "Norvex not initiated") \
  X(kGroupsNoCommonTable, 35, "Table groups have not common table") \
  X(kNotAKey, 36, "Search element not a key") \
  X(kOperandTablesDiffer, 37, "Operand tables are not the same") \
  X(kKeyNotSymbolic, 38, "Key not a simbolic field") \
  X(kNotANorvexFile, 39, "Not a Norvex file") \
  X(kTableNotUpdated, 40, "Table not updated") \
  X(kTableNameNotUnique, 41, "Table name has to be unique in a network") \
  X(kObsoleteOperand, 42, "Too old operand (table updated)") \
  X(kNotAllowed, 43, "Operation not allowed") \
  X(kInvalidRecordNumber, 44, "Invalid record number") \
  X(kRecordDeleted, 45, "Record(s) deleted") \
  X(kRecordLocked, 46, "Record(s) locked") \
  X(kRecordNotFound, 47, "Record not found") \
  X(kRecordMustBeLocked, 48, "Processing record has to be locked") \
  X(kInvalidSearchOperation, 49, "Invalid key search operation") \
  X(kInvalidSearchThreshold, 50, "Invalid key search threshold") \
  X(kFilesMismatch, 51, "Norvex files mismatch") \
  X(kFileTypeMismatch, 52, "Norvex file type mismatch") \
  X(kWrongFilesVersion, 53, "Wrong Norvex files version") \
  X(kDescriptionCorrupted, 54, "Table description file corrupted") \
  X(kTableExists, 55, "Table already exists") \
  X(kTableAlreadyOpened, 56, "Table already opened") \
  X(kTableShared, 57, "Table shared at network") \
  X(kTableLocked, 58, "Table locked") \
  X(kTooFewFileHandles, 59, "Too few file handles available") \
  X(kTooFewEngineHandles, 60, "Too few DBSM file handles") \
  X(kKeyElementTooLong, 61, "Too long key element") \
  X(kFileNameTooLong, 62, "Too long file name") \
  X(kRecordTooLong, 63, "Too long record") \
  X(kTooManyFields, 64, "Too many fields in table record") \
  X(kTooManyTables, 65, "Too many tables opened") \
  X(kTooManyLinkedTables, 66, "Too many tables to be linked") \
  X(kOldDosVersion, 67, "Too old DOS version") \
  X(kTableDirIsTempDir, 68, "Table direcory is the same as temp.files directory") \
  X(kTransNotAvailable, 69, "Transaction system not available") \
  X(kTransLogOverflow, 70, "Transaction log overflow") \
  X(kTransMustAbort, 71, "Need to abort transaction") \
  X(kTableInOtherTrans, 72, "Table used in another transaction") \
  X(kInvalidCoderHandle, 73, "Illegal coder handle") \
  X(kTooManyCoders, 74, "Too many coders loaded") \
  X(kEmptyCoder, 75, "Empty coder") \
  X(kCoderTooLarge, 76, "Too large coder") \
  X(kCoderKeyTooLong, 77, "Too long coder's key") \
  X(kCoderExpansionTooShort, 78, "Too short coder's key expansion") \
  X(kPhysicalNotCodable, 79, "Physical number can not be coded") \
  X(kLogCorrupted, 80, "Table log corrupted") \
  X(kFieldNameDups, 81, "Field name dups found") \
  X(kAutoincOverflow, 82, "Autoincremental key overflow") \
  X(kTooManyInstances, 83, "Too many DBMS instances") \
  X(kReserved84, 84, "Reserved") \
  X(kTooManyLinks, 85, "Too many links of tables") \
  X(kInvalidLink, 86, "Invalid link of tables") \
  X(kNoContext, 87, "Internal: context not selected") \
  X(kVirtualItemZero, 88, "Internal: virt.file item zero length") \
  X(kBadHeapBlock, 89, "Bad heap block") \
  X(kHeapBlockFreed, 90, "Heap block already freed") \
  X(kHeapCorrupted, 91, "Heap corrupted") \
  X(kConstDomain, 92, "Domain of field value in table const part") \
  X(kConstNullNotCanonical, 93, "Non canonized NULL value in table const part") \
  X(kConstSurrogate, 94, "Strange surrogate value in table const part") \
  X(kLogDomain, 95, "Domain of field value in table log") \
  X(kLogNullNotCanonical, 96, "Non canonized NULL value in table log") \
  X(kLogSurrogate, 97, "Strange surrogate value in table log") \
  X(kDpmiFailure, 98, "DPMI server failure") \
  X(kInvalidWindowsVersion, 99, "Invalid Windows version") \
  X(kRecordsLockedTwice, 100, "Records locked twice") \
  X(kUnknown, 101, "Unknown completion code")

// int16_t matches c_code in status.h, so the exports can return an enumerator's value as it
// stands.
enum class Code : int16_t {
  kOk = 0,
// Each entry becomes an enumerator with the negated number: kNoContext is -87 and kUnknown is
// -101.
#define NX_CODE_ENUM(name, number, text) name = -(number),
  NX_COMPLETION_CODES(NX_CODE_ENUM)
#undef NX_CODE_ENUM
};

// Sizes the text table (one more entry for the empty text at 0) and is the upper clamp in CodeText
// and CodeNumber, so it must change with the last entry of the list.
inline constexpr int kCodeCount = 101;

// The text of completion code |n| or -|n|: empty for 0, text 101 above 101.
std::string_view CodeText(int n);

// The number N (1..101) reported to the completion-code callback for |code|.
inline int CodeNumber(Code code) {
  // Negating gives the positive number: kTooManyInstances, which is -83, gives 83, and kOk gives
  // 0.
  int n = -static_cast<int>(code);
  // Only a Code built from a positive value reaches this, and it is folded to its absolute value
  // as well.
  if (n < 0) n = -n;
  // Values above 101 are reported as 101, the number of kUnknown.
  return n > kCodeCount ? kCodeCount : n;
}

}  // namespace nx
