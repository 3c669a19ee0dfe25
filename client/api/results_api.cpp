// Exports of the result-set item, high-level row and coder requests.
#include <cstring>

#include "client/requests/request.h"
#include "engine/base/byte_order.h"
#include "nxclient.h"

using nxc::Call;
using nxc::Request;
using nxc::RunCall;

namespace {

// 4: cursor; 6: item (32); 10: length; then the item's bytes.
int32_t ResultsItemData(uint16_t code, int32_t cursor, int32_t item, const void* data,
                        int32_t length) {
  // RunCall runs this lambda with the call context and returns its status. Every early return here
  // gives an error code before Exchange is reached. The size check comes before the null check, so
  // an oversized length with null data reports kTooBig.
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(length)) return nxc::kTooBig;
    // A zero length accepts a null data pointer, because Append is then asked for zero bytes.
    if (length > 0 && !data) return nxc::kNoArgument;
    // The fixed part is 12 bytes, because the 16-bit length at offset 10 ends at byte 11. The
    // payload is appended after it.
    Request req(code, 12);
    req.Put16(4, cursor);
    req.Put32(6, item);
    req.Put16(10, length);
    req.Append(data, static_cast<size_t>(length));
    return nxc::Exchange(call, req, 8);
  });
}

// 4: the slot (8 bits). Reply 10: 8: the answer (16).
int32_t ResultsSlotQuery(uint16_t code, int32_t slot, int16_t* out) {
  // The slot is a single byte, so the fixed request is 5 bytes: offset 4 plus one.
  return RunCall([&](Call& call) {
    Request req(code, 5);
    req.Put8(4, slot);
    return nxc::Exchange(call, req, 10, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      // The 16-bit answer is copied from offset 8 of the fixed reply, and a 10-byte reply is just
      // large enough (8 + 2).
      nxc::Out16(out, fixed + 8);
      return nxc::Status::Ok();
    });
  });
}

// Sends only the cursor in a 6-byte request (4 + 2) and passes the reply to CountExchange. Codes
// 65 and 66 both use this helper.
int32_t CursorCount(uint16_t code, int32_t cursor) {
  return RunCall([&](Call& call) {
    Request req(code, 6);
    req.Put16(4, cursor);
    return nxc::CountExchange(call, req);
  });
}

// Builds the same 6-byte cursor request as CursorCount, but expects the plain 8-byte reply and
// passes no reply handler. Coder unload also uses it, with the coder number in the cursor slot.
int32_t CursorPlain(uint16_t code, int32_t cursor) {
  return RunCall([&](Call& call) {
    Request req(code, 6);
    req.Put16(4, cursor);
    return nxc::Exchange(call, req, 8);
  });
}

// Counts the terminating zero byte, because names are sent with it. A text of kMaxSize - 1
// characters is the longest that passes.
bool TextTooLong(const char* text) { return std::strlen(text) + 1 > nxc::kMaxSize; }

}  // namespace

extern "C" NXCAPI int32_t SQLINCLUDERESULTSITEMSERV(int32_t c, int32_t item, const void* data,
                                                    int32_t length) {
  // This export and the next differ only in the request code, 34 versus 35.
  return ResultsItemData(34, c, item, data, length);
}
extern "C" NXCAPI int32_t SQLREPLACERESULTSITEMSERV(int32_t c, int32_t item, const void* data,
                                                    int32_t length) {
  return ResultsItemData(35, c, item, data, length);
}

// 4: cursor; 6: item (32). Reply 8.
extern "C" NXCAPI int32_t SQLEXCLUDERESULTSITEMSERV(int32_t cursor, int32_t item) {
  // This is ResultsItemData without a length or payload. The fixed request ends after the 32-bit
  // item at 6..9, which gives 10 bytes.
  return RunCall([&](Call& call) {
    Request req(36, 10);
    req.Put16(4, cursor);
    req.Put32(6, item);
    return nxc::Exchange(call, req, 8);
  });
}

// 4: cursor; 6: item (32). Reply 10: 8: length L; then L bytes.
extern "C" NXCAPI int32_t SQLGETRESULTSITEMSERV(int32_t cursor, int32_t item, void* buffer) {
  return RunCall([&](Call& call) {
    Request req(37, 10);
    req.Put16(4, cursor);
    req.Put32(6, item);
    // The caller passes no buffer size. A non-null buffer gets kMaxSize as its limit, so it must
    // have that much room. A null buffer gets a limit of 0.
    return nxc::Exchange(call, req, 10,
                         nxc::LengthThenBytes(8, buffer, buffer ? nxc::kMaxSize : 0));
  });
}

