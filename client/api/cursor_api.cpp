// Exports of the cursor requests: each packs its arguments into the request's
// fixed fields (offset: argument) and names the reply fields it copies out.
#include <algorithm>

#include "client/requests/request.h"
#include "engine/base/byte_order.h"
#include "nxclient.h"

using nxc::Call;
using nxc::Request;
using nxc::RunCall;

namespace {

// Requests of two 16-bit cursor numbers whose reply carries the record count.
int32_t CursorPair(uint16_t code, int32_t a1, int32_t a2) {
  return RunCall([&](Call& call) {
    Request req(code, 8);
    req.Put16(4, a1);
    req.Put16(6, a2);
    return nxc::CountExchange(call, req);
  });
}

// Requests of one cursor number: reply 12 with the count, or a plain reply.
int32_t CursorOne(uint16_t code, int32_t cursor, size_t reply) {
  return RunCall([&](Call& call) {
    Request req(code, 6);
    req.Put16(4, cursor);
    return reply == 12 ? nxc::CountExchange(call, req) : nxc::Exchange(call, req, reply);
  });
}

int32_t CursorAggregate(uint16_t code, int32_t cursor, int32_t key, void* value, int32_t capacity) {
  return RunCall([&](Call& call) -> int32_t {
    if (capacity < 0) return nxc::kTooBig;
    Request req(code, 8);
    req.Put16(4, cursor);
    req.Put16(6, key);
    return nxc::Exchange(call, req, 10, nxc::RestInto(value, value ? capacity : 0));
  });
}

}  // namespace

extern "C" NXCAPI int32_t SQLCURSOROPENSERV(void) {
  return RunCall([&](Call& call) { return nxc::Exchange(call, Request(5, 4), 6); });
}
extern "C" NXCAPI int32_t SQLCURSORCLOSESERV(int32_t cursor) { return CursorOne(15, cursor, 6); }
extern "C" NXCAPI int32_t SQLCURSORANDSERV(int32_t t, int32_t o) { return CursorPair(6, t, o); }
extern "C" NXCAPI int32_t SQLCURSORORSERV(int32_t t, int32_t o) { return CursorPair(7, t, o); }
extern "C" NXCAPI int32_t SQLCURSORXORSERV(int32_t t, int32_t o) { return CursorPair(8, t, o); }
extern "C" NXCAPI int32_t SQLCURSORNOTSERV(int32_t cursor) { return CursorOne(9, cursor, 12); }
extern "C" NXCAPI int32_t SQLCURSORTOUCHSERV(int32_t t, int32_t s) { return CursorPair(10, t, s); }
extern "C" NXCAPI int32_t SQLCURSORCOPYSERV(int32_t t, int32_t s) { return CursorPair(11, t, s); }
extern "C" NXCAPI int32_t SQLCURSORDELETERESULTSSERV(int32_t cursor) {
  return CursorOne(13, cursor, 12);
}
extern "C" NXCAPI int32_t SQLCURSORCLOSERESULTSSERV(int32_t cursor) {
  return RunCall([&](Call& call) {
    Request req(27, 8);
    req.Put16(4, cursor);
    return nxc::Exchange(call, req, 8);
  });
}
extern "C" NXCAPI int32_t SQLCURSORSORTEDRECORDSSERV(int32_t cursor, int32_t a2) {
  return CursorPair(33, cursor, a2);
}

// 4: target; 6: key; 8: source; 10: minimum count (32); 14: maximum count (32).
extern "C" NXCAPI int32_t SQLCURSORHISTOGRAMSERV(int32_t target, int32_t source, int32_t key,
                                                 int32_t min_count, int32_t max_count) {
  return RunCall([&](Call& call) {
    Request req(12, 18);
    req.Put16(4, target);
    req.Put16(6, key);
    req.Put16(8, source);
    req.Put32(10, min_count);
    req.Put32(14, max_count);
    return nxc::CountExchange(call, req);
  });
}

// 4: target; 6: source; 8: key count (1..63); 10: the keys, 16 bits each.
extern "C" NXCAPI int32_t SQLCURSORORDERSERV(int32_t target, int32_t source, int32_t count,
                                             const int16_t* keys) {
  return RunCall([&](Call& call) -> int32_t {
    if (count <= 0 || !keys) return nxc::kNoArgument;
    count = std::min(count, 63);
    Request req(14, 136);
    req.Put16(4, target);
    req.Put16(6, source);
    req.Put16(8, count);
    for (int32_t i = 0; i < count; ++i) req.Put16(10 + 2 * static_cast<size_t>(i), keys[i]);
    return nxc::CountExchange(call, req);
  });
}

