#pragma once
// The request machinery shared by every SQL...SERV request.
//
// Request message ("Q"), built in a zero-filled block of the request's size:
//   OFFSET  SIZE      FIELD
//        0     1      1
//        1     1      "Q"
//        2     2      request code
//        4  size-4    the request's fixed fields; variable data follows the block
// Text fields of width w + 1 hold at most w characters and are zero-padded.
//
// Reply message ("q"), read with the fixed size the request expects:
//   OFFSET  SIZE  FIELD
//        0     1  1
//        1     1  "q"
//        2     2  not used
//        4     2  result code (signed)
//        6     2  engine code (absent in 6-byte replies)
//        8     …  request-specific results, then variable data
//
// A call runs as: find the thread's state (-20003), refuse a call from inside
// another (-20005), clear the last codes, send, wait for the reply, record the
// result and engine codes, copy the results out, give the result code (-2000
// when the result is 0 but an engine code came back; -20001 for a reply of
// another kind or one that ends before its fixed part).

#include <cstdint>
#include <functional>
#include <vector>

#include "client/requests/client_state.h"

namespace nxc {

constexpr size_t kMaxSize = 65520;  // largest size argument and reply length

class Request {
 public:
  Request(uint16_t code, size_t size);
  // The SQL text request has its own header letter.
  static Request Sql();
  void Put8(size_t off, int32_t v);
  void Put16(size_t off, int32_t v);
  void Put32(size_t off, int32_t v);
  // A text field of `width` bytes: at most width - 1 characters, zero-padded.
  void PutText(size_t off, size_t width, const char* text);
  void PutBytes(size_t off, const void* data, size_t n);
  void Append(const void* data, size_t n);
  void Append8(uint8_t v) { bytes_.push_back(v); }
  void Append16(uint32_t v);
  void Append32(uint32_t v);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  Request() = default;
  uint8_t* Field(size_t off, size_t width);
  std::vector<uint8_t> bytes_;
};

// Reads the variable part of a reply into callers' buffers, never past them.
class ReplyReader {
 public:
  explicit ReplyReader(InMessage& m) : m_(m) {}
  // Up to `capacity` bytes of the rest; anything beyond is dropped.
  Status Rest(void* buf, size_t capacity, size_t* got);
  // The `length` bytes a reply announces: -20008 when they do not fit
  // `capacity` (or 65,520), -20001 when fewer arrive.
  Status Exact(void* buf, size_t length, size_t capacity);
  // Chunks (16-bit length, then the bytes) until a chunk of length 0 or the
  // buffer is full; a chunk longer than the room left fills the room and
  // gives -20008.
  Status Chunks(void* buf, size_t capacity, size_t* got);
  InMessage& message() { return m_; }

 private:
  InMessage& m_;
};

// Entry and exit step of a request export.
class Call {
 public:
  // `request` calls take the busy counter; local accessors pass false.
  explicit Call(bool request = true);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // Nonzero when the call cannot go on: -20003 or -20005.
  int32_t refused() const { return refused_; }
  ClientState& st() { return *st_; }
  // Records and reports a failure; gives its code.
  int32_t Fail(const Status& s) { return st_->Fail(s); }

 private:
  ClientState* st_ = nullptr;
  int32_t refused_ = 0;
  bool entered_ = false;
};

// Fills the request-specific results from the fixed reply and the reader;
// may replace the call's result through `result`.
using ReplyHandler =
    std::function<Status(const uint8_t* fixed, ReplyReader& reader, int32_t* result)>;

// Sends `req`, waits for its "q" reply of `reply_size` fixed bytes and runs
// `handler` when the result code is not negative.
int32_t Exchange(Call& call, const Request& req, size_t reply_size,
                 const ReplyHandler& handler = {});

// Sends a message and waits for the reply message of any reply kind,
// leaving it open in `in` (for the requests whose callbacks read the rest).
Status SendAndWait(ClientState& st, const Request& req, ClientState::Incoming* in);

// Runs `body` so that no exception leaves the library.
int32_t Guarded(const std::function<int32_t()>& body);

}  // namespace nxc

namespace nxc {

// Runs `body(call)` under the entry step of a request export.
template <typename Body>
int32_t RunCall(Body&& body) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    return body(call);
  });
}

// A size or length argument the wire can carry (0 .. 65,520).
inline bool SizeOk(int32_t n) { return n >= 0 && n <= static_cast<int32_t>(kMaxSize); }

// Reply 12 whose 32-bit field at 8 becomes the thread's last record count.
int32_t CountExchange(Call& call, const Request& req);

// Out-arguments from reply fields; a null destination is skipped.
void Out16(int16_t* dst, const uint8_t* field);
void OutU16(uint16_t* dst, const uint8_t* field);
void Out32(int32_t* dst, const uint8_t* field);
void OutBytes(void* dst, const uint8_t* field, size_t n);

// Handlers for the common variable parts of replies.
// Chunks into `buf` (capacity `cap`); the call gives the bytes received,
// also stored in `received` when given.
ReplyHandler ChunksInto(void* buf, int32_t cap, int32_t* received);
// A 16-bit length L at `length_offset` of the fixed reply, then L bytes into
// `buf` (at most `cap`).
ReplyHandler LengthThenBytes(size_t length_offset, void* buf, size_t cap);
// The rest of the reply into `buf`, at most `cap` bytes.
ReplyHandler RestInto(void* buf, int32_t cap);

// True for the client's own failure codes and the packet layer's.
inline bool IsClientFailure(int32_t r) {
  return r == kPacketFailure || r == kCrcFailure || (r <= kCommFailure && r >= kTooBig);
}

}  // namespace nxc
