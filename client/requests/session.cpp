/*
 * Sets up and tears down the thread's client state and logs in to servers. InitServ creates the
 * state only when there is none. DoneServ passes a scoped Call, which refuses while a request is
 * in progress, before destroying the state. LoginServ reopens the channel, makes sure the cipher
 * exists and takes a session entry for the current server address. Login then sends the password,
 * checks the returned key by its CRC and sends a greeting under that key, whose reply result
 * becomes the login's. The address, idle, read and break calls run under Guarded, except the two
 * address getters, which read the state directly.
 */
#include "client/requests/session.h"

#include <algorithm>
#include <cstring>

#include "client/requests/request.h"
#include "client/wire/crc32.h"
#include "engine/base/byte_order.h"

namespace nxc {

int32_t InitServ(const ClientOptions& options) {
  int32_t r = Guarded([&]() -> int32_t {
    // An existing state counts as success; nothing is created twice.
    if (ClientState::Current()) return 0;
    Status s = ClientState::Create(options);
    return s.ok() ? 0 : kNoState;
  });
  return r == 0 ? 0 : kNoState;  // out of memory too: the state cannot be set up
}

int32_t DoneServ() {
  return Guarded([&]() -> int32_t {
    {
      // The Call is scoped so it enters and leaves before Destroy, and Destroy is never reached
      // while another request is in progress.
      Call call;
      if (call.refused()) return call.refused();
    }
    Status s = ClientState::Destroy();
    return s.ok() ? 0 : kNoState;
  });
}

namespace {

// Reads the fixed 8-byte "q" reply; gives its result code.
Status ReadResult(ClientState& st, ClientState::Incoming& in, int16_t* result) {
  if (in.letter != 'q')
    return Status(kCommFailure, Format("Unexpected reply kind '%c'", in.letter));
  uint8_t fixed[8] = {1, 'q'};
  size_t got = 0;
  NXC_RETURN_IF_ERROR(in.message->ReadFull(fixed + 2, 6, &got));
  // All 6 bytes after the letter are required, the engine code included.
  if (got < 6) return Status(kCommFailure, Format("Short reply (%zu of 8 bytes)", got + 2));
  *result = nx::LoadLeI16(fixed + 4);
  st.results().completion_code = *result;
  st.last_engine() = nx::LoadLeI16(fixed + 6);
  return Status::Ok();
}

Status Login(ClientState& st, Session* ses, const char* password, int16_t* result) {
  // Longer passwords are cut to 16 bytes. The 4-byte header is followed by a length byte, the
  // bytes and a zero.
  size_t n = std::min<size_t>(std::strlen(password), 16);
  Request login(99, 4);
  login.Append8(static_cast<uint8_t>(n));
  login.Append(password, n);
  login.Append8(0);
  ClientState::Incoming in;
  NXC_RETURN_IF_ERROR(SendAndWait(st, login, &in));
  Status s = ReadResult(st, in, result);
  if (s.ok() && *result >= 0) {
    uint8_t key[12];
    size_t got = 0;
    s = in.message->ReadFull(key, sizeof key, &got);
    if (s.ok() && got < sizeof key) s = Status(kCommFailure, "Short reply (session key missing)");
    // The last 4 bytes are the CRC of the first 8, so the CRC over all 12 is 0. Only those 8 bytes
    // become the key.
    if (s.ok() && Crc32(key, sizeof key) != 0) s = Status(kCommFailure, "Invalid session key");
    if (s.ok()) {
      std::copy_n(key, 8, ses->key.begin());
      ses->keyed = true;
    }
  }
  // Finish runs before either status is checked, so the message is always finished. A read failure
  // is reported in preference to a drain failure.
  Status drained = st.Finish(&in);
  NXC_RETURN_IF_ERROR(s);
  NXC_RETURN_IF_ERROR(drained);
  // A rejected password sends no greeting; LoginServ then frees the entry.
  if (*result < 0) return Status::Ok();

  // Greeting, 16 bytes, under the new key:
  //   OFFSET SIZE FIELD
  //        0    4 1, "Q", 98, 0
  //        4    8 the greeting text, zero-padded
  //       12    4 CRC of bytes 4..11, most significant byte first
  Request greeting(98, 16);
  greeting.PutText(4, 8, kGreetingText);
  uint8_t field[8] = {};
  std::memcpy(field, kGreetingText, sizeof kGreetingText - 1);
  uint8_t crc[4];
  // The CRC covers the whole 8-byte zero-padded field, matching bytes 4..11, and is stored most
  // significant byte first, unlike the other fields.
  nx::StoreBe32(crc, Crc32(field, sizeof field));
  greeting.PutBytes(12, crc, 4);
  NXC_RETURN_IF_ERROR(SendAndWait(st, greeting, &in));
  s = ReadResult(st, in, result);
  drained = st.Finish(&in);
  NXC_RETURN_IF_ERROR(s);
  return drained;
}

}  // namespace

int32_t LoginServ(const char* password, const char* login_name) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    ClientState& st = call.st();
    // An empty password is refused before the channel is touched, and it is not recorded through
    // Fail.
    if (!password || !*password) return kNoArgument;
    // A channel closed by a fault or a time-out opens again here, and only here.
    Status reopened = st.ReopenChannel();
    if (!reopened.ok()) return call.Fail(reopened);
    if (!st.EnsureCipher()) return call.Fail(Status(kNoCipher, "The cipher cannot be created"));
    Session* ses = st.TakeSession(st.server_addr());
    if (!ses) return call.Fail(Status(kNoSession, "No free session entry (8 servers at most)"));
    ses->login = login_name ? login_name : "";
    int16_t result = 0;
    Status s = Login(st, ses, password, &result);
    if (!s.ok()) {
      st.FreeSession(ses);
      return call.Fail(s);
    }
    // Only a 0 result keeps the entry; positive results free it as negative ones do.
    if (result != 0) st.FreeSession(ses);
    return result;
  });
}

