// Creating, opening and closing tables on disk: the file set's bytes, the
// open rules, handles, and damaged files.
#include "engine/table/table_ops.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/env/context_table.h"
#include "engine/env/io_failure.h"
#include "engine/env/lifecycle.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/golden.h"
#include "engine/testing/run_in_child.h"

namespace nx::table {
namespace {

using nx::testing::HexToBytes;

// Gives an empty vector when the read fails, so a missing file compares equal to an empty one;
// RenameMovesTheFileSet relies on this to show that the old description file is gone.
std::vector<uint8_t> ReadFile(const std::string& path) {
  auto r = os::ReadWholeFile(path);
  return r.ok() ? *r : std::vector<uint8_t>{};
}

// Creates with truncation and then writes at offset 0, so a shorter vector replaces the whole
// file. The ASSERTs only return from this helper, and the caller goes on.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  auto f = os::File::Create(path, os::CreateMode::kTruncate);
  ASSERT_TRUE(f.ok()) << path;
  ASSERT_TRUE(f->WriteAt(0, bytes).ok()) << path;
}

// Every table lives in the test's dir(). Name gives a table name without an extension, and FileOf
// gives the path of one file of that table's set.
class TableOpsTest : public nx::testing::EngineTest {
 protected:
  std::string Name(const char* base = "sample") { return dir().Join(base); }
  std::string FileOf(const char* ext, const char* base = "sample") {
    return dir().Join(std::string(base) + ext);
  }

  // The sample table has crypto key "Key", read password "Rd" and write password "Writer12345".
  // The default Windows character set flag shows up as bit 6 (0x40) of info byte 148.
  StatusOr<int> CreateSample(uint16_t flags = create_flags::kWindowsCharset) {
    auto elements = SampleRequest();
    return CreateTable(cx(), Name(), elements, "Key", "Rd", "Writer12345", flags);
  }

  // The defaults match the sample's passwords, so a test passes only what it wants to get wrong.
  StatusOr<int> Open(uint16_t flags = 0, const char* read = "Rd",
                     const char* write = "Writer12345") {
    return OpenTableByName(cx(), Name(), read, write, flags);
  }
};

TEST_F(TableOpsTest, CreatedFilesHaveTheGoldenBytes) {
  auto h = CreateSample();
  ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
  EXPECT_EQ(ReadFile(FileOf(".nxb")), HexToBytes(kGoldenDescription));
  // Constant part: type 2, stored length 55, no records, the crypto token.
  EXPECT_EQ(ReadFile(FileOf(".ndt")),
            HexToBytes("4E 6F 72 76 65 78 00 01 02 02  37 00  00 00 00 00"
                       "FF 71 64 F0 91 DF D7 B2  00 00 00 00  00 00 00 00"));
  // Log numbers: type 3, no autoincrement value, highest 0, no entries.
  EXPECT_EQ(ReadFile(FileOf(".ndn")),
            HexToBytes("4E 6F 72 76 65 78 00 01 02 03  00 00 00 00  00 00 00  00 00 00"
                       "00 00 00  00 00 00  00 00 00 00 00 00"));
  // Log records: type 4, stored length 55, the crypto token.
  EXPECT_EQ(ReadFile(FileOf(".ndr")),
            HexToBytes("4E 6F 72 76 65 78 00 01 02 04  37 00  FF 71 64 F0 91 DF D7 B2"
                       "00 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST_F(TableOpsTest, ExistingTableNeedsReplaceAndItsPasswords) {
  auto h = CreateSample();
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
  // Without kReplace a second create of an existing name gives kTableExists; with kReplace the old
  // table's write password must match.
  EXPECT_EQ(CreateSample().code(), Code::kTableExists);
  auto elements = SampleRequest();
  EXPECT_EQ(
      CreateTable(cx(), Name(), elements, "Key", "Rd", "wrong", create_flags::kReplace).code(),
      Code::kAccessDenied);
  // An invalid new description leaves the old table whole.
  std::vector<CallerElement> bad = {El("A", 0, 12, 1, 0)};
  // The description is checked before any file is touched, so the old description file still holds
  // the golden bytes afterwards.
  EXPECT_EQ(CreateTable(cx(), Name(), bad, "", "Rd", "Writer12345", create_flags::kReplace).code(),
            Code::kInvalidElementDescription);
  EXPECT_EQ(ReadFile(FileOf(".nxb")), HexToBytes(kGoldenDescription));
  std::vector<CallerElement> one = {El("A", 0, 2, 0, 0)};
  auto r = CreateTable(cx(), Name(), one, "", "Rd", "Writer12345", create_flags::kReplace);
  // On failure this prints the last I/O failure's file name and system code, to show which file
  // refused.
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.code()) << " " << LastIoFailure(&cx()).name << " "
                      << LastIoFailure(&cx()).code;
  // Replacing with a one-element request shrinks the description file to 64 bytes.
  EXPECT_EQ(ReadFile(FileOf(".nxb")).size(), 48u + 16u);
  EXPECT_TRUE(CloseTable(cx(), *r).ok());
}

TEST_F(TableOpsTest, HandlesDuplicateCompareAndClose) {
  auto h = CreateSample();
  ASSERT_TRUE(h.ok());
  // A second open of a table already open in this context is refused; only Duplicate gives a
  // second handle.
  EXPECT_EQ(Open().code(), Code::kTableAlreadyOpened);
  auto& reg = TableRegistry::Of(cx());
  auto d = reg.Duplicate(cx(), *h);
  ASSERT_TRUE(d.ok());
  EXPECT_NE(*d, *h);
  EXPECT_EQ(*CompareHandles(cx(), *h, *d), 0);
  // Handle 300 is not in use, so the comparison gives -7.
  EXPECT_EQ(CompareHandles(cx(), *h, 300).code(), Code::kInvalidTableHandle);
  EXPECT_EQ(*HandleByName(cx(), Name()), std::min(*h, *d));
  EXPECT_EQ(HandleByName(cx(), Name("other")).code(), Code::kNoTableHandle);
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
  // The sample's counts are 12 fields, 1 group and 1 substring, with record length 52; byte 148 is
  // exactly 0x40, meaning neither network nor read-only. Only the low byte of each count is
  // compared.
  uint8_t info[kTableInfoSize];
  ASSERT_TRUE(TableInfo(cx(), *d, info).ok());  // still open through the other handle
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + 129), "sample");
  EXPECT_EQ(info[138], 12);
  EXPECT_EQ(info[140], 1);
  EXPECT_EQ(info[142], 1);
  EXPECT_EQ(info[144], 52);
  EXPECT_EQ(info[148], 0x40);
  ASSERT_TRUE(CloseTable(cx(), *d).ok());
  // Once the last handle is closed the handle number is free, so a second close gives -7.
  EXPECT_EQ(CloseTable(cx(), *d).code(), Code::kInvalidTableHandle);
}

