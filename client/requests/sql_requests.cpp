#include "client/requests/sql_requests.h"

#include <cstring>

#include "engine/base/byte_order.h"

namespace nxc {
namespace {

constexpr size_t kTextPart = 32768;
constexpr size_t kGroupItemSize = 29;

int32_t SetCursorWith(Call& call, int32_t cursor) {
  Request req(22, 6);
  req.Put16(4, cursor);
  return Exchange(call, req, 6);
}

int32_t EvalWith(Call& call, const char* text) {
  ClientState& st = call.st();
  size_t length = std::strlen(text);
  Request req = Request::Sql();
  req.Append16(static_cast<uint32_t>(std::min(length, kTextPart)));
  AppendSqlText(req, text, length);
  Status s = st.Send(req.bytes());
  ClientState::Incoming in;
  if (s.ok()) s = st.Wait([](char c) { return c == 'Z'; }, &in);
  if (!s.ok()) return call.Fail(s);
  uint8_t z[21] = {1, 'Z'};
  size_t got = 0;
  s = in.message->ReadFull(z + 2, sizeof z - 2, &got);
  if (s.ok() && got < sizeof z - 2)
    s = Status(kCommFailure, Format("Short reply (%zu of 21 bytes)", got + 2));
  Status drained = st.Finish(&in);
  if (!s.ok()) return call.Fail(s);
  if (!drained.ok()) return call.Fail(drained);
  st.results().rec_count = nx::LoadLeI32(z + 2);
  st.results().completion_code = nx::LoadLeI16(z + 6);
  st.ClearValue();
  int16_t type = nx::LoadLeI16(z + 8);
  if (type >= kByte && type <= kDouble) {
    st.value().type = type;
    std::memcpy(st.value().value.bytes, z + 10, 8);
  }
  return st.results().completion_code;
}

// Tagged values of the add-records request: a tag byte and its payload.
void AppendTaggedInt(Request& req, int32_t v) {
  if (v >= -32767 && v <= 32767) {
    req.Append8(2);
    req.Append16(static_cast<uint16_t>(v));
  } else {
    req.Append8(4);
    req.Append32(static_cast<uint32_t>(v));
  }
}

void AppendTaggedBlock(Request& req, const void* data, size_t n, bool text) {
  if (!data || (n == 0 && !text)) {
    req.Append8(0);
    return;
  }
  if (n <= 254) {
    req.Append8(text ? 7 : 8);
    req.Append8(static_cast<uint8_t>(n));
  } else if (n <= 65534) {
    req.Append8(text ? 9 : 10);
    req.Append16(static_cast<uint32_t>(n));
  } else {
    req.Append8(text ? 13 : 14);
    req.Append32(static_cast<uint32_t>(n));
  }
  req.Append(data, n);
  if (text) req.Append8(0);
}

}  // namespace

void AppendSqlText(Request& req, const char* text, size_t length) {
  req.Append(text, std::min(length, kTextPart));
  if (length >= kTextPart) {
    req.Append32(static_cast<uint32_t>(length));
    req.Append(text + kTextPart, length - kTextPart);
  }
}

int32_t EvalServ(const char* text) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    if (!text) return kNoArgument;
    return EvalWith(call, text);
  });
}

int32_t SetCursorServ(int32_t cursor) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    return SetCursorWith(call, cursor);
  });
}

int32_t CursorEvalServ(int32_t cursor, const char* text) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    if (!text) return kNoArgument;
    int32_t r = SetCursorWith(call, cursor);
    if (r < 0) return r;
    call.st().results().completion_code = 0;
    call.st().last_engine() = 0;
    return EvalWith(call, text);
  });
}

