#pragma once
// Exchange of whole tables with flat files and between tables:
//   Export       a table to a fixed-column text file or a dBASE file;
//   Import       a text or dBASE file into a table (records added through the
//                bulk add as one unit of the log, unique keys checked; in
//                load mode written to the constant part by the load);
//   OutTo        a table's records into another table, fields matched by
//                name and converted by the conversion matrix (field_text.h);
//   ImportTitle  a table description made from a dBASE file's header.
// Formats and conversions: field_text.h and dbase_file.h.
//
// Text file: one line per record, the columns of the fields in element order
// from the line's first byte, then CR LF. A text import takes its columns
// from a layout table's fields: each field's column is what an export with
// the same FORMAT writes for it (a `char` or `array` field its width, a
// `date` 8 or 10 characters, an `int` 6, ...), so a table's own description
// serves as the layout of its exported file, and a layout of `char` fields
// gives columns of exactly their widths.
//
// Source columns and target elements are matched by name on their first 10
// characters, exactly; a target name that matches no source name exactly
// matches one that differs only in the case of the letters a-z (dBASE names
// are upper case). Two source columns of one name: -81. Unmatched elements
// get their empty value (spaces or zeros).
//
// Before a record is added the whole source is checked: a dBASE file as
// dbase_file.h states, a text file whose length is not a whole number of
// lines or whose lines do not end in CR LF gives -1 with system code 38 on
// the file, and no record is added. The records are converted batch by
// batch and added through the bulk add (NXADDRECORDS' method, one unit of
// the log) or, in load mode, the load (NXLOADRECORDS' method, whose file
// switch is its commit point); a record whose value breaks its field's
// domain or range (-13) or repeats a unique value (-25) is denied (the error
// answer is always "deny") and, with the save-denied flag, written to
// `PROBLEM` in the net files directory before the add is kept (`PROBLEMi`,
// record by record, in load mode). A record whose conversion fails is
// denied before it gets a record number (nothing of it reaches the log); one
// the bulk add refuses is logged as added and deleted, as NXADDRECORDS does.
// A copy between tables (OutTo) goes through the bulk add the same way. A
// failure anywhere (an I/O failure, a full disk, the break flag, a failed
// save of the denied records) leaves the table as it was: nothing of the
// operation remains.
//
// Text code pages: a table kept in the Windows character set with open flag
// 0x0040 exports its text converted to 866 and imports text converted from
// 866. A dBASE export declares the code page of its text in the language
// driver byte (866 or 1251); a dBASE import of a file that declares 866 or
// 1251 converts the text into the target table's own page, and of a file
// that declares none follows the flag.
//
// Progress: kinds 6 (export), 7 (import) and 8 (copy) over the records;
// outcomes through the information callback (texts 367 to 371). Every file
// transfer tests the break flag (engine/io/files.h): a set flag ends the
// operation with -1 (system code 95); an export then leaves no output file
// (it is written under a temporary name and renamed into place at the end,
// so an earlier file of that name survives a failed export).
//
// Deviations from the reference behaviour, each because the reference loses
// or corrupts data:
//   - NULL values of types 2..11 are written as blank columns and blank
//     columns read back as NULL (where allowed), instead of printing the
//     NULL encoding as a number (-32768, 65535, a date 00/00/00 ...);
//   - two-digit years read below 80 as 20xx; DATE7 prints four digits;
//   - scans and copies between number types check ranges (-13, the record
//     is denied) instead of wrapping; a print format is validated (-64);
//   - matching names falls back to a case-insensitive match;
//   - dBASE exports declare their code page; -64 already at 2,047 fields,
//     whose header length would not fit its 16 bits;
//   - load mode into a table whose log is not empty is refused with -43
//     (the load would drop the log's changes); a network table (open flag
//     bit 0) takes the records through its log even in load mode; the
//     indexes are built afterwards in either case;
//   - the denied records are saved before the add is kept, so a save that
//     fails fails the whole import or copy instead of losing them;
//   - ImportTitle replaces a table crash-safely: the new description (and
//     empty data, index and log files) take the old files' places in one
//     file switch, only after the dBASE file was checked whole.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/exchange/field_text.h"

namespace nx::exchange {

enum class FileKind { kText = 0, kDbase = 1, kNorvex = 2 };

// Open flag bit 0x0040 of the exchange operations: convert text between the
// table's Windows character set and code page 866.
inline constexpr uint16_t kConvertOem = 0x0040;

// |format| may be null (the text default; dBASE always uses its default).
// Codes: -5 (mode), -64 (format, fields), -63, the open's, -1.
Status Export(Context& cx, FileKind kind, std::string_view table, const char* read_password,
              uint16_t open_flags, std::string_view file, const uint8_t* format);

// Gives the number of denied records (plus, in load mode, the index
// build's). |format| may be null; for a dBASE import a given record is set
// to DATE7 with four-digit years. Codes: -5, -22 (text without a layout),
// -64, -63, -81, -43, the opens', -1.
StatusOr<int32_t> Import(Context& cx, FileKind kind, std::string_view table,
                         const char* read_password, const char* write_password,
                         uint16_t open_flags, std::string_view file, const char* layout_table,
                         uint8_t* format, bool save_denied, bool load);

// Gives the number of denied records. |assign_mode| as NXRESULTSTOTABLE's:
// nonzero gives counted and surrogate fields fresh values; 0 keeps the
// values the source brings (unique-checked; the surrogate counter follows
// the highest one brought).
StatusOr<int32_t> OutTo(Context& cx, std::string_view source, const char* source_password,
                        uint16_t open_flags, std::string_view target, const char* target_read,
                        const char* target_write, const uint8_t* format, bool save_denied,
                        int assign_mode);

// Codes: -39 (extension), -1 (the file's checks), -64, -63, -56, -57, -9,
// the description's (-17, -64).
Status ImportTitle(Context& cx, std::string_view file, std::string_view table,
                   const char* crypto_key, const char* read_password,
                   const char* write_password, bool windows_charset);

}  // namespace nx::exchange
