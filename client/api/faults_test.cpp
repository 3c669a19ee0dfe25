// Faults of the peer, argument checks, callbacks, breaks and the edge cases
// of the transport: every failure gives its client code and text, nothing is
// written past a caller's buffer (AddressSanitizer watches the heap buffers),
// and every wait ends by itself.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "client/testing/client_fixture.h"

namespace nxc::testing {
namespace {

// Appends one 16-bit field per value through Add16, in order, so W16({1, 0}) yields four bytes and
// W16({65530}) yields two.
Bytes W16(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) Add16(b, static_cast<uint32_t>(v));
  return b;
}

// Adds nothing to ClientTest: each test makes its own channel with StartTcp, StartDir or a direct
// SQLINITSERV, and SQLDONESERV or the fixture ends it.
class FaultsTest : public ClientTest {};

// No SQLINITSERV has run on this thread, so each request and address call returns -20003 and both
// pointer getters return null.
TEST_F(FaultsTest, CallsWithoutAStateGiveNoState) {
  EXPECT_EQ(SQLCURSOROPENSERV(), -20003);
  EXPECT_EQ(SQLOPENTABLESERV("detal", nullptr, nullptr, 0), -20003);
  EXPECT_EQ(SQLLASTERRORSERV(), -20003);
  EXPECT_EQ(SQLLASTRECCOUNTSERV(), -20003);
  // SQLNXERRORSERV returns 0 here, not -20003.
  EXPECT_EQ(SQLNXERRORSERV(), 0);
  EXPECT_EQ(SQLDONESERV(), -20003);
  EXPECT_EQ(SQLGETSERVERADDR(), -20003);
  EXPECT_EQ(SQLGETLOCALADDR(), -20003);
  EXPECT_EQ(SQLREADMSG(0, nullptr, 0), -20003);
  EXPECT_EQ(SQLIDLESERV(), -20003);
  EXPECT_EQ(SQLGETRESULTSPTR(), nullptr);
  EXPECT_EQ(SQLGETVALUEPTR(), nullptr);
}

// Each bad server text makes SQLINITSERV fail with -20003, records its own failure text and leaves
// no state, so the next call also gets -20003.
TEST_F(FaultsTest, ChannelsThatCannotBeOpenedAreRefusedWithATextAndNoState) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the system picks a free loopback port; getsockname then reads the
  // chosen port back into a.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // Closing s below leaves this port with no listener, so connecting to it is refused and gives
  // the ECONNREFUSED text.
  std::string refused = "tcpip:/127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  close(s);  // nothing listens there now