TEST_F(TableOpsTest, PasswordRules) {
  auto h = CreateSample();
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
  // A bad read password is refused outright. A bad write password is refused only with
  // kWrongWriteFails; without it the table opens read-only.
  EXPECT_EQ(Open(0, "bad").code(), Code::kAccessDenied);
  EXPECT_EQ(Open(open_flags::kWrongWriteFails, "Rd", "bad").code(), Code::kAccessDenied);
  auto ro = Open(0, "Rd", "bad");
  ASSERT_TRUE(ro.ok());
  uint8_t info[kTableInfoSize];
  ASSERT_TRUE(TableInfo(cx(), *ro, info).ok());
  EXPECT_EQ(info[148] & 0x02, 0x02);  // read-only
  ASSERT_TRUE(CloseTable(cx(), *ro).ok());
  // kNoPasswords opens even with both passwords wrong, and the table stays writable.
  auto np = Open(open_flags::kNoPasswords, "bad", "bad");
  ASSERT_TRUE(np.ok());
  auto t = TableRegistry::Find(cx(), *np);
  EXPECT_TRUE((*t)->no_write_password);
  EXPECT_FALSE((*t)->read_only);
  ASSERT_TRUE(CloseTable(cx(), *np).ok());
  // 7 sets bits 0, 1 and 2: the sample has a crypto key, a read password and a write password.
  EXPECT_EQ(*TableSecrets(cx(), Name()), 7u);
}

TEST_F(TableOpsTest, ElementsReadBack) {
  auto h = CreateSample();
  ASSERT_TRUE(h.ok());
  auto all = TableElements(cx(), *h);
  ASSERT_TRUE(all.ok());
  // 14 = 12 fields + 1 group + 1 substring, so the last index, 13, is the substring.
  ASSERT_EQ(all->size(), 14u);
  EXPECT_EQ((*all)[13].name, "Sub_1");
  EXPECT_EQ((*all)[8].flags, 0x03);  // autoincrement, NULL cleared
  // Element numbers start at 1. Without with_name the name comes back empty.
  auto one = TableElement(cx(), *h, 7, false);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->offset, 21);
  EXPECT_EQ(one->name, "");
  // Both 0 and 15 (one past the 14 elements) give -5.
  EXPECT_EQ(TableElement(cx(), *h, 0, true).code(), Code::kInvalidOperand);
  EXPECT_EQ(TableElement(cx(), *h, 15, true).code(), Code::kInvalidOperand);
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
}

