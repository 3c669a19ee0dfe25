// Repairs of a damaged table: a log damaged at a chosen byte is rebuilt from
// the entries that survive, with the dropped images and their lines in N.KLL,
// N.SKP and N.FIX; a constant part with unreadable records is rebuilt from the
// readable ones, renumbered, with the log following the new numbers.
#include "engine/log/repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/messages.h"
#include "engine/log/update.h"
#include "engine/log/verify.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/query/search/index_key_search.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"
#include "nxcore.h"

namespace nx::log {
namespace {

using table::El;
using Bytes = std::vector<uint8_t>;

// K char 8 unique key | V word key. Record 10 bytes, stored 13.
constexpr uint32_t kStored = 13;

Bytes Rec(int k, uint16_t v) {
  Bytes r(10, ' ');
  std::string text = "k" + std::to_string(k);
  std::memcpy(r.data(), text.data(), text.size());
  StoreLe16(r.data() + 8, v);
  return r;
}

// Record operations on a copy of a record value.
Status Add(Context& cx, int h, Bytes r) { return record::AddRecord(cx, h, r).status(); }
Status Modify(Context& cx, int h, uint32_t n, Bytes r) {
  return record::ModifyRecord(cx, h, n, r).status();
}

std::string Text(const std::optional<Bytes>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string();
}

// "Www Mmm dd hh:mm:ss yyyy : " at the start of a line.
bool IsStamped(const std::string& line) {
  const std::string shape = "AAA AAA 00 00:00:00 0000 : ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = line[i], want = shape[i];
    bool ok = want == 'A' ? std::isalpha(static_cast<unsigned char>(c)) != 0
              : want == '0'
                  ? std::isdigit(static_cast<unsigned char>(c)) != 0 || (i == 8 && c == ' ')
                  : c == want;
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> g_info;
int32_t CaptureInfo(intptr_t a, int32_t b, int32_t c, int32_t message) {
  g_info.push_back(FormatInfo(message, a, b, c));
  return 0;
}
// Progress starts as "<kind> <title>".
std::vector<std::string> g_progress;
int32_t CaptureProgress(const char* name, int32_t, int32_t kind) {
  g_progress.push_back(std::to_string(kind) + " " + ProgressTitle(kind, name));
  return 0;
}

class RepairTest : public nx::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    query::InstallIndexKeySearch();
    InstallUpdateRecovery();
    g_info.clear();
    CallbackFields fields;
    fields.info = &CaptureInfo;
    fields.progress_start = &CaptureProgress;
    cx().callbacks().Set(fields);
  }

  std::string Name() const { return name_.empty() ? dir().Join("parts") : name_; }
  // Gives the next case a fresh directory.
  void NextCase(const std::string& sub) { name_ = dir().MakeSubdir(sub) + "/parts"; }
  std::string name_;

  // A table of |const_records| records in its constant part (k1..kN, v = i),
  // then |log_records| records added to the log.
  void MakeTable(int const_records, int log_records, const char* crypto = "") {
    std::vector<table::CallerElement> els{El("K", 0, 0, 8, 0x02), El("V", 0, 4, 0, 0x01)};
    auto h = table::CreateTable(cx(), Name(), els, crypto, "", "", 0);
    ASSERT_TRUE(h.ok());
    for (int i = 1; i <= const_records; ++i)
      ASSERT_TRUE(Add(cx(), *h, Rec(i, static_cast<uint16_t>(i))).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    if (const_records > 0) {
      ASSERT_TRUE(UpdateTable(cx(), Name(), "", "", true, false).ok());
    }
    h = table::OpenTableByName(cx(), Name(), "", "", 0);
    ASSERT_TRUE(h.ok());
    for (int i = const_records + 1; i <= const_records + log_records; ++i)
      ASSERT_TRUE(Add(cx(), *h, Rec(i, static_cast<uint16_t>(i))).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }

  int Open() {
    auto h = table::OpenTableByName(cx(), Name(), "", "", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }

  // Record r of an open table, or nothing when it is deleted or absent.
  std::optional<Bytes> Read(int h, uint32_t r) {
    Bytes rec(10);
    if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) return std::nullopt;
    return rec;
  }

  uint32_t Highest(int h) { return (*table::TableRegistry::Find(cx(), h))->log.highest; }
  uint32_t ConstCount(int h) { return (*table::TableRegistry::Find(cx(), h))->const_count; }

  std::optional<Bytes> File(const std::string& ext) {
    auto b = os::ReadWholeFile(Name() + ext);
    if (!b.ok()) return std::nullopt;
    return *b;
  }
  void Poke(const std::string& ext, uint64_t at, std::vector<uint8_t> bytes) {
    auto f = os::File::Open(Name() + ext, os::Access::kReadWrite);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->WriteAt(at, bytes).ok());
  }
  void Cut(const std::string& ext, uint64_t length) {
    auto f = os::File::Open(Name() + ext, os::Access::kReadWrite);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->Truncate(length).ok());
  }
  // Record r's offset in the constant part, from the record-offset table.
  uint32_t Offset(uint32_t r) {
    auto nas = File(".nas");
    return LoadLe32(nas->data() + 28 + 4 * r);
  }