  struct Case {
    std::string server;
    std::string text;
  } cases[] = {
      {"spx:/0000001A.00A0C9123456:4000",
       "[WSAEAFNOSUPPORT] Address family not supported by protocol family"},
      {"spx:/nonsense", "Invalid SPX address 'spx:/nonsense'"},
      {"tcpip:/127.0.0.1", "The server address 'tcpip:/127.0.0.1' has no port"},
      {refused, "[WSAECONNREFUSED] Connection refused"},
      {"/nonexistent-dir-of-nxclient-tests/",
       "Error on directory reading '/nonexistent-dir-of-nxclient-tests/' (Code 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // Clearing the recorded notifications keeps an earlier case's text from being compared with
    // this case's.
    Notifications().clear();
    NXSRVINIT init{};
    init.server = c.server.c_str();
    // The notify function is set before init, so the text of a failed init is recorded even though
    // no state remains.
    init.notify_func = RecordNotification;
    EXPECT_EQ(SQLINITSERV(&init, sizeof init), -20003);
    EXPECT_EQ(LastText(), c.text);
    // A failed init leaves no state behind.
    EXPECT_EQ(SQLCURSOROPENSERV(), -20003);
  }
}

// A size smaller than the record makes init read only that prefix. A second init while a state
// exists still returns 0 but keeps the first settings.
TEST_F(FaultsTest, ShortInitRecordIsZeroPaddedAndSecondInitKeepsTheFirst) {
  // A temporary directory as the server text gives a directory channel, with no peer to answer.
  tmp_ = std::make_unique<TempDir>();
  NXSRVINIT init{};
  init.server = tmp_->path().c_str();
  init.local_addr = 12;
  init.server_addr = 99;  // beyond the length given: read as 0
  // local_addr lies within the 12 bytes given, so it is kept as 12, while server_addr falls past
  // them.
  ASSERT_EQ(SQLINITSERV(&init, 12), 0);
  EXPECT_EQ(SQLGETLOCALADDR(), 12);
  EXPECT_EQ(SQLGETSERVERADDR(), 0);
  init.local_addr = 13;
  // The second init returns 0, yet the local address stays 12, not 13.
  EXPECT_EQ(SQLINITSERV(&init, sizeof init), 0);
  EXPECT_EQ(SQLGETLOCALADDR(), 12);
  int32_t previous = -1;
  // SQLSETSERVERADDR writes the earlier value through its second argument: 0, taken from the cut
  // first record.
  EXPECT_EQ(SQLSETSERVERADDR(-1, &previous), 0);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(SQLSETSERVERADDR(5, &previous), 0);
  EXPECT_EQ(SQLGETSERVERADDR(), 5);
}

// Neither INT32_MAX table size makes init fail, and the state then answers SQLIDLESERV with 0.
TEST_F(FaultsTest, HugeTableSizesInTheInitRecordAreCut) {
  tmp_ = std::make_unique<TempDir>();
  NXSRVINIT init{};
  init.server = tmp_->path().c_str();
  init.channels = INT32_MAX;
  init.message_list = INT32_MAX;
  EXPECT_EQ(SQLINITSERV(&init, sizeof init), 0);
  EXPECT_EQ(SQLIDLESERV(), 0);
}

// One peer fault: a name for the trace, the scripted response, the code and text the request must
// give, and whether later requests must fail with the broken-connection text.
struct FaultCase {
  const char* name;
  Response response;
  int32_t code;
  std::string text;
  bool connection_broken;
};

TEST_F(FaultsTest, PeerFaultsGiveTheirCodesAndTexts) {
  // A silent response writes nothing back, so the client's wait must run out by itself.
  Response silent;
  silent.silent = true;
  // An and-request needs 12 bytes of reply: QReply(0, 0, {1}) is one body byte on the 8-byte
  // QReply, hence 9 of 12, and the bare {1, 'q', 0} gives 3 of 12. Transport faults (CRC,
  // sequence, length, early close, silence) break the connection; malformed replies leave it
  // usable.
  const FaultCase cases[] = {
      {"bad CRC", Answer(QReply(0), Fault::kBadCrc), -73, "CRC error", true},
      {"message number", Answer(QReply(0), Fault::kWrongMessageNumber), -66,
       "Invalid message sequence: Received 7, Wait 2", true},
      {"packet number", Answer(QReply(0), Fault::kWrongPacketNumber), -66,
       "Invalid packet sequence: Received 5, Wait 2", true},
      {"oversized length", Answer(QReply(0), Fault::kOversizedLength), -66,
       "Too long packet (5000)", true},
      {"closed mid-message", Answer(QReply(0), Fault::kCloseMidMessage), -66, "Unexpected eof",
       true},
      {"short reply", Answer(QReply(0, 0, {1})), -20001, "Short reply (9 of 12 bytes)", false},
      {"too short for a result", Answer(Bytes{1, 'q', 0}), -20001, "Short reply (3 of 12 bytes)",
       false},
      {"wrong kind", Answer(Bytes{1, 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -20001,
       "Unexpected reply kind 'w'", false},
      {"silence", silent, -20001, "Time-out waiting for the server (300 ms)", true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // StartTcp(300) sets the wait that the silence case runs out, matching the 300 ms in its text.
    // Each case gets a fresh peer and a fresh login.
    StartTcp(300);
    Login();
    Notifications().clear();
    script().Push(c.response);
    // SQLCURSORANDSERV(1, 2) serves as the probe request, and its failure code must also become
    // the last error.
    EXPECT_EQ(SQLCURSORANDSERV(1, 2), c.code);
    EXPECT_EQ(SQLLASTERRORSERV(), c.code);
    EXPECT_EQ(LastText(), c.text);
    // After a transport fault the channel is not reused: the next request fails with -20001 and
    // the broken-connection text.
    if (c.connection_broken) {
      EXPECT_EQ(SQLCURSORANDSERV(1, 2), -20001);
      EXPECT_EQ(LastText(), "The connection to the server is broken");
    }
    // The state is ended, then the peer dropped, so the next StartTcp can run init again.
    EXPECT_EQ(SQLDONESERV(), 0);
    tcp_.reset();
  }
}

// A CRC fault in a reply file on the directory channel gives the same -73 and text as over TCP.
TEST_F(FaultsTest, BadCrcInADirectoryMessageFile) {
  StartDir(1000);
  Login();
  // W16({1, 0}) is the four-byte body 1, 0, 0, 0 that the and-reply carries.
  script().Push(Answer(QReply(0, 0, W16({1, 0})), Fault::kBadCrc));
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), -73);
  EXPECT_EQ(LastText(), "CRC error");
}

TEST_F(FaultsTest, OversizedReplyLengthsAreRefusedWithoutWritingPastBuffers) {
  StartTcp();
  Login();
  // A length beyond 65,520.
  script().Push(Answer(QReply(0, 0, W16({65530}))));
  // A buffer of 100 bytes: SQLGETRESULTSITEMSERV takes no capacity, so the refusal here comes from
  // the 65,530 length alone.
  std::vector<uint8_t> big(100);
  EXPECT_EQ(SQLGETRESULTSITEMSERV(1, 1, big.data()), -20008);
  // A length beyond the capacity the caller gave: nothing written at all.
  auto small = std::make_unique<uint8_t[]>(4);
  // Filling with 0xEE makes any byte the refused call writes show up in small[0].
  std::memset(small.get(), 0xEE, 4);
  // The body holds a 32-bit field, then the length 10 and ten letters, against a capacity of 4.
  script().Push(Answer(
      QReply(0, 0, Bytes{0, 0, 0, 0, 10, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'})));
  EXPECT_EQ(SQLCURSOREDITSERV(1, "f", 0, 0, 0, small.get(), 4), -20008);
  // Since 10 > 4, the call writes nothing, not even the first 4 letters.
  EXPECT_EQ(small[0], 0xEE);
  // A chunk longer than the room left fills the room and is refused.
  auto five = std::make_unique<uint8_t[]>(5);
  int32_t received = -1;
  // One 10-byte chunk follows QReply(0), against 5 bytes of room.
  script().Push(Answer(Cat({QReply(0), Chunks({Bytes(10, 'z')})})));
  EXPECT_EQ(SQLCODERREADSERV(1, 0, five.get(), 5, &received), -20008);
  // The chunk fills the 5 bytes, received reports them, and the call still returns -20008.
  EXPECT_EQ(received, 5);
  EXPECT_EQ(five[4], 'z');
  // Items times item length beyond the capacity.
  auto eight = std::make_unique<uint8_t[]>(8);
  // The body gives 3 items of length 4, that is 12 bytes, against 8 bytes of room, so the call
  // refuses.
  script().Push(Answer(QReply(0, 0, Cat({Bytes{3, 0, 0, 0}, W16({4, 0, 0}), Bytes(12, 'i')}))));
  EXPECT_EQ(SQLCURSORREADRESULTSSERV(1, 0, eight.get(), 8, 0, nullptr, nullptr), -20008);
  // The rest of a reply beyond the capacity is cut.
  auto three = std::make_unique<uint8_t[]>(3);
  script().Push(Answer(QReply(0, 0, Bytes(50, 'r'))));
  // This call returns 0, not -20008: it keeps the first 3 of the 50 bytes and drops the rest.
  EXPECT_EQ(SQLCURSORINTERNALINFOSERV(1, three.get(), 3), 0);
  EXPECT_EQ(three[2], 'r');
  // A seek-read chunk longer than the room is cut to it.
  script().Push(Answer(QReply(0, 0, Cat({Bytes{1, 0, 0, 0}, W16({9}), Bytes(9, 's'), W16({0})}))));
  int32_t position = 0;
  // The 9-byte chunk is cut to the 3 bytes of room, so the call returns 3 and reports position 13.
  EXPECT_EQ(SQLCURSORSEEKREADRESULTSSERV(1, 10, three.get(), 3, &position), 3);
  EXPECT_EQ(position, 13);
  // The connection stays in step after every refusal.
  script().Push(Answer(QReply(0, 0, Bytes{4, 0, 0, 0})));
  // After five refused or cut replies, the next reply still belongs to the next request: its count
  // of 4 arrives, and the peer has logged no errors.
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), 0);
  EXPECT_EQ(SQLLASTRECCOUNTSERV(), 4);
  EXPECT_TRUE(script().errors().empty());
}

TEST_F(FaultsTest, SizeAndArgumentChecksSendNothing) {
  StartTcp();
  Login();
  // 70,000 bytes exceed every capacity passed below, so each refusal comes from the size limit and
  // not from the buffer.
  std::vector<uint8_t> buf(70000);
  int16_t keys[70] = {};
  struct Case {
    const char* name;
    // std::function holds the lambdas, which capture buf and keys by reference.
    std::function<int32_t()> call;
    int32_t code;
  } cases[] = {
      {"coder read 65521", [&] { return SQLCODERREADSERV(1, 0, buf.data(), 65521, nullptr); },
       -20008},
      {"coder read by name 65521",
       [&] { return SQLCODERREADBYNAMESERV(1, "a", buf.data(), 65521, nullptr); }, -20008},
      {"high seek read 65521",
       [&] { return SQLHIGHSEEKREADRESULTSSERV(1, 0, buf.data(), 65521, nullptr); }, -20008},
      {"high look read 65521",
       [&] { return SQLHIGHLOOKREADRESULTSSERV(1, 0, buf.data(), 1, 0, 65521, nullptr); }, -20008},
      {"complex select 65521",
       [&] { return SQLCOMPLEXSELECTSERV(1, "x", 0, 0, 0, 0, 65521, nullptr, nullptr); }, -20008},
      {"negative capacity", [&] { return SQLCURSORMAXVALUESERV(1, 1, buf.data(), -1); }, -20008},
      {"record of 65521 bytes", [&] { return SQLUPDATERECORDSERV("t", 1, 65521, buf.data()); },
       -20008},
      {"add records: count 0", [&] { return SQLADDRECORDSSERV("t", 0, 5, buf.data()); }, 0},
      {"add records: negative count", [&] { return SQLADDRECORDSSERV("t", -1, 5, buf.data()); },
       -20008},
      {"add records: length 0", [&] { return SQLADDRECORDSSERV("t", 1, 0, buf.data()); }, -20008},
      {"add records: 4 GB", [&] { return SQLADDRECORDSSERV("t", 65537, 65537, buf.data()); },
       -20008},
      {"open table without name", [&] { return SQLOPENTABLESERV(nullptr, "a", "b", 0); }, -20004},
      {"record without table", [&] { return SQLDELETERECORDSERV(nullptr, 1); }, -20004},
      {"order without keys", [&] { return SQLCURSORORDERSERV(1, 2, 0, keys); }, -20004},
      {"order with negative count", [&] { return SQLCURSORORDERSERV(1, 2, -3, keys); }, -20004},
      {"eval without text", [&] { return SQLEVALSERV(nullptr); }, -20004},
  };
  // Each case returns its code at once. The 4 GB case asks for 65,537 × 65,537 = 4,295,098,369
  // bytes, which is past 2^32.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  // The peer received nothing at all, including from the count-0 add that returned 0.
  EXPECT_EQ(Requests().size(), 0u);
  // 65,520 is accepted and sent; a key count above 63 is sent as 63.
  script().Push(Answer(Cat({QReply(0), Chunks({})})));
  // 65,520 is the largest size accepted; the scripted reply ends with an empty chunk list.
  EXPECT_EQ(SQLCODERREADSERV(1, 0, buf.data(), 65520, nullptr), 0);
  for (int i = 0; i < 70; ++i) keys[i] = static_cast<int16_t>(i);
  script().Push(Answer(QReply(0, 0, Bytes{0, 0, 0, 0})));
  // 70 keys are passed, 0 to 69 in order.
  EXPECT_EQ(SQLCURSORORDERSERV(1, 2, 70, keys), 0);
  std::vector<Received> req = Requests();
  ASSERT_EQ(req.size(), 2u);
  // The request is 4 header bytes, two 16-bit cursors, a 16-bit count and 63 keys: 10 + 63 × 2 =
  // 136 bytes. Byte 8 is the count, 63, and the last key kept, keys[62] = 62, sits at offset 10 +
  // 2 × 62; keys 63 to 69 are dropped.
  EXPECT_EQ(req[1].bytes.size(), 136u);
  EXPECT_EQ(req[1].bytes[8], 63);
  EXPECT_EQ(req[1].bytes[10 + 2 * 62], 62);
}

TEST_F(FaultsTest, EngineCodeBehindAZeroResultGivesMinus2000) {
  StartTcp();
  Login();
  // A completion of 0 with 25 behind it makes the call return -2000, while SQLLASTERRORSERV keeps
  // the completion, 0, and SQLNXERRORSERV gives 25.
  script().Push(Answer(QReply(0, 25)));
  EXPECT_EQ(SQLOPENTABLESERV("detal", nullptr, nullptr, 0), -2000);
  EXPECT_EQ(SQLNXERRORSERV(), 25);
  EXPECT_EQ(SQLLASTERRORSERV(), 0);
  // A nonzero completion is returned as it is, -7, and is stored in the last error and in the
  // results record.
  script().Push(Answer(QReply(-7, 31)));
  EXPECT_EQ(SQLOPENTABLESERV("detal", nullptr, nullptr, 0), -7);
  EXPECT_EQ(SQLNXERRORSERV(), 31);
  EXPECT_EQ(SQLLASTERRORSERV(), -7);
  EXPECT_EQ(SQLGETRESULTSPTR()->completion_code, -7);
}

TEST_F(FaultsTest, NoFreeSessionEntryGivesMinus20007AndSendsNothing) {
  StartTcp();
  // Sessions for addresses 100 to 107 are taken first, so login finds no free entry.
  for (uint32_t a = 100; a < 108; ++a) ASSERT_NE(ClientState::Current()->TakeSession(a), nullptr);
  EXPECT_EQ(SQLLOGINSERV("secret", "clerk"), -20007);
  // The refusal happens before anything goes out.
  EXPECT_TRUE(script().received().empty());
}

// ---- Callbacks ----------------------------------------------------------------

std::vector<int32_t> g_inner_results;
// The message text read inside the callback, kept for the test to compare.
std::string g_notification_text;

// Notify callback: a call that carries a text is only recorded. Otherwise it reads the message
// waiting on its channel, then tries three requests and one local query from inside the callback,
// storing each result.
int32_t NotifyAndCallBack(const char* text, int32_t channel, int32_t letter) {
  RecordNotification(text, channel, letter);
  if (text) return 0;
  char buf[16] = {};
  // buf starts zeroed and at most 15 bytes are read, so the last byte stays zero.
  int32_t n = SQLREADMSG(channel, buf, sizeof buf - 1);
  // A negative n, a failed read, leaves the text empty instead of being cast to a huge size.
  g_notification_text.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  g_inner_results.push_back(SQLCURSOROPENSERV());
  g_inner_results.push_back(SQLIDLESERV());
  g_inner_results.push_back(SQLDONESERV());
  g_inner_results.push_back(SQLLASTERRORSERV());
  return 0;
}

int32_t RowsCallingBack(void*, int32_t channel) {
  // A request made from inside the row callback; the test expects it refused.
  g_inner_results.push_back(SQLEVALSERV("x"));
  uint8_t buf[8];
  // The count read becomes the callback's result, which the select then returns: 1 for the single
  // row byte.
  return SQLREADMSG(channel, buf, sizeof buf);
}

TEST_F(FaultsTest, NotificationsAreDispatchedAndRequestsInsideCallbacksAreRefused) {
  tcp_ = std::make_unique<TcpPeer>();
  server_text_ = tcp_->server_text();
  NXSRVINIT init{};
  init.server = server_text_.c_str();
  init.local_addr = kLocal;
  init.server_addr = kServer;
  init.notify_func = NotifyAndCallBack;
  ASSERT_EQ(SQLINITSERV(&init, sizeof init), 0);
  Login();
  g_inner_results.clear();
  // Two messages go out ahead of the answer: a notification carrying the text "hello", then a
  // message that must not be taken as the answer, since the count ends up as 2 and not 9.
  Response r = Answer(QReply(0, 0, Bytes{2, 0, 0, 0}));
  r.before = {Bytes{1, 'N', 'h', 'e', 'l', 'l', 'o'}, Bytes{2, 'q', 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}};
  script().Push(r);
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), 0);
  EXPECT_EQ(SQLLASTRECCOUNTSERV(), 2);
  ASSERT_EQ(Notifications().size(), 1u);
  EXPECT_EQ(Notifications()[0].letter, 'N');
  // The callback gets a usable channel, which it passes to SQLREADMSG.
  EXPECT_GE(Notifications()[0].channel, 0);
  EXPECT_EQ(g_notification_text, "hello");
  // The three requests inside the callback give -20005, while SQLLASTERRORSERV still answers, with
  // 0.
  EXPECT_EQ(g_inner_results, (std::vector<int32_t>{-20005, -20005, -20005, 0}));
  // A row callback's own requests are refused too.
  g_inner_results.clear();
  // A select reply carries code 71 and one row byte, 'r', for the row callback to read.
  script().Push(Answer(Bytes{1, 'q', 71, 0, 'r'}));
  EXPECT_EQ(SQLCOMPLEXSELECTSERV(1, "select", 0, 0, 0, 0, 10, RowsCallingBack, nullptr), 1);
  EXPECT_EQ(g_inner_results, (std::vector<int32_t>{-20005}));
  // Notifications waiting between requests go out with SQLIDLESERV.
  g_inner_results.clear();
  Notifications().clear();
  Response idle = Answer(QReply(0, 0, Bytes{0, 0, 0, 0}));
  idle.before = {Bytes{1, 'M', 'x'}};
  script().Push(idle);
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), 0);
  // The 'M' message is counted only after SQLIDLESERV has run.
  EXPECT_EQ(SQLIDLESERV(), 0);
  EXPECT_EQ(Notifications().size(), 1u);
}

