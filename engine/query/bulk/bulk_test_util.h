#pragma once
// Shared pieces of the bulk operation tests: a table with a unique text
// key, a plain number, a counted key and a surrogate field; a supply callback
// that hands out prepared records; and a look at a table's files and records.
//
//   Code  char 8   unique key
//   Qty   int      (0x8000, its NULL encoding, is out of its domain)
//   Num   long     counted unique key
//   Id    dword    surrogate (autoincrement)
//   record length 18

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
#include "engine/query/bulk/add_records.h"
#include "engine/os/file.h"
#include "engine/query/search/index_key_search.h"
#include "engine/query/search/searches.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "nxcore.h"

namespace nx::query::bulk_testing {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kRecLen = 18;
inline constexpr uint32_t kOffQty = 8, kOffNum = 10, kOffId = 14;

inline std::vector<table::CallerElement> Elements() {
  using table::El;
  return {El("Code", 0, 0, 8, 0x02), El("Qty", 0, 3, 0, 0x00), El("Num", 0, 7, 0, 0x42),
          El("Id", 0, 8, 0, 0x03)};
}

// A record with code "c<i>" padded with spaces and Qty q (Num and Id zero:
// the engine fills them).
inline Bytes Rec(int i, int16_t q = 1) {
  Bytes r(kRecLen, 0);
  std::string code = "c" + std::to_string(i);
  std::memset(r.data(), ' ', 8);
  std::memcpy(r.data(), code.data(), std::min<size_t>(code.size(), 8));
  StoreLe16(r.data() + kOffQty, static_cast<uint16_t>(q));
  return r;
}

inline std::string Code(const Bytes& r) {
  std::string s(reinterpret_cast<const char*>(r.data()), 8);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The supply: hands out |records| in batches; |fail_at| > 0 makes the call of
// that number (from 1) answer |fail_code|; |short_at| makes that call give
// |short_bytes| bytes (copied from the next records).
struct Supply {
  std::vector<Bytes> records;
  size_t next = 0;
  int calls = 0;
  int fail_at = 0;
  int32_t fail_code = -1;
  int short_at = 0;
  int32_t short_bytes = 0;
  int break_at = 0;  // the call that sets the break flag (NXBREAK)
  std::vector<int> modes;
  std::vector<APARM> parms;
  std::vector<int64_t> first_maxima;

  static int32_t Fn(int32_t mode, APARM* p, void* user) {
    auto* s = static_cast<Supply*>(user);
    s->modes.push_back(mode);
    s->parms.push_back(*p);
    if (mode == ADD_LAST) return 0;
    ++s->calls;
    if (p->CountedCount > 0 && s->first_maxima.empty())
      s->first_maxima.assign(p->CountedMaxima, p->CountedMaxima + p->CountedCount);
    if (s->fail_at == s->calls) return s->fail_code;
    if (s->break_at == s->calls) NXBREAK();
    uint8_t* out = static_cast<uint8_t*>(p->Buffer);
    uint32_t room = p->Size / p->RecordLength;
    if (s->short_at == s->calls) {
      size_t bytes = 0;
      while (bytes < static_cast<size_t>(s->short_bytes) && s->next < s->records.size()) {
        size_t n = std::min<size_t>(p->RecordLength, s->short_bytes - bytes);
        std::memcpy(out + bytes, s->records[s->next].data(), n);
        bytes += n;
        if (n == p->RecordLength) ++s->next;
      }
      return s->short_bytes;
    }
    uint32_t n = 0;
    while (n < room && s->next < s->records.size()) {
      std::memcpy(out + n * p->RecordLength, s->records[s->next++].data(), p->RecordLength);
      ++n;
    }
    return static_cast<int32_t>(n * p->RecordLength);
  }
};

// A supply of prepared records for the internal add.
class VectorSupply : public RecordSupply {
 public:
  explicit VectorSupply(const std::vector<Bytes>& r) : records_(r) {}
  StatusOr<int64_t> Fill(bool, std::span<uint8_t> buffer, const SupplyState& st) override {
    size_t n = 0;
    while ((n + 1) * st.record_length <= buffer.size() && next_ < records_.size()) {
      std::copy(records_[next_].begin(), records_[next_].end(),
                buffer.begin() + static_cast<std::ptrdiff_t>(n * st.record_length));
      ++n;
      ++next_;
    }
    return static_cast<int64_t>(n * st.record_length);
  }

 private:
  const std::vector<Bytes>& records_;
  size_t next_ = 0;
};

// What a test compares before and after an operation that must change nothing.
struct TableLook {
  std::map<std::string, Bytes> files;  // by extension
  std::map<uint32_t, Bytes> records;
  bool operator==(const TableLook&) const = default;
};

inline std::map<uint32_t, Bytes> Records(Context& cx, int h) {
  std::map<uint32_t, Bytes> out;
  OpenTable* t = *table::TableRegistry::Find(cx, h);
  EXPECT_TRUE(table::RefreshLogHeader(cx, *t).ok());
  uint32_t highest = t->log.highest;
  if (!t->log_present) highest = t->const_count;
  for (uint32_t r = 1; r <= highest; ++r) {
    Bytes rec(t->schema.record_length);
    Status s = record::ReadRecord(cx, h, r, nullptr, rec);
    if (s.code() == nx::Code::kRecordDeleted) continue;
    EXPECT_TRUE(s.ok()) << r << " " << static_cast<int>(s.code());
    out[r] = rec;
  }
  return out;
}

inline std::map<std::string, Bytes> Files(const std::string& name) {
  std::map<std::string, Bytes> out;
  for (const char* e : {".nxb", ".nas", ".ndt", ".ndn", ".ndr"}) {
    auto b = os::ReadWholeFile(name + e);
    if (b.ok()) out[e] = *b;
  }
  return out;
}

// A record set of every record of table |h| (record numbers above 0).
inline Status AllRecords(Context& cx, int h, void* out) {
  static const uint32_t kZero = 0;
  return SearchRecords(cx, nullptr, out, h, 0, 3 /* GREAT */, &kZero, nullptr, false);
}

class BulkTest : public nx::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    InstallIndexKeySearch();
    log::InstallUpdateRecovery();
  }
  void TearDown() override {
    table::CloseAllTables(cx()).IgnoreError();
    EngineTest::TearDown();
  }

