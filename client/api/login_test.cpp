// Login, greeting and enciphered round trips against the scripted peer over
// TCP and over the message directory.
#include <thread>

#include "client/testing/client_fixture.h"

namespace nxc::testing {
namespace {

// The parameter picks the channel: true runs each test over TCP, false over the message directory.
class LoginTest : public ClientTest, public ::testing::WithParamInterface<bool> {
 protected:
  void Start() {
    if (GetParam()) {
      StartTcp();
    } else {
      StartDir();
    }
  }
};

TEST_P(LoginTest, LoginGreetingAndEncipheredRoundTrip) {
  Start();
  Login();
  script().Push(Answer(QReply(3)));
  EXPECT_EQ(SQLCURSOROPENSERV(), 3);
  std::vector<Received> req = Requests();
  ASSERT_EQ(req.size(), 1u);
  // Cursor open is the request header alone, code 5, and is sent ciphered after the login.
  EXPECT_EQ(req[0].bytes, (Bytes{1, 'Q', 5, 0}));
  EXPECT_TRUE(req[0].ciphered);
  // A longer message spans several packets both ways.
  std::string text(3000, 'x');
  Bytes z = {1, 'Z'};
  Add32(z, 42);
  Add16(z, 0);
  Add16(z, 7);  // long
  Add32(z, 123456);
  // Pads the 32-bit value to the 11 value bytes, giving a 21-byte Z reply.
  z.resize(21, 0);
  script().Push(Answer(z));
  EXPECT_EQ(SQLEVALSERV(text.c_str()), 0);
  EXPECT_EQ(SQLLASTRECCOUNTSERV(), 42);
  EXPECT_EQ(SQLRETCODEASLONGSERV(), 123456);
  req = Requests();
  ASSERT_EQ(req.size(), 2u);
  Bytes expected = {1, 'S'};
  Add16(expected, 3000);
  expected.insert(expected.end(), text.begin(), text.end());
  // 3000 characters are below 32,768, so the text goes out as one part behind its 16-bit length.
  EXPECT_EQ(req[1].bytes, expected);
  EXPECT_TRUE(script().errors().empty());
}

TEST_P(LoginTest, RefusedLoginFreesTheSession) {
  Start();
  script().set_login_result(-5);
  // The refused login returns the peer's -5, and the session is released.
  EXPECT_EQ(SQLLOGINSERV("wrong", nullptr), -5);
  script().Push(Answer(QReply(1)));
  EXPECT_EQ(SQLCURSOROPENSERV(), 1);
  std::vector<Received> got = script().received();
  ASSERT_EQ(got.size(), 2u);
  // With no session, the next request is sent uncyphered.
  EXPECT_FALSE(got[1].ciphered);  // no session: sent as it is
}

TEST_P(LoginTest, EmptyPasswordSendsNothing) {
  Start();
  EXPECT_EQ(SQLLOGINSERV("", "clerk"), -20004);
  EXPECT_EQ(SQLLOGINSERV(nullptr, "clerk"), -20004);
  // Both an empty and a null password give -20004 before anything goes out.
  EXPECT_TRUE(script().received().empty());
}

TEST_P(LoginTest, LongPasswordIsCutTo16) {
  Start();
  EXPECT_EQ(SQLLOGINSERV("abcdefghijklmnopqrstu", ""), 0);
  std::vector<Received> got = script().received();
  ASSERT_FALSE(got.empty());
  // The 21-character password is cut to its first 16, 'a' to 'p', behind a length byte of 16.
  Bytes expected = {1, 'Q', 99, 0, 16};
  for (char c = 'a'; c <= 'p'; ++c) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  EXPECT_EQ(got[0].bytes, expected);
}

TEST_P(LoginTest, EachThreadHasItsOwnState) {
  Start();
  Login();
  int32_t other_before = 0, other_result = 0, other_after = 0;
  std::thread other([&] {
    // A thread that never ran init sees no state, even while the main thread has one.
    other_before = SQLCURSOROPENSERV();  // no state on this thread yet
    TcpPeer peer;
    std::string text = peer.server_text();
    NXSRVINIT init{};
    init.server = text.c_str();
    init.local_addr = 9;
    if (SQLINITSERV(&init, sizeof init) != 0) return;
    peer.script().Push(Answer(Bytes{1, 'q', 0, 0, 8, 0}));
    if (SQLLOGINSERV("other", "u") == 0) other_result = SQLCURSOROPENSERV();
    // The second thread's init set local address 9, and the main thread still reports kLocal.
    other_after = SQLGETLOCALADDR();
    SQLDONESERV();
  });
  script().Push(Answer(QReply(6)));
  EXPECT_EQ(SQLCURSOROPENSERV(), 6);
  other.join();
  EXPECT_EQ(other_before, -20003);
  EXPECT_EQ(other_result, 8);
  EXPECT_EQ(other_after, 9);
  EXPECT_EQ(SQLGETLOCALADDR(), static_cast<int32_t>(kLocal));
}

INSTANTIATE_TEST_SUITE_P(Channels, LoginTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           // Names the instances Tcp and Directory, so test output shows which
                           // channel failed.
                           return i.param ? "Tcp" : "Directory";
                         });

}  // namespace
}  // namespace nxc::testing
