/*
 * Runs DirTransport against a temporary directory, with two instances in one directory standing in
 * for client and server. The tests check file names, modes, name order and deletion on read, and
 * how planted links, FIFOs and leftover files are handled. Further tests cover the full-list and
 * filter limits and the failures for a missing directory.
 */
#include "client/transport/dir_transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/testing/temp_dir.h"

namespace nxc {
namespace {

// Cipher lookup that never finds one, so message files hold plain bytes.
const DesCipher* NoCipher(std::string_view) { return nullptr; }

// Sorted names of the directory's entries, so expectations do not depend on the order in which
// entries are read.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DirTransportTest, MessageBecomesACompleteFileWithMode0660) {
  testing::TempDir tmp;
  DirTransport t(tmp.path(), 1, 200, nullptr);
  std::vector<uint8_t> msg = {1, 'Q', 5, 0};
  ASSERT_TRUE(t.Send(2, msg, nullptr).ok());
  // Local address 1, first sequence number 0 and receiver 2. The "@" file is gone once the rename
  // is done.
  EXPECT_EQ(Files(tmp.path()), std::vector<std::string>{"001_0000.002"});
  struct stat st {};
  ASSERT_EQ(stat((tmp.path() + "001_0000.002").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(DirTransportTest, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  testing::TempDir tmp;
  std::string target = tmp.path() + "target";
  // A link at the first "@" name makes number 0 unusable.
  ASSERT_EQ(symlink(target.c_str(), (tmp.path() + "001@0000.002").c_str()), 0);
  DirTransport t(tmp.path(), 1, 200, nullptr);
  std::vector<uint8_t> msg = {1, 'Q', 5, 0};
  ASSERT_TRUE(t.Send(2, msg, nullptr).ok());
  EXPECT_FALSE(std::filesystem::exists(target));
  // Number 1 is used instead, and the link target is never created.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "001_0001.002"));
}

TEST(DirTransportTest, LeftoverCompleteNameIsNeverReplaced) {
  testing::TempDir tmp;
  // A stale complete file holds number 0, and its 3 bytes must survive.
  std::ofstream(tmp.path() + "001_0000.002") << "old";
  DirTransport t(tmp.path(), 1, 200, nullptr);
  std::vector<uint8_t> msg = {1, 'Q', 5, 0};
  ASSERT_TRUE(t.Send(2, msg, nullptr).ok());
  EXPECT_EQ(std::filesystem::file_size(tmp.path() + "001_0000.002"), 3u);
  EXPECT_EQ(std::filesystem::file_size(tmp.path() + "001_0001.002"), 4u);
}

TEST(DirTransportTest, ReadsOwnMessagesInNameOrderAndDeletesThem) {
  testing::TempDir tmp;
  DirTransport server(tmp.path(), 2, 200, nullptr);
  DirTransport client(tmp.path(), 1, 200, nullptr);
  for (uint8_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> msg = {1, 'q', i};
    ASSERT_TRUE(server.Send(1, msg, nullptr).ok());
  }
  std::vector<uint8_t> other = {9};
  // Receiver 7 does not pass the client's own-address filter, so it stays unread.
  ASSERT_TRUE(server.Send(7, other, nullptr).ok());  // for someone else
  for (uint8_t i = 0; i < 3; ++i) {
    bool ready = false;
    ASSERT_TRUE(client.Poll(0, &ready).ok());
    ASSERT_TRUE(ready);
    std::unique_ptr<InMessage> in;
    ASSERT_TRUE(client.Open(NoCipher, &in).ok());
    uint8_t buf[8];
    size_t got = 0;
    ASSERT_TRUE(in->ReadFull(buf, sizeof buf, &got).ok());
    ASSERT_EQ(got, 3u);
    // The third byte tells the messages apart and shows they arrive in name order 0, 1, 2.
    EXPECT_EQ(buf[2], i);
  }
  bool ready = true;
  ASSERT_TRUE(client.Poll(0, &ready).ok());
  EXPECT_FALSE(ready);
  // Only the message for receiver 7 remains, under sequence number 3.
  EXPECT_EQ(Files(tmp.path()), std::vector<std::string>{"002_0003.007"});
}

TEST(DirTransportTest, FullListAndTooManyFiltersAreReported) {
  testing::TempDir tmp;
  DirTransport server(tmp.path(), 2, 200, nullptr);
  std::vector<std::string> texts;
  // Capacity 2 with three waiting messages, so the scan lists two and reports once.
  DirTransport client(tmp.path(), 1, 2, [&](const Status& s) { texts.push_back(s.text()); });
  std::vector<uint8_t> msg = {1, 'q'};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.Send(1, msg, nullptr).ok());
  bool ready = false;
  ASSERT_TRUE(client.Poll(0, &ready).ok());
  EXPECT_TRUE(ready);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Message directory is full (2 items were used)");
  // The constructor's own filter plus these 9 makes 10, and the next one fails.
  for (int i = 1; i < 10; ++i)
    ASSERT_TRUE(client.AddFilter([](const MessageName&) { return false; }).ok());
  Status s = client.AddFilter([](const MessageName&) { return false; });
  EXPECT_EQ(s.text(), "Too many messages filters (10)");
}

TEST(DirTransportTest, CloseDeletesUnreadMessagesOfThisClient) {
  testing::TempDir tmp;
  DirTransport server(tmp.path(), 2, 200, nullptr);
  DirTransport client(tmp.path(), 1, 200, nullptr);
  std::vector<uint8_t> msg = {1, 'q'};
  ASSERT_TRUE(server.Send(1, msg, nullptr).ok());
  ASSERT_TRUE(server.Send(3, msg, nullptr).ok());
  ASSERT_TRUE(client.Close().ok());
  // Only the message for client 3 is kept, because Close removes files that client 1's filters
  // accept.
  EXPECT_EQ(Files(tmp.path()), std::vector<std::string>{"002_0001.003"});
}

TEST(DirTransportTest, PlantedFifoAndLinkAreSkippedWithoutBlocking) {
  testing::TempDir tmp;
  // The FIFO and the link take the two smallest names, so both are met before the real message.
  ASSERT_EQ(mkfifo((tmp.path() + "002_0000.001").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/etc/passwd", (tmp.path() + "002_0001.001").c_str()), 0);
  std::vector<std::string> texts;
  DirTransport client(tmp.path(), 1, 200, [&](const Status& s) { texts.push_back(s.text()); });
  DirTransport server(tmp.path(), 2, 200, nullptr);
  server.Send(1, std::vector<uint8_t>{1, 'q', 7}, nullptr).IgnoreError();
  bool ready = false;
  ASSERT_TRUE(client.Poll(0, &ready).ok());
  std::unique_ptr<InMessage> in;
  ASSERT_TRUE(client.Open(NoCipher, &in).ok());
  uint8_t buf[4];
  size_t got = 0;
  ASSERT_TRUE(in->ReadFull(buf, sizeof buf, &got).ok());
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(buf[2], 7);
  ASSERT_EQ(texts.size(), 1u);
  // Only the FIFO is reported, and the link is deleted silently.
  EXPECT_NE(texts[0].find("Can't open file"), std::string::npos);
  // Both planted names and the message read are all deleted.
  EXPECT_TRUE(Files(tmp.path()).empty());
}

TEST(DirTransportTest, MissingDirectoryIsReported) {
  testing::TempDir tmp;
  DirTransport client(tmp.path() + "absent/", 1, 200, nullptr);
  bool ready = false;
  Status s = client.Poll(0, &ready);
  // A missing directory makes Scan fail, and Poll returns that failure.
  EXPECT_EQ(s.code(), -20001);
  EXPECT_EQ(s.text().rfind("Error on directory reading '", 0), 0u) << s.text();
  std::vector<uint8_t> msg = {1};
  s = client.Send(2, msg, nullptr);
  // Send fails when it first tries to create the "@" file.
  EXPECT_EQ(s.text().rfind("Can't create file '", 0), 0u) << s.text();
}

}  // namespace
}  // namespace nxc