TEST_F(TableOpsTest, NamesAreCanonical) {
  // Leading and trailing spaces and the .nxb extension are dropped; the case of "Sample" is kept.
  auto n = CanonizeName("  " + dir().path() + "/Sample.nxb ");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, dir().path() + "/Sample");
  EXPECT_EQ(CanonizeName("   ").code(), Code::kPathNotFound);
  // A nine-character base name and a 141-character name are both refused as too long; a blank name
  // and a missing directory give kPathNotFound.
  EXPECT_EQ(CanonizeName(dir().path() + "/ninechars").code(), Code::kFileNameTooLong);
  EXPECT_EQ(CanonizeName(dir().path() + "/missing/t").code(), Code::kPathNotFound);
  EXPECT_EQ(CanonizeName(std::string(141, 'a')).code(), Code::kFileNameTooLong);
}

TEST_F(TableOpsTest, RenameMovesTheFileSet) {
  auto h = CreateSample();
  ASSERT_TRUE(h.ok());
  // The rename is refused while the table is open in this context, so it is closed before the real
  // rename.
  EXPECT_EQ(RenameTable(cx(), Name(), "Rd", "Writer12345", Name("moved")).code(),
            Code::kTableAlreadyOpened);
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
  // A wrong write password refuses the rename, and nothing moves.
  EXPECT_EQ(RenameTable(cx(), Name(), "Rd", "bad", Name("moved")).code(), Code::kAccessDenied);
  ASSERT_TRUE(RenameTable(cx(), Name(), "Rd", "Writer12345", Name("moved")).ok());
  EXPECT_EQ(ReadFile(FileOf(".nxb", "moved")), HexToBytes(kGoldenDescription));
  // The old name's description is gone; ReadFile gives empty for a missing file.
  EXPECT_TRUE(ReadFile(FileOf(".nxb")).empty());
  auto m = OpenTableByName(cx(), Name("moved"), "Rd", "Writer12345", 0);
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(CloseTable(cx(), *m).ok());
}

TEST_F(TableOpsTest, FileHandlePoolKeepsTheShareLock) {
  // NxHandles is 40: open tables until the pool must close others' files.
  std::vector<int> handles;
  // Nine tables stay open together, so the file handle pool must give back files of some tables to
  // open the others.
  for (int i = 0; i < 9; ++i) {
    std::string base = "t" + std::to_string(i);
    std::vector<CallerElement> one = {El("A", 0, 2, 0, 0)};
    auto h = CreateTable(cx(), Name(base.c_str()), one, "", "", "", 0);
    ASSERT_TRUE(h.ok()) << i << " " << static_cast<int>(h.code());
    handles.push_back(*h);
  }
  EXPECT_LE(cx().files().count(), cx().files().capacity());
  for (int h : handles) {
    auto t = TableRegistry::Find(cx(), h);
    ASSERT_TRUE(t.ok());
    // The description file of every table stays open whatever the pool gives back, while
    // TableState shows the other files are reopened on use.
    EXPECT_GE((*t)->file(FileType::kDescription), 0);  // never given up
    uint8_t state[kTableStateSize];
    EXPECT_TRUE(TableState(cx(), h, state).ok());  // files come back on use
  }
  // The exclusive share lock still stands for every table.
  auto gate = os::AcquireDestructiveGate(FileOf(".nxb", "t0"));
  // The gate cannot be had while the description file is held, which shows that the share lock
  // outlived the pool's closing of files.
  EXPECT_FALSE(gate.ok());
  for (int h : handles) EXPECT_TRUE(CloseTable(cx(), h).ok());
}

