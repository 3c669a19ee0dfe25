// A record change that fails part way: every write and every flush of an add,
// a modify, a delete and a received change list (the log header's included)
// is failed or torn in turn, on local and network tables (where the record
// modified or deleted is held), with and without write-through. A change that
// gives its failure leaves exactly the records the table had: the same handle
// reads them, the log header on disk is the one of before, and after a reopen
// the table verifies and takes new changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/lock/holds.h"
#include "engine/log/change_list.h"
#include "engine/log/verify.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/record/record_store.h"
#include "engine/table/open_table.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"

namespace nx::record {
namespace {

using Records = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kLength = 10;  // char 4 "T" | dword autoincrement "Id" | word "Qty"

std::vector<uint8_t> Rec(const char* text, uint16_t qty) {
  std::vector<uint8_t> r(kLength, 0);
  std::memcpy(r.data(), text, std::strlen(text));
  StoreLe16(r.data() + 8, qty);
  return r;
}

// How the N-th operation fails: once, or from then on (a disk that stays
// full or broken, so that undoing the change fails too); a torn write keeps
// its first bytes (3: inside the magic of a header; 20: into the header's
// counts, and all of an entry or an image).
struct Fault {
  const char* name;
  os::FaultOp op;
  bool sticky;
  uint32_t keep;  // torn writes only
};
const Fault kFaults[] = {
    {"failed write", os::FaultOp::kWrite, false, 0},
    {"failed write and all after", os::FaultOp::kWrite, true, 0},
    {"failed flush", os::FaultOp::kFlush, false, 0},
    {"failed flush and all after", os::FaultOp::kFlush, true, 0},
    {"write torn after 3 bytes", os::FaultOp::kWrite, false, 3},
    {"write torn after 20 bytes", os::FaultOp::kWrite, false, 20},
};

void Arm(const Fault& f, uint32_t n) {
  if (f.keep > 0) {
    os::FaultInjector::TearNthWrite(n, f.keep, 0);
  } else {
    os::FaultInjector::FailNth(f.op, n, f.op == os::FaultOp::kWrite ? ENOSPC : EIO, f.sticky);
  }
}

// The record changes, and the receiving side of a change transfer
// (NXTABLELOGWRITE) appending one added record.
enum class Change { kAdd, kModify, kDelete, kLogWrite };

const char* ChangeName(Change c) {
  switch (c) {
    case Change::kAdd:
      return "add";
    case Change::kModify:
      return "modify";
    case Change::kDelete:
      return "delete";
    case Change::kLogWrite:
      return "log write";
  }
  return "";
}

class RecordFaultTest : public nx::testing::EngineTest {
 protected:
  std::string IniContents() const override { return EngineTest::IniContents() + "NetName=alpha\n"; }

  // A table with a log of adds, a modification and a deletion, closed, made
  // once; each case works on a copy of its files in a directory of its own.
  std::string MakeTable() {
    if (pristine_.empty()) {
      pristine_ = dir().MakeSubdir("pristine") + "/f";
      std::vector<table::CallerElement> els{table::El("T", 0, 0, 4, 0x80),
                                            table::El("Id", 0, 8, 0, 0x03),
                                            table::El("Qty", 0, 4, 0, 0)};
      auto h = table::CreateTable(cx(), pristine_, els, "", "", "", 0);
      EXPECT_TRUE(h.ok());
      if (!h.ok()) return pristine_;
      for (uint16_t i = 0; i < 5; ++i) {
        auto r = Rec("rec", i);
        EXPECT_TRUE(AddRecord(cx(), *h, r).ok());
      }
      auto m = Rec("mod", 99);
      EXPECT_TRUE(ModifyRecord(cx(), *h, 2, m).ok());
      EXPECT_TRUE(DeleteRecord(cx(), *h, 4).ok());
      EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    }
    std::string name = dir().MakeSubdir("t" + std::to_string(++tables_)) + "/f";
    for (const char* e : {".nxb", ".nas", ".ndt", ".ndn", ".ndr"}) {
      auto bytes = os::ReadWholeFile(pristine_ + e);
      EXPECT_TRUE(bytes.ok()) << e;
      if (!bytes.ok()) continue;
      // Not synced: these tests lose no power, and syncs would only slow them.
      auto f = os::File::Create(name + e, os::CreateMode::kTruncate);
      EXPECT_TRUE(f.ok() && f->WriteAt(0, *bytes).ok() && f->Close().ok()) << e;
    }
    return name;
  }

  Records Read(int h) {
    Records out;
    auto t = table::TableRegistry::Find(cx(), h);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return out;
    for (uint32_t r = 1; r <= (*t)->log.highest; ++r) {
      std::vector<uint8_t> rec(kLength);
      Status s = ReadRecord(cx(), h, r, nullptr, rec);
      if (s.code() == Code::kRecordDeleted) continue;
      EXPECT_TRUE(s.ok()) << r << " " << static_cast<int>(s.code());
      out.push_back(rec);
    }
    return out;
  }

