// Exports of the table and record requests. Table names travel in 9-byte
// fields (8 characters and a zero byte); a missing table name gives -20004
// and sends nothing.
#include <cstring>

#include "client/requests/request.h"
#include "engine/base/byte_order.h"
#include "nxclient.h"

using nxc::Call;
using nxc::Request;
using nxc::RunCall;

namespace {

// 4: table (9); 13: record number or handle (32). Reply 8.
int32_t TableRecord(uint16_t code, const char* table, int32_t record) {
  // Delete (53), hold (63) and release (64) share this helper. The request is 17 bytes: the 9-byte
  // table field at 4..12, then the 32-bit value at 13..16.
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    Request req(code, 17);
    req.PutText(4, 9, table);
    req.Put32(13, record);
    return nxc::Exchange(call, req, 8);
  });
}

// 4: table (9); 13: record (32). Reply 10: 8: length L; then the record, L bytes.
int32_t TableRecordRead(uint16_t code, const char* table, int32_t record, void* buffer) {
  // Builds the same 17-byte request as TableRecord and is used by codes 56 and 67. A non-null
  // buffer gets kMaxSize as its limit, so it needs that much room. A null buffer gets a limit of
  // 0.
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    Request req(code, 17);
    req.PutText(4, 9, table);
    req.Put32(13, record);
    return nxc::Exchange(call, req, 10,
                         nxc::LengthThenBytes(8, buffer, buffer ? nxc::kMaxSize : 0));
  });
}

// Captures offset and dst by value, because the handler is returned and outlives this frame. The
// inline handlers elsewhere capture by reference, which only holds while the export's frame is
// alive.
nxc::ReplyHandler Out32At(size_t offset, int32_t* dst) {
  return [=](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
    nxc::Out32(dst, fixed + offset);
    return nxc::Status::Ok();
  };
}

}  // namespace

// 4: table (9); 13: first password (9); 22: second password (9); 31: flags. Reply 8.
extern "C" NXCAPI int32_t SQLOPENTABLESERV(const char* table, const char* password1,
                                           const char* password2, int32_t flags) {
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    // The request is 33 bytes: three 9-byte text fields at 4, 13 and 22, then the 16-bit flags at
    // 31..32.
    Request req(26, 33);
    req.PutText(4, 9, table);
    req.PutText(13, 9, password1);
    req.PutText(22, 9, password2);
    req.Put16(31, flags);
    return nxc::Exchange(call, req, 8);
  });
}

// Reply 174: 8: the table information, 166 bytes.
extern "C" NXCAPI int32_t SQLTABLEINFOSERV(const char* table, void* info166) {
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    Request req(24, 13);
    req.PutText(4, 9, table);
    // The request is 13 bytes (4 + 9). The reply must be 174 bytes (8 + 166), and info166 must
    // have room for all 166 copied bytes.
    return nxc::Exchange(call, req, 174, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::OutBytes(info166, fixed + 8, 166);
      return nxc::Status::Ok();
    });
  });
}

// Reply 10: 8: length L; then the element list, L bytes.
extern "C" NXCAPI int32_t SQLTABLEELEMENTSERV(const char* table, void* elements) {
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    Request req(25, 13);
    req.PutText(4, 9, table);
    // A non-null elements buffer gets kMaxSize as its limit, so it needs that much room. A null
    // one gets a limit of 0.
    return nxc::Exchange(call, req, 10,
                         nxc::LengthThenBytes(8, elements, elements ? nxc::kMaxSize : 0));
  });
}

// 4: table (9); 13: record (32); 17: length; then the record. Reply 8.
extern "C" NXCAPI int32_t SQLUPDATERECORDSERV(const char* table, int32_t record, int32_t length,
                                              const void* data) {
  return RunCall([&](Call& call) -> int32_t {
    // The length check comes before the null checks, so an oversized length reports kTooBig even
    // with a null table. A zero length allows null data.
    if (!nxc::SizeOk(length)) return nxc::kTooBig;
    if (!table || (length > 0 && !data)) return nxc::kNoArgument;
    // The request is 19 bytes: table at 4..12, the 32-bit record at 13..16 and the 16-bit length
    // at 17..18, followed by length bytes of data.
    Request req(51, 19);
    req.PutText(4, 9, table);
    req.Put32(13, record);
    req.Put16(17, length);
    req.Append(data, static_cast<size_t>(length));
    return nxc::Exchange(call, req, 8);
  });
}