// A table open in another process: not shared, it refuses every other open
// (after the lock time-out, system code 54); shared, it admits other shared
// opens but no destructive operation (-57).
TEST_F(TableOpsTest, ShareModesBetweenProcesses) {
  std::vector<CallerElement> one = {El("A", 0, 2, 0, 0)};
  auto h = CreateTable(cx(), Name(), one, "", "", "", 0);
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
  std::string name = Name();
  InitRecord init = InitRecordFor();
  // Each mode gets its own holder, built inside the loop body: first a plain (exclusive) open,
  // then a network (shared) open.
  for (uint16_t flags : {uint16_t{0}, open_flags::kNetwork}) {
    SCOPED_TRACE(flags);
    nx::testing::BackgroundChild holder([&]() -> int {
      // The child's exit values tell a failed context start (10) from a failed open (11).
      if (!StartContext(init).ok()) return 10;
      auto t = OpenTableByName(*CurrentContext(), name, "", "", flags);
      return t.ok() ? 0 : 11;
    });
    // ready() is checked before the parent tries anything, so the holder's open is in place first.
    ASSERT_TRUE(holder.ready());
    auto r = OpenTableByName(cx(), name, "", "", flags);
    if (flags == 0) {
      EXPECT_EQ(r.code(), Code::kIoError);
      EXPECT_EQ(LastIoFailure(&cx()).code, 54);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(CloseTable(cx(), *r).ok());
    }
    // Both destructive operations give -57 in both modes, even when the parent's own shared open
    // succeeded.
    EXPECT_EQ(RenameTable(cx(), name, "", "", Name("other")).code(), Code::kTableShared);
    auto elements = one;
    EXPECT_EQ(CreateTable(cx(), name, elements, "", "", "", create_flags::kReplace).code(),
              Code::kTableShared);
  }
  // With the other process gone the table is free again.
  auto again = OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(CloseTable(cx(), *again).ok());
}

// Every truncation of a table file inside its header and every flipped header
// byte gives a completion code (or a working table), never a crash; refusals
// of the file's contents name the file in the last I/O failure.
TEST_F(TableOpsTest, DamagedFilesGiveCodesAndNameTheFile) {
  auto h = CreateSample();
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(CloseTable(cx(), *h).ok());
  const std::set<Code> content_codes = {
      Code::kNotANorvexFile,       Code::kWrongFilesVersion, Code::kFileTypeMismatch,
      Code::kDescriptionCorrupted, Code::kLogCorrupted,      Code::kDataFileCorrupted,
      Code::kFilesMismatch,        Code::kAssociatorDamaged, Code::kInvalidElementDescription,
      Code::kKeyElementTooLong,    Code::kRecordTooLong};
  const std::set<Code> other_codes = {Code::kAccessDenied, Code::kTableNotIndexed};
  for (const char* ext : {".nxb", ".ndt", ".ndn", ".ndr", ".nas"}) {
    std::string path = FileOf(ext);
    const std::vector<uint8_t> good = ReadFile(path);
    // The description file is damaged over its whole length; the other files over their 32-byte
    // header, which for the three golden files is the whole file.
    size_t header = std::string(ext) == ".nxb" ? good.size() : 32;
    auto check = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
      WriteFileBytes(path, bytes);
      ClearIoFailure(cx());
      auto r = Open();
      if (r.ok()) {
        EXPECT_TRUE(CloseTable(cx(), *r).ok());
        return;
      }
      SCOPED_TRACE(what);
      // Any failure must be a known code. Codes about a file's contents must also name the table's
      // file in the last I/O failure.
      bool known = content_codes.count(r.code()) || other_codes.count(r.code());
      EXPECT_TRUE(known) << static_cast<int>(r.code());
      if (content_codes.count(r.code())) {
        EXPECT_NE(LastIoFailure(&cx()).name.find("sample"), std::string::npos);
      }
      // A refused open must leave no file of the set open in the context.
      EXPECT_EQ(cx().files().count(), 0);
    };
    for (size_t n = 0; n < header; ++n) {
      check(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)),
            std::string(ext) + " cut at " + std::to_string(n));
    }
    for (size_t i = 0; i < header; ++i) {
      auto bytes = good;
      // XOR with 0x5A changes every bit pattern of the byte, so each header byte is tried with a
      // wrong value.
      bytes[i] ^= 0x5A;
      check(bytes, std::string(ext) + " flip " + std::to_string(i));
    }
    // The good bytes are restored before the next file is damaged, so each refusal comes from one
    // file alone.
    WriteFileBytes(path, good);
  }
  // A description whose magic is damaged: -39 naming the description.
  auto bytes = ReadFile(FileOf(".nxb"));
  // Only the first magic byte changes, which must give -39 naming sample.nxb itself.
  bytes[0] = 'X';
  WriteFileBytes(FileOf(".nxb"), bytes);
  EXPECT_EQ(Open().code(), Code::kNotANorvexFile);
  EXPECT_NE(LastIoFailure(&cx()).name.find("sample.nxb"), std::string::npos);
}

}  // namespace
}  // namespace nx::table