// Reply 17: 8: the table name, 9 bytes.
extern "C" NXCAPI int32_t SQLCURSORTABLENAMESERV(int32_t cursor, char* name9) {
  return RunCall([&](Call& call) {
    Request req(16, 6);
    req.Put16(4, cursor);
    return nxc::Exchange(call, req, 17, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::OutBytes(name9, fixed + 8, 9);
      return nxc::Status::Ok();
    });
  });
}

// 4: cursor; 6: a2 (32); 10: a3 (32). Reply 14: 8: count; 12: a6; then the
// rest into the buffer.
extern "C" NXCAPI int32_t SQLCURSORREADHISTOSERV(int32_t cursor, int32_t a2, int32_t a3,
                                                 void* buffer, int32_t capacity, int16_t* a6) {
  return RunCall([&](Call& call) -> int32_t {
    if (capacity < 0) return nxc::kTooBig;
    nxc::ClientState& st = call.st();
    Request req(17, 14);
    req.Put16(4, cursor);
    req.Put32(6, a2);
    req.Put32(10, a3);
    return nxc::Exchange(call, req, 14, [&](const uint8_t* fixed, nxc::ReplyReader& r, int32_t*) {
      st.results().rec_count = nx::LoadLeI32(fixed + 8);
      nxc::Out16(a6, fixed + 12);
      size_t got = 0;
      return r.Rest(buffer, buffer ? static_cast<size_t>(capacity) : 0, &got);
    });
  });
}

extern "C" NXCAPI int32_t SQLCURSORMAXVALUESERV(int32_t c, int32_t k, void* v, int32_t cap) {
  return CursorAggregate(18, c, k, v, cap);
}
extern "C" NXCAPI int32_t SQLCURSORMINVALUESERV(int32_t c, int32_t k, void* v, int32_t cap) {
  return CursorAggregate(19, c, k, v, cap);
}
extern "C" NXCAPI int32_t SQLCURSORSUMVALUESERV(int32_t c, int32_t k, void* v, int32_t cap) {
  return CursorAggregate(20, c, k, v, cap);
}
extern "C" NXCAPI int32_t SQLCURSORAVGVALUESERV(int32_t c, int32_t k, void* v, int32_t cap) {
  return CursorAggregate(21, c, k, v, cap);
}

// 4: cursor; 6: position (32); 10: capacity; 12: a5. Reply 18: 8: items (32);
// 12: item length; then items x item length bytes, which the call gives.
extern "C" NXCAPI int32_t SQLCURSORREADRESULTSSERV(int32_t cursor, int32_t position, void* buffer,
                                                   int32_t capacity, int32_t a5,
                                                   int16_t* item_length, int32_t* items) {
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(capacity)) return nxc::kTooBig;
    Request req(23, 14);
    req.Put16(4, cursor);
    req.Put32(6, position);
    req.Put16(10, capacity);
    req.Put16(12, a5);
    return nxc::Exchange(
        call, req, 18, [&](const uint8_t* fixed, nxc::ReplyReader& r, int32_t* result) {
          nxc::Out32(items, fixed + 8);
          nxc::Out16(item_length, fixed + 12);
          int64_t n = static_cast<int64_t>(nx::LoadLeI32(fixed + 8)) * nx::LoadLe16(fixed + 12);
          if (n < 0 || n > capacity) {
            return nxc::Status(
                nxc::kTooBig, nxc::Format("Reply of %lld bytes does not fit the buffer of %d bytes",
                                          static_cast<long long>(n), capacity));
          }
          *result = static_cast<int32_t>(n);
          return r.Exact(buffer, static_cast<size_t>(n), static_cast<size_t>(capacity));
        });
  });
}

// 4: cursor; 6: mode. Reply 16: 8: item length (unsigned); 14: type (signed).
extern "C" NXCAPI int32_t SQLCURSOROPENRESULTSSERV(int32_t cursor, int32_t mode,
                                                   uint16_t* item_length, int16_t* type) {
  return RunCall([&](Call& call) {
    Request req(28, 8);
    req.Put16(4, cursor);
    req.Put16(6, mode);
    return nxc::Exchange(call, req, 16, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::OutU16(item_length, fixed + 8);
      nxc::Out16(type, fixed + 14);
      return nxc::Status::Ok();
    });
  });
}

