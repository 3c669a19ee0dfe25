// A wait that times out and a packet-layer fault met while a reply is awaited
// end the running call at once with their own code and close the channel:
// nothing sent before can then be taken for the reply of a later request,
// because no later request is sent until the program logs in again.
#include <chrono>
#include <filesystem>
#include <thread>

#include "client/testing/client_fixture.h"

namespace nxc::testing {
namespace {

using Clock = std::chrono::steady_clock;

class ClosedChannelTest : public ClientTest {
 protected:
  // A request whose reply carries `count` as its record count.
  static Response CountAnswer(int32_t count, Fault fault = Fault::kNone, int delay_ms = 0) {
    Bytes rest;
    Add32(rest, static_cast<uint32_t>(count));
    return Answer(QReply(0, 0, rest), fault, delay_ms);
  }

  // After a failure that closed the channel: the next request is refused
  // without being sent; after a new login requests get their own replies.
  void ExpectClosedUntilLogin() {
    size_t sent = script().received().size();
    Notifications().clear();
    EXPECT_EQ(SQLCURSORANDSERV(1, 2), -20001);
    EXPECT_EQ(LastText(), "The connection to the server is broken");
    EXPECT_EQ(SQLIDLESERV(), -20001);
    EXPECT_EQ(script().received().size(), sent);
    ASSERT_EQ(SQLLOGINSERV("secret", "clerk"), 0);
    EXPECT_EQ(script().received().size(), sent + 2);
    script().Push(CountAnswer(5));
    EXPECT_EQ(SQLCURSORANDSERV(1, 2), 0);
    EXPECT_EQ(SQLLASTRECCOUNTSERV(), 5);
    EXPECT_TRUE(script().errors().empty());
  }
};

// The wait time-out is long; a packet-layer fault must not wait for it.
constexpr int kLongTimeoutMs = 20000;

TEST_F(ClosedChannelTest, PacketFaultsEndTheCallAtOnceWithTheirCode) {
  struct Case {
    const char* name;
    bool tcp;
    Fault fault;
    int32_t code;
    const char* text;
  } cases[] = {
      {"bad CRC", true, Fault::kBadCrc, -73, "CRC error"},
      {"bad CRC in the second packet", true, Fault::kBadCrcSecondPacket, -73, "CRC error"},
      {"message number", true, Fault::kWrongMessageNumber, -66,
       "Invalid message sequence: Received 7, Wait 2"},
      {"packet number", true, Fault::kWrongPacketNumber, -66,
       "Invalid packet sequence: Received 5, Wait 2"},
      {"bad CRC in a message file", false, Fault::kBadCrc, -73, "CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tcp) {
      StartTcp(kLongTimeoutMs);
    } else {
      StartDir(kLongTimeoutMs);
    }
    Login();
    Notifications().clear();
    // A reply of several packets, read by the request's own handler.
    Response r = Answer(Cat({QReply(0), Chunks({Bytes(1500, 'a')})}), c.fault);
    script().Push(r);
    std::vector<uint8_t> buf(2000);
    auto start = Clock::now();
    EXPECT_EQ(SQLCODERREADSERV(1, 0, buf.data(), 2000, nullptr), c.code);
    auto waited = Clock::now() - start;
    // Ending "at once" means long before the wait time-out could run out.
    EXPECT_LT(waited, std::chrono::milliseconds(kLongTimeoutMs / 2));
    EXPECT_EQ(SQLLASTERRORSERV(), c.code);
    EXPECT_EQ(LastText(), c.text);
    ExpectClosedUntilLogin();
    EXPECT_EQ(SQLDONESERV(), 0);
    tcp_.reset();
    dir_.reset();
  }
}

TEST_F(ClosedChannelTest, AReplyThatNeverComesClosesTheChannel) {
  StartTcp(300);
  Login();
  Response silent;
  silent.silent = true;
  script().Push(silent);
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), -20001);
  EXPECT_EQ(LastText(), "Time-out waiting for the server (300 ms)");
  ExpectClosedUntilLogin();
}

TEST_F(ClosedChannelTest, ALateReplyIsNeverTakenForALaterOne) {
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "directory");
    if (tcp) {
      StartTcp(300);
    } else {
      StartDir(300);
    }
    Login();
    script().Push(CountAnswer(3, Fault::kNone, 900));
    EXPECT_EQ(SQLCURSORANDSERV(1, 2), -20001);
    EXPECT_EQ(LastText(), "Time-out waiting for the server (300 ms)");
    // The late reply arrives while the channel is closed ...
    ClientState::Current()->set_wait_timeout_ms(5000);
    if (!tcp) {
      bool arrived = false;
      for (int i = 0; i < 1000 && !arrived; ++i) {
        for (const auto& e : std::filesystem::directory_iterator(tmp_->path())) {
          if (e.path().filename().string().substr(9) == "007") arrived = true;
        }
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(arrived);
    }
    // ... and neither the next login nor the next request takes it for theirs.
    ExpectClosedUntilLogin();
    EXPECT_EQ(SQLDONESERV(), 0);
    tcp_.reset();
    dir_.reset();
    tmp_.reset();
  }
}

}  // namespace
}  // namespace nxc::testing
