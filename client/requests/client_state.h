#pragma once
// The client state of one thread: the channel to the server, the channel table
// of messages being read, the session table with the cipher, the callbacks,
// the busy counter and the last codes. Created by SQLINITSERV and freed by
// SQLDONESERV; a thread finds its own state and no other.
//
// Waiting: a wait polls the channel in short slices; between slices it asks
// the break callback (nonzero: the wait ends with -20002 and the reply it was
// waiting for is skipped when it arrives) and watches the time-out (silence
// longer than wait_timeout_ms ends the wait with -20001). Messages whose first
// byte is not 1 are skipped; "q", "Z", "c" and "w" are replies; any other
// letter goes to the notification callback, which may read the message with
// SQLREADMSG, and is then skipped.
//
// Closing: a wait that times out, a packet-layer fault (-66, -73) met while a
// reply is awaited, and any failure that leaves a socket's stream out of step
// end the running call at once with their own code and close the channel. (A
// bad message file met by SQLIDLESERV is dropped: every file stands alone and
// no reply is due.) A reply that may still come can
// then never be taken for the reply of a later request: every later request
// gives -20001 "The connection to the server is broken" without sending,
// until SQLLOGINSERV opens the channel again (ReopenChannel). A socket
// channel's sessions end with its connection.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/requests/records.h"
#include "client/transport/transport.h"
#include "client/wire/des.h"
#include "client/wire/status.h"

namespace nxc {

using BreakFunc = int32_t (*)();
using NotifyFunc = int32_t (*)(const char* text, int32_t channel, int32_t letter);

struct ClientOptions {
  std::string server;  // the server text ("" = directory channel in the current directory)
  uint32_t local_addr = 0;
  uint32_t server_addr = 0;
  BreakFunc break_func = nullptr;
  NotifyFunc notify = nullptr;
  size_t channels = 40;
  size_t message_list = 200;
};

struct Session {
  int64_t server = -1;  // -1: free
  std::array<uint8_t, 8> key{};
  bool keyed = false;  // the key came back from a login
  uint32_t packets = 0;
  std::string login;
};

class ClientState {
 public:
  static constexpr size_t kSessions = 8;
  static constexpr int kDefaultTimeoutMs = 60000;
  static constexpr size_t kMaxChannels = 65536;  // a larger channel table is cut to this

  // The calling thread's state, or null.
  static ClientState* Current();
  // Creates the calling thread's state. Failures (-20003) are reported to
  // options.notify before they are returned.
  static Status Create(const ClientOptions& options);
  // Ends the channel and frees the calling thread's state.
  static Status Destroy();

  // ---- Busy counter -------------------------------------------------------
  bool busy() const { return busy_ > 0; }
  void Enter() { ++busy_; }
  void Leave() { --busy_; }

  // ---- Last codes ----------------------------------------------------------
  ResultsRecord& results() { return results_; }
  int16_t& last_engine() { return last_engine_; }
  ValueRecord& value() { return value_; }
  void ClearValue();

  // ---- Addresses -----------------------------------------------------------
  uint32_t local_addr() const { return options_.local_addr; }
  uint32_t server_addr() const { return options_.server_addr; }
  void set_server_addr(uint32_t a) { options_.server_addr = a; }

  // ---- Sessions ------------------------------------------------------------
  Session* FindSession(uint32_t server);
  // The existing entry for `server` or a free one; null when all are in use.
  Session* TakeSession(uint32_t server);
  void FreeSession(Session* s) { *s = Session(); }
  // The cipher exists from the first login on.
  bool EnsureCipher();
  // The cipher keyed for the session with `server`, or null without one.
  const DesCipher* CipherFor(uint32_t server);

  // ---- Messages ------------------------------------------------------------
  // Sends one message to the server, enciphered when the thread has a session.
  Status Send(std::span<const uint8_t> message);
  Status SendUnciphered(uint32_t receiver, std::span<const uint8_t> message);

  // An incoming message held in a channel entry while it is processed.
  struct Incoming {
    std::unique_ptr<InMessage> message;
    int channel = -1;
    char letter = 0;
  };
  // Waits for a message whose letter `accept` takes; other replies are
  // skipped only when an earlier wait gave them up, else they also end the
  // wait; other letters are notifications.
  Status Wait(const std::function<bool(char)>& accept, Incoming* out);
  // Drains the message and frees its channel entry.
  Status Finish(Incoming* in);
  // Reads and dispatches every message already waiting.
  Status Idle();
  // Reads from the message in a channel entry (SQLREADMSG).
  Status ReadChannel(int channel, uint8_t* buf, size_t n, size_t* got);
  // Opens a closed channel again (the login does); Ok when it is open.
  Status ReopenChannel();
  bool channel_closed() const { return closed_; }
  // Sends the break request to the server.
  Status SendBreak();

  // Gives a failure's text to the notification callback (with channel -1).
  void Report(const Status& s);
  // Records a failure as the last completion code (reporting it when it carries a text).
  int32_t Fail(const Status& s);

  void set_wait_timeout_ms(int ms);
  uint64_t bytes_sent() const { return transport_->bytes_sent(); }
  uint64_t bytes_received() const { return transport_->bytes_received(); }

  ~ClientState();

 private:
  explicit ClientState(const ClientOptions& options) : options_(options) {}
  int TakeChannel(InMessage* m);
  const DesCipher* CipherForSender(std::string_view sender);
  Status OpenNext(Incoming* out);
  bool CallBreak();
  void Notify(const char* text, int32_t channel, int32_t letter);
  // Closes the channel when the failure `s` has left it out of step, or is a
  // packet-layer fault met while a reply is awaited; gives `s`.
  Status CheckFault(Status s, bool awaiting_reply = false);
  void CloseChannel();

  ClientOptions options_;
  std::unique_ptr<Transport> transport_;
  std::vector<InMessage*> channels_;
  std::array<Session, kSessions> sessions_{};
  std::unique_ptr<DesCipher> cipher_;
  int busy_ = 0;
  int abandoned_replies_ = 0;  // replies given up by the break callback
  bool closed_ = false;
  int wait_timeout_ms_ = kDefaultTimeoutMs;
  ResultsRecord results_;
  int16_t last_engine_ = 0;
  ValueRecord value_;
};

inline bool IsReplyLetter(char c) { return c == 'q' || c == 'Z' || c == 'c' || c == 'w'; }

}  // namespace nxc
