// The file operations of a record change: how many, and in which order.
//
// Durable changes against a power loss: the change runs in a child that loses
// every write not yet flushed, at each sync point in turn and once after the
// change; the reopened table must hold the record as before or as after,
// never a log header that counts an image the disk does not hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
#include "engine/os/fault_injection.h"
#include "engine/record/record_store.h"
#include "engine/table/open_table.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::record {
namespace {

using table::El;

constexpr int kPowerLost = 77;

// char 4 "T" | word "Qty": record length 6.
std::vector<table::CallerElement> Elements() {
  return {El("T", 0, 0, 4, 0), El("Qty", 0, 4, 0, 0)};
}

std::vector<uint8_t> Rec(const char* text, uint16_t qty) {
  std::vector<uint8_t> r(6, ' ');
  std::memcpy(r.data(), text, std::min<size_t>(4, std::strlen(text)));
  StoreLe16(r.data() + 4, qty);
  return r;
}

class ChangeIoTest : public nx::testing::EngineTest {};

TEST_F(ChangeIoTest, ADurableChangeIsWholeOrAbsentAfterALossAtAnySync) {
  struct Case {
    const char* name;
    uint16_t open_flags;
    bool flush_table;    // NXFLUSHTABLE after a change that was not synced
    uint32_t max_syncs;  // syncs the change may cost
  };
  const Case cases[] = {
      {"through", open_flags::kWriteThrough, false, 2},
      {"flushed", 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool saw_before = false;
    for (uint32_t at = 1;; ++at) {
      SCOPED_TRACE("power lost at sync " + std::to_string(at));
      ASSERT_LE(at, 8u) << "the change never finished";
      const std::string name = dir().Join(std::string(c.name) + std::to_string(at));
      auto elements = Elements();
      auto h = table::CreateTable(cx(), name, elements, "", "", "", 0);
      ASSERT_TRUE(h.ok());
      auto first = Rec("old", 1);
      ASSERT_TRUE(AddRecord(cx(), *h, first).ok());
      ASSERT_TRUE(table::CloseTable(cx(), *h).ok());

      auto child = nx::testing::RunInChild([&]() -> int {
        os::FaultInjector::ForgetUnflushed(true);
        auto t = table::OpenTableByName(cx(), name, "", "", c.open_flags);
        if (!t.ok()) return 10;
        os::FaultInjector::PowerLossAtNth(os::FaultOp::kFlush, at, kPowerLost);
        auto changed = Rec("new", 2);
        if (!ModifyRecord(cx(), *t, 1, changed).ok()) return 11;
        if (c.flush_table && !FlushTable(cx(), *t).ok()) return 12;
        os::FaultInjector::SimulateCrash();  // the power goes after the change
        return 0;
      });
      ASSERT_TRUE(child.exited);
      ASSERT_TRUE(child.exit_code == 0 || child.exit_code == kPowerLost) << child.exit_code;

      auto t = table::OpenTableByName(cx(), name, "", "", 0);
      ASSERT_TRUE(t.ok()) << static_cast<int>(t.code());
      std::vector<uint8_t> back(6);
      Status read = ReadRecord(cx(), *t, 1, nullptr, back);
      ASSERT_TRUE(table::CloseTable(cx(), *t).ok());
      ASSERT_TRUE(read.ok()) << static_cast<int>(read.code());
      const std::string text(back.begin(), back.begin() + 3);
      if (child.exit_code == kPowerLost) {
        EXPECT_TRUE(text == "old" || text == "new") << text;
        saw_before = saw_before || text == "old";
        continue;
      }
      EXPECT_EQ(text, "new");  // the change returned: it is on the disk
      EXPECT_LE(at - 1, c.max_syncs);
      break;
    }
    EXPECT_TRUE(saw_before);
  }
}

// A change of a table open here alone costs one write per piece of the log
// (the image, the entry, the header; the entry and the header as one write
// while the entry follows the header directly) and reads nothing it wrote
// itself; nothing is synced unless asked.
TEST_F(ChangeIoTest, AChangeWritesEachPieceOnceAndReadsNoHeader) {
  auto elements = Elements();
  auto h = table::CreateTable(cx(), dir().Join("io"), elements, "", "", "", 0);
  ASSERT_TRUE(h.ok());
  os::ScopedFaultInjection scope;
  // A rule that never fires, so the injector counts the operations.
  os::FaultInjector::FailNth(os::FaultOp::kTruncate, 1000000, EIO);
  struct Counts {
    uint32_t reads, writes, flushes;
  };
  auto measure = [&](const std::function<Status()>& change) -> Counts {
    uint32_t r = os::FaultInjector::Count(os::FaultOp::kRead);
    uint32_t w = os::FaultInjector::Count(os::FaultOp::kWrite);
    uint32_t f = os::FaultInjector::Count(os::FaultOp::kFlush);
    EXPECT_TRUE(change().ok());
    return {os::FaultInjector::Count(os::FaultOp::kRead) - r,
            os::FaultInjector::Count(os::FaultOp::kWrite) - w,
            os::FaultInjector::Count(os::FaultOp::kFlush) - f};
  };
  auto rec = Rec("one", 1);
  Counts first = measure([&] { return AddRecord(cx(), *h, rec).status(); });
  EXPECT_EQ(first.writes, 2u);  // the image; the header with the entry after it
  EXPECT_EQ(first.reads, 0u);
  EXPECT_EQ(first.flushes, 0u);
  Counts second = measure([&] { return AddRecord(cx(), *h, rec).status(); });
  EXPECT_EQ(second.writes, 3u);  // the image, the entry, the header
  EXPECT_LE(second.reads, 1u);
  EXPECT_EQ(second.flushes, 0u);
  Counts modify = measure([&] { return ModifyRecord(cx(), *h, 1, rec).status(); });
  EXPECT_EQ(modify.writes, 3u);
  EXPECT_EQ(modify.flushes, 0u);
  Counts gone = measure([&] { return DeleteRecord(cx(), *h, 2); });
  EXPECT_EQ(gone.writes, 2u);  // the entry, the header
  EXPECT_EQ(gone.flushes, 0u);
  os::FaultInjector::Disarm();
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
}

// Reads of a table open for use keep the pages of its constant part and index
// file: a record read again, or its neighbour, costs no file read, yet a
// change is read back from the log, the break flag still stops a read, and
// the table's next open after an update reads the new constant part. The
// update itself reads the images of added records in large pieces.
TEST_F(ChangeIoTest, ConstantPartReadsAreKeptAndTheUpdateReadsImagesInPieces) {
  constexpr uint16_t kRecords = 2000;
  auto elements = Elements();
  const std::string name = dir().Join("kept");
  auto h = table::CreateTable(cx(), name, elements, "", "", "", 0);
  ASSERT_TRUE(h.ok());
  for (uint16_t i = 1; i <= kRecords; ++i) {
    auto rec = Rec("old", i);
    ASSERT_TRUE(AddRecord(cx(), *h, rec).ok());
  }
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  uint32_t update_reads = 0;
  {
    os::ScopedFaultInjection scope;
    os::FaultInjector::FailNth(os::FaultOp::kTruncate, 1000000, EIO);  // counts only
    const uint32_t before = os::FaultInjector::Count(os::FaultOp::kRead);
    ASSERT_EQ(log::UpdateTable(cx(), name, "", "", false, false).code(), Code::kOk);
    update_reads = os::FaultInjector::Count(os::FaultOp::kRead) - before;
  }
  // 2,000 images of 9 bytes: one 64 KiB piece, not one read per image.
  EXPECT_LE(update_reads, 40u);

  h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  os::ScopedFaultInjection scope;
  os::FaultInjector::FailNth(os::FaultOp::kTruncate, 1000000, EIO);  // counts only
  auto reads_of = [&](uint32_t r, uint16_t qty) {
    std::vector<uint8_t> out(6);
    const uint32_t before = os::FaultInjector::Count(os::FaultOp::kRead);
    EXPECT_EQ(ReadRecord(cx(), *h, r, nullptr, out).code(), Code::kOk);
    EXPECT_EQ(LoadLe16(out.data() + 4), qty) << "record " << r;
    return os::FaultInjector::Count(os::FaultOp::kRead) - before;
  };
  EXPECT_GE(reads_of(1000, 1000), 1u);
  EXPECT_EQ(reads_of(1000, 1000), 0u);
  EXPECT_EQ(reads_of(1001, 1001), 0u);
  auto changed = Rec("new", 7);
  ASSERT_TRUE(ModifyRecord(cx(), *h, 1000, changed).ok());
  reads_of(1000, 7);
  // The break stops a kept read as it stops a file read: the record is not
  // found (-47), and the flag is taken.
  cx().SetBreak();
  std::vector<uint8_t> out(6);
  EXPECT_EQ(ReadRecord(cx(), *h, 1001, nullptr, out).code(), Code::kRecordNotFound);
  EXPECT_EQ(reads_of(1001, 1001), 0u);
  os::FaultInjector::Disarm();
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());

  ASSERT_EQ(log::UpdateTable(cx(), name, "", "", false, false).code(), Code::kOk);
  h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  reads_of(1000, 7);
  reads_of(1001, 1001);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
}

}  // namespace
}  // namespace nx::record
