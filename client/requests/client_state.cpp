/*
 * Holds one client state per thread, made by Create and ended by Destroy. Create picks a TCP or
 * directory transport from the server text. Requests go out through Send. Replies come back
 * through Wait, which polls in slices, takes a channel slot for each incoming message and reads
 * its two-byte kind. Messages the caller does not accept are notified and drained. A time-out or a
 * broken transport calls CloseChannel, which sets closed_, so later sends fail until
 * ReopenChannel. abandoned_replies_ counts replies given up through the break callback, so that
 * they are dropped when they arrive. Per-server sessions hold the keys the DES cipher is set from.
 */
#include "client/requests/client_state.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "client/transport/address.h"
#include "client/transport/dir_transport.h"
#include "client/transport/socket_errors.h"
#include "client/transport/tcp_transport.h"
#include "client/wire/names.h"

namespace nxc {
namespace {

using Clock = std::chrono::steady_clock;
// Wait polls in 10 ms slices, so the break callback and the deadline are checked only after a
// slice with nothing ready.
constexpr int kSliceMs = 10;
constexpr int kIdleLimit = 1000;  // messages one SQLIDLESERV dispatches at most

// Current returns null on a thread that has no state.
thread_local std::unique_ptr<ClientState> t_state;

Status BrokenChannel() { return Status(kCommFailure, "The connection to the server is broken"); }

// The value is in milliseconds. An unset, empty, non-numeric, zero or negative value, or one of a
// full day (86,400,000) or more, gives the default; "abc", for example, parses to 0.
int TimeoutFromEnvironment() {
  const char* v = std::getenv("NXSRVTOUT");
  if (!v || !*v) return ClientState::kDefaultTimeoutMs;
  long ms = std::strtol(v, nullptr, 10);
  return ms > 0 && ms < 86400000 ? static_cast<int>(ms) : ClientState::kDefaultTimeoutMs;
}

}  // namespace

ClientState* ClientState::Current() { return t_state.get(); }

// The channel count is clamped, so a zero in the options still yields one slot. On failure the
// error is reported through the notify callback and t_state is left as it was.
Status ClientState::Create(const ClientOptions& options) {
  std::unique_ptr<ClientState> st(new ClientState(options));
  st->wait_timeout_ms_ = TimeoutFromEnvironment();
  st->channels_.assign(std::clamp<size_t>(options.channels, 1, kMaxChannels), nullptr);
  ServerAddress addr;
  Status s = ParseServerText(options.server.c_str(), &addr);
  if (s.ok()) {
    switch (addr.kind) {
      case ChannelKind::kTcp: {
        std::unique_ptr<TcpTransport> tcp;
        // The connect time-out is the NXSRVTOUT value, because set_wait_timeout_ms cannot run
        // before the state exists.
        s = TcpTransport::Connect(addr.host, addr.port, st->wait_timeout_ms_, &tcp);
        if (s.ok()) {
          tcp->set_io_timeout_ms(st->wait_timeout_ms_);
          st->transport_ = std::move(tcp);
        }
        break;
      }
      case ChannelKind::kSpx:
        // This platform has no IPX/SPX protocol family.
        s = Status(kNoState, SocketErrorText(EAFNOSUPPORT));
        break;
      case ChannelKind::kDirectory: {
        std::string path = addr.directory.empty() ? "." : addr.directory;
        // The directory is opened only to check that it can be read; the transport is given
        // addr.directory as written, which may be empty.
        DIR* d = opendir(path.c_str());
        if (!d) {
          s = Status(kNoState,
                     Format("Error on directory reading '%.200s' (Code %d)", path.c_str(), errno));
          break;
        }
        closedir(d);
        // The callback reaches the state through this raw pointer. Moving the unique_ptr into
        // t_state does not move the object, so the pointer stays valid.
        ClientState* raw = st.get();
        st->transport_ = std::make_unique<DirTransport>(
            addr.directory, options.local_addr, std::max<size_t>(options.message_list, 1),
            [raw](const Status& failure) { raw->Report(failure); });
        break;
      }
    }
  }
  if (!s.ok()) {
    st->Report(s);
    return s;
  }
  t_state = std::move(st);
  return Status::Ok();
}

// The state is freed even when Close fails, and Close's status is what is returned.
Status ClientState::Destroy() {
  if (!t_state) return Status(kNoState, "");
  Status s = t_state->transport_->Close();
  t_state.reset();
  return s;
}

ClientState::~ClientState() { ClearValue(); }

// Only text and array values own memory, which is released with free.
void ClientState::ClearValue() {
  if (value_.type == kText) std::free(value_.value.text);
  if (value_.type == kArray) std::free(value_.value.array);
  value_ = ValueRecord();
}

// Free entries have server < 0. The comparison is done in int64, so no 32-bit server number can
// match that marker.
Session* ClientState::FindSession(uint32_t server) {
  for (Session& s : sessions_) {
    if (s.server == static_cast<int64_t>(server)) return &s;
  }
  return nullptr;
}

// Returns the existing session, or else resets the first free entry. Returns null when every entry
// is in use.
Session* ClientState::TakeSession(uint32_t server) {
  if (Session* s = FindSession(server)) return s;
  for (Session& s : sessions_) {
    if (s.server < 0) {
      s = Session();
      s.server = server;
      return &s;
    }
  }
  return nullptr;
}

// Uses nothrow, so a failed allocation gives false instead of an exception.
bool ClientState::EnsureCipher() {
  if (!cipher_) cipher_.reset(new (std::nothrow) DesCipher());
  return cipher_ != nullptr;
}

// Returns null, meaning the message is not ciphered, unless a keyed session and a cipher both
// exist. Each call counts one packet for the session.
const DesCipher* ClientState::CipherFor(uint32_t server) {
  Session* s = FindSession(server);
  if (!s || !s->keyed || !cipher_) return nullptr;
  cipher_->SetKey(s->key.data());  // the key is set at the start of every message
  ++s->packets;
  return cipher_.get();
}

// An empty sender stands for the configured server. A sender that matches no keyed session gives
// null.
const DesCipher* ClientState::CipherForSender(std::string_view sender) {
  if (sender.empty()) return CipherFor(options_.server_addr);
  for (Session& s : sessions_) {
    if (s.server >= 0 && s.keyed && EncodeAddress(static_cast<uint32_t>(s.server)) == sender) {
      return CipherFor(static_cast<uint32_t>(s.server));
    }
  }
  return nullptr;
}

// Sending is refused while every channel slot is held, since OpenNext would then have no slot for
// the reply.
Status ClientState::Send(std::span<const uint8_t> message) {
  if (closed_) return BrokenChannel();
  if (std::find(channels_.begin(), channels_.end(), nullptr) == channels_.end()) {
    return Status(kCommFailure,
                  Format("Too many channels open (%d)", static_cast<int>(channels_.size())));
  }
  return CheckFault(
      transport_->Send(options_.server_addr, message, CipherFor(options_.server_addr)));
}

Status ClientState::SendUnciphered(uint32_t receiver, std::span<const uint8_t> message) {
  if (closed_) return BrokenChannel();
  return CheckFault(transport_->Send(receiver, message, nullptr));
}

// Faults after the channel is already closed pass through unchanged.
Status ClientState::CheckFault(Status s, bool awaiting_reply) {
  if (s.ok() || closed_) return s;
  // A message that failed in the packet layer while a reply is awaited may
  // have been anything, the reply among them: the reply may still be due.
  bool packet_fault = s.code() == kPacketFailure || s.code() == kCrcFailure;
  if (transport_->broken() || (awaiting_reply && packet_fault)) CloseChannel();
  return s;
}

// Replies given up earlier can no longer arrive on a closed channel, so the count starts again at
// zero.
void ClientState::CloseChannel() {
  transport_->Close().IgnoreError();
  closed_ = true;
  abandoned_replies_ = 0;
  if (transport_->sessions_per_connection()) {
    for (Session& s : sessions_) FreeSession(&s);
  }
}

Status ClientState::ReopenChannel() {
  if (!closed_) return Status::Ok();
  NXC_RETURN_IF_ERROR(transport_->Reopen());
  closed_ = false;
  return Status::Ok();
}

int ClientState::TakeChannel(InMessage* m) {
  for (size_t i = 0; i < channels_.size(); ++i) {
    if (!channels_[i]) {
      channels_[i] = m;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A message that finds no free slot is drained first, so its bytes are used up, and then fails.
// For the kind, bytes {1, 'q'} give the letter 'q'; a first byte other than 1, or a message
// shorter than two bytes, gives 0.
Status ClientState::OpenNext(Incoming* out) {
  *out = Incoming();
  NXC_RETURN_IF_ERROR(transport_->Open(
      [this](std::string_view sender) { return CipherForSender(sender); }, &out->message));
  out->channel = TakeChannel(out->message.get());
  if (out->channel < 0) {
    Status drained = out->message->Drain();
    out->message.reset();
    if (!drained.ok()) return drained;
    return Status(kCommFailure,
                  Format("Too many channels open (%d)", static_cast<int>(channels_.size())));
  }
  uint8_t kind[2] = {0, 0};
  size_t got = 0;
  Status s = out->message->ReadFull(kind, 2, &got);
  if (!s.ok()) {
    Finish(out).IgnoreError();
    return s;
  }
  out->letter = (got == 2 && kind[0] == 1) ? static_cast<char>(kind[1]) : 0;
  return Status::Ok();
}

// After one call, channel is -1 and message is null, so a second call only drains nothing and
// frees no slot.
Status ClientState::Finish(Incoming* in) {
  Status s;
  if (in->message) s = in->message->Drain();
  if (in->channel >= 0) channels_[static_cast<size_t>(in->channel)] = nullptr;
  in->channel = -1;
  in->message.reset();
  return CheckFault(s);
}

// Both null and the -1 sentinel mean no callback. A callback that throws counts as no break.
bool ClientState::CallBreak() {
  BreakFunc f = options_.break_func;
  if (!f || f == reinterpret_cast<BreakFunc>(static_cast<intptr_t>(-1))) return false;
  try {
    return f() != 0;
  } catch (...) {
    return false;
  }
}

void ClientState::Notify(const char* text, int32_t channel, int32_t letter) {
  if (!options_.notify) return;
  try {
    options_.notify(text, channel, letter);
  } catch (...) {
  }
}

// The deadline is reset after every message, so the time-out measures silence, not the whole call.
// An accepted message goes to out still holding its channel, and the caller must end it with
// Finish. Example: if a break gives up a wait, abandoned_replies_ becomes 1, and the next reply
// letter to arrive is drained instead of being accepted.
Status ClientState::Wait(const std::function<bool(char)>& accept, Incoming* out) {
  if (closed_) return BrokenChannel();
  auto deadline = Clock::now() + std::chrono::milliseconds(wait_timeout_ms_);
  for (;;) {
    bool ready = false;
    NXC_RETURN_IF_ERROR(CheckFault(transport_->Poll(kSliceMs, &ready)));
    if (!ready) {
      if (CallBreak()) {
        ++abandoned_replies_;
        return Status(kInterrupted, "");
      }
      if (Clock::now() >= deadline) {
        // The reply may still come, or never: no later reply on this channel
        // can be told apart from it.
        CloseChannel();
        return Status(kCommFailure,
                      Format("Time-out waiting for the server (%d ms)", wait_timeout_ms_));
      }
      continue;
    }
    Incoming in;
    NXC_RETURN_IF_ERROR(CheckFault(OpenNext(&in), true));
    deadline = Clock::now() + std::chrono::milliseconds(wait_timeout_ms_);
    // Messages without a valid kind are dropped without notice.
    if (in.letter == 0) {
      NXC_RETURN_IF_ERROR(Finish(&in));
      continue;
    }
    if (IsReplyLetter(in.letter) && abandoned_replies_ > 0) {
      --abandoned_replies_;
      NXC_RETURN_IF_ERROR(Finish(&in));
      continue;
    }
    if (accept(in.letter)) {
      *out = std::move(in);
      return Status::Ok();
    }
    Notify(nullptr, in.channel, static_cast<unsigned char>(in.letter));
    NXC_RETURN_IF_ERROR(Finish(&in));
  }
}

// Handles at most 1,000 messages that are already waiting and never blocks. Reply letters here
// only lower the count of abandoned replies.
Status ClientState::Idle() {
  if (closed_) return BrokenChannel();
  for (int i = 0; i < kIdleLimit; ++i) {
    bool ready = false;
    NXC_RETURN_IF_ERROR(CheckFault(transport_->Poll(0, &ready)));
    if (!ready) return Status::Ok();
    Incoming in;
    NXC_RETURN_IF_ERROR(CheckFault(OpenNext(&in)));
    if (IsReplyLetter(in.letter)) {
      if (abandoned_replies_ > 0) --abandoned_replies_;
    } else if (in.letter != 0) {
      Notify(nullptr, in.channel, static_cast<unsigned char>(in.letter));
    }
    NXC_RETURN_IF_ERROR(Finish(&in));
  }
  return Status::Ok();
}

// A channel number that is out of range, or whose slot is empty, is refused before any read.
Status ClientState::ReadChannel(int channel, uint8_t* buf, size_t n, size_t* got) {
  *got = 0;
  if (channel < 0 || static_cast<size_t>(channel) >= channels_.size() ||
      !channels_[static_cast<size_t>(channel)]) {
    return Status(kCommFailure, Format("Channel %d is not open", channel));
  }
  return CheckFault(channels_[static_cast<size_t>(channel)]->ReadFull(buf, n, got));
}

Status ClientState::SendBreak() {
  return transport_->SendBreak(options_.local_addr, options_.server_addr);
}

// The text is cut to 255 characters before it is handed to the notify callback.
void ClientState::Report(const Status& s) {
  if (s.ok() || s.text().empty()) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s", s.text().c_str());
  Notify(text, -1, 1);
}

// The code is stored in 16 bits; the client codes, such as -20001, fit within int16.
int32_t ClientState::Fail(const Status& s) {
  Report(s);
  results_.completion_code = static_cast<int16_t>(s.code());
  return s.code();
}

// Over TCP the socket I/O time-out follows the same value.
void ClientState::set_wait_timeout_ms(int ms) {
  wait_timeout_ms_ = ms;
  if (auto* tcp = dynamic_cast<TcpTransport*>(transport_.get())) tcp->set_io_timeout_ms(ms);
}

}  // namespace nxc