int g_break_calls = 0;
// Starts at 1 so the test can see SQLBREAKSERV's 0 replace it.
int32_t g_break_request = 1;
int32_t BreakNow() {
  ++g_break_calls;
  // The break request itself may be sent from inside the wait.
  if (g_break_calls == 1) g_break_request = SQLBREAKSERV();
  // Returns 1 from the third call on; the test expects the wait to stop there, after exactly three
  // calls.
  return g_break_calls >= 3 ? 1 : 0;
}

TEST_F(FaultsTest, BreakCallbackGivesUpTheWaitAndTheLateReplyIsSkipped) {
  tcp_ = std::make_unique<TcpPeer>();
  server_text_ = tcp_->server_text();
  NXSRVINIT init{};
  init.server = server_text_.c_str();
  init.local_addr = kLocal;
  init.server_addr = kServer;
  init.break_func = BreakNow;
  init.notify_func = RecordNotification;
  ASSERT_EQ(SQLINITSERV(&init, sizeof init), 0);
  // A 3000 ms wait: the call must end through the break function and not through the time-out.
  ClientState::Current()->set_wait_timeout_ms(3000);
  g_break_calls = -1000;  // no break during the login
  Login();
  // Counting restarts at 0, so SQLBREAKSERV is sent on the first call inside the next wait.
  g_break_calls = 0;
  script().Push(Answer(QReply(0, 0, Bytes{3, 0, 0, 0}), Fault::kNone, 300));
  // A wait given up through the break function returns -20002.
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), -20002);
  EXPECT_EQ(g_break_calls, 3);
  EXPECT_EQ(g_break_request, 0);
  // The break request sent from inside the wait reached the peer within 2000 ms.
  EXPECT_TRUE(tcp_->WaitBreak(2000));
  // Pushed back to -1000, so BreakNow cannot reach 3 during the next wait.
  g_break_calls = -1000;
  script().Push(Answer(QReply(0, 0, Bytes{5, 0, 0, 0})));
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), 0);
  EXPECT_EQ(SQLLASTRECCOUNTSERV(), 5);  // not the late reply's 3
}

