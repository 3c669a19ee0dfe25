#pragma once
// Requests that carry SQL text or take a row callback.
//
// SQL text request ("S"):
//   OFFSET  SIZE  FIELD
//        0     1  1
//        1     1  "S"
//        2     2  text length, at most 32,768
//        4     n  the text's first (at most 32,768) bytes
//   for a text of 32,768 bytes or more, then: the total length (32-bit) and
//   the remaining bytes.
//
// Its result ("Z"), waited for while other messages go to the notification
// callback:
//   OFFSET  SIZE  FIELD
//        0     2  1, "Z"
//        2     4  record count of the last result
//        6     2  result code
//        8     2  type of the typed value (-1 none; 0 and 1 count as none)
//       10     8  the value's bytes (as many as the type is wide)
//       18     3  unused

#include <cstdint>

#include "client/requests/request.h"

namespace nxc {

using RowFunc = int32_t (*)(void* user_data, int32_t channel);

// Appends a text the way the SQL text request carries it (after its length field).
void AppendSqlText(Request& req, const char* text, size_t length);

int32_t EvalServ(const char* text);
int32_t CursorEvalServ(int32_t cursor, const char* text);
int32_t SetCursorServ(int32_t cursor);
int32_t ComplexSelectServ(int32_t cursor, const char* text, int32_t flags, int32_t a4, int32_t a5,
                          int32_t a6, int32_t size, RowFunc callback, void* user_data);
int32_t GroupTableOpenServ(int32_t count, const void* items, RowFunc callback, void* user_data);
int32_t AddRecordsServ(const char* table, int32_t count, int32_t record_length,
                       const void* records);
int32_t ExitProcessServ();

}  // namespace nxc