extern "C" NXCAPI int32_t SQLRESULTSTYPESERV(int32_t slot, int16_t* type) {
  // Codes 45 and 46 share ResultsSlotQuery, and only the request code differs.
  return ResultsSlotQuery(45, slot, type);
}
extern "C" NXCAPI int32_t SQLRESULTSELEMENTSERV(int32_t slot, int16_t* element) {
  return ResultsSlotQuery(46, slot, element);
}
// Hold (65) and release (66) both send the cursor alone through CountExchange.
extern "C" NXCAPI int32_t SQLHOLDRESULTSSERV(int32_t cursor) { return CursorCount(65, cursor); }
extern "C" NXCAPI int32_t SQLRELEASERESULTSSERV(int32_t cursor) { return CursorCount(66, cursor); }

// 4: cursor; 6: table name (9); 15: length (32); then the data. Reply 10: 8: a5.
extern "C" NXCAPI int32_t SQLFORMRECORDSSETSERV(int32_t cursor, const char* table, int32_t length,
                                                const void* data, int16_t* a5) {
  // Only negative lengths are rejected here; the 16-bit length requests use SizeOk instead. The
  // length goes into the 32-bit field at 15. The table check catches a null name even when length
  // is 0.
  return RunCall([&](Call& call) -> int32_t {
    if (length < 0) return nxc::kTooBig;
    if (!table || (length > 0 && !data)) return nxc::kNoArgument;
    // The request is 19 bytes: the 9-byte table field spans 6..14 and the 32-bit length spans
    // 15..18.
    Request req(69, 19);
    req.Put16(4, cursor);
    req.PutText(6, 9, table);
    req.Put32(15, length);
    req.Append(data, static_cast<size_t>(length));
    return nxc::Exchange(call, req, 10, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out16(a5, fixed + 8);
      return nxc::Status::Ok();
    });
  });
}

// Reply 10: 8: the packed row length.
extern "C" NXCAPI int32_t SQLHIGHOPENRESULTSSERV(int32_t cursor, int16_t* row_length) {
  // Builds the same 6-byte cursor request as CursorPlain but reads a 10-byte reply that carries
  // one 16-bit field.
  return RunCall([&](Call& call) {
    Request req(47, 6);
    req.Put16(4, cursor);
    return nxc::Exchange(call, req, 10, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out16(row_length, fixed + 8);
      return nxc::Status::Ok();
    });
  });
}
extern "C" NXCAPI int32_t SQLHIGHCLOSERESULTSSERV(int32_t cursor) {
  // Close uses code 48 with the plain 8-byte reply. The open call above uses code 47.
  return CursorPlain(48, cursor);
}

// 4: cursor; 6: first row (32); 10: size. Reply 8, then chunks of rows.
extern "C" NXCAPI int32_t SQLHIGHSEEKREADRESULTSSERV(int32_t cursor, int32_t first_row,
                                                     void* buffer, int32_t size,
                                                     int32_t* received) {
  // Only size is validated. It is sent at offset 10 and also passed to ChunksInto, with received,
  // as the limit for the rows copied into buffer.
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(size)) return nxc::kTooBig;
    Request req(49, 12);
    req.Put16(4, cursor);
    req.Put32(6, first_row);
    req.Put16(10, size);
    return nxc::Exchange(call, req, 8, nxc::ChunksInto(buffer, size, received));
  });
}

// 4: cursor; 6: key; 8: size; 10: value length; then `size` bytes of the
// buffer (which holds the value looked for). Reply 8, then chunks of rows
// into the same buffer.
extern "C" NXCAPI int32_t SQLHIGHLOOKREADRESULTSSERV(int32_t cursor, int32_t key, void* buffer,
                                                     int32_t value_length, int32_t, int32_t size,
                                                     int32_t* received) {
  // The fifth parameter is unnamed and never sent. Both size and value_length must pass SizeOk
  // before buffer is checked.
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(size) || !nxc::SizeOk(value_length)) return nxc::kTooBig;
    if (size > 0 && !buffer) return nxc::kNoArgument;
    Request req(80, 12);
    req.Put16(4, cursor);
    req.Put16(6, key);
    req.Put16(8, size);
    req.Put16(10, value_length);
    // The request carries size bytes of buffer, not value_length bytes; value_length only fills
    // the 16-bit field at 10. The same buffer then receives the reply rows, so the search value
    // may be overwritten.
    req.Append(buffer, static_cast<size_t>(size));
    return nxc::Exchange(call, req, 8, nxc::ChunksInto(buffer, size, received));
  });
}

// 4: the coder file (141-byte field); 145: a2; 147: a3. Reply 8.
extern "C" NXCAPI int32_t SQLCODERLOADSERV(const char* path, int32_t a2, int32_t a3) {
  return RunCall([&](Call& call) -> int32_t {
    if (!path) return nxc::kNoArgument;
    // The request is 149 bytes: the 141-byte path field covers 4..144, followed by 16-bit values
    // at 145 and 147.
    Request req(38, 149);
    req.PutText(4, 141, path);
    req.Put16(145, a2);
    req.Put16(147, a3);
    return nxc::Exchange(call, req, 8);
  });
}