  static std::vector<uint8_t> Head(const std::string& path) {
    auto b = os::ReadWholeFile(path);
    if (!b.ok() || b->size() < 32) return {};
    return std::vector<uint8_t>(b->begin(), b->begin() + 32);
  }

  static Status Run(Context& c, int h, Change change) {
    switch (change) {
      case Change::kAdd: {
        auto r = Rec("new", 7);
        return AddRecord(c, h, r).status();
      }
      case Change::kModify: {
        auto r = Rec("chg", 8);
        return ModifyRecord(c, h, 3, r).status();
      }
      case Change::kDelete:
        return DeleteRecord(c, h, 3);
      case Change::kLogWrite: {
        NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(c, h));
        NX_RETURN_IF_ERROR(table::RefreshLogHeader(c, *t));
        const uint32_t r = t->log.highest + 1;
        uint8_t entry[table::LogEntry::kSize];
        table::LogEntry{r, t->log.images() + 1}.EncodeTo(entry);
        std::vector<uint8_t> image(3 + kLength);
        StoreLe24(image.data(), r);
        auto rec = Rec("new ", 7);  // as stored: the text padded with spaces
        StoreLe32(rec.data() + 4, static_cast<uint32_t>(t->log.last_autoinc) + 1);
        std::copy(rec.begin(), rec.end(), image.begin() + 3);
        auto source = [&](std::span<uint8_t> out) {
          std::copy_n(image.begin(), out.size(), out.begin());
          return static_cast<int32_t>(out.size());
        };
        return log::WriteChangeList(c, h, static_cast<uint32_t>(t->log.used_length()), entry,
                                    source)
            .status();
      }
    }
    return Status::Ok();
  }

  std::string pristine_;
  int tables_ = 0;
};

TEST_F(RecordFaultTest, AFailedChangeLeavesTheTableAsItWas) {
  const uint16_t kOpens[] = {0, open_flags::kWriteThrough, open_flags::kNetwork,
                             open_flags::kNetwork | open_flags::kWriteThrough};
  int failed_runs = 0;
  for (uint16_t flags : kOpens) {
    for (Change change : {Change::kAdd, Change::kModify, Change::kDelete, Change::kLogWrite}) {
      for (const Fault& fault : kFaults) {
        // N runs over every operation of that kind the change makes: the first
        // N at which the change succeeds is past its last one.
        for (uint32_t n = 1; n <= 40; ++n) {
          SCOPED_TRACE(std::string(ChangeName(change)) + ", " + fault.name + " " +
                       std::to_string(n) + ", open flags " + std::to_string(flags));
          std::string name = MakeTable();
          auto h = table::OpenTableByName(cx(), name, "", "", flags);
          ASSERT_TRUE(h.ok());
          if (change != Change::kAdd && change != Change::kLogWrite &&
              (flags & open_flags::kNetwork)) {
            ASSERT_TRUE(lock::HoldRecord(cx(), *h, 3).ok());
          }
          const Records before = Read(*h);
          const auto ndn_head = Head(name + ".ndn"), ndr_head = Head(name + ".ndr");
          Status s;
          {
            os::ScopedFaultInjection guard;
            Arm(fault, n);
            s = Run(cx(), *h, change);
          }
          if (s.ok()) {
            ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
            if (fault.op != os::FaultOp::kFlush) {
              EXPECT_GT(n, 1u);  // every change writes
            }
            break;
          }
          ++failed_runs;
          EXPECT_EQ(Read(*h), before);
          EXPECT_EQ(Head(name + ".ndn"), ndn_head);
          EXPECT_EQ(Head(name + ".ndr"), ndr_head);
          ASSERT_TRUE(table::CloseTable(cx(), *h).ok());

          h = table::OpenTableByName(cx(), name, "", "", flags);
          ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
          EXPECT_EQ(Read(*h), before);
          if (change != Change::kAdd && change != Change::kLogWrite &&
              (flags & open_flags::kNetwork)) {
            ASSERT_TRUE(lock::HoldRecord(cx(), *h, 3).ok());
          }
          EXPECT_TRUE(Run(cx(), *h, change).ok());  // the same change now succeeds
          const Records after = Read(*h);
          ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
          Status v = log::VerifyTable(cx(), name, "", "", log::kVerifyOffsets);
          EXPECT_TRUE(v.ok()) << static_cast<int>(v.code());
          h = table::OpenTableByName(cx(), name, "", "", 0);
          ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
          EXPECT_EQ(Read(*h), after);
          ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(failed_runs, 100);
}

}  // namespace
}  // namespace nx::record
