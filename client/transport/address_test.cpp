/*
 * Checks ParseServerText against a table of server address texts, covering TCP host and port, SPX
 * network, node and socket, and directory paths. The test then checks the result for a null text
 * and the text that names a missing port.
 */
#include "client/transport/address.h"

#include <gtest/gtest.h>

namespace nxc {
namespace {

// Rejected texts are checked only for code and text, so the fields of a failed parse are left
// unchecked.
TEST(AddressTest, ServerTexts) {
  struct Case {
    const char* text;
    bool ok;
    ChannelKind kind;
    std::string host;
    uint16_t port;
    std::string directory;
  } cases[] = {
      {"tcpip:/127.0.0.1:4000", true, ChannelKind::kTcp, "127.0.0.1", 4000, ""},
      {"tcpip://localhost:17", true, ChannelKind::kTcp, "localhost", 17, ""},
      {"tcpip:/127.0.0.1", false, ChannelKind::kTcp, "", 0, ""},
      {"tcpip:/127.0.0.1:", false, ChannelKind::kTcp, "", 0, ""},
      {"tcpip:/127.0.0.1:0", false, ChannelKind::kTcp, "", 0, ""},
      {"tcpip:/127.0.0.1:70000", false, ChannelKind::kTcp, "", 0, ""},
      {"tcpip:/:80", false, ChannelKind::kTcp, "", 0, ""},
      {"spx:/0000001A.00A0C9123456:4000", true, ChannelKind::kSpx, "", 0, ""},
      {"spx:/00A0C9123456", true, ChannelKind::kSpx, "", 0, ""},
      {"spx:/xyz", false, ChannelKind::kSpx, "", 0, ""},
      {"C:\\msg\\dir", true, ChannelKind::kDirectory, "", 0, "C:/msg/dir/"},
      {"/var/spool/nx/", true, ChannelKind::kDirectory, "", 0, "/var/spool/nx/"},
      {"", true, ChannelKind::kDirectory, "", 0, ""},
  };
  for (const Case& c : cases) {
    // Names the failing table row in any expectation message.
    SCOPED_TRACE(c.text);
    ServerAddress a;
    Status s = ParseServerText(c.text, &a);
    EXPECT_EQ(s.ok(), c.ok);
    if (!c.ok) {
      // Every rejected row fails with the same code, whatever part of the text is wrong.
      EXPECT_EQ(s.code(), -20003);
      EXPECT_FALSE(s.text().empty());
      continue;
    }
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.directory, c.directory);
  }
  ServerAddress a;
  // A null text parses like the empty one, as the current directory.
  ASSERT_TRUE(ParseServerText(nullptr, &a).ok());
  EXPECT_EQ(a.kind, ChannelKind::kDirectory);
  ASSERT_TRUE(ParseServerText("spx:/0000001A.00A0C9123456:4000", &a).ok());
  // The network, node and socket are read as hex digits: "0000001A" gives 0x1A and "4000" gives
  // 0x4000.
  EXPECT_EQ(a.spx_network, 0x1Au);
  EXPECT_EQ(a.spx_node, 0x00A0C9123456ull);
  EXPECT_EQ(a.spx_socket, 0x4000);
}

TEST(AddressTest, MissingPortIsNamedInTheText) {
  ServerAddress a;
  Status s = ParseServerText("tcpip:/127.0.0.1", &a);
  EXPECT_EQ(s.text(), "The server address 'tcpip:/127.0.0.1' has no port");
}

}  // namespace
}  // namespace nxc
