#pragma once
// A scripted stand-in for the remote SQL server, for tests only. It speaks the
// wire protocol with its own CRC, DES and packet code (peer_crypto.h), records
// every message it receives, and answers from a script:
//   - logins (request 99) and greetings (98) are answered by itself: it hands
//     out a fixed session key and checks the greeting text and CRC;
//   - every other message takes the next scripted Response (none: silence).
// It can misbehave on demand: bad CRC, wrong message or packet numbers, an
// oversized length field, a connection closed in the middle of a message,
// short replies (script them short), delays and silence.
//
// TcpPeer listens on 127.0.0.1 on a free port P and on P + 1 for break
// requests; DirPeer serves a message directory under a server address.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/testing/peer_crypto.h"

namespace nxc::testing {

enum class Fault {
  kNone,
  kBadCrc,              // the first packet's CRC is wrong
  kBadCrcSecondPacket,  // the second packet's CRC is wrong (a reply of 2 packets or more)
  kWrongMessageNumber,  // the message number is 5 too high
  kWrongPacketNumber,   // the packet number is 3 too high
  kOversizedLength,     // the first packet's length field says 5000
  kCloseMidMessage,     // half of the first packet, then the connection closes
};

struct Response {
  std::vector<std::vector<uint8_t>> before;  // messages sent ahead of the reply
  std::vector<uint8_t> reply;
  Fault fault = Fault::kNone;
  int delay_ms = 0;
  bool silent = false;  // send no reply at all
};

// A scripted reply, optionally with a fault or a delay.
inline Response Answer(std::vector<uint8_t> reply, Fault fault = Fault::kNone, int delay_ms = 0) {
  Response r;
  r.reply = std::move(reply);
  r.fault = fault;
  r.delay_ms = delay_ms;
  return r;
}

struct Received {
  std::vector<uint8_t> bytes;
  bool ciphered = false;
  std::string file;  // directory channel: the file name it came in
};

// Message builders for scripts.
std::vector<uint8_t> QReply(int16_t result, int16_t engine = 0, std::vector<uint8_t> rest = {});
std::vector<uint8_t> Chunks(const std::vector<std::vector<uint8_t>>& chunks, bool end = true);

class PeerScript {
 public:
  static constexpr uint8_t kKey[8] = {0x3B, 0x38, 0x98, 0x37, 0x15, 0x20, 0xF7, 0x5E};
  void Push(Response r);
  // Drops the scripted responses not yet sent and the messages received.
  void Clear();
  void set_login_result(int16_t r) { login_result_ = r; }
  // Records the message and gives what to send back. `keyed` is whether the
  // connection has a session key; `new_key` is set when the reply hands one out.
  std::optional<Response> Handle(const std::vector<uint8_t>& msg, bool* hands_out_key);
  std::vector<Received> received();
  void Record(Received r);
  bool WaitReceived(size_t n, int timeout_ms);
  std::vector<std::string> errors();
  void Error(std::string e);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Response> script_;
  std::vector<Received> received_;
  std::vector<std::string> errors_;
  int16_t login_result_ = 0;
};

class TcpPeer {
 public:
  TcpPeer();
  ~TcpPeer();
  uint16_t port() const { return port_; }
  std::string server_text() const { return "tcpip:/127.0.0.1:" + std::to_string(port_); }
  PeerScript& script() { return script_; }
  // Raw bytes received on the break port (one entry per connection).
  std::vector<std::vector<uint8_t>> breaks();
  bool WaitBreak(int timeout_ms);

 private:
  void Loop();
  bool ReadMessage(int fd, std::vector<uint8_t>* msg, bool* ciphered);
  void SendMessage(int fd, const std::vector<uint8_t>& msg, Fault fault);
  bool ReadExact(int fd, uint8_t* buf, size_t n);

  PeerScript script_;
  int listen_fd_ = -1, break_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> breaks_;
  // Connection state (peer thread only).
  std::unique_ptr<PeerDes> des_;
  uint32_t in_msg_ = 0, in_pkt_ = 0, out_msg_ = 0, out_pkt_ = 0;
};

class DirPeer {
 public:
  DirPeer(std::string directory, uint32_t server_addr);
  ~DirPeer();
  PeerScript& script() { return script_; }
  std::vector<Received> breaks();

 private:
  void Loop();
  void Reply(const std::string& client, const std::vector<uint8_t>& msg, bool cipher, Fault fault);

  std::string dir_;
  uint32_t addr_;
  PeerScript script_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Received> breaks_;
  std::unique_ptr<PeerDes> des_;
  std::vector<std::string> keyed_clients_;
  uint32_t seq_ = 0;
};

// Peer-side packet encoding of one message, numbers from `msg`/`pkt`.
std::vector<uint8_t> PeerPackets(const std::vector<uint8_t>& msg, uint32_t* msg_no,
                                 uint32_t* pkt_no, const PeerDes* des, Fault fault);
// Peer-side directory-channel address text.
std::string PeerAddress(uint32_t a);

}  // namespace nxc::testing