// 4: name (9). Reply 14: 8: a2; 10: a3; 12: a4.
extern "C" NXCAPI int32_t SQLCODERBYNAMESERV(const char* name, int16_t* a2, int16_t* a3,
                                             int16_t* a4) {
  return RunCall([&](Call& call) -> int32_t {
    if (!name) return nxc::kNoArgument;
    // The request is 13 bytes, the 9-byte name field at 4..12. The 14-byte reply holds three
    // 16-bit values starting at 8.
    Request req(39, 13);
    req.PutText(4, 9, name);
    return nxc::Exchange(call, req, 14, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out16(a2, fixed + 8);
      nxc::Out16(a3, fixed + 10);
      nxc::Out16(a4, fixed + 12);
      return nxc::Status::Ok();
    });
  });
}

// Reuses the cursor helper with code 40 and a plain reply. The coder number goes in the 16-bit
// field at 4.
extern "C" NXCAPI int32_t SQLCODERUNLOADSERV(int32_t coder) { return CursorPlain(40, coder); }

// 4: coder; 6: the name's length plus 1; then the name and a zero byte.
// Reply 10: 8: the key.
extern "C" NXCAPI int32_t SQLCODERKEYBYNAMESERV(int32_t coder, const char* name, int16_t* key) {
  return RunCall([&](Call& call) -> int32_t {
    // The null check must come before TextTooLong, because that helper calls strlen on the name.
    if (!name) return nxc::kNoArgument;
    if (TextTooLong(name)) return nxc::kTooBig;
    // n includes the zero byte. For "ab", n is 3, the field at 6 holds 3, and three bytes follow
    // the 8-byte fixed part.
    size_t n = std::strlen(name) + 1;
    Request req(41, 8);
    req.Put16(4, coder);
    req.Put16(6, static_cast<int32_t>(n));
    req.Append(name, n);
    return nxc::Exchange(call, req, 10, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out16(key, fixed + 8);
      return nxc::Status::Ok();
    });
  });
}

// 4: coder; 6: length; then the data. Reply 12: 8: a4; 10: a5.
extern "C" NXCAPI int32_t SQLCODEROPENRESULTSSERV(int32_t coder, const void* data, int32_t length,
                                                  int16_t* a4, int16_t* a5) {
  return RunCall([&](Call& call) -> int32_t {
    // Validation follows the same order as the item requests: size first, then a null pointer with
    // a non-zero length.
    if (!nxc::SizeOk(length)) return nxc::kTooBig;
    if (length > 0 && !data) return nxc::kNoArgument;
    Request req(42, 8);
    req.Put16(4, coder);
    req.Put16(6, length);
    req.Append(data, static_cast<size_t>(length));
    // The 12-byte reply must cover both 16-bit values, and the second one ends at byte 11.
    return nxc::Exchange(call, req, 12, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out16(a4, fixed + 8);
      nxc::Out16(a5, fixed + 10);
      return nxc::Status::Ok();
    });
  });
}

// 4: coder; 6: position (32); 10: size. Reply 8, then chunks.
extern "C" NXCAPI int32_t SQLCODERREADSERV(int32_t coder, int32_t position, void* buffer,
                                           int32_t size, int32_t* received) {
  return RunCall([&](Call& call) -> int32_t {
    // This mirrors SQLHIGHSEEKREADRESULTSSERV, with coder and position in place of cursor and
    // first row. The request is 12 bytes (10 + 2).
    if (!nxc::SizeOk(size)) return nxc::kTooBig;
    Request req(43, 12);
    req.Put16(4, coder);
    req.Put32(6, position);
    req.Put16(10, size);
    return nxc::Exchange(call, req, 8, nxc::ChunksInto(buffer, size, received));
  });
}

// 4: coder; 6: size; 8: the name's length plus 1; then the name and a zero
// byte. Reply 8, then chunks.
extern "C" NXCAPI int32_t SQLCODERREADBYNAMESERV(int32_t coder, const char* name, void* buffer,
                                                 int32_t size, int32_t* received) {
  return RunCall([&](Call& call) -> int32_t {
    // Size is checked before name, so a bad size with a null name reports kTooBig. The name check
    // must still come before TextTooLong because of its strlen.
    if (!nxc::SizeOk(size)) return nxc::kTooBig;
    if (!name) return nxc::kNoArgument;
    if (TextTooLong(name)) return nxc::kTooBig;
    size_t n = std::strlen(name) + 1;
    // The request is 10 bytes: coder at 4, size at 6 and the name length at 8. It is followed by n
    // name bytes, including the zero. The reply chunks go into buffer up to size.
    Request req(44, 10);
    req.Put16(4, coder);
    req.Put16(6, size);
    req.Put16(8, static_cast<int32_t>(n));
    req.Append(name, n);
    return nxc::Exchange(call, req, 8, nxc::ChunksInto(buffer, size, received));
  });
}