TEST_F(FaultsTest, BreakRequestOnTheNextPort) {
  StartTcp();
  Login();
  EXPECT_EQ(SQLBREAKSERV(), 0);
  ASSERT_TRUE(tcp_->WaitBreak(2000));
  // The break arrives at the peer's break side as its own eight-byte message, carrying kLocal.
  EXPECT_EQ(tcp_->breaks()[0], (Bytes{1, 'C', 9, 0, kLocal, 0, 0, 0}));
  EXPECT_EQ(SQLNXBREAKSERV(), 0);
}

TEST_F(FaultsTest, BreakMessageOnTheDirectoryChannel) {
  StartDir();
  EXPECT_EQ(SQLBREAKSERV(), 0);
  // The directory peer is polled every 5 ms, for at most 400 × 5 ms = 2 seconds.
  for (int i = 0; i < 400 && dir_->breaks().empty(); ++i) usleep(5000);
  ASSERT_EQ(dir_->breaks().size(), 1u);
  EXPECT_EQ(dir_->breaks()[0].bytes, (Bytes{1, 'C', 7, 0, kLocal, 0}));
  // The break goes out as its own file, whose name is checked at the start and from index 9 on.
  EXPECT_EQ(dir_->breaks()[0].file.substr(0, 4), "007_");
  EXPECT_EQ(dir_->breaks()[0].file.substr(9), "003");
}