  // A new table with |n| records c1..cn (Qty 1); open, its handle. From 100
  // records on the table is updated (records in the constant part, indexes
  // built) so that unique checks find values through the index.
  int MakeTable(const std::string& base, int n, uint16_t open_flags = 0) {
    name_ = dir().Join(base);
    auto els = Elements();
    auto h = table::CreateTable(cx(), name_, els, "", "", "", 0);
    EXPECT_TRUE(h.ok());
    std::vector<Bytes> recs;
    for (int i = 1; i <= n; ++i) recs.push_back(Rec(i));
    VectorSupply supply(recs);
    EXPECT_TRUE(AddRecordsExport(cx(), static_cast<int16_t>(*h), n, &supply, nullptr, nullptr,
                                 false, true, nullptr)
                    .ok());
    if (open_flags == 0 && n < 100) return *h;
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    if (n >= 100) { EXPECT_TRUE(log::UpdateTable(cx(), name_, "", "", true, false).ok()); }
    auto o = table::OpenTableByName(cx(), name_, "", "", open_flags);
    EXPECT_TRUE(o.ok());
    return *o;
  }

  TableLook Look(int h) {
    TableLook l;
    l.records = Records(cx(), h);
    EXPECT_TRUE(record::FlushTable(cx(), h).ok());
    l.files = Files(name_);
    return l;
  }

  std::string name_;
};

}  // namespace nx::query::bulk_testing
