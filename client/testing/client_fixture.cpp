/*
 * Provides the gtest fixture that starts a scripted peer, over TCP or in a temporary message
 * directory, together with a client state wired to it, plus byte builders for expected messages.
 * The notification callback appends every call to one process-wide list that SetUp clears, so each
 * test sees only its own notifications. Tests call StartTcp or StartDir, then usually Login, which
 * records how many peer messages the login took so that Requests can skip them.
 */
#include "client/testing/client_fixture.h"

#include <cstring>

namespace nxc::testing {

std::vector<Notification>& Notifications() {
  static std::vector<Notification> n;
  return n;
}

int32_t RecordNotification(const char* text, int32_t channel, int32_t letter) {
  // A null text is stored as an empty string, which LastText then passes over.
  Notifications().push_back(Notification{text ? text : "", channel, letter});
  return 0;
}

void Add16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AddText(Bytes& b, const char* text, size_t width) {
  // At most width - 1 bytes of text are kept, so the field always ends in at least one zero byte;
  // "abc" at width 6 gives a, b, c, 0, 0, 0.
  size_t n = text ? std::min(std::strlen(text), width - 1) : 0;
  b.insert(b.end(), text, text + n);
  b.insert(b.end(), width - n, 0);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void ClientTest::SetUp() {
  Notifications().clear();
  // A client state left over from an earlier test fails this one at once.
  ASSERT_EQ(ClientState::Current(), nullptr);
}

void ClientTest::TearDown() {
  if (ClientState::Current()) {
    EXPECT_EQ(SQLDONESERV(), 0);
  }
  // The client is shut down first and the peers are joined next; the temporary directory goes
  // last, after the directory peer has stopped reading it.
  tcp_.reset();
  dir_.reset();
  tmp_.reset();
}

void ClientTest::StartTcp(int timeout_ms) {
  tcp_ = std::make_unique<TcpPeer>();
  server_text_ = tcp_->server_text();
  NXSRVINIT init{};
  init.server = server_text_.c_str();
  init.local_addr = kLocal;
  init.server_addr = kServer;
  init.notify_func = RecordNotification;
  ASSERT_EQ(SQLINITSERV(&init, sizeof init), 0);
  ClientState::Current()->set_wait_timeout_ms(timeout_ms);
}

void ClientTest::StartDir(int timeout_ms) {
  tmp_ = std::make_unique<TempDir>();
  dir_ = std::make_unique<DirPeer>(tmp_->path(), kServer);
  server_text_ = tmp_->path();
  NXSRVINIT init{};
  init.server = server_text_.c_str();
  init.local_addr = kLocal;
  init.server_addr = kServer;
  init.notify_func = RecordNotification;
  ASSERT_EQ(SQLINITSERV(&init, sizeof init), 0);
  ClientState::Current()->set_wait_timeout_ms(timeout_ms);
}

void ClientTest::Login() {
  ASSERT_EQ(SQLLOGINSERV("secret", "clerk"), 0);
  std::vector<Received> got = script().received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, (Bytes{1, 'Q', 99, 0, 6, 's', 'e', 'c', 'r', 'e', 't', 0}));
  EXPECT_FALSE(got[0].ciphered);
  Bytes greeting = {1, 'Q', 98, 0, 'N', 'X', 'S', 'E', 'S', 'S', 0, 0};
  uint32_t crc = PeerCrc(greeting.data() + 4, 8);
  // The CRC follows the greeting text most significant byte first, which makes the peer's CRC over
  // all twelve bytes come out zero.
  for (int i = 3; i >= 0; --i) greeting.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  EXPECT_EQ(got[1].bytes, greeting);
  EXPECT_TRUE(got[1].ciphered);
  EXPECT_TRUE(script().errors().empty());
  login_messages_ = 2;
}

std::vector<Received> ClientTest::Requests() {
  std::vector<Received> all = script().received();
  return std::vector<Received>(
      all.begin() + static_cast<ptrdiff_t>(std::min(login_messages_, all.size())), all.end());
}

std::string ClientTest::LastText() {
  for (auto it = Notifications().rbegin(); it != Notifications().rend(); ++it) {
    if (!it->text.empty()) return it->text;
  }
  return "";
}

}  // namespace nxc::testing
