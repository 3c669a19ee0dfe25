// Built-ins that reach tables, result sets, coders or the engine's records.
// The modification layer installs them when a context starts
// (sql/modify: table, exchange, slot and coder built-ins); a library built
// without it records error 10 with the name and gives -1 (see builtins.h).
#include "sql/builtin/builtins.h"

namespace nx::sql {
namespace {

constexpr BuiltinEntry kEntries[] = {
    {2, "fieldname", nullptr},   {3, "fieldlen", nullptr},   {4, "fieldtype", nullptr},
    {5, "fieldkey", nullptr},    {7, "fieldcnt", nullptr},   {8, "groupcnt", nullptr},
    {9, "substrcnt", nullptr},   {10, "recsize", nullptr},   {11, "constcnt", nullptr},
    {12, "addedcnt", nullptr},   {13, "changedcnt", nullptr}, {14, "deletedcnt", nullptr},
    {15, "table_exists", nullptr}, {16, "isopentable", nullptr}, {31, "import", nullptr},
    {32, "export", nullptr},     {37, "imptitle", nullptr},  {38, "zap", nullptr},
    {39, "copytable", nullptr},  {40, "rentable", nullptr},  {41, "repair", nullptr},
    {42, "repairlog", nullptr},  {47, "packtable", nullptr}, {48, "change_pswd", nullptr},
    {49, "nxDeleteToProblem", nullptr},
    {101, "tst", nullptr},       {105, "coderload", nullptr}, {106, "coder", nullptr},
    {107, "coderread", nullptr}, {108, "codersize", nullptr}, {109, "coderunload", nullptr},
    {110, "coderfcode", nullptr}, {111, "coderfname", nullptr}, {112, "coderkey", nullptr},
    {113, "create_cluster", nullptr}, {128, "SabFree", nullptr}, {130, "SabAlloc", nullptr},
    {134, "SabToCurs", nullptr}, {135, "SabFromCurs", nullptr}, {136, "nxFlushTable", nullptr},
    {137, "nxHoldResults", nullptr}, {138, "nxResultsType", nullptr},
    {139, "nxRecordDelete", nullptr}, {141, "nxResultsTable", nullptr},
    {142, "nxDeleteRecords", nullptr}, {143, "nxReleaseResults", nullptr},
    {144, "nxTableHandleByName", nullptr}, {145, "nxHoldReadRecord", nullptr},
    {146, "nxRecordModify", nullptr}, {147, "nxSetField", nullptr}, {148, "nxGetField", nullptr},
    {149, "nxReleaseRecord", nullptr}, {151, "addgroup", nullptr}, {152, "cursphoto", nullptr},
};

}  // namespace

std::span<const BuiltinEntry> TableBuiltins() { return kEntries; }

}  // namespace nx::sql