  // The lines of N.FIX with their time stamps checked and removed.
  std::vector<std::string> FixLines() {
    std::vector<std::string> out;
    std::string text = Text(File(".fix"));
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      EXPECT_NE(end, std::string::npos);
      if (end == std::string::npos) break;
      std::string line = text.substr(at, end - at);
      EXPECT_TRUE(IsStamped(line)) << line;
      out.push_back(line.size() > 27 ? line.substr(27) : line);
      at = end + 1;
    }
    return out;
  }
  std::string FixLine(uint32_t item, bool killed) {
    return ".NDR item# " + std::to_string(item) + (killed ? " killed" : " skipped") + " (see " +
           table::CanonicalName(Name())->Full() + (killed ? ".kll" : ".skp") + ")";
  }
};

// A log of three added records (k1..k3) is damaged in one place, or repaired
// with a limit; the repair keeps what survives.
TEST_F(RepairTest, ALogDamagedAtAChosenByteKeepsTheSurvivingRecords) {
  struct Case {
    const char* what;
    const char* file;  // damaged file, or null
    uint64_t at;       // byte to change, or the length to cut to
    int value;         // new byte, or -1 to cut the file
    int32_t limit;
    uint32_t dropped;
    std::vector<int> keys;  // k values of records 1..3 after the repair (0 = gone)
    std::vector<std::pair<uint32_t, bool>> lines;  // (image, killed)
  };
  const std::vector<Case> cases = {
      {"last image cut short", ".ndr", 32 + 2 * kStored + 5, -1, 0, 1, {1, 2, 0}, {{3, true}}},
      {"entry 2 names record 9", ".ndn", 32 + 6 + 0, 9, 0, 1, {1, 0, 3}, {{2, true}}},
      {"image 2 names record 7", ".ndr", 32 + kStored, 7, 0, 1, {1, 0, 3}, {{2, true}}},
      {"image 1 holds a NULL word", ".ndr", 32 + 12, 0xFF, 0, 1, {0, 2, 3}, {{1, true}}},
      {"entry 3 became a deletion", ".ndn", 32 + 12 + 3, 0, 0, 1, {1, 2, 0}, {{3, false}}},
      {"no damage, at most two entries", nullptr, 0, 0, -2, 1, {1, 2, 0}, {{3, false}}},
      {"no damage, at most one image", nullptr, 0, 0, 1, 2, {1, 0, 0}, {{2, false}, {3, false}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NextCase("log" + std::to_string(n++));
    ASSERT_NO_FATAL_FAILURE(MakeTable(0, 3));
    if (c.file != nullptr && std::string(c.what).find("word") != std::string::npos) {
      ASSERT_NO_FATAL_FAILURE(Poke(c.file, c.at - 1, {0xFF}));  // word NULL is FFFF
    }
    if (c.file != nullptr && c.value >= 0) {
      ASSERT_NO_FATAL_FAILURE(Poke(c.file, c.at, {uint8_t(c.value)}));
    }
    if (c.file != nullptr && c.value < 0) {
      ASSERT_NO_FATAL_FAILURE(Cut(c.file, c.at));
    }
    Bytes old_num = *File(".ndn"), old_rec = *File(".ndr");
    // An earlier repair's files are replaced.
    ASSERT_TRUE(os::ReplaceFileContents(Name() + ".fix", Bytes{'o', 'l', 'd', '\n'}).ok());
    ASSERT_TRUE(os::ReplaceFileContents(Name() + ".skp", Bytes{'o', 'l', 'd'}).ok());

    g_progress.clear();
    auto dropped = RepairTableLog(cx(), Name(), "", "", c.limit);
    ASSERT_TRUE(dropped.ok()) << static_cast<int>(dropped.code());
    EXPECT_EQ(*dropped, c.dropped);
    EXPECT_EQ(g_progress, std::vector<std::string>{"11 Table parts log repairing . . ."});
    std::vector<std::string> want;
    Bytes kll, skp;
    for (auto [item, killed] : c.lines) {
      want.push_back(FixLine(item, killed));
      uint64_t at = 32 + (item - 1ull) * kStored;
      Bytes& sink = killed ? kll : skp;
      sink.insert(
          sink.end(), old_rec.begin() + static_cast<long>(at),
          old_rec.begin() + static_cast<long>(std::min<uint64_t>(old_rec.size(), at + kStored)));
    }
    EXPECT_EQ(FixLines(), want);
    EXPECT_EQ(File(".kll").value_or(Bytes()), kll);
    EXPECT_EQ(File(".skp").value_or(Bytes()), skp);
    // The old log stays beside the new one.
    EXPECT_EQ(File(".~dn"), old_num);
    EXPECT_EQ(File(".~dr"), old_rec);
    for (const char* e : {".$dn", ".$dr", ".nu$", ".ni$"}) EXPECT_FALSE(File(e)) << e;

    int h = Open();
    ASSERT_GE(h, 0);
    for (uint32_t r = 1; r <= 3; ++r) {
      int k = c.keys[r - 1];
      EXPECT_EQ(Read(h, r),
                k == 0 ? std::nullopt : std::optional<Bytes>(Rec(k, static_cast<uint16_t>(k))))
          << "record " << r;
    }
    // Records go on being added after the repaired log.
    Status added = Add(cx(), h, Rec(50, 50));
    EXPECT_TRUE(added.ok()) << static_cast<int>(added.code());
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  }
}

// An added record whose image is damaged keeps its number as a deleted
// record, so the records added after it keep theirs.
TEST_F(RepairTest, AKilledAddedRecordKeepsTheNumbersAfterIt) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(2, 3));                      // records 3, 4, 5 in the log
  ASSERT_NO_FATAL_FAILURE(Poke(".ndr", 32 + kStored + 0, {9}));  // image of record 4
  const uint32_t generation = query::TableGeneration(*table::CanonicalName(Name()));
  EXPECT_EQ(NXREPAIRTABLELOG(Name().c_str(), "", "", 0), 1);
  // Results taken before the repair are obsolete.
  EXPECT_GT(query::TableGeneration(*table::CanonicalName(Name())), generation);
  int h = Open();
  ASSERT_GE(h, 0);
  EXPECT_EQ(Highest(h), 5u);
  EXPECT_EQ(Read(h, 3), Rec(3, 3));
  EXPECT_FALSE(Read(h, 4));
  EXPECT_EQ(Read(h, 5), Rec(5, 5));
  EXPECT_EQ(Read(h, 1), Rec(1, 1));
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(FixLines(), std::vector<std::string>{FixLine(2, true)});
  // Refusals: a wrong password, a table open here.
  EXPECT_EQ(NXREPAIRTABLELOG(Name().c_str(), "x", "", 0), -9);
  h = Open();
  EXPECT_EQ(NXREPAIRTABLELOG(Name().c_str(), "", "", 0), -56);
  EXPECT_EQ(NXREPAIRTABLE(Name().c_str(), "", ""), -56);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// A constant part with damaged records: the readable ones are renumbered in
// order, the log follows them, the indexes are rebuilt.
TEST_F(RepairTest, ADamagedDataFileKeepsItsReadableRecordsInOrder) {
  struct Case {
    const char* what;
    int damage;  // 0 record 7's number, 1 cut inside record 18, 2 header and index
    uint32_t lost;
    std::vector<int> gone;  // old record numbers lost
    const char* crypto = "";
  };
  const std::vector<Case> cases = {
      {"record 7 carries another number", 0, 1, {7}},
      {"record 7 carries another number, scrambled table", 0, 1, {7}, "secret"},
      {"data file cut inside record 18", 1, 3, {18, 19, 20}},
      {"data file cut inside record 18, scrambled table", 1, 3, {18, 19, 20}, "secret"},
      {"header and offset table unreadable", 2, 0, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NextCase("data" + std::to_string(n++));
    ASSERT_NO_FATAL_FAILURE(MakeTable(20, 0, c.crypto));
    int h = Open();
    ASSERT_GE(h, 0);
    ASSERT_TRUE(Modify(cx(), h, 10, Rec(110, 110)).ok());
    ASSERT_TRUE(record::DeleteRecord(cx(), h, 12).ok());
    ASSERT_TRUE(Add(cx(), h, Rec(21, 21)).ok());
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
    if (c.damage == 0) {
      ASSERT_NO_FATAL_FAILURE(Poke(".ndt", Offset(7), {8}));
    }
    if (c.damage == 1) {
      ASSERT_NO_FATAL_FAILURE(Cut(".ndt", Offset(18) + 4));
    }
    if (c.damage == 2) {
      ASSERT_NO_FATAL_FAILURE(Poke(".ndt", 0, {0x55, 0x55}));
      ASSERT_NO_FATAL_FAILURE(Cut(".nas", 40));
    }
    Bytes old_ndt = *File(".ndt");
    g_info.clear();
    g_progress.clear();

    auto lost = RepairTable(cx(), Name(), "", "");
    ASSERT_TRUE(lost.ok()) << static_cast<int>(lost.code());
    EXPECT_EQ(*lost, c.lost);
    EXPECT_EQ(g_info,
              std::vector<std::string>{std::to_string(20 - c.lost) + " record(s) repaired"});
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress[0], "10 Table parts data repairing . . .");
    EXPECT_EQ(File(".~dt"), old_ndt);
    for (const char* e : {".nd$", ".na$", ".$dn", ".$dr", ".nu$", ".ni$"})
      EXPECT_FALSE(File(e)) << e;

    // The expected records: old 1..20 without the lost ones, renumbered, then
    // the added record 21; 10 modified, 12 deleted.
    std::vector<std::optional<Bytes>> want;
    for (int old = 1; old <= 21; ++old) {
      if (std::find(c.gone.begin(), c.gone.end(), old) != c.gone.end()) continue;
      if (old == 12) {
        want.push_back(std::nullopt);
      } else if (old == 10) {
        want.push_back(Rec(110, 110));
      } else {
        want.push_back(Rec(old, static_cast<uint16_t>(old)));
      }
    }
    h = Open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(ConstCount(h), 20 - c.lost);
    ASSERT_EQ(Highest(h), want.size());
    for (uint32_t r = 1; r <= want.size(); ++r)
      EXPECT_EQ(Read(h, r), want[r - 1]) << "record " << r;
    // The rebuilt unique index still refuses a doublet and finds records.
    EXPECT_EQ(Add(cx(), h, Rec(3, 99)).code(), Code::kUniqueKeyDoublet);
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  }
}

// A damaged record that now repeats a unique value: the rebuilt index refuses
// it, it is saved to PROBLEM and deleted, the others stay.
TEST_F(RepairTest, ARecordARebuiltUniqueKeyRefusesIsSavedAndDeleted) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(6, 0));
  ASSERT_NO_FATAL_FAILURE(Poke(".ndt", Offset(5) + 4, {'4'}));  // "k5" reads "k4"
  auto lost = RepairTable(cx(), Name(), "", "");
  ASSERT_TRUE(lost.ok()) << static_cast<int>(lost.code());
  EXPECT_EQ(*lost, 0u);
  int h = Open();
  ASSERT_GE(h, 0);
  EXPECT_FALSE(Read(h, 5));
  for (uint32_t r : {1u, 2u, 3u, 4u, 6u})
    EXPECT_EQ(Read(h, r), Rec(static_cast<int>(r), static_cast<uint16_t>(r)));
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_TRUE(os::ReadWholeFile(net_dir() + "/problem.nxb").ok());
}

