#pragma once
// Creating, opening, describing, renaming and closing tables.
//
// Every function runs in the calling thread's context and gives the engine's
// completion codes as Status. A failure leaves no handle behind and closes
// every file it opened.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/description.h"
#include "engine/table/element_record.h"
#include "engine/table/open_table.h"

namespace nx::table {

// Creates a table and opens it; `elements` get back every field's width and
// offset. Gives the handle. Codes: -64, -17, -61, -63 (invalid description,
// checked before anything is touched), -65, -32, -62, -22, -68, -27, -41,
// -55 (exists, without create flag 0x80), -9 (replace with wrong passwords),
// -57 (replace while the table is open elsewhere), -56 (open in this
// context), -60, -1.
StatusOr<int> CreateTable(Context& cx, std::string_view name, std::vector<CallerElement>& elements,
                          const char* crypto_key, const char* read_password,
                          const char* write_password, uint16_t create_flags);

// Creates a table from another table's description and opens it for change:
// |header| gives the three password tokens and the character set (its counts
// must agree with |elements|: -54), |elements| the element records as they
// are. The table keeps the other table's secrets: its records are scrambled
// under the same crypto token and it opens only with the same passwords. A
// table of that name is replaced whatever its passwords (-57 while another
// user has it open): this is for the engine's own tables in the context's net
// files directory (the denied-records table `PROBLEM`). Codes: as CreateTable
// without -9 and -55.
StatusOr<int> CreateTableAsCopy(Context& cx, std::string_view name, const DescriptionHeader& header,
                                const std::vector<StoredElement>& elements);

// Opens a table. Gives the handle. Codes: -56, -32, -65, -62, -22, -68, -27,
// -41, -60, the header checks -39/-53/-52, -54, -17, -61, -63, -9, -51, -10,
// -80, -33, -1 (-1 with system code 54 when the table is held exclusively
// elsewhere past the lock time-out).
StatusOr<int> OpenTableByName(Context& cx, std::string_view name, const char* read_password,
                              const char* write_password, uint16_t flags);

// Closes a handle; the table stays open while other handles name it. -7 for
// an unknown handle; -72 when the table is used by the context's transaction.
Status CloseTable(Context& cx, int handle);

// Closes every handle of the context; the result is the last failure.
Status CloseAllTables(Context& cx);

// The lowest handle of the open table of that name; -32 when it is not open.
StatusOr<int> HandleByName(Context& cx, std::string_view name);

// 0 when both handles name the same open table, otherwise a nonzero
// difference of their slots; -7 for a handle not in use.
StatusOr<int> CompareHandles(Context& cx, int a, int b);

// The 150-byte NXTABLEINFO record.
//   OFFSET SIZE FIELD
//        0  129 directory, ends in '/', zero-padded
//      129    9 base name, zero-padded
//      138    2 field count
//      140    2 group count
//      142    2 substring count
//      144    4 record length
//      148    1 bit 0 network, 1 read-only, 2 constant part only,
//               3 write-through, 6 Windows character set
//      149    1 bit 5 open flag 0x2000, 6 open flag 0x4000, 7 open flag 0x8000
inline constexpr size_t kTableInfoSize = 150;
Status TableInfo(Context& cx, int handle, std::span<uint8_t, kTableInfoSize> out);

// The 16-byte NXTABLESTATE record: records of the constant part, added,
// modified and deleted entries of the log (32-bit each).
inline constexpr size_t kTableStateSize = 16;
Status TableState(Context& cx, int handle, std::span<uint8_t, kTableStateSize> out);

// Element number n (from 1): its caller record, with its name when asked.
// -5 for 0 or a number above the element count.
StatusOr<CallerElement> TableElement(Context& cx, int handle, int n, bool with_name);
StatusOr<std::vector<CallerElement>> TableElements(Context& cx, int handle);

// Renames a table's files. Codes: -22, -62, -16 (other device), -56 (either
// open in this context), -55 (new name exists), -9, -57 (open elsewhere), -1.
Status RenameTable(Context& cx, std::string_view old_name, const char* read_password,
                   const char* write_password, std::string_view new_name);

// The canonical name (directory and base name) of a table name.
StatusOr<std::string> CanonizeName(std::string_view name);

// Bits: 0 a crypto key, 1 a read password, 2 a write password.
StatusOr<uint32_t> TableSecrets(Context& cx, std::string_view name);

}  // namespace nx::table