// 4: cursor; 6: position (32); 10: capacity. Reply 14: 8: item length (32);
// 12: length of the first chunk; then chunks, each followed by the next one's
// length, until a length of 0 or 65,535 and above, fewer than 2 bytes, or a
// full buffer (a longer chunk is cut to the room left). The call gives the
// bytes read when the result code is 0, -2 for -2 and -1 for other codes.
extern "C" NXCAPI int32_t SQLCURSORSEEKREADRESULTSSERV(int32_t cursor, int32_t position,
                                                       void* buffer, int32_t capacity,
                                                       int32_t* position_out) {
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(capacity)) return nxc::kTooBig;
    Request req(29, 12);
    req.Put16(4, cursor);
    req.Put32(6, position);
    req.Put16(10, capacity);
    size_t done = 0;
    uint32_t item_length = 0;
    auto out = static_cast<uint8_t*>(buffer);
    size_t room_total = buffer ? static_cast<size_t>(capacity) : 0;
    int32_t r =
        nxc::Exchange(call, req, 14, [&](const uint8_t* fixed, nxc::ReplyReader& rd, int32_t*) {
          item_length = nx::LoadLe32(fixed + 8);
          size_t len = nx::LoadLe16(fixed + 12);
          while (len != 0 && len < 65535 && done < room_total) {
            size_t take = std::min(len, room_total - done);
            size_t got = 0;
            NXC_RETURN_IF_ERROR(rd.message().ReadFull(out + done, take, &got));
            done += got;
            if (got < take || take < len) break;
            uint8_t next[2];
            NXC_RETURN_IF_ERROR(rd.message().ReadFull(next, 2, &got));
            if (got < 2) break;
            len = nx::LoadLe16(next);
          }
          return nxc::Status::Ok();
        });
    if (nxc::IsClientFailure(r)) return r;
    int16_t code = call.st().results().completion_code;
    if (code == 0) {
      if (position_out) {
        *position_out =
            item_length == 0 ? position : position + static_cast<int32_t>(done / item_length);
      }
      return static_cast<int32_t>(done);
    }
    return code == -2 ? -2 : -1;
  });
}

// 4: target; 6: key; 8: source. Reply 12 with the count.
extern "C" NXCAPI int32_t SQLCURSORVALUESOFKEYSERV(int32_t target, int32_t source, int32_t key) {
  return RunCall([&](Call& call) {
    Request req(30, 10);
    req.Put16(4, target);
    req.Put16(6, key);
    req.Put16(8, source);
    return nxc::CountExchange(call, req);
  });
}

// Reply 14: 8: the record's mark, 6 bytes.
extern "C" NXCAPI int32_t SQLCURSORMARKRECORDSERV(int32_t cursor, uint8_t* mark6) {
  return RunCall([&](Call& call) {
    Request req(31, 6);
    req.Put16(4, cursor);
    return nxc::Exchange(call, req, 14, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::OutBytes(mark6, fixed + 8, 6);
      return nxc::Status::Ok();
    });
  });
}

// 4: cursor; 6: the mark, 6 bytes. Reply 12: 8: the position (32).
extern "C" NXCAPI int32_t SQLCURSORSEEKMARKEDRECORDSERV(int32_t cursor, const uint8_t* mark6,
                                                        int32_t* position) {
  return RunCall([&](Call& call) -> int32_t {
    if (!mark6) return nxc::kNoArgument;
    Request req(32, 12);
    req.Put16(4, cursor);
    req.PutBytes(6, mark6, 6);
    return nxc::Exchange(call, req, 12, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out32(position, fixed + 8);
      return nxc::Status::Ok();
    });
  });
}

// Reply 8, then the description into the buffer (at most the capacity).
extern "C" NXCAPI int32_t SQLCURSORINTERNALINFOSERV(int32_t cursor, void* buffer,
                                                    int32_t capacity) {
  return RunCall([&](Call& call) -> int32_t {
    if (capacity < 0) return nxc::kTooBig;
    Request req(50, 6);
    req.Put16(4, cursor);
    return nxc::Exchange(call, req, 8, nxc::RestInto(buffer, buffer ? capacity : 0));
  });
}

// 4: a1 (32); 8: a3 (32); 12: the text, 32-byte field; 44: a4 (32); 48: a5
// (32); 52: 0. Reply 14: 12: length L; then L bytes into the buffer (at most
// the capacity, the last argument).
extern "C" NXCAPI int32_t SQLCURSOREDITSERV(int32_t a1, const char* text, int32_t a3, int32_t a4,
                                            int32_t a5, void* buffer, int32_t capacity) {
  return RunCall([&](Call& call) -> int32_t {
    if (capacity < 0) return nxc::kTooBig;
    Request req(81, 54);
    req.Put32(4, a1);
    req.Put32(8, a3);
    req.PutText(12, 32, text);
    req.Put32(44, a4);
    req.Put32(48, a5);
    return nxc::Exchange(
        call, req, 14,
        nxc::LengthThenBytes(12, buffer, buffer ? static_cast<size_t>(capacity) : 0));
  });
}