// A record that unpacks but holds a value outside its field's domain (a NULL
// in a field that allows none) is readable: the repair keeps it with its
// value, and verification still reports the domain fault.
TEST_F(RepairTest, ARecordOutsideItsDomainIsKeptAndLeftForVerification) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(6, 0));
  // Record 3 packs as its number, "k3", a zero byte, then V (2 bytes).
  ASSERT_NO_FATAL_FAILURE(Poke(".ndt", Offset(3) + 6, {0xFF, 0xFF}));
  Bytes faulty = Rec(3, 0xFFFF);
  auto lost = RepairTable(cx(), Name(), "", "");
  ASSERT_TRUE(lost.ok()) << static_cast<int>(lost.code());
  EXPECT_EQ(*lost, 0u);
  EXPECT_EQ(g_info, std::vector<std::string>{"6 record(s) repaired"});
  int h = Open();
  ASSERT_GE(h, 0);
  EXPECT_EQ(ConstCount(h), 6u);
  for (uint32_t r = 1; r <= 6; ++r)
    EXPECT_EQ(Read(h, r), r == 3 ? faulty : Rec(static_cast<int>(r), static_cast<uint16_t>(r)))
        << "record " << r;
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(VerifyTable(cx(), Name(), "", "", 0).code(), Code::kConstDomain);
}

