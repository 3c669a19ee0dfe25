/*
 * Implements the test peer's packet framing and its two server loops. A message goes out as
 * packets holding a 4-byte message number, a 4-byte packet number and a 4-byte length, all
 * little-endian, then up to 1008 payload bytes and a big-endian CRC, DES-ciphered once a session
 * key exists. TcpPeer and DirPeer each own a PeerScript and a thread that reads one client
 * message, records it, asks Handle what to answer, sends any before messages and then the reply,
 * and only then switches on a key handed out by a login reply.
 */
#include "client/testing/peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nxc::testing {
namespace {

void Le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Le32(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr char kGreeting[8] = {'N', 'X', 'S', 'E', 'S', 'S', 0, 0};

}  // namespace

// Lays out 1, 'q', 0, 0, then result and engine as little-endian 16-bit values, then rest;
// QReply(-1) starts 1, 'q', 0, 0, FF, FF, 0, 0.
std::vector<uint8_t> QReply(int16_t result, int16_t engine, std::vector<uint8_t> rest) {
  std::vector<uint8_t> v = {1, 'q', 0, 0};
  Le16(v, static_cast<uint16_t>(result));
  Le16(v, static_cast<uint16_t>(engine));
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// Each chunk gets a little-endian 16-bit length before it, and end adds a zero length; {{7, 8}}
// gives 02 00 07 08 00 00.
std::vector<uint8_t> Chunks(const std::vector<std::vector<uint8_t>>& chunks, bool end) {
  std::vector<uint8_t> v;
  for (const auto& c : chunks) {
    Le16(v, static_cast<uint32_t>(c.size()));
    v.insert(v.end(), c.begin(), c.end());
  }
  if (end) Le16(v, 0);
  return v;
}

// Addresses below 1000 become three decimal digits, 7 giving "007"; from 1000 on, a letter counts
// whole 1296s and two base-36 digits follow, so 1000 gives "A00" and 1037 gives "A11"; above 34695
// the first character is '~'.
std::string PeerAddress(uint32_t a) {
  char buf[8];
  if (a < 1000) {
    std::snprintf(buf, sizeof buf, "%03u", a);
    return buf;
  }
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  uint32_t m = a - 1000;
  buf[0] = m / 1296 < 26 ? static_cast<char>('A' + m / 1296) : '~';
  buf[1] = digits[(m % 1296) / 36];
  buf[2] = digits[m % 36];
  buf[3] = 0;
  return buf;
}

// Packet numbers continue from *pkt_no and both counters are advanced, so a caller keeping them
// across calls numbers a connection's messages and packets in sequence.
std::vector<uint8_t> PeerPackets(const std::vector<uint8_t>& msg, uint32_t* msg_no,
                                 uint32_t* pkt_no, const PeerDes* des, Fault fault) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  bool first = true;
  const uint32_t first_pkt = *pkt_no;
  for (;;) {
    // Payloads are cut at 1008 bytes, making a full packet 1020 long; the loop stops after the
    // first shorter packet, so a 2016-byte message takes packets of 1008, 1008 and 0 bytes, and an
    // empty message takes one 12-byte packet.
    size_t n = std::min<size_t>(1008, msg.size() - pos);
    uint32_t len = static_cast<uint32_t>(12 + n);
    std::vector<uint8_t> p(len + 4, 0);
    uint32_t m = *msg_no + (first && fault == Fault::kWrongMessageNumber ? 5 : 0);
    uint32_t k = *pkt_no + (first && fault == Fault::kWrongPacketNumber ? 3 : 0);
    Le32(p.data(), m);
    Le32(p.data() + 4, k);
    // The oversized length is only written into the field; the CRC, the payload and the packet
    // size still use the real len.
    Le32(p.data() + 8, first && fault == Fault::kOversizedLength ? 5000 : len);
    std::memcpy(p.data() + 12, msg.data() + pos, n);
    uint32_t crc = PeerCrc(p.data(), len);
    if (first && fault == Fault::kBadCrc) crc ^= 0x100;
    // pkt_no has not yet been advanced for this packet, so first_pkt + 1 picks the second packet
    // of the message.
    if (!first && *pkt_no == first_pkt + 1 && fault == Fault::kBadCrcSecondPacket) crc ^= 0x100;
    p[len] = static_cast<uint8_t>(crc >> 24);
    p[len + 1] = static_cast<uint8_t>(crc >> 16);
    p[len + 2] = static_cast<uint8_t>(crc >> 8);
    p[len + 3] = static_cast<uint8_t>(crc);
    if (des) {
      // Ciphered packets are padded with zeros to whole 8-byte blocks, 16 bytes for len 12 and
      // 1024 for len 1020, and each block is enciphered on its own.
      p.resize((p.size() + 7) / 8 * 8, 0);
      for (size_t b = 0; b < p.size(); b += 8) des->Encrypt(p.data() + b);
    }
    out.insert(out.end(), p.begin(), p.end());
    ++*pkt_no;
    pos += n;
    first = false;
    if (len < 1020) break;
  }
  ++*msg_no;
  return out;
}

// ---- Script -----------------------------------------------------------------

void PeerScript::Push(Response r) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(r));
}