// 4: table (9); 13: length; then the record. Reply 8, then chunks: the record
// as written (at most `length` bytes into `written`).
extern "C" NXCAPI int32_t SQLINSERTRECORDSERV(const char* table, int32_t length, const void* data,
                                              void* written) {
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(length)) return nxc::kTooBig;
    if (!table || (length > 0 && !data)) return nxc::kNoArgument;
    // The request is 15 bytes: table at 4..12 and the 16-bit length at 13..14.
    Request req(52, 15);
    req.PutText(4, 9, table);
    req.Put16(13, length);
    req.Append(data, static_cast<size_t>(length));
    // The echoed record is limited to the length that was sent. A null written pointer gives a
    // limit of 0, and no received count is returned to the caller.
    return nxc::Exchange(call, req, 8, nxc::ChunksInto(written, written ? length : 0, nullptr));
  });
}

extern "C" NXCAPI int32_t SQLDELETERECORDSERV(const char* table, int32_t record) {
  // Deleting, holding and releasing a record differ only in the code passed to TableRecord.
  return TableRecord(53, table, record);
}
extern "C" NXCAPI int32_t SQLHOLDRECORDSERV(const char* table, int32_t record) {
  return TableRecord(63, table, record);
}
extern "C" NXCAPI int32_t SQLRELEASERECORDSERV(const char* table, int32_t record) {
  return TableRecord(64, table, record);
}
extern "C" NXCAPI int32_t SQLREADRECORDBYHANDLESERV(const char* table, int32_t handle,
                                                    void* buffer) {
  // The handle travels in the same 32-bit field that a record number uses.
  return TableRecordRead(56, table, handle, buffer);
}
extern "C" NXCAPI int32_t SQLHOLDREADRECORDSERV(const char* table, int32_t record, void* buffer) {
  return TableRecordRead(67, table, record, buffer);
}

// 4: cursor; 6: table (9); 15: a3. Reply 12 with the count.
extern "C" NXCAPI int32_t SQLTRANSFERTOTABLESERV(int32_t cursor, const char* table, int32_t a3) {
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    // The request is 17 bytes: cursor at 4..5, table at 6..14 and a3 at 15..16. CountExchange
    // takes the reply.
    Request req(54, 17);
    req.Put16(4, cursor);
    req.PutText(6, 9, table);
    req.Put16(15, a3);
    return nxc::CountExchange(call, req);
  });
}

// 4: table (9); 13: record (32). Reply 12: 8: the handle.
extern "C" NXCAPI int32_t SQLHANDLEFROMRECNOSERV(const char* table, int32_t record,
                                                 int32_t* handle) {
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    Request req(55, 17);
    req.PutText(4, 9, table);
    req.Put32(13, record);
    // The 12-byte reply holds one 32-bit value at 8..11, which the Out32At handler writes into
    // handle.
    return nxc::Exchange(call, req, 12, Out32At(8, handle));
  });
}

// 4: table (9); 13: handle (32); 17: length; then the record. Reply 12: 8: the new handle.
extern "C" NXCAPI int32_t SQLUPDATEHANDLESERV(const char* table, int32_t handle, int32_t length,
                                              const void* data, int32_t* new_handle) {
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(length)) return nxc::kTooBig;
    if (!table || (length > 0 && !data)) return nxc::kNoArgument;
    Request req(57, 19);
    req.PutText(4, 9, table);
    req.Put32(13, handle);
    req.Put16(17, length);
    req.Append(data, static_cast<size_t>(length));
    // This uses the same layout as SQLUPDATERECORDSERV, but with code 57, and the reply returns a
    // 32-bit handle at 8.
    return nxc::Exchange(call, req, 12, Out32At(8, new_handle));
  });
}

// 4: table (9); 13: length; then the record. Reply 16: 8: a5; 12: a4.
extern "C" NXCAPI int32_t SQLINSERTHANDLESERV(const char* table, int32_t length, const void* data,
                                              int32_t* a4, int32_t* a5) {
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(length)) return nxc::kTooBig;
    if (!table || (length > 0 && !data)) return nxc::kNoArgument;
    Request req(58, 15);
    req.PutText(4, 9, table);
    req.Put16(13, length);
    req.Append(data, static_cast<size_t>(length));
    // The reply fields come in reverse of the parameter order: a5 is read from 8 and a4 from 12.
    return nxc::Exchange(call, req, 16, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out32(a5, fixed + 8);
      nxc::Out32(a4, fixed + 12);
      return nxc::Status::Ok();
    });
  });
}

