#pragma once
// Test fixture: a client state on the test thread talking to a scripted peer
// over loopback TCP or a fresh message directory, with the notification
// callback's calls recorded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/requests/client_state.h"
#include "client/testing/peer.h"
#include "client/testing/temp_dir.h"
#include "nxclient.h"

namespace nxc::testing {

using Bytes = std::vector<uint8_t>;

struct Notification {
  std::string text;  // transport error text, or empty
  int32_t channel = 0;
  int32_t letter = 0;
};

// Calls recorded by the notification callback of the fixture.
std::vector<Notification>& Notifications();
int32_t RecordNotification(const char* text, int32_t channel, int32_t letter);

// Little-endian and text helpers for expected bytes.
void Add16(Bytes& b, uint32_t v);
void Add32(Bytes& b, uint32_t v);
void AddText(Bytes& b, const char* text, size_t width);  // zero-padded field
Bytes Cat(std::initializer_list<Bytes> parts);

class ClientTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kLocal = 7;
  static constexpr uint32_t kServer = 2;
  void SetUp() override;
  void TearDown() override;

  // Starts a TCP peer and a client state connected to it (not logged in).
  void StartTcp(int timeout_ms = 3000);
  // Starts a directory peer and a client state in a fresh message directory.
  void StartDir(int timeout_ms = 3000);
  // Logs in and checks that the peer saw the login and the greeting.
  void Login();
  PeerScript& script() { return tcp_ ? tcp_->script() : dir_->script(); }
  // Messages the peer received after the login exchange.
  std::vector<Received> Requests();
  std::string LastText();

  std::unique_ptr<TempDir> tmp_;
  std::unique_ptr<TcpPeer> tcp_;
  std::unique_ptr<DirPeer> dir_;
  std::string server_text_;
  size_t login_messages_ = 0;
};

}  // namespace nxc::testing