TEST_F(FaultsTest, DoneLeavesNoMessageFilesOfTheClient) {
  StartDir();
  Login();
  Response r = Answer(QReply(0, 0, Bytes{0, 0, 0, 0}));
  script().Push(r);
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), 0);
  // A reply nobody waits for any more stays in the directory until the end.
  script().Push(Answer(QReply(0)));
  script().Push(Answer(QReply(0)));
  EXPECT_EQ(SQLEXITPROCESSSERV(), 0);
  // Waits until the peer has recorded four messages, for at most 2000 ms.
  ASSERT_TRUE(script().WaitReceived(4, 2000));
  // The peer records a request before it writes the reply: stopping it (which finishes the
  // files it is handling) makes every reply it will ever write be in place before the clean-up.
  dir_.reset();
  // SQLDONESERV is what empties the directory: files remain before it and none after.
  EXPECT_FALSE(std::filesystem::is_empty(tmp_->path()));
  EXPECT_EQ(SQLDONESERV(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_->path()));
}

// ---- SQL text --------------------------------------------------------------------

Bytes ZReply(int32_t count, int16_t result, int16_t type, Bytes value) {
  // Layout: 1, 'Z', a 32-bit count, a 16-bit result, a 16-bit type, then the value zero-padded or
  // cut to 11 bytes, 21 bytes in all, as login_test builds by hand.
  Bytes z = {1, 'Z'};
  Add32(z, static_cast<uint32_t>(count));
  Add16(z, static_cast<uint16_t>(result));
  Add16(z, static_cast<uint16_t>(type));
  value.resize(11, 0);
  z.insert(z.end(), value.begin(), value.end());
  return z;
}