// Select request, 24 bytes, then the text as in the SQL text request (a null
// text is one zero byte):
//   OFFSET SIZE FIELD
//        4    2 cursor
//        6    2 text length (at most 32,768; 0 for a null text)
//        8    2 mode: 2 with flag 0x100, else 0 with 0x200, else 1
//       10    2 the low 8 bits of the flags (0 with 0x100 or 0x200)
//       12    2 option: 1 with flag 0x400
//       14    2 a4
//       16    2 a5
//       18    4 a6
//       22    2 size (at most 65,520)
// The 4-byte reply is 1, any letter, 71; the callback then reads the rows.
int32_t ComplexSelectServ(int32_t cursor, const char* text, int32_t flags, int32_t a4, int32_t a5,
                          int32_t a6, int32_t size, RowFunc callback, void* user_data) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    if (size < 0 || size > static_cast<int32_t>(kMaxSize)) return kTooBig;
    ClientState& st = call.st();
    size_t length = text ? std::strlen(text) : 0;
    Request req(71, 24);
    req.Put16(4, cursor);
    req.Put16(6, static_cast<int32_t>(std::min(length, kTextPart)));
    req.Put16(8, (flags & 0x100) ? 2 : (flags & 0x200) ? 0 : 1);
    req.Put16(10, (flags & 0x300) ? 0 : (flags & 0xFF));
    req.Put16(12, (flags & 0x400) ? 1 : 0);
    req.Put16(14, a4);
    req.Put16(16, a5);
    req.Put32(18, a6);
    req.Put16(22, size);
    if (text) {
      AppendSqlText(req, text, length);
    } else {
      req.Append8(0);
    }
    ClientState::Incoming in;
    Status s = SendAndWait(st, req, &in);
    if (!s.ok()) return call.Fail(s);
    uint8_t code[2];
    size_t got = 0;
    s = in.message->ReadFull(code, 2, &got);
    if (s.ok() && (got < 2 || nx::LoadLe16(code) != 71)) {
      s = Status(kCommFailure, "Unexpected reply to the select request");
    }
    if (!s.ok()) {
      st.Finish(&in).IgnoreError();
      return call.Fail(s);
    }
    int32_t result = 0;
    if (callback) {
      try {
        result = callback(user_data, in.channel);
      } catch (...) {
        result = kCommFailure;
      }
    }
    s = st.Finish(&in);
    if (!s.ok()) return call.Fail(s);
    st.results().completion_code = static_cast<int16_t>(result);
    return result;
  });
}

// Group table request: 4: count (16), then count items of 29 bytes. Its
// 6-byte reply carries the result code; the callback reads the rest.
int32_t GroupTableOpenServ(int32_t count, const void* items, RowFunc callback, void* user_data) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    if (count < 0 || static_cast<size_t>(count) * kGroupItemSize > kMaxSize) return kTooBig;
    if (count > 0 && !items) return kNoArgument;
    ClientState& st = call.st();
    Request req(70, 6);
    req.Put16(4, count);
    req.Append(items, static_cast<size_t>(count) * kGroupItemSize);
    ClientState::Incoming in;
    Status s = SendAndWait(st, req, &in);
    if (!s.ok()) return call.Fail(s);
    uint8_t fixed[4];
    size_t got = 0;
    if (in.letter != 'q') {
      s = Status(kCommFailure, Format("Unexpected reply kind '%c'", in.letter));
    } else {
      s = in.message->ReadFull(fixed, 4, &got);
      if (s.ok() && got < 4)
        s = Status(kCommFailure, Format("Short reply (%zu of 6 bytes)", got + 2));
    }
    if (!s.ok()) {
      st.Finish(&in).IgnoreError();
      return call.Fail(s);
    }
    int32_t result = nx::LoadLeI16(fixed + 2);
    st.results().completion_code = static_cast<int16_t>(result);
    if (result >= 0 && callback) {
      try {
        result = callback(user_data, in.channel);
      } catch (...) {
        result = kCommFailure;
      }
    }
    s = st.Finish(&in);
    if (!s.ok()) return call.Fail(s);
    return result;
  });
}

// Add-records request: the 4-byte header, then the tagged values table name
// (text), count (integer), record length (integer), records (bytes), and the
// end tag 255. Tags: 0 null text or no bytes; 2 16-bit integer; 4 32-bit
// integer; 7/9/13 text with a 1/2/4-byte length, the characters and a zero
// byte; 8/10/14 bytes with a 1/2/4-byte length.
int32_t AddRecordsServ(const char* table, int32_t count, int32_t record_length,
                       const void* records) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    if (count == 0) return 0;
    uint64_t total = static_cast<uint64_t>(count) * static_cast<uint64_t>(record_length);
    if (count < 0 || record_length <= 0 || total >= 0xFFFFFFFFull) return kTooBig;
    if (!records) return kNoArgument;
    Request req(75, 4);
    AppendTaggedBlock(req, table, table ? std::strlen(table) : 0, true);
    AppendTaggedInt(req, count);
    AppendTaggedInt(req, record_length);
    AppendTaggedBlock(req, records, static_cast<size_t>(total), false);
    req.Append8(255);
    return Exchange(call, req, 8);
  });
}

int32_t ExitProcessServ() {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    Request req(100, 4);
    Status s = call.st().Send(req.bytes());
    return s.ok() ? 0 : call.Fail(s);
  });
}

}  // namespace nxc
