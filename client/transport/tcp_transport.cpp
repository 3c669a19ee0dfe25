/*
 * Carries messages as packets over one non-blocking TCP connection. ConnectSocket opens the stream
 * for both the main connection and the break request, and ReadExact and WriteAll move bytes with a
 * deadline by waiting in poll. ReadPacket reads one packet's prefix, learns its total size and
 * checks it against the incoming counters. TcpInMessage pulls packets through ReadPacket until one
 * marks the message's end. Any stream or packet failure goes through Fail, which marks the
 * connection broken until Reopen connects anew and resets both counters.
 */
#include "client/transport/tcp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "client/transport/socket_errors.h"
#include "engine/base/byte_order.h"

namespace nxc {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline, never below 0, for use as a poll timeout.
int RemainingMs(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// `code` is the failure code for every path, so the same routine serves the connection and the
// break request with their own codes.
Status ConnectSocket(const std::string& host, uint16_t port, int timeout_ms, int code, int* fd) {
  addrinfo hints{};
  // IPv4 only, and only the first address found is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
    return Status(code, HostNotFoundText());
  }
  sockaddr_in addr{};
  std::memcpy(&addr, res->ai_addr, sizeof addr);
  freeaddrinfo(res);
  // The port is set after copying the resolved address, because the lookup was made without a
  // service.
  addr.sin_port = htons(port);

  // The socket is non-blocking from the start, both for the timed connect and for the polled reads
  // and writes that follow.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return Status(code, SocketErrorText(errno));
  int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int n;
    do {
      // A poll cut short by a signal is restarted with the full timeout.
      n = poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      close(s);
      return Status(code, SocketErrorText(ETIMEDOUT));
    }
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect result once the socket is writable, and 0 means connected.
    if (n < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    rc = err == 0 ? 0 : -1;
    errno = err;
  }
  if (rc != 0) {
    int err = errno;
    close(s);
    return Status(code, SocketErrorText(err));
  }
  int one = 1;
  // Small packets are sent at once, without Nagle's delay.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *fd = s;
  return Status::Ok();
}

// Streams the packets of one incoming message off the connection.
class TcpInMessage : public InMessage {
 public:
  TcpInMessage(TcpTransport& t, const DesCipher* cipher) : t_(t), cipher_(cipher) {}
  // Returns Ok with *got 0 once the last packet is used up, which marks the end of the message.
  // Empty packets are read past without returning.
  Status Read(uint8_t* buf, size_t n, size_t* got) override {
    *got = 0;
    while (pos_ == view_.payload.size()) {
      if (ended_) return Status::Ok();
      NXC_RETURN_IF_ERROR(t_.ReadPacket(cipher_, &packet_, &view_));
      pos_ = 0;
      ended_ = view_.last;
    }
    *got = std::min(n, view_.payload.size() - pos_);
    std::memcpy(buf, view_.payload.data() + pos_, *got);
    pos_ += *got;
    return Status::Ok();
  }