// A log owned by a transaction is examined only as far as its header counts:
// entries beyond (left by a rollback) are not part of it, the mark stays.
TEST_F(RepairTest, ALogOwnedByATransactionKeepsItsCountedEntries) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(0, 3));
  // The header counts two added records; the third entry and image lie beyond.
  ASSERT_NO_FATAL_FAILURE(Poke(".ndn", 14, {2, 0, 0, 2}));
  const std::vector<uint8_t> mark{1, 2, 3, 4, 5, 6};
  ASSERT_NO_FATAL_FAILURE(Poke(".ndn", 26, mark));
  auto dropped = RepairTableLog(cx(), Name(), "", "", 1);  // the limit does not apply
  ASSERT_TRUE(dropped.ok()) << static_cast<int>(dropped.code());
  EXPECT_EQ(*dropped, 0u);
  Bytes num = *File(".ndn"), rec = *File(".ndr");
  ASSERT_EQ(num.size(), 32u + 2 * 6);
  EXPECT_EQ(LoadLe24(num.data() + 14), 2u);  // highest
  EXPECT_EQ(LoadLe24(num.data() + 17), 2u);  // added
  EXPECT_EQ(Bytes(num.begin() + 26, num.end() - 12), mark);
  EXPECT_EQ(rec.size(), 32u + 2 * kStored);
  EXPECT_FALSE(File(".fix"));
}

