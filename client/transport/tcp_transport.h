#pragma once
// The TCP/IP channel: one stream connection to the server that carries every
// message as packets (client/wire/packet.h), with message and packet numbers
// counted from 0 in each direction. A failure in the middle of a message
// leaves the stream out of step, so the connection is then marked broken and
// refuses further traffic at once (-20001), reads of the message that failed
// included; only Reopen, which connects anew, ends that.

#include <memory>
#include <string>

#include "client/transport/transport.h"
#include "client/wire/packet.h"

namespace nxc {

class TcpTransport : public Transport {
 public:
  // Connects to host:port within `timeout_ms`. Failure: -20003 with the
  // socket error text.
  static Status Connect(const std::string& host, uint16_t port, int timeout_ms,
                        std::unique_ptr<TcpTransport>* out);
  ~TcpTransport() override;

  Status Send(uint32_t receiver, std::span<const uint8_t> message,
              const DesCipher* cipher) override;
  Status Poll(int wait_ms, bool* ready) override;
  Status Open(const CipherLookup& lookup, std::unique_ptr<InMessage>* out) override;
  Status SendBreak(uint32_t local_addr, uint32_t server_addr) override;
  Status Close() override;
  Status Reopen() override;
  bool broken() const override { return broken_ || fd_ < 0; }
  bool sessions_per_connection() const override { return true; }

  // Time allowed for each read or write once a message has begun.
  void set_io_timeout_ms(int ms) { io_timeout_ms_ = ms; }

 private:
  friend class TcpInMessage;
  TcpTransport(int fd, std::string host, uint16_t port, int connect_timeout_ms)
      : fd_(fd), host_(std::move(host)), port_(port), connect_timeout_ms_(connect_timeout_ms) {}
  Status Fail(Status s);  // marks the connection broken
  Status BrokenStatus() const;
  Status ReadExact(uint8_t* buf, size_t n);
  Status WriteAll(const uint8_t* buf, size_t n);
  Status ReadPacket(const DesCipher* cipher, std::vector<uint8_t>* packet, PacketView* view);

  int fd_ = -1;
  std::string host_;
  uint16_t port_ = 0;
  int connect_timeout_ms_ = 10000;
  int io_timeout_ms_ = 10000;
  bool broken_ = false;
  PacketCounters out_;
  PacketCounters in_;
};

// Opens a stream connection to host:port within `timeout_ms` (shared with the
// break request). Gives the descriptor or a failure with `code`.
Status ConnectSocket(const std::string& host, uint16_t port, int timeout_ms, int code, int* fd);

}  // namespace nxc