void PeerScript::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  script_.clear();
  received_.clear();
}

void PeerScript::Record(Received r) {
  std::lock_guard<std::mutex> lock(mu_);
  received_.push_back(std::move(r));
  cv_.notify_all();
}

std::vector<Received> PeerScript::received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

// Returns false if fewer than n messages have been recorded when the timeout runs out; Record
// wakes the wait.
bool PeerScript::WaitReceived(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return received_.size() >= n; });
}

std::vector<std::string> PeerScript::errors() {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

void PeerScript::Error(std::string e) {
  std::lock_guard<std::mutex> lock(mu_);
  errors_.push_back(std::move(e));
}

std::optional<Response> PeerScript::Handle(const std::vector<uint8_t>& msg, bool* hands_out_key) {
  *hands_out_key = false;
  // Logins and greetings are answered here without consuming a scripted response, so scripts hold
  // only replies to other requests.
  if (msg.size() >= 4 && msg[0] == 1 && msg[1] == 'Q' && msg[2] == 99 && msg[3] == 0) {
    Response r;
    r.reply = QReply(login_result_, 0);
    // A negative login result hands out no key; otherwise the fixed key follows the reply with its
    // CRC appended big-endian, and the caller installs the key only after sending this reply.
    if (login_result_ >= 0) {
      std::vector<uint8_t> key(kKey, kKey + 8);
      uint32_t crc = PeerCrc(key.data(), 8);
      for (int i = 3; i >= 0; --i) key.push_back(static_cast<uint8_t>(crc >> (8 * i)));
      r.reply.insert(r.reply.end(), key.begin(), key.end());
      *hands_out_key = true;
    }
    return r;
  }
  if (msg.size() >= 4 && msg[0] == 1 && msg[1] == 'Q' && msg[2] == 98 && msg[3] == 0) {
    // A greeting passes only at 16 bytes, with the fixed text in bytes 4 to 11 and a CRC over
    // those 8 bytes and the 4 after them that comes out zero.
    bool ok = msg.size() == 16 && std::memcmp(msg.data() + 4, kGreeting, 8) == 0 &&
              PeerCrc(msg.data() + 4, 12) == 0;
    if (!ok) Error("bad greeting");
    Response r;
    r.reply = QReply(ok ? 0 : -1, 0);
    return r;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (script_.empty()) return std::nullopt;
  Response r = std::move(script_.front());
  script_.pop_front();
  return r;
}

// ---- TCP peer -------------------------------------------------------------------

namespace {

int Listen(uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

TcpPeer::TcpPeer() {
  for (int attempt = 0; attempt < 50 && break_fd_ < 0; ++attempt) {
    listen_fd_ = Listen(0, &port_);
    // 65535 is refused because the break port P + 1 would not fit in 16 bits.
    if (listen_fd_ < 0 || port_ == 65535) {
      if (listen_fd_ >= 0) close(listen_fd_);
      listen_fd_ = -1;
      continue;
    }
    uint16_t b = 0;
    break_fd_ = Listen(static_cast<uint16_t>(port_ + 1), &b);
    if (break_fd_ < 0) close(listen_fd_);
  }
  if (break_fd_ < 0) throw std::runtime_error("no two free loopback ports");
  thread_ = std::thread([this] { Loop(); });
}

TcpPeer::~TcpPeer() {
  // The loop polls with a 20 ms timeout and ReadExact with 50 ms, so both notice stop_ and the
  // join returns.
  stop_ = true;
  thread_.join();
  close(listen_fd_);
  close(break_fd_);
}

std::vector<std::vector<uint8_t>> TcpPeer::breaks() {
  std::lock_guard<std::mutex> lock(mu_);
  return breaks_;
}

bool TcpPeer::WaitBreak(int timeout_ms) {
  // Checks every 5 ms, timeout_ms / 5 times; a timeout under 5 ms checks nothing and returns
  // false.
  for (int i = 0; i < timeout_ms / 5; ++i) {
    if (!breaks().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool TcpPeer::ReadExact(int fd, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n && !stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t r = recv(fd, buf + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return done == n;
}

bool TcpPeer::ReadMessage(int fd, std::vector<uint8_t>* msg, bool* ciphered) {
  msg->clear();
  *ciphered = des_ != nullptr;
  for (;;) {
    // With a key, the first two DES blocks must be read and deciphered to reach the length field
    // in bytes 8 to 11.
    size_t prefix = des_ ? 16 : 12;
    std::vector<uint8_t> p(prefix);
    if (!ReadExact(fd, p.data(), prefix)) return false;
    if (des_) {
      des_->Decrypt(p.data());
      des_->Decrypt(p.data() + 8);
    }
    uint32_t len = GetLe32(p.data() + 8);
    if (len < 12 || len > 1020) {
      script_.Error("bad length from the client");
      return false;
    }
    // Ciphered packets occupy len + 4 rounded up to 8 bytes, for example 24 for len 20.
    size_t total = des_ ? (len + 4 + 7) / 8 * 8 : len + 4;
    p.resize(total);
    if (!ReadExact(fd, p.data() + prefix, total - prefix)) return false;
    if (des_) {
      for (size_t b = 16; b < total; b += 8) des_->Decrypt(p.data() + b);
    }
    // With the CRC stored big-endian after the data, the CRC over both is zero when intact;
    // mismatches are only recorded as errors and the message is still accepted.
    if (PeerCrc(p.data(), len + 4) != 0) script_.Error("bad CRC from the client");
    if (GetLe32(p.data()) != in_msg_) script_.Error("wrong message number from the client");
    if (GetLe32(p.data() + 4) != in_pkt_) script_.Error("wrong packet number from the client");
    // Packet numbers run on across the messages of one connection; only a new connection resets
    // them.
    ++in_pkt_;
    msg->insert(msg->end(), p.begin() + 12, p.begin() + len);
    if (len < 1020) break;
  }
  ++in_msg_;
  return true;
}

void TcpPeer::SendMessage(int fd, const std::vector<uint8_t>& msg, Fault fault) {
  std::vector<uint8_t> bytes = PeerPackets(msg, &out_msg_, &out_pkt_, des_.get(), fault);
  // The close fault sends at most the first 10 bytes; Loop then closes the connection.
  size_t n = fault == Fault::kCloseMidMessage ? std::min<size_t>(bytes.size(), 10) : bytes.size();
  size_t done = 0;
  while (done < n) {
    ssize_t w = send(fd, bytes.data() + done, n - done, MSG_NOSIGNAL);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

void TcpPeer::Loop() {
  int conn = -1;
  while (!stop_) {
    pollfd p[3] = {{listen_fd_, POLLIN, 0}, {break_fd_, POLLIN, 0}, {conn, POLLIN, 0}};
    // The connection is polled only while one is open, and each pass handles one event: new
    // connections first, then break requests, then client data.
    if (poll(p, conn >= 0 ? 3 : 2, 20) <= 0) continue;
    if (p[0].revents & POLLIN) {
      int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        if (conn >= 0) close(conn);
        conn = c;
        des_.reset();
        in_msg_ = in_pkt_ = out_msg_ = out_pkt_ = 0;
      }
      continue;
    }
    if (p[1].revents & POLLIN) {
      int c = accept4(break_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        std::vector<uint8_t> bytes;
        uint8_t buf[64];
        // A break connection is read for at most 40 polls of 25 ms, or until the client closes it,
        // and stored as one entry.
        for (int i = 0; i < 40; ++i) {
          pollfd q{c, POLLIN, 0};
          if (poll(&q, 1, 25) <= 0) continue;
          ssize_t r = recv(c, buf, sizeof buf, 0);
          if (r <= 0) break;
          bytes.insert(bytes.end(), buf, buf + r);
        }
        close(c);
        std::lock_guard<std::mutex> lock(mu_);
        breaks_.push_back(bytes);
      }
      continue;
    }
    // Hang-up and error are included so that a closed client reaches ReadMessage, fails there and
    // is closed.
    if (conn >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::vector<uint8_t> msg;
      bool ciphered = false;
      if (!ReadMessage(conn, &msg, &ciphered)) {
        close(conn);
        conn = -1;
        continue;
      }
      script_.Record(Received{msg, ciphered, ""});
      bool new_key = false;
      std::optional<Response> r = script_.Handle(msg, &new_key);
      if (!r) continue;
      if (r->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->delay_ms));
      for (const auto& m : r->before) SendMessage(conn, m, Fault::kNone);
      if (!r->silent) SendMessage(conn, r->reply, r->fault);
      // The key is installed after the login reply is sent, so that reply itself goes out
      // unciphered.
      if (new_key) des_ = std::make_unique<PeerDes>(PeerScript::kKey);
      if (r->fault == Fault::kCloseMidMessage) {
        close(conn);
        conn = -1;
      }
    }
  }
  if (conn >= 0) close(conn);
}

// ---- Directory peer -----------------------------------------------------------

DirPeer::DirPeer(std::string directory, uint32_t server_addr)
    : dir_(std::move(directory)), addr_(server_addr) {
  thread_ = std::thread([this] { Loop(); });
}

DirPeer::~DirPeer() {
  stop_ = true;
  thread_.join();
}

std::vector<Received> DirPeer::breaks() {
  std::lock_guard<std::mutex> lock(mu_);
  return breaks_;
}

void DirPeer::Reply(const std::string& client, const std::vector<uint8_t>& msg, bool cipher,
                    Fault fault) {
  std::vector<uint8_t> bytes = msg;
  if (cipher) {
    uint32_t m = 0, k = 0;
    // Each reply file numbers its own packets from 0 with message number 0, which is also what
    // Loop expects of the client's files.
    bytes = PeerPackets(msg, &m, &k, des_.get(), fault);
  }
  std::string seq = "0000";
  uint32_t s = seq_++;
  for (int i = 3; i >= 0; --i) {
    seq[static_cast<size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[s % 36];
    s /= 36;
  }
  // The name is the peer's address, '%', a four-digit base-36 sequence, '.', and the client's
  // address: 12 characters, such as "002%0011.007" for server 2, seq_ 37 and client 007.
  std::string base = PeerAddress(addr_) + "%" + seq + "." + client;
  std::string temp = base, done = base;
  // The file is written under a name with '@' at index 3 and renamed to '_' once complete, so a
  // reader taking only names with '_' there never sees a partly written file.
  temp[3] = '@';
  done[3] = '_';
  {
    std::ofstream f(dir_ + temp, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  std::rename((dir_ + temp).c_str(), (dir_ + done).c_str());
}

void DirPeer::Loop() {
  std::string own = PeerAddress(addr_);
  std::string brk = PeerAddress(addr_ + 1);
  while (!stop_) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Only finished files addressed to this peer's address, or to the next address, which
        // serves as its break address, are taken.
        if (n.size() == 12 && n[3] == '_' && n[8] == '.' &&
            (n.substr(9) == own || n.substr(9) == brk)) {
          names.push_back(n);
        }
      }
      closedir(d);
    }
    // Files are handled in name order, that is by the sender's three characters first.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (const std::string& n : names) {
      std::ifstream f(dir_ + n, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
      f.close();
      std::remove((dir_ + n).c_str());
      std::string client = n.substr(0, 3);
      if (n.substr(9) == brk) {
        std::lock_guard<std::mutex> lock(mu_);
        breaks_.push_back(Received{bytes, false, n});
        continue;
      }
      // Only files from clients that received a key in a login reply are deciphered; the others
      // are taken as raw bytes.
      bool keyed = des_ && std::find(keyed_clients_.begin(), keyed_clients_.end(), client) !=
                               keyed_clients_.end();
      std::vector<uint8_t> msg;
      if (keyed) {
        // Packets, numbered from 0 in each file.
        size_t pos = 0;
        uint32_t pkt = 0;
        for (;;) {
          // Every packet needs its first two blocks, 16 bytes, before its length can be read.
          if (bytes.size() - pos < 16) {
            script_.Error("short file from the client");
            break;
          }
          std::vector<uint8_t> p(bytes.begin() + static_cast<ptrdiff_t>(pos), bytes.end());
          des_->Decrypt(p.data());
          des_->Decrypt(p.data() + 8);
          uint32_t len = GetLe32(p.data() + 8);
          size_t total = (len + 4 + 7) / 8 * 8;
          if (len < 12 || len > 1020 || total > p.size()) {
            script_.Error("bad packet from the client");
            break;
          }
          for (size_t b = 16; b < total; b += 8) des_->Decrypt(p.data() + b);
          if (PeerCrc(p.data(), len + 4) != 0) script_.Error("bad CRC from the client");
          if (GetLe32(p.data()) != 0 || GetLe32(p.data() + 4) != pkt)
            script_.Error("bad numbers from the client");
          msg.insert(msg.end(), p.begin() + 12, p.begin() + len);
          ++pkt;
          pos += total;
          if (len < 1020) break;
        }
      } else {
        msg = bytes;
      }
      script_.Record(Received{msg, keyed, n});
      bool new_key = false;
      std::optional<Response> r = script_.Handle(msg, &new_key);
      if (!r) continue;
      if (r->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->delay_ms));
      for (const auto& m : r->before) Reply(client, m, keyed, Fault::kNone);
      if (!r->silent) Reply(client, r->reply, keyed, r->fault);
      // As on TCP, the key applies only to this client's later files, after its login reply has
      // been written unciphered.
      if (new_key) {
        des_ = std::make_unique<PeerDes>(PeerScript::kKey);
        keyed_clients_.push_back(client);
      }
    }
  }
}

}  // namespace nxc::testing