int32_t SetServerAddr(int32_t new_addr, int32_t* previous) {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    if (previous) *previous = static_cast<int32_t>(call.st().server_addr());
    // A negative address leaves the current one unchanged, so passing -1 only queries it.
    if (new_addr >= 0) call.st().set_server_addr(static_cast<uint32_t>(new_addr));
    return 0;
  });
}

int32_t GetServerAddr() {
  // There is no Call here, so this reads the address even while a request holds the busy counter.
  ClientState* st = ClientState::Current();
  return st ? static_cast<int32_t>(st->server_addr()) : kNoState;
}

int32_t GetLocalAddr() {
  ClientState* st = ClientState::Current();
  return st ? static_cast<int32_t>(st->local_addr()) : kNoState;
}

int32_t IdleServ() {
  return Guarded([&]() -> int32_t {
    Call call;
    if (call.refused()) return call.refused();
    Status s = call.st().Idle();
    return s.ok() ? 0 : call.Fail(s);
  });
}

int32_t ReadMsg(int32_t channel, void* buffer, int32_t length) {
  return Guarded([&]() -> int32_t {
    // With Call(false) there is no busy check, so this read can run while a request is in
    // progress.
    Call call(false);
    if (call.refused()) return call.refused();
    if (length < 0) return kTooBig;
    // A length of 0 succeeds before the buffer check, so a null buffer is allowed then.
    if (length == 0) return 0;
    if (!buffer) return kNoArgument;
    size_t got = 0;
    Status s = call.st().ReadChannel(channel, static_cast<uint8_t*>(buffer),
                                     static_cast<size_t>(length), &got);
    if (!s.ok()) {
      // The failure is recorded, but the caller always gets kCommFailure, whatever its code.
      call.st().Report(s);
      return kCommFailure;
    }
    return static_cast<int32_t>(got);
  });
}

int32_t BreakServ() {
  return Guarded([&]() -> int32_t {
    Call call(false);
    if (call.refused()) return call.refused();
    // This also skips the busy check, so a break can be sent while a request waits. It gives the
    // status's own code.
    Status s = call.st().SendBreak();
    if (!s.ok()) {
      call.st().Report(s);
      return s.code();
    }
    return 0;
  });
}

}  // namespace nxc
