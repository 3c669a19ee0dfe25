/*
 * Builds request messages and turns their replies into a caller's results. A Request holds the
 * wire bytes: the sized constructor zero-fills a block and writes 1, 'Q' and the code, the Put
 * methods write into that block with a bounds check, and the Append methods add variable data
 * after it. Call is the entry step of an export: it finds the thread's ClientState, refuses while
 * another request is in progress, clears the last codes and holds Enter until its destructor calls
 * Leave. Exchange sends, reads the fixed 'q' reply, records its codes, runs a ReplyHandler over a
 * ReplyReader, and calls Finish on every path once the send has succeeded.
 */
#include "client/requests/request.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/base/byte_order.h"

namespace nxc {

Request::Request(uint16_t code, size_t size) : bytes_(size, 0) {
  // The code goes little-endian at offset 2, so `size` must be at least 4 for these writes to land
  // inside the block.
  bytes_[0] = 1;
  bytes_[1] = 'Q';
  nx::StoreLe16(bytes_.data() + 2, code);
}

Request Request::Sql() {
  Request r;
  // Only the two header bytes; the length field and the text are appended after them.
  r.bytes_ = {1, 'S'};
  return r;
}

// Field offsets come from the request tables; one outside the block is a
// programming error, caught here (std::out_of_range ends the call with -20001).
uint8_t* Request::Field(size_t off, size_t width) {
  if (off + width > bytes_.size()) throw std::out_of_range("request field");
  return bytes_.data() + off;
}

void Request::Put8(size_t off, int32_t v) { *Field(off, 1) = static_cast<uint8_t>(v); }
void Request::Put16(size_t off, int32_t v) {
  nx::StoreLe16(Field(off, 2), static_cast<uint16_t>(v));
}
void Request::Put32(size_t off, int32_t v) {
  nx::StoreLe32(Field(off, 4), static_cast<uint32_t>(v));
}
void Request::PutText(size_t off, size_t width, const char* text) {
  if (!text || width == 0) return;
  // Width counts the terminating zero. With width 8, "NXSESS" writes 6 bytes and the last 2 stay
  // zero from the constructor.
  size_t n = strnlen(text, width - 1);
  PutBytes(off, text, n);
}
void Request::PutBytes(size_t off, const void* data, size_t n) {
  // Returning early skips both the bounds check and the memcpy, so a null pointer with length 0 is
  // accepted.
  if (n == 0) return;
  std::memcpy(Field(off, n), data, n);
}
void Request::Append(const void* data, size_t n) {
  if (n == 0) return;
  auto p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
}
void Request::Append16(uint32_t v) {
  uint8_t b[2];
  nx::StoreLe16(b, static_cast<uint16_t>(v));
  Append(b, 2);
}
void Request::Append32(uint32_t v) {
  uint8_t b[4];
  nx::StoreLe32(b, v);
  Append(b, 4);
}

Status ReplyReader::Rest(void* buf, size_t capacity, size_t* got) {
  *got = 0;
  // Nothing is read and `got` stays 0; the unread rest is left in the message.
  if (capacity == 0 || !buf) return Status::Ok();
  // A short read is not an error here; `got` reports how much arrived.
  return m_.ReadFull(static_cast<uint8_t*>(buf), capacity, got);
}

Status ReplyReader::Exact(void* buf, size_t length, size_t capacity) {
  // Both limits are checked before anything is read. Length 70,000 with capacity 100,000 fails,
  // and the message names 65,520, the smaller of the two.
  if (length > kMaxSize || length > capacity) {
    return Status(kTooBig, Format("Reply of %zu bytes does not fit the buffer of %zu bytes", length,
                                  std::min(capacity, kMaxSize)));
  }
  if (length == 0) return Status::Ok();
  if (!buf) return Status(kNoArgument, "");
  size_t got = 0;
  NXC_RETURN_IF_ERROR(m_.ReadFull(static_cast<uint8_t*>(buf), length, &got));
  if (got < length)
    return Status(kCommFailure, Format("Short reply (%zu of %zu bytes)", got, length));
  return Status::Ok();
}

Status ReplyReader::Chunks(void* buf, size_t capacity, size_t* got) {
  *got = 0;
  auto out = static_cast<uint8_t*>(buf);
  // With capacity 10 and two chunks of 6, the second fills only 4 bytes, `got` becomes 10 and
  // kTooBig follows. A buffer filled exactly ends the loop without reading the closing zero-length
  // chunk.
  while (*got < capacity) {
    uint8_t len_bytes[2];
    size_t n = 0;
    NXC_RETURN_IF_ERROR(m_.ReadFull(len_bytes, 2, &n));
    if (n < 2) return Status(kCommFailure, "Short reply (chunk length missing)");
    size_t len = nx::LoadLe16(len_bytes);
    if (len == 0) break;
    size_t room = capacity - *got;
    size_t take = std::min(len, room);
    NXC_RETURN_IF_ERROR(m_.ReadFull(out + *got, take, &n));
    *got += n;
    if (n < take)
      return Status(kCommFailure, Format("Short reply (%zu of %zu chunk bytes)", n, take));
    // The part of the chunk beyond the room is not read here.
    if (len > room) {
      return Status(kTooBig,
                    Format("Reply chunk of %zu bytes does not fit the %zu bytes left", len, room));
    }
  }
  return Status::Ok();
}

Call::Call(bool request) {
  st_ = ClientState::Current();
  if (!st_) {
    refused_ = kNoState;
    return;
  }
  // A local-accessor Call only needs the state; it leaves the busy counter and the last codes
  // alone.
  if (!request) return;
  if (st_->busy()) {
    refused_ = kBusy;
    return;
  }
  // The codes are cleared only after the busy check, so a refused nested call keeps the running
  // call's results.
  st_->results().rec_count = 0;
  st_->results().completion_code = 0;
  st_->last_engine() = 0;
  st_->Enter();
  entered_ = true;
}

Call::~Call() {
  // Leave runs only if this Call entered and the thread still has the same state object.
  if (entered_ && ClientState::Current() == st_) st_->Leave();
}

Status SendAndWait(ClientState& st, const Request& req, ClientState::Incoming* in) {
  NXC_RETURN_IF_ERROR(st.Send(req.bytes()));
  return st.Wait([](char c) { return IsReplyLetter(c); }, in);
}

int32_t Exchange(Call& call, const Request& req, size_t reply_size, const ReplyHandler& handler) {
  ClientState& st = call.st();
  ClientState::Incoming in;
  Status s = SendAndWait(st, req, &in);
  if (!s.ok()) return call.Fail(s);
  // The letter is copied first because Finish receives `in` through a pointer.
  if (in.letter != 'q') {
    char letter = in.letter;
    st.Finish(&in).IgnoreError();
    return call.Fail(Status(kCommFailure, Format("Unexpected reply kind '%c'", letter)));
  }
  // At least 8 bytes, so offset 6 can be read even for 6-byte replies. The rebuilt 1, 'q' header
  // keeps the offsets of the reply layout.
  std::vector<uint8_t> fixed(std::max<size_t>(reply_size, 8), 0);
  fixed[0] = 1;
  fixed[1] = 'q';
  size_t got = 0;
  s = in.message->ReadFull(fixed.data() + 2, reply_size - 2, &got);
  got += 2;
  // Only the first 6 bytes, up to the result code, are required here. A 12-byte reply cut at 6
  // bytes passes this check with a negative result, but fails below when the result is not
  // negative.
  if (s.ok() && got < std::min<size_t>(reply_size, 6)) {
    s = Status(kCommFailure, Format("Short reply (%zu of %zu bytes)", got, reply_size));
  }
  if (!s.ok()) {
    st.Finish(&in).IgnoreError();
    return call.Fail(s);
  }
  int16_t result = nx::LoadLeI16(fixed.data() + 4);
  // The engine code is read only when it was both expected and received; otherwise it is 0.
  int16_t engine = (reply_size >= 8 && got >= 8) ? nx::LoadLeI16(fixed.data() + 6) : 0;
  st.results().completion_code = result;
  st.last_engine() = engine;
  // A negative result skips the handler and is returned as it came.
  if (result < 0) {
    s = st.Finish(&in);
    return s.ok() ? result : call.Fail(s);
  }
  if (got < reply_size) {
    st.Finish(&in).IgnoreError();
    return call.Fail(
        Status(kCommFailure, Format("Short reply (%zu of %zu bytes)", got, reply_size)));
  }
  int32_t value = result;
  if (handler) {
    ReplyReader reader(*in.message);
    s = handler(fixed.data(), reader, &value);
    if (!s.ok()) {
      Status drained = st.Finish(&in);
      // The drain failure replaces the handler's status only when both failed and the handler's
      // code is kCommFailure.
      return call.Fail(drained.ok() || s.code() != kCommFailure ? s : drained);
    }
  }
  s = st.Finish(&in);
  if (!s.ok()) return call.Fail(s);
  // This overrides any value the handler set.
  if (result == 0 && engine != 0) return kEngineFailure;
  return value;
}

int32_t Guarded(const std::function<int32_t()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kCommFailure;
  } catch (...) {
    return kCommFailure;
  }
}

}  // namespace nxc

