#pragma once
// The engine's message texts, each kind as one table in one place: the
// operation texts and system error texts of I/O failures, the information
// texts, the progress titles and the captions. Completion code texts are the
// list in engine/base/completion_codes.h. Texts are part of the external
// interface and stand exactly as the host programs show them, spelling
// included.
//
// Thread rules: pure functions over constant tables.

#include <cstdint>
#include <string>
#include <string_view>

namespace nx {

// Caption of the engine's message boxes, and the one of the I/O error box.
inline constexpr std::string_view kMessageCaption = "DLL Norvex message";
// The I/O error box is captioned with completion text 1 ("Norvex IO error").
std::string_view IoErrorCaption();

// The text of operation |op| (0..10), ending in a line break; empty for any
// other number.
std::string_view OperationText(int op);

// The text of system error |code| (1..88); empty for 0 and above 88.
std::string_view SystemErrorText(int code);

// The raw information text |message| (0..14, C format with %ld and %s);
// empty for any other number.
std::string_view InfoText(int message);

// Information text |message| formatted with the callback's arguments in the
// order c, b, a: "%ld" takes an integer, "%s" a text (a carries it as a
// pointer-wide value; null reads as empty), "%%" a percent sign. Empty when
// the message has no text. Conversions beyond the three arguments stay empty.
std::string FormatInfo(int message, intptr_t a, int32_t b, int32_t c);

// The progress title of |kind| (0..15) with its "%s" replaced by |name|
// (null: empty). A kind without a title gives the name alone.
std::string ProgressTitle(int kind, const char* name);

// The I/O message: operation text (ending in a line break), file name, a line
// break, system error text. For operation 1, code 5 and "A.NDT":
// "Reading the file:\nA.NDT\nAccess denied".
std::string IoMessage(int op, int code, std::string_view file_name);

// Copies |text| into |buffer| of |size| bytes, cut to size - 1 characters and
// zero-terminated; nothing for size 0. Gives buffer.
char* CopyToBuffer(std::string_view text, char* buffer, size_t size);

}  // namespace nx