TEST_F(FaultsTest, SqlTextLengthsAroundTheFirstPart) {
  StartTcp();
  Login();
  // The lengths sit on both sides of 32,768, the size of the first part.
  for (size_t length : {size_t{10}, size_t{32767}, size_t{32768}, size_t{40000}}) {
    SCOPED_TRACE(length);
    std::string text(length, 's');
    // Marking the first and last characters makes a misplaced cut change the compared bytes.
    text[0] = 'a';
    text[length - 1] = 'z';
    script().Push(Answer(ZReply(1, 0, -1, {})));
    EXPECT_EQ(SQLEVALSERV(text.c_str()), 0);
    Bytes expected = {1, 'S'};
    Add16(expected, static_cast<uint32_t>(std::min<size_t>(length, 32768)));
    expected.insert(expected.end(), text.begin(),
                    text.begin() + static_cast<ptrdiff_t>(std::min<size_t>(length, 32768)));
    // The first part holds at most 32,768 characters behind a 16-bit length. From 32,768 on, a
    // 32-bit full length and the rest follow: 40,000 gives 32,768 bytes, then 40,000, then the
    // last 7,232 bytes. 32,768 itself gives the 32-bit length and no bytes after it.
    if (length >= 32768) {
      Add32(expected, static_cast<uint32_t>(length));
      expected.insert(expected.end(), text.begin() + 32768, text.end());
    }
    EXPECT_EQ(Requests().back().bytes, expected);
  }
}