namespace nxc {

int32_t CountExchange(Call& call, const Request& req) {
  ClientState& st = call.st();
  return Exchange(call, req, 12, [&st](const uint8_t* fixed, ReplyReader&, int32_t*) {
    // The handler runs only for a full reply with a result that is not negative; otherwise
    // rec_count keeps the 0 that Call set.
    st.results().rec_count = nx::LoadLeI32(fixed + 8);
    return Status::Ok();
  });
}

void Out16(int16_t* dst, const uint8_t* field) {
  if (dst) *dst = nx::LoadLeI16(field);
}
void OutU16(uint16_t* dst, const uint8_t* field) {
  if (dst) *dst = nx::LoadLe16(field);
}
void Out32(int32_t* dst, const uint8_t* field) {
  if (dst) *dst = nx::LoadLeI32(field);
}
void OutBytes(void* dst, const uint8_t* field, size_t n) {
  if (dst) std::memcpy(dst, field, n);
}

ReplyHandler ChunksInto(void* buf, int32_t cap, int32_t* received) {
  return [=](const uint8_t*, ReplyReader& r, int32_t* result) {
    size_t got = 0;
    // A null buffer means capacity 0, so nothing is read; the call's result becomes the byte
    // count.
    Status s = r.Chunks(buf, buf ? static_cast<size_t>(cap) : 0, &got);
    if (received) *received = static_cast<int32_t>(got);
    *result = static_cast<int32_t>(got);
    return s;
  };
}

ReplyHandler LengthThenBytes(size_t length_offset, void* buf, size_t cap) {
  return [=](const uint8_t* fixed, ReplyReader& r, int32_t*) {
    return r.Exact(buf, nx::LoadLe16(fixed + length_offset), cap);
  };
}

ReplyHandler RestInto(void* buf, int32_t cap) {
  return [=](const uint8_t*, ReplyReader& r, int32_t*) {
    size_t got = 0;
    // The byte count is discarded, so the call still gives the result code.
    return r.Rest(buf, static_cast<size_t>(cap), &got);
  };
}

}  // namespace nxc