 private:
  TcpTransport& t_;
  const DesCipher* cipher_;
  std::vector<uint8_t> packet_;
  PacketView view_;
  size_t pos_ = 0;
  bool ended_ = false;
};

Status TcpTransport::Connect(const std::string& host, uint16_t port, int timeout_ms,
                             std::unique_ptr<TcpTransport>* out) {
  int fd = -1;
  // A failed connect reports kNoState.
  NXC_RETURN_IF_ERROR(ConnectSocket(host, port, timeout_ms, kNoState, &fd));
  out->reset(new TcpTransport(fd, host, port, timeout_ms));
  return Status::Ok();
}

TcpTransport::~TcpTransport() { Close().IgnoreError(); }

Status TcpTransport::Fail(Status s) {
  broken_ = true;
  return s;
}

Status TcpTransport::BrokenStatus() const {
  return Status(kCommFailure, "The connection to the server is broken");
}

Status TcpTransport::ReadExact(uint8_t* buf, size_t n) {
  // One deadline covers all n bytes, not each recv.
  auto deadline = Clock::now() + std::chrono::milliseconds(io_timeout_ms_);
  size_t done = 0;
  while (done < n) {
    ssize_t r = recv(fd_, buf + done, n - done, 0);
    if (r > 0) {
      done += static_cast<size_t>(r);
      bytes_received_ += static_cast<uint64_t>(r);
      continue;
    }
    // The peer closing mid-read is a packet failure, and it breaks the connection.
    if (r == 0) return Fail(Status(kPacketFailure, "Unexpected eof"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return Fail(Status(kCommFailure, SocketErrorText(errno)));
    pollfd p{fd_, POLLIN, 0};
    int left = RemainingMs(deadline);
    // With no time left the wait is skipped and counts as a timeout.
    int k = left > 0 ? poll(&p, 1, left) : 0;
    if (k == 0) {
      return Fail(
          Status(kCommFailure, Format("Time-out waiting for the server (%d ms)", io_timeout_ms_)));
    }
    if (k < 0 && errno != EINTR) return Fail(Status(kCommFailure, SocketErrorText(errno)));
  }
  return Status::Ok();
}

Status TcpTransport::WriteAll(const uint8_t* buf, size_t n) {
  auto deadline = Clock::now() + std::chrono::milliseconds(io_timeout_ms_);
  size_t done = 0;
  while (done < n) {
    ssize_t w = send(fd_, buf + done, n - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      bytes_sent_ += static_cast<uint64_t>(w);
      continue;
    }
    // send returning 0 is not an error here; the loop waits in poll for room and tries again.
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Fail(Status(kCommFailure, SocketErrorText(errno)));
    }
    pollfd p{fd_, POLLOUT, 0};
    int left = RemainingMs(deadline);
    int k = left > 0 ? poll(&p, 1, left) : 0;
    if (k == 0) {
      return Fail(Status(kCommFailure, Format("Write error (Code %d)", ETIMEDOUT)));
    }
  }
  return Status::Ok();
}

Status TcpTransport::ReadPacket(const DesCipher* cipher, std::vector<uint8_t>* packet,
                                PacketView* view) {
  // The rest of a message whose packet failed is never waited for: the
  // stream is out of step, and whatever follows cannot be trusted.
  if (broken()) return BrokenStatus();
  size_t prefix = PacketPrefixSize(cipher != nullptr);
  // The buffer is sized for the largest packet, so both reads land inside it.
  packet->assign(kPacketSize, 0);
  NXC_RETURN_IF_ERROR(ReadExact(packet->data(), prefix));
  size_t total = 0;
  // The prefix gives the total size, and a bad one breaks the connection before any further bytes
  // are read.
  Status s = PacketTotalSize(packet->data(), cipher, &total);
  if (!s.ok()) return Fail(s);
  NXC_RETURN_IF_ERROR(ReadExact(packet->data() + prefix, total - prefix));
  s = CheckPacket(packet->data(), total, cipher, in_, view);
  if (!s.ok()) return Fail(s);
  return Status::Ok();
}

Status TcpTransport::Send(uint32_t, std::span<const uint8_t> message, const DesCipher* cipher) {
  if (broken()) return BrokenStatus();
  std::vector<uint8_t> bytes;
  // Encoding advances the outgoing counters, so message and packet numbers continue across sends
  // on this connection.
  EncodePackets(message, out_, cipher, bytes);
  return WriteAll(bytes.data(), bytes.size());
}

Status TcpTransport::Poll(int wait_ms, bool* ready) {
  *ready = false;
  if (broken()) return BrokenStatus();
  pollfd p{fd_, POLLIN, 0};
  int k = poll(&p, 1, wait_ms);
  // A signal during the wait counts as nothing ready, not as a failure.
  if (k < 0 && errno != EINTR) return Fail(Status(kCommFailure, SocketErrorText(errno)));
  *ready = k > 0;
  return Status::Ok();
}

Status TcpTransport::Open(const CipherLookup& lookup, std::unique_ptr<InMessage>* out) {
  if (broken()) return BrokenStatus();
  // An empty name asks the lookup for the cipher of this connection's server.
  out->reset(new TcpInMessage(*this, lookup(std::string_view())));
  return Status::Ok();
}

Status TcpTransport::SendBreak(uint32_t local_addr, uint32_t) {
  // Port 65535 has no next port, because port_ + 1 would wrap around in 16 bits.
  if (port_ == 65535) return Status(kBreakFailure, "No port for the break request");
  int fd = -1;
  // The break request uses a separate short connection to the next port, so the main stream stays
  // in step.
  NXC_RETURN_IF_ERROR(
      ConnectSocket(host_, static_cast<uint16_t>(port_ + 1), io_timeout_ms_, kBreakFailure, &fd));
  // Break request, 8 bytes, unciphered:
  //   OFFSET SIZE FIELD
  //        0    1 1
  //        1    1 "C"
  //        2    2 9
  //        4    4 the client's local address
  uint8_t req[8] = {1, 'C', 0, 0, 0, 0, 0, 0};
  nx::StoreLe16(req + 2, 9);
  nx::StoreLe32(req + 4, local_addr);
  size_t done = 0;
  while (done < sizeof req) {
    ssize_t w = send(fd, req + done, sizeof req - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // A timeout or poll failure stops sending, and the short count below reports it.
      if (poll(&p, 1, io_timeout_ms_) <= 0) break;
      continue;
    }
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(fd);
  if (done != sizeof req) return Status(kBreakFailure, "The break request cannot be sent");
  return Status::Ok();
}

Status TcpTransport::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  return Status::Ok();
}

Status TcpTransport::Reopen() {
  Close().IgnoreError();
  int fd = -1;
  // Reconnects with the connect timeout given to Connect, not the I/O timeout.
  Status s = ConnectSocket(host_, port_, connect_timeout_ms_, kCommFailure, &fd);
  if (!s.ok()) return s;
  fd_ = fd;
  broken_ = false;
  // A new connection numbers messages and packets from 0 again in both directions.
  out_ = PacketCounters();
  in_ = PacketCounters();
  return Status::Ok();
}

}  // namespace nxc