// 4: table (9); 13: element; 15: key length; then the key. Reply 16: 8: a6; 12: a5.
extern "C" NXCAPI int32_t SQLRECORDBYUNIQSERV(const char* table, int32_t element, const void* key,
                                              int32_t length, int32_t* a5, int32_t* a6) {
  return RunCall([&](Call& call) -> int32_t {
    if (!nxc::SizeOk(length)) return nxc::kTooBig;
    if (!table || (length > 0 && !key)) return nxc::kNoArgument;
    // The request is 17 bytes: table at 4..12, element at 13..14 and key length at 15..16,
    // followed by the key bytes.
    Request req(59, 17);
    req.PutText(4, 9, table);
    req.Put16(13, element);
    req.Put16(15, length);
    req.Append(key, static_cast<size_t>(length));
    return nxc::Exchange(call, req, 16, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      // As in SQLINSERTHANDLESERV, the later parameter a6 comes from 8 and a5 from 12.
      nxc::Out32(a6, fixed + 8);
      nxc::Out32(a5, fixed + 12);
      return nxc::Status::Ok();
    });
  });
}

// 4: a1; 6: a2; 8: table (9); 17: a4; 19: a5. Reply 12 with the count.
extern "C" NXCAPI int32_t SQLTABLETOTABLESERV(int32_t a1, int32_t a2, const char* table, int32_t a4,
                                              int32_t a5) {
  return RunCall([&](Call& call) -> int32_t {
    if (!table) return nxc::kNoArgument;
    // The request is 21 bytes: a1 and a2 at 4 and 6, table at 8..16, a4 at 17 and a5 at 19.
    Request req(68, 21);
    req.Put16(4, a1);
    req.Put16(6, a2);
    req.PutText(8, 9, table);
    req.Put16(17, a4);
    req.Put16(19, a5);
    return nxc::CountExchange(call, req);
  });
}

// 4..18: a1..a8. Reply 16: 8: count; 12: a9.
extern "C" NXCAPI int32_t SQLTABLESJOINSERV(int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                            int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                            int32_t* a9) {
  return RunCall([&](Call& call) {
    const int32_t args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
    Request req(60, 20);
    // Argument i goes to offset 4 + 2i, so a8 lands at 18..19 and the request is 20 bytes.
    for (size_t i = 0; i < 8; ++i) req.Put16(4 + 2 * i, args[i]);
    // The state reference is taken before Exchange, so the handler, which captures it by
    // reference, can store the count.
    nxc::ClientState& st = call.st();
    return nxc::Exchange(call, req, 16, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      // The count at 8 is decoded as a little-endian 32-bit value. It is kept in the results state
      // rather than returned through a parameter, and a9 comes from 12.
      st.results().rec_count = nx::LoadLeI32(fixed + 8);
      nxc::Out32(a9, fixed + 12);
      return nxc::Status::Ok();
    });
  });
}

// 4..12: a1..a5. Reply 12 with the count.
extern "C" NXCAPI int32_t SQLTABLESLINKSERV(int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                            int32_t a5) {
  return RunCall([&](Call& call) {
    const int32_t args[5] = {a1, a2, a3, a4, a5};
    Request req(61, 14);
    // The arguments go at offsets 4, 6, 8, 10 and 12. The last one ends at 13, so the request is
    // 14 bytes.
    for (size_t i = 0; i < 5; ++i) req.Put16(4 + 2 * i, args[i]);
    return nxc::CountExchange(call, req);
  });
}

// Reply 138: 8: the count; 10: the join order, 128 bytes.
extern "C" NXCAPI int32_t SQLTELLJOINORDERSERV(int32_t cursor, int16_t* count, void* order128) {
  return RunCall([&](Call& call) {
    Request req(62, 6);
    req.Put16(4, cursor);
    // The reply is 138 bytes (10 + 128): the 16-bit count at 8..9, then 128 bytes copied into
    // order128, which must have room for all of them.
    return nxc::Exchange(call, req, 138, [&](const uint8_t* fixed, nxc::ReplyReader&, int32_t*) {
      nxc::Out16(count, fixed + 8);
      nxc::OutBytes(order128, fixed + 10, 128);
      return nxc::Status::Ok();
    });
  });
}
