// Bytes past the log's counted lengths: a change whose process died before
// its header was written leaves them, and so does a rollback. The next open
// for change (a table open here alone) or the next change (under the header
// lock, for network tables) cuts both log files back to exactly what the
// header counts; a read-only open leaves them; nothing counted is ever cut.
// A single-record change killed at every write and sync leaves, after the
// next open, files byte for byte and length for length as before, or the
// whole change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/record/record_store.h"
#include "engine/table/open_table.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::record {
namespace {

using Bytes = std::vector<uint8_t>;
using table::El;

// char 4 "T" | word "Qty": record length 6, stored length 9.
constexpr uint32_t kLength = 6, kStored = 9;

Bytes Rec(const char* text, uint16_t qty) {
  Bytes r(kLength, ' ');
  std::memcpy(r.data(), text, std::min<size_t>(4, std::strlen(text)));
  StoreLe16(r.data() + 4, qty);
  return r;
}

Bytes ReadFile(const std::string& path) {
  auto r = os::ReadWholeFile(path);
  return r.ok() ? *r : Bytes{};
}

// Appends |n| bytes in place (an open table's descriptors see them).
void Append(const std::string& path, size_t n) {
  auto f = os::File::Open(path, os::Access::kReadWrite);
  ASSERT_TRUE(f.ok());
  auto size = f->Size();
  ASSERT_TRUE(size.ok());
  ASSERT_TRUE(f->WriteAt(*size, Bytes(n, 0xA5)).ok());
  ASSERT_TRUE(f->Close().ok());
}

class LogTailTest : public nx::testing::EngineTest {
 protected:
  std::string Name(const char* ext = "") { return dir().Join("tail") + ext; }