TEST_F(FaultsTest, EvalResultCarriesTheTypedValue) {
  StartTcp();
  Login();
  Response r = Answer(ZReply(12, -3, 5, Bytes{1, 0}));
  // Both messages sent before the Z reply are counted as notifications, 2 below.
  r.before = {QReply(0), Bytes{1, 'P', '5', '0'}};  // not the awaited kind: notifications
  script().Push(r);
  // The result -3 from the Z reply is returned and becomes the last error, while its count 12
  // becomes the record count.
  EXPECT_EQ(SQLEVALSERV("select 1;"), -3);
  EXPECT_EQ(SQLLASTERRORSERV(), -3);
  EXPECT_EQ(SQLLASTRECCOUNTSERV(), 12);
  EXPECT_EQ(SQLRETCODETYPESERV(), 5);
  char text[32];
  // Type 5 with value bytes 1, 0 is given as the ten-character text checked below, and the call
  // returns that length.
  EXPECT_EQ(SQLRETCODEASSTRINGSERV(text, sizeof text), 10);
  EXPECT_STREQ(text, "01-01-1900");
  EXPECT_EQ(Notifications().size(), 2u);
  // Types 0 and 1 come back as none.
  script().Push(Answer(ZReply(0, 0, 0, Bytes{'a', 'b'})));
  EXPECT_EQ(SQLEVALSERV("x"), 0);
  EXPECT_EQ(SQLRETCODETYPESERV(), -1);
  EXPECT_EQ(SQLRETCODEASINTEGERSERV(), 0);
  // The cursor variant selects the cursor first and stops on its failure.
  script().Push(Answer(Bytes{1, 'q', 0, 0, 0xF9, 0xFF}));
  size_t before = Requests().size();
  EXPECT_EQ(SQLCURSOREVALSERV(4, "x"), -7);
  // The failed select stops the call: no eval request follows it.
  EXPECT_EQ(Requests().size(), before + 1);
  script().Push(Answer(Bytes{1, 'q', 0, 0, 0, 0}));
  script().Push(Answer(ZReply(3, 0, 3, Bytes{0xFE, 0xFF})));
  EXPECT_EQ(SQLCURSOREVALSERV(4, "x"), 0);
  // A type 3 value of 0xFE, 0xFF is read as the 16-bit integer -2.
  EXPECT_EQ(SQLRETCODEASINTEGERSERV(), -2);
  // The eval itself goes out as an 'S' message: a 16-bit length of 1, then "x".
  EXPECT_EQ(Requests().back().bytes, (Bytes{1, 'S', 1, 0, 'x'}));
}

