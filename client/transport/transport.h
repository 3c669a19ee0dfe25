#pragma once
// The channel below the client state: a TCP connection or the message
// directory. A transport sends whole messages and hands out incoming messages
// one at a time as InMessage streams; the client state does the waiting, the
// dispatching of message kinds and the error reporting.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "client/wire/des.h"
#include "client/wire/status.h"

namespace nxc {

// Gives the cipher of the session with the sender of an incoming message, keyed
// for that session, or null when the thread has no session with it. The sender
// is named by its 3-character address on the directory channel and is empty on
// a socket (the connection's server).
using CipherLookup = std::function<const DesCipher*(std::string_view sender)>;

// One incoming message, read front to back.
class InMessage {
 public:
  virtual ~InMessage() = default;
  // Reads up to `n` bytes; *got is 0 only at the end of the message.
  virtual Status Read(uint8_t* buf, size_t n, size_t* got) = 0;

  // Reads exactly `n` bytes; *got tells how many arrived before the end.
  Status ReadFull(uint8_t* buf, size_t n, size_t* got);
  // Reads and discards the rest of the message (at most `limit` bytes).
  Status Drain(size_t limit = size_t{256} << 20);
};

// An incoming message held whole in memory (the directory channel).
class MemoryInMessage : public InMessage {
 public:
  explicit MemoryInMessage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Status Read(uint8_t* buf, size_t n, size_t* got) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one message to `receiver` (the directory channel's file name; a
  // socket has one peer), enciphered with `cipher` when it is not null.
  virtual Status Send(uint32_t receiver, std::span<const uint8_t> message,
                      const DesCipher* cipher) = 0;
  // Waits up to `wait_ms` (0: only looks) for an incoming message.
  virtual Status Poll(int wait_ms, bool* ready) = 0;
  // Opens the next incoming message; Poll must have said ready. The message
  // must be read to its end (or drained) before the next Open.
  virtual Status Open(const CipherLookup& lookup, std::unique_ptr<InMessage>* out) = 0;
  // Sends the break request for the running request of this client.
  virtual Status SendBreak(uint32_t local_addr, uint32_t server_addr) = 0;
  // Ends the channel: closes the connection, or deletes the unsent and the
  // unread message files of this client.
  virtual Status Close() = 0;
  // Opens the channel again after Close: a new connection with its numbers
  // from 0, or (directory) the waiting message files of this client deleted.
  // Nothing sent or received before the reopening is read after it.
  virtual Status Reopen() = 0;
  // True once a failure has left the channel out of step with the server (a
  // message read or written only in part); it then refuses all traffic.
  virtual bool broken() const { return false; }
  // True when the server's sessions live in the connection, so that a new
  // connection starts without them.
  virtual bool sessions_per_connection() const { return false; }
  // Bytes moved so far, in each direction.
  uint64_t bytes_sent() const { return bytes_sent_; }
  uint64_t bytes_received() const { return bytes_received_; }

 protected:
  uint64_t bytes_sent_ = 0;
  uint64_t bytes_received_ = 0;
};

}  // namespace nxc