  // Two records added, the first modified, the second deleted: 4 entries, 3
  // images. Left open (its handle).
  int Make(uint16_t create_flags = 0) {
    std::vector<table::CallerElement> els = {El("T", 0, 0, 4, 0), El("Qty", 0, 4, 0, 0)};
    auto h = table::CreateTable(cx(), Name(), els, "", "", "", create_flags);
    EXPECT_TRUE(h.ok());
    Bytes a = Rec("a", 1), b = Rec("b", 2), a2 = Rec("a2", 3);
    EXPECT_TRUE(AddRecord(cx(), *h, a).ok());
    EXPECT_TRUE(AddRecord(cx(), *h, b).ok());
    if (create_flags == 0) {
      EXPECT_TRUE(ModifyRecord(cx(), *h, 1, a2).ok());
      EXPECT_TRUE(DeleteRecord(cx(), *h, 2).ok());
    }
    return *h;
  }
  int Open(uint16_t flags) {
    auto h = table::OpenTableByName(cx(), Name(), "", "", flags);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  void Close(int h) { EXPECT_TRUE(table::CloseTable(cx(), h).ok()); }
};

TEST_F(LogTailTest, AnOpenForChangeCutsTheTailAndAReadOnlyOpenLeavesIt) {
  Close(Make());
  const Bytes ndn = ReadFile(Name(".ndn")), ndr = ReadFile(Name(".ndr"));
  ASSERT_EQ(ndn.size(), 32u + 6 * 4);
  ASSERT_EQ(ndr.size(), 32u + kStored * 3);
  Append(Name(".ndn"), 6 * 3 + 2);  // entries and a torn one that were never counted
  Append(Name(".ndr"), kStored * 2 + 5);

  int h = Open(open_flags::kReadOnly);
  Bytes rec(kLength);
  ASSERT_TRUE(ReadRecord(cx(), h, 1, nullptr, rec).ok());
  EXPECT_EQ(rec, Rec("a2", 3));
  Close(h);
  EXPECT_EQ(ReadFile(Name(".ndn")).size(), ndn.size() + 20);
  EXPECT_EQ(ReadFile(Name(".ndr")).size(), ndr.size() + kStored * 2 + 5);

  Close(Open(0));
  EXPECT_EQ(ReadFile(Name(".ndn")), ndn);
  EXPECT_EQ(ReadFile(Name(".ndr")), ndr);
}

TEST_F(LogTailTest, ANetworkTableIsCutByItsNextChange) {
  int h = Make(create_flags::kNetwork);  // 2 entries, 2 images
  // Another user's change died: its image and entry are past the counts.
  Append(Name(".ndn"), 6);
  Append(Name(".ndr"), kStored * 3);
  EXPECT_EQ(ReadFile(Name(".ndr")).size(), 32u + kStored * 5);
  Bytes c = Rec("c", 7);
  auto added = AddRecord(cx(), h, c);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->record, 3u);
  EXPECT_EQ(ReadFile(Name(".ndn")).size(), 32u + 6 * 3);
  EXPECT_EQ(ReadFile(Name(".ndr")).size(), 32u + kStored * 3);
  Bytes rec(kLength);
  ASSERT_TRUE(ReadRecord(cx(), h, 3, nullptr, rec).ok());
  EXPECT_EQ(rec, c);
  Close(h);
}

TEST_F(LogTailTest, AFileShorterThanItsCountIsNeverCut) {
  Close(Make());
  Bytes ndr = ReadFile(Name(".ndr"));
  ndr.pop_back();
  ASSERT_TRUE(os::ReplaceFileContents(Name(".ndr"), ndr).ok());
  const Bytes ndn = ReadFile(Name(".ndn"));
  EXPECT_EQ(table::OpenTableByName(cx(), Name(), "", "", 0).code(), Code::kLogCorrupted);
  EXPECT_EQ(ReadFile(Name(".ndr")), ndr);
  EXPECT_EQ(ReadFile(Name(".ndn")), ndn);
}

// Every write and every sync of an add, a modify and a delete (write-through,
// so each has its syncs) is a kill point.
TEST_F(LogTailTest, AKilledSingleChangeLeavesExactlyTheFilesOfBeforeOrAfter) {
  Close(Make());
  const Bytes ndn0 = ReadFile(Name(".ndn")), ndr0 = ReadFile(Name(".ndr"));
  enum Kind { kAdd, kModify, kDelete };
  auto change = [&](Kind k) -> bool {
    int h = Open(open_flags::kWriteThrough);
    Bytes r = Rec("z", 9);
    bool ok = k == kAdd      ? AddRecord(cx(), h, r).ok()
              : k == kModify ? ModifyRecord(cx(), h, 1, r).ok()
                             : DeleteRecord(cx(), h, 1).ok();
    Close(h);
    return ok;
  };
  for (Kind k : {kAdd, kModify, kDelete}) {
    // The files after the whole change, and its count of writes and syncs.
    uint32_t counts[2];
    Bytes ndn1, ndr1;
    {
      os::ScopedFaultInjection guard;
      os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
      ASSERT_TRUE(change(k));
      counts[0] = os::FaultInjector::Count(os::FaultOp::kWrite);
      counts[1] = os::FaultInjector::Count(os::FaultOp::kFlush);
      ndn1 = ReadFile(Name(".ndn"));
      ndr1 = ReadFile(Name(".ndr"));
    }
    ASSERT_GE(counts[0], 2u);
    for (int which = 0; which < 2; ++which) {
      for (uint32_t n = 1; n <= counts[which]; ++n) {
        SCOPED_TRACE("change " + std::to_string(k) + (which ? " sync " : " write ") +
                     std::to_string(n));
        ASSERT_TRUE(os::ReplaceFileContents(Name(".ndn"), ndn0).ok());
        ASSERT_TRUE(os::ReplaceFileContents(Name(".ndr"), ndr0).ok());
        auto child = nx::testing::RunInChild([&] {
          os::FaultInjector::ExitAtNth(which ? os::FaultOp::kFlush : os::FaultOp::kWrite, n, 77);
          return change(k) ? 0 : 1;
        });
        ASSERT_TRUE(child.exited);
        EXPECT_TRUE(child.exit_code == 77 || child.exit_code == 0) << child.exit_code;
        Close(Open(0));
        Bytes ndn = ReadFile(Name(".ndn")), ndr = ReadFile(Name(".ndr"));
        bool before = ndn == ndn0 && ndr == ndr0;
        bool after = ndn == ndn1 && ndr == ndr1;
        EXPECT_TRUE(before || after) << ndn.size() << " " << ndr.size();
      }
    }
    ASSERT_TRUE(os::ReplaceFileContents(Name(".ndn"), ndn0).ok());
    ASSERT_TRUE(os::ReplaceFileContents(Name(".ndr"), ndr0).ok());
  }
}

}  // namespace
}  // namespace nx::record