// A child killed at seeded writes, flushes and renames of either repair leaves
// a table that opens with all its old files or all its new ones, and no file
// of the repair behind.
TEST_F(RepairTest, AKilledRepairLeavesTheOldOrTheNewTableWhole) {
  uint32_t seed = std::random_device{}();
  if (const char* env = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(env));
  std::printf("repair kill seed %u (set NX_TEST_SEED to repeat)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  // The damaged table: record 7 of the constant part unreadable, image 2 of
  // the log (record 22) outside its domain; both kinds of damage leave a table
  // that opens.
  NextCase("pristine");
  ASSERT_NO_FATAL_FAILURE(MakeTable(20, 3));
  const std::string pristine = Name();
  ASSERT_NO_FATAL_FAILURE(Poke(".ndt", Offset(7), {8}));
  ASSERT_NO_FATAL_FAILURE(Poke(".ndr", 32 + kStored + 11, {0xFF, 0xFF}));
  const char* kExt[] = {".nxb", ".nas", ".ndt", ".ndn", ".ndr"};
  auto copy_to = [&](const std::string& target) {
    for (const char* e : kExt) {
      auto bytes = os::ReadWholeFile(pristine + e);
      ASSERT_TRUE(bytes.ok()) << e;
      ASSERT_TRUE(os::ReplaceFileContents(target + e, *bytes).ok());
    }
  };
  // Counts of the file operations of whole repairs.
  const os::FaultOp kOps[] = {os::FaultOp::kWrite, os::FaultOp::kFlush, os::FaultOp::kRename};
  uint32_t counts[2][3];
  for (int which = 0; which < 2; ++which) {
    NextCase("dry" + std::to_string(which));
    ASSERT_NO_FATAL_FAILURE(copy_to(Name()));
    os::ScopedFaultInjection guard;
    os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
    if (which == 0) {
      ASSERT_TRUE(RepairTable(cx(), Name(), "", "").ok());
    } else {
      ASSERT_TRUE(RepairTableLog(cx(), Name(), "", "", 0).ok());
    }
    for (int op = 0; op < 3; ++op) counts[which][op] = os::FaultInjector::Count(kOps[op]);
    ASSERT_GE(counts[which][2], 2u);
  }

  int killed = 0, old_state = 0;
  for (int run = 0; run < 60; ++run) {
    int which = run % 2;  // 0: constant part, 1: log
    int op = static_cast<int>(rng() % 3);
    uint32_t n = 1 + rng() % counts[which][op];
    SCOPED_TRACE("run " + std::to_string(run) + " repair " + std::to_string(which) + " op " +
                 std::to_string(op) + " n " + std::to_string(n));
    NextCase("run" + std::to_string(run));
    ASSERT_NO_FATAL_FAILURE(copy_to(Name()));
    const std::string name = Name();
    auto child = nx::testing::RunInChild([&] {
      os::FaultInjector::ExitAtNth(kOps[op], n, 77);
      auto s = which == 0 ? RepairTable(cx(), name, "", "") : RepairTableLog(cx(), name, "", "", 0);
      return s.ok() ? 0 : 1;
    });
    ASSERT_TRUE(child.exited);
    ASSERT_TRUE(child.exit_code == 77 || child.exit_code == 0) << child.exit_code;
    if (child.exit_code == 77) ++killed;

    int h = Open();
    ASSERT_GE(h, 0);
    bool old_files =
        which == 0 ? ConstCount(h) == 20 : *File(".ndn") == *os::ReadWholeFile(pristine + ".ndn");
    if (old_files) {
      ++old_state;
      for (const char* e : kExt) EXPECT_EQ(File(e), *os::ReadWholeFile(pristine + e)) << e;
    } else if (which == 0) {
      // Old 7 lost: 1..6, 8..20 renumbered, then the log's 21..23 as 20..22.
      EXPECT_EQ(ConstCount(h), 19u);
      EXPECT_EQ(Highest(h), 22u);
      for (uint32_t r = 1; r <= 22; ++r) {
        int old = r < 7 ? static_cast<int>(r) : static_cast<int>(r) + 1;
        if (old == 22) continue;  // the damaged image stays as it was
        EXPECT_EQ(Read(h, r), Rec(old, static_cast<uint16_t>(old))) << r;
      }
    } else {
      // Image 2 killed: record 22 added empty and deleted; 21 and 23 stay.
      EXPECT_EQ(Highest(h), 23u);
      EXPECT_EQ(Read(h, 21), Rec(21, 21));
      EXPECT_FALSE(Read(h, 22));
      EXPECT_EQ(Read(h, 23), Rec(23, 23));
    }
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
    for (const char* e : {".nd$", ".na$", ".$dn", ".$dr", ".nu$", ".ni$"})
      EXPECT_FALSE(File(e)) << e;
  }
  std::printf("repair kill runs: %d killed (%d left the old files)\n", killed, old_state);
  EXPECT_GE(killed, 40);
}

}  // namespace
}  // namespace nx::log
