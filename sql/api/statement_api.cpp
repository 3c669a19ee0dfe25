// Exports of statements: compile, run, saved images, parameter substitution,
// cursors and the return code.
#include <cstring>
#include <string_view>

#include "nxsql.h"
#include "sql/api/api_guard.h"
#include "sql/run/session.h"
#include "sql/run/statement_image.h"
#include "sql/value/convert.h"

using namespace nx::sql;

namespace {
// A null text becomes an empty view, so compile and eval never receive a null pointer.
std::string_view TextOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }
}  // namespace

extern "C" NXSQLAPI int32_t SQLCOMPILE(int32_t cursor, const char* text) {
  return RunSqlExport([&](SqlContext& cx) { return CompileInto(cx, cursor, TextOf(text)); });
}

extern "C" NXSQLAPI int32_t SQLEXEC(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) { return Execute(cx, cursor); });
}

extern "C" NXSQLAPI int32_t SQLEVAL(int32_t cursor, const char* text) {
  return RunSqlExport([&](SqlContext& cx) { return Evaluate(cx, cursor, TextOf(text)); }, -4);
}

extern "C" NXSQLAPI int32_t SQLSIZESTATEMENT(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = SelectCursor(cx, cursor);
    if (c == nullptr) return cx.last_error();
    // A cursor with no compiled statement records kNoStatement rather than sizing an empty image.
    if (c->state == Cursor::State::kEmpty) {
      cx.RecordError(SqlErr::kNoStatement);
      return cx.last_error();
    }
    return static_cast<int32_t>(ImageSize(c->statement));
  });
}

extern "C" NXSQLAPI int32_t SQLGETSTATEMENT(int32_t cursor, void* buffer) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = SelectCursor(cx, cursor);
    if (c == nullptr) return cx.last_error();
    if (c->state == Cursor::State::kEmpty) {
      cx.RecordError(SqlErr::kNoStatement);
      return cx.last_error();
    }
    if (buffer == nullptr) {
      cx.RecordError(SqlErr::kBadOperand);
      return cx.last_error();
    }
    std::vector<uint8_t> image = EncodeImage(c->statement);
    // The whole encoded image is copied and no size is passed in, so the caller's buffer must hold
    // at least SQLSIZESTATEMENT's count.
    std::memcpy(buffer, image.data(), image.size());
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLPUTSTATEMENT(int32_t cursor, const void* image) {
  return RunSqlExport(
      [&](SqlContext& cx) {
        std::optional<CompiledStatement> decoded;
        // A null image reaches PutStatement as no statement at all. The decoder is given no
        // length, so it finds the image's end from its own contents.
        if (image != nullptr) decoded = DecodeImageUnsized(static_cast<const uint8_t*>(image));
        return PutStatement(cx, cursor, std::move(decoded));
      },
      -4);
}

// Needs no context: it only rewrites a text.
extern "C" NXSQLAPI int32_t SQLSUBSTPARM(const char* text, int32_t length, const char* format,
                                         char* buffer, int32_t size, int32_t* length_out) {
  try {
    if (text == nullptr || format == nullptr) return -2;
    // A negative length means the text is zero-terminated.
    std::string_view in = length < 0 ? std::string_view(text)
                                     : std::string_view(text, static_cast<size_t>(length));
    std::optional<std::string> out = SubstituteParameters(in, format);
    if (!out) return Negative(SqlErr::kBadOperand);
    // *length_out is set before the buffer is checked, so a too-small buffer still reports the
    // need: a 10-character result needs size 11, and with size 10 the answer is -2 with
    // *length_out set to 10.
    if (length_out) *length_out = static_cast<int32_t>(out->size());
    if (buffer == nullptr || size < 0 || out->size() + 1 > static_cast<size_t>(size)) return -2;
    std::memcpy(buffer, out->data(), out->size());
    buffer[out->size()] = '\0';
    return 0;
  } catch (...) {
    return -2;
  }
}

extern "C" NXSQLAPI int32_t SQLCURSOROPEN(void) {
  return RunSqlExport([](SqlContext& cx) -> int32_t {
    cx.ClearError();
    // The answer is the new cursor's number; a failed open records kNoMemory and answers that
    // error instead.
    Cursor* c = cx.OpenCursor();
    if (c == nullptr) {
      cx.RecordError(SqlErr::kNoMemory);
      return cx.last_error();
    }
    return c->number;
  });
}

extern "C" NXSQLAPI int32_t SQLCURSORCLOSE(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    cx.ClearError();
    // The cursor whose statement is running cannot be closed or cleared from inside that
    // statement.
    if (cursor == cx.running_cursor()) return Negative(SqlErr::kReentered);
    return cx.CloseCursor(cursor) ? 0 : Negative(SqlErr::kCursorNotOpen);
  });
}

extern "C" NXSQLAPI int32_t SQLCURSORCLEAR(int32_t cursor) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    cx.ClearError();
    if (cursor == cx.running_cursor()) return Negative(SqlErr::kReentered);
    Cursor* c = cx.FindCursor(cursor);
    if (c == nullptr) return Negative(SqlErr::kCursorNotOpen);
    c->Clear();
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLCURSORLASTRECCOUNT(int32_t cursor, int32_t* count) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    Cursor* c = cx.FindCursor(cursor);
    if (c == nullptr) return Negative(SqlErr::kCursorNotOpen);
    // This is the cursor's own record count, separate from the record_count of its query results
    // that reads use.
    if (count) *count = c->record_count;
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLCLEARRETCODE(void) {
  return RunSqlExport([](SqlContext& cx) {
    cx.retcode.reset();
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLREADRETCODE(int32_t* type, int32_t* count, void* buffer,
                                          int32_t size) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    // With no return code set, *type is -1, *count is 0 and the buffer is untouched.
    if (!cx.retcode) {
      if (type) *type = -1;
      if (count) *count = 0;
      return 0;
    }
    const Value& v = *cx.retcode;
    std::string bytes;
    // Char values gain a terminating zero that *count includes, and arrays go out as they are.
    // Other types are converted to an array; a failed conversion yields zero bytes.
    if (v.type == ValueType::kChar) {
      bytes = v.bytes;
      bytes.push_back('\0');
    } else if (v.type == ValueType::kArray) {
      bytes = v.bytes;
    } else {
      std::optional<Value> raw = nx::sql::Convert(v, ValueType::kArray);
      if (raw) bytes = raw->bytes;
    }
    if (type) *type = ToCode(v.type);
    // *count is the full length even when size cuts the copy, so a caller can ask again with a
    // larger buffer.
    if (count) *count = static_cast<int32_t>(bytes.size());
    if (buffer != nullptr && size > 0) {
      std::memcpy(buffer, bytes.data(), std::min(bytes.size(), static_cast<size_t>(size)));
    }
    return 0;
  });
}