TEST_F(FaultsTest, ComplexSelectReplyMustCarryItsCode) {
  StartTcp();
  Login();
  script().Push(Answer(Bytes{1, 'q', 70, 0}));
  // A 'q' reply that carries 70 instead of the select's 71 is refused with -20001.
  EXPECT_EQ(SQLCOMPLEXSELECTSERV(1, "x", 0, 0, 0, 0, 10, nullptr, nullptr), -20001);
  EXPECT_EQ(LastText(), "Unexpected reply to the select request");
  script().Push(Answer(Bytes{1, 'c', 71, 0}));
  // A 'c' reply that carries 71 is accepted; with no row callback the call returns 0.
  EXPECT_EQ(SQLCOMPLEXSELECTSERV(1, "x", 0, 0, 0, 0, 10, nullptr, nullptr), 0);
}

TEST_F(FaultsTest, RandomReplyBodiesNeverCrashOrOverrun) {
  StartTcp();
  Login();
  uint32_t seed = 12345;
  // A fixed-seed linear congruential step returns 15 bits, so every run sends the same 150 bodies.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int i = 0; i < 150; ++i) {
    Bytes reply = {1, 'q'};
    // Bodies of 0 to 39 random bytes follow the 'q' kind.
    size_t n = next() % 40;
    for (size_t k = 0; k < n; ++k) reply.push_back(static_cast<uint8_t>(next()));
    script().Push(Answer(reply));
    // A heap buffer of 6 bytes, so any write past it is caught by AddressSanitizer.
    auto buf = std::make_unique<uint8_t[]>(6);
    int16_t s = 0;
    int32_t l = 0;
    int32_t r = 0;
    // The reader changes with i % 6, so each of the six readers gets 25 of the 150 bodies.
    switch (i % 6) {
      case 0:
        r = SQLCURSORREADRESULTSSERV(1, 0, buf.get(), 6, 0, &s, &l);
        break;
      case 1:
        r = SQLGETRESULTSITEMSERV(1, 0, nullptr);
        break;
      case 2:
        r = SQLCODERREADSERV(1, 0, buf.get(), 6, &l);
        break;
      case 3:
        r = SQLCURSORSEEKREADRESULTSSERV(1, 0, buf.get(), 6, &l);
        break;
      case 4:
        r = SQLCURSOREDITSERV(1, "x", 0, 0, 0, buf.get(), 6);
        break;
      default:
        r = SQLCURSORREADHISTOSERV(1, 0, 0, buf.get(), 6, &s);
        break;
    }
    EXPECT_TRUE(r >= -32768 || r == -20001 || r == -20008) << r;
  }
  // The peer logged no errors over all 150 exchanges.
  EXPECT_TRUE(script().errors().empty());
}

TEST_F(FaultsTest, GarbageMessageFilesAreReportedNeverTrusted) {
  StartDir(300);
  Login();
  uint32_t seed = 777;
  for (int i = 0; i < 60; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Lengths run from 0 to 2,099 bytes.
    size_t n = (seed >> 16) % 2100;
    Bytes junk(n);
    for (uint8_t& b : junk) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    char name[32];
    // %03d gives names from 000 to 059, so no file replaces an earlier one.
    std::snprintf(name, sizeof name, "002_Z%03d.007", i);  // from the server, to this client
    FILE* f = std::fopen((tmp_->path() + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
    // Each junk file is picked up by SQLIDLESERV, which must end with 0, -66 or -73.
    int32_t r = SQLIDLESERV();
    EXPECT_TRUE(r == 0 || r == -66 || r == -73) << r;
  }
  // After 60 junk files the channel still answers an ordinary request.
  script().Push(Answer(QReply(0, 0, Bytes{1, 0, 0, 0})));
  EXPECT_EQ(SQLCURSORANDSERV(1, 2), 0);
}

TEST_F(FaultsTest, ReadMsgOutsideACallbackFindsNoChannel) {
  StartTcp();
  uint8_t buf[4];
  // Outside a callback no channel is open, so even channel 0 gives -20001 and names the channel.
  EXPECT_EQ(SQLREADMSG(0, buf, 4), -20001);
  EXPECT_EQ(LastText(), "Channel 0 is not open");
  // A negative size is refused with -20008.
  EXPECT_EQ(SQLREADMSG(0, buf, -1), -20008);
}

}  // namespace
}  // namespace nxc::testing
