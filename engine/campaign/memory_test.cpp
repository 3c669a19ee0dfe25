// The memory-exhaustion campaign: representative exports (open, add, search,
// sort, join, group, bulk add, pure modification, record-set deletion, text
// import, backup, drop) run once per allocation they make, that allocation
// failing: the N-th allocation of the context's heaps, or the N-th call of
// operator new on the calling thread. Each failing call must give -2 (or
// succeed when the engine can do without the memory), leave the process's
// open files and both heaps' free bytes as they were (no half-made table,
// result or file), and the same call made again at once must succeed with
// the right result. Leaks of operator new memory are found by the leak
// checker at the end of each test's process.
//
// Operations making more allocations than kMaxPoints are sampled with a
// stride; NX_CAMPAIGN_POINTS=N asks for up to N points.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/campaign/campaign.h"
#include "engine/campaign/failing_new.h"
#include "engine/campaign/memory_probes.h"
#include "engine/mem/heap.h"
#include "engine/testing/nx_field.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

// K, V and D; element numbers count from 1, so K is 1, V is 2 and D is 3, as the group operation
// uses them.
constexpr int kElements = 3;
constexpr int kLength = 14;
// Records per table. Each V value 0 to 3 occurs in 40 / 4 = 10 of them.
constexpr uint32_t kRecords = 40;
constexpr uint32_t kMaxPoints = 150;
constexpr int16_t kK = 1, kV = 2;

using ::nx::testing::Field;

using ::nx::testing::Exhaust;
using ::nx::testing::FreeBytes;
using ::nx::testing::MemoryRecord;
using ::nx::testing::OpenFiles;

// Runs one export with operator new armed (when it is): the test's own
// allocations around the exports are neither counted nor failed. An
// exception leaving an export is a finding.
template <typename F>
auto CallExport(F f, const char* what) {
  // The test code runs paused, and only the wrapped call is counted and may fail. Pausing again on
  // both exits keeps the test's checks out of the count.
  nx::testing::ResumeNew();
  try {
    auto r = f();
    nx::testing::PauseNew();
    return r;
  } catch (...) {
    nx::testing::PauseNew();
    ADD_FAILURE() << what << " let an exception escape";
    // The exception is rethrown after it is reported, so gtest ends the test instead of the
    // campaign going on with a broken state.
    throw;
  }
}
// The call's source text becomes the name in the exception message.
#define X(call) CallExport([&] { return call; }, #call)

// Hands out |records| in the batches the engine asks for.
struct Supply {
  std::vector<Bytes> records;
  size_t next = 0;
  // Copies only whole records that fit into p->Size and returns the bytes filled. For example, a
  // RecordLength of 14 and a Size of 40 take two records, which is 28 bytes. Once records runs
  // out, it returns 0, and ADD_LAST also gives 0.
  static int32_t Fn(int32_t mode, APARM* p, void* user) {
    auto* s = static_cast<Supply*>(user);
    if (mode == ADD_LAST) return 0;
    uint32_t n = 0;
    while ((n + 1) * p->RecordLength <= p->Size && s->next < s->records.size()) {
      std::memcpy(static_cast<uint8_t*>(p->Buffer) + n * p->RecordLength,
                  s->records[s->next++].data(), p->RecordLength);
      ++n;
    }
    return static_cast<int32_t>(n * p->RecordLength);
  }
};

// Sets D of the record to the value behind |user|.
int32_t SetD(int32_t, void* record, void* user) {
  // D sits at byte offset 10, as MemoryRecord lays out the record.
  const uint32_t d = *static_cast<const uint32_t*>(user);
  std::memcpy(static_cast<uint8_t*>(record) + 10, &d, 4);
  return 1;
}

// The description file is accepted with either case of its extension.
bool HasDescription(const std::string& path) {
  return std::filesystem::exists(path + ".NXB") || std::filesystem::exists(path + ".nxb");
}

// Parameter: an operation index from 0 to kOps - 1, and which allocator fails.
class MemoryTest : public ::testing::TestWithParam<std::tuple<int, Exhaust>> {
 protected:
  void SetUp() override {
    // Tables ma, mb, mc and me each get records 1 to 40. mc is exported to mc.txt as the import's
    // source, and me is emptied as the import's target. ma and mb stay open as ha_ and hb_.
    ASSERT_EQ(StartRunContext(dir_.path()), 0);
    for (const char* name : {"ma", "mb", "mc", "me"}) {
      TNxElement e[kElements] = {Field("K", 0, 8, 0x02), Field("V", 4, 0, 0x01),
                                 Field("D", 8, 0, 0x00)};
      int16_t h = -1;
      const std::string path = dir_.Join(name);
      ASSERT_GE(NXTABLECREATE(path.c_str(), e, kElements, "", "", "", 0, &h), 0);
      for (uint32_t i = 1; i <= kRecords; ++i) {
        Bytes r = MemoryRecord(i);
        ASSERT_GE(NXRECORDADD(h, r.data()), 0);
      }
      ASSERT_GE(NXTABLECLOSE(h), 0);
      ASSERT_GE(NXUPDATETABLE(path.c_str(), "", "", 1, 0), 0);
    }
    ASSERT_EQ(NXEXPORT(EXP_ASCII, dir_.Join("mc").c_str(), "", 0, dir_.Join("mc.txt").c_str(),
                       nullptr),
              0);
    ASSERT_EQ(NXDROPTABLEDATA(dir_.Join("me").c_str(), "", ""), 0);
    ASSERT_GE(NXTABLEOPEN(dir_.Join("ma").c_str(), "", "", 0, &ha_), 0);
    ASSERT_GE(NXTABLEOPEN(dir_.Join("mb").c_str(), "", "", 0, &hb_), 0);
    // A few records in the log, so that searches combine index and log.
    Bytes r = MemoryRecord(kRecords + 1);
    // Record 41 is added and record 5 deleted, so ha_ still holds 40 records, which is the count
    // records_a_ starts from.
    ASSERT_GE(NXRECORDADD(ha_, r.data()), 0);
    ASSERT_GE(NXRECORDDELETE(ha_, 5), 0);
    records_a_ = kRecords;  // 41 added, 5 deleted
  }
  void TearDown() override {
    // Both injectors are disarmed before shutdown, so the closing calls are neither counted nor
    // failed.
    HeapFaultInjector::Disarm();
    nx::testing::DisarmNew();
    NXCLOSEALLTABLES();
    NXSHUT();
  }

  // All records of a table as a record set.
  int32_t All(TSAB* sab, int16_t h) {
    std::memset(sab, 0, sizeof *sab);
    uint32_t zero = 0;
    // A null result gives the search's Code. On 0, the caller owns the set and must clear it.
    if (X(NXSEARCH(nullptr, sab, h, 0, GREAT, &zero, nullptr)) == nullptr) return sab->Code;
    return 0;
  }

  struct Op {
    const char* name;
    // Runs the export under test and everything it needs, releasing what it
    // made: the export's code, or a negative code from the test's own check
    // of a successful result (-1000 and below).
    std::function<int32_t()> run;
  };

  // There is no case 5, so index 5 reaches default, the group operation, matching kNames.
  Op OpByIndex(int i) {
    switch (i) {
      case 0:
        return {"open", [this] {
                  int16_t h = -1;
                  const std::string path = dir_.Join("mc");
                  int32_t rc = X(NXTABLEOPEN(path.c_str(), "", "", 0, &h));
                  if (rc < 0) return rc;
                  // Every open after the first success must give that same handle. A failed open
                  // that kept a handle would shift the next one.
                  if (h != expected_handle_ && expected_handle_ >= 0) return -1001;
                  expected_handle_ = h;
                  return X(NXTABLECLOSE(h));
                }};
      case 1:
        return {"add", [this] {
                  uint8_t before[16] = {}, after[16] = {};
                  if (X(NXTABLESTATE(ha_, before)) < 0) return -1002;
                  // Keys 1001, 1002 and up stay unique. A failed addition gives its number back so
                  // the next run reuses it.
                  Bytes r = MemoryRecord(1000 + ++added_);
                  int32_t rc = X(NXRECORDADD(ha_, r.data()));
                  if (X(NXTABLESTATE(ha_, after)) < 0) return -1003;
                  // A failed addition leaves no record behind; a successful
                  // one adds exactly one.
                  const bool same = std::memcmp(before, after, 16) == 0;
                  if (rc < 0) {
                    --added_;
                    return same ? rc : -1004;
                  }
                  // Counts ha_'s records for the join's expected size.
                  ++records_a_;
                  return same ? -1005 : rc;
                }};
      case 2:
        return {"search", [this] {
                  TSAB sab;
                  std::memset(&sab, 0, sizeof sab);
                  uint16_t v = 1;
                  if (X(NXSEARCH(nullptr, &sab, hb_, kV, EQUAL, &v, nullptr)) == nullptr) {
                    return static_cast<int32_t>(sab.Code);
                  }
                  const int32_t n = sab.ItemCount;
                  X(NXCLEARRESULTS(&sab));
                  // V = i mod 4 equals 1 for i = 1, 5, …, 37 in mb, which gives 10 records.
                  return n == static_cast<int32_t>(kRecords / 4) ? 0 : -1006;
                }};
      case 3:
        return {"sort", [this] {
                  TSAB all, sorted;
                  int32_t rc = All(&all, hb_);
                  if (rc < 0) return rc;
                  std::memset(&sorted, 0, sizeof sorted);
                  const int16_t keys[] = {kV, kK};
                  // Sorted by V, then K, the set must keep all 40 of mb's records.
                  rc = X(NXSORTRESULTS(&sorted, &all, keys, 2));
                  if (rc >= 0) {
                    if (sorted.ItemCount != static_cast<int32_t>(kRecords)) rc = -1007;
                    X(NXCLEARRESULTS(&sorted));
                  }
                  X(NXCLEARRESULTS(&all));
                  return rc;
                }};
      case 4:
        return {"join", [this] {
                  TSAB a, b, join;
                  int32_t rc = All(&a, ha_);
                  if (rc < 0) return rc;
                  rc = All(&b, hb_);
                  if (rc < 0) {
                    X(NXCLEARRESULTS(&a));
                    return rc;
                  }
                  std::memset(&join, 0, sizeof join);
                  if (X(NXTABLESJOIN(&join, &a, kV, EQUAL, &b, kV, nullptr, 0, 0)) == nullptr) {
                    // A null join with a non-negative Code is still reported as a failure.
                    rc = join.Code < 0 ? join.Code : -1008;
                  } else {
                    // Each of A's records meets the ten of B with its V.
                    if (join.ItemCount != static_cast<int32_t>(records_a_ * kRecords / 4)) rc = -1009;
                    X(NXCLEARRESULTS(&join));
                  }
                  X(NXCLEARRESULTS(&a));
                  X(NXCLEARRESULTS(&b));
                  return rc;
                }};
      case 6:
        return {"bulk add", [this] {
                  uint8_t before[16] = {}, after[16] = {};
                  // The state reads here are outside X, so operator new neither counts nor fails
                  // them.
                  if (NXTABLESTATE(ha_, before) < 0) return -1011;
                  Supply s;
                  for (int i = 0; i < 3; ++i) s.records.push_back(MemoryRecord(2000 + ++added_));
                  // Three records in one call, fed by Supply::Fn. A failure must leave ha_'s state
                  // untouched, and success must give exactly 0.
                  int32_t rc = X(NXADDRECORDS(ha_, 3, Supply::Fn, nullptr, &s, 1));
                  if (NXTABLESTATE(ha_, after) < 0) return -1012;
                  const bool same = std::memcmp(before, after, 16) == 0;
                  if (rc < 0) {
                    added_ -= 3;
                    return same ? rc : -1013;
                  }
                  records_a_ += 3;
                  return same ? -1014 : (rc == 0 ? 0 : -1015);
                }};
      case 7:
        return {"pure modify", [this] {
                  TSAB set;
                  std::memset(&set, 0, sizeof set);
                  uint16_t v = 3;
                  if (NXSEARCH(nullptr, &set, hb_, kV, EQUAL, &v, nullptr) == nullptr) return -1016;
                  uint8_t before[16] = {}, after[16] = {};
                  NXTABLESTATE(hb_, before);
                  // Each run writes a new D value, so a successful modification always changes
                  // mb's state, and an unchanged state means nothing was written.
                  uint32_t d = ++modified_;
                  int32_t rc = X(NXPUREMODIFYRECORDS(&set, SetD, &d));
                  NXTABLESTATE(hb_, after);
                  NXCLEARRESULTS(&set);
                  const bool same = std::memcmp(before, after, 16) == 0;
                  if (rc < 0) return same ? rc : -1017;
                  return same ? -1018 : rc;
                }};
      case 8:
        return {"delete records", [this] {
                  // A fresh record is added and found by its 8-byte key; its zero ninth byte ends
                  // the key. After the deletion, the same search must find 1 record if the call
                  // failed, or 0 if it returned 1.
                  Bytes r = MemoryRecord(3000 + ++added_);
                  if (NXRECORDADD(ha_, r.data()) < 0) return -1019;
                  uint8_t key[9] = {};
                  std::memcpy(key, r.data(), 8);
                  TSAB set;
                  std::memset(&set, 0, sizeof set);
                  if (NXSEARCH(nullptr, &set, ha_, kK, EQUAL, key, nullptr) == nullptr ||
                      set.ItemCount != 1) {
                    return -1020;
                  }
                  int32_t rc = X(NXDELETERECORDS(&set));
                  NXCLEARRESULTS(&set);
                  TSAB again;
                  std::memset(&again, 0, sizeof again);
                  if (NXSEARCH(nullptr, &again, ha_, kK, EQUAL, key, nullptr) == nullptr)
                    return -1021;
                  const int32_t left = again.ItemCount;
                  NXCLEARRESULTS(&again);
                  if (rc < 0) return left == 1 ? rc : -1022;
                  return left == 0 && rc == 1 ? 0 : -1023;
                }};
      case 9:
        return {"import", [this] {
                  // Into table me, not open here and empty: the import adds
                  // mc's records, which are then dropped again.
                  const std::string me = dir_.Join("me");
                  const std::string source = dir_.Join("mc.txt"), layout = dir_.Join("mc");
                  // Opens me for each reading and closes it again, so NXIMPORT always runs with me
                  // closed.
                  auto state = [&](uint8_t* out) {
                    int16_t h = -1;
                    if (NXTABLEOPEN(me.c_str(), "", "", 0, &h) < 0) return false;
                    const bool ok = NXTABLESTATE(h, out) >= 0;
                    return NXTABLECLOSE(h) >= 0 && ok;
                  };
                  uint8_t before[16] = {}, after[16] = {};
                  if (!state(before)) return -1024;
                  int32_t rc = X(NXIMPORT(IMP_ASCII, me.c_str(), "", "", 0, source.c_str(),
                                          layout.c_str(), nullptr, 0, 0));
                  if (!state(after)) return -1025;
                  if (rc < 0) return std::memcmp(before, after, 16) == 0 ? rc : -1026;
                  // Success needs code 0 and a changed state. me is then emptied again so the next
                  // run starts from the same empty table.
                  if (rc != 0 || std::memcmp(before, after, 16) == 0) return -1027;
                  return NXDROPTABLEDATA(me.c_str(), "", "") == 0 ? 0 : -1033;
                }};
      case 10:
        return {"backup", [this] {
                  const std::string bk = dir_.Join("bk");
                  int32_t rc = X(NXBACKUPTABLE(nullptr, hb_, bk.c_str()));
                  // A failed backup must leave no description of bk; a successful one is dropped
                  // so the next run starts without it.
                  if (rc < 0) return HasDescription(bk) ? -1028 : rc;
                  if (!HasDescription(bk)) return -1029;
                  return NXDROPTABLE(bk.c_str(), "", "") == 0 ? 0 : -1030;
                }};
      case 11:
        return {"drop", [this] {
                  const std::string md = dir_.Join("md");
                  // A previous successful drop removed md, so it is created again first.
                  if (!HasDescription(md)) {
                    TNxElement e[kElements] = {Field("K", 0, 8, 0x02), Field("V", 4, 0, 0x01),
                                               Field("D", 8, 0, 0x00)};
                    int16_t h = -1;
                    if (NXTABLECREATE(md.c_str(), e, kElements, "", "", "", 0, &h) < 0)
                      return -1031;
                    NXTABLECLOSE(h);
                  }
                  int32_t rc = X(NXDROPTABLE(md.c_str(), "", ""));
                  if (rc < 0) return rc;
                  // After a successful drop, no description file of md may remain.
                  return HasDescription(md) ? -1032 : 0;
                }};
      default:
        return {"group", [this] {
                  TSAB all, groups;
                  int32_t rc = All(&all, hb_);
                  if (rc < 0) return rc;
                  std::memset(&groups, 0, sizeof groups);
                  const int16_t keys[] = {kV};
                  GROUP g[2] = {};
                  // One group per V value, 0 to 3, which gives 4 groups.
                  g[0].Element = 3, g[0].Kind = 4;  // sum of D
                  g[1].Element = 1, g[1].Kind = 1;  // count
                  rc = X(NXGROUPBYHAVINGTO(&groups, &all, keys, 1, g, 2, nullptr, nullptr));
                  if (rc >= 0) {
                    if (groups.ItemCount != 4) rc = -1010;
                    X(NXCLEARRESULTS(&groups));
                  }
                  X(NXCLEARRESULTS(&all));
                  return rc;
                }};
    }
  }

  nx::testing::TempDir dir_{"nxmemory"};
  nx::testing::ScopedEnv name_{"NXNAME", std::nullopt};
  nx::testing::ScopedEnv net_{"NXNET", std::nullopt};
  nx::testing::ScopedEnv tmp_{"NXTMP", std::nullopt};
  nx::testing::ScopedEnv trt_{"NXTRT", std::nullopt};
  nx::testing::ScopedIniFile ini_{dir_.path(), "[Limits]\nLockTout=1\nPollDelay=1\n"};
  int16_t ha_ = -1, hb_ = -1;
  int16_t expected_handle_ = -1;
  uint32_t added_ = 0;
  uint32_t modified_ = 0;
  uint32_t records_a_ = 0;
};
// Must equal the number of cases handled in OpByIndex, counting default, and the length of kNames.
constexpr int kOps = 12;

void Arm(Exhaust kind, uint32_t n) {
  if (kind == Exhaust::kHeap) {
    // For the heap, n = 0 is passed as the largest 32-bit count, not as 0.
    HeapFaultInjector::FailNthAlloc(n == 0 ? 0xFFFFFFFFu : n);
  } else {
    nx::testing::FailNthNew(n);
  }
}

bool Disarm(Exhaust kind) {
  if (kind == Exhaust::kHeap) {
    // Fired is read before Disarm, in case disarming resets it.
    const bool fired = HeapFaultInjector::Fired();
    HeapFaultInjector::Disarm();
    return fired;
  }
  return nx::testing::DisarmNew();
}

TEST_P(MemoryTest, EveryFailedAllocationGivesACodeAndLeavesNothingBehind) {
  const Op op = OpByIndex(std::get<0>(GetParam()));
  const Exhaust kind = std::get<1>(GetParam());
  uint32_t most = kMaxPoints;
  if (const char* s = std::getenv("NX_CAMPAIGN_POINTS")) most = static_cast<uint32_t>(std::stoul(s));

  // Twice unarmed: caches made on first use are made; the second run counts
  // operator new calls.
  ASSERT_GE(op.run(), 0) << op.name;
  // Count only. Pausing makes the count hold just the wrapped export calls, as CallExport resumes
  // them.
  nx::testing::FailNthNew(0);
  nx::testing::PauseNew();
  ASSERT_GE(op.run(), 0) << op.name;
  const uint32_t calls = nx::testing::NewCalls();
  nx::testing::DisarmNew();
  // Only operator new is sampled. For example, 600 calls with most at 150 give a stride of 4,
  // failing calls 1, 5, 9 and so on. Heap runs always try every allocation.
  const uint32_t stride = kind == Exhaust::kNew && calls > most ? calls / most : 1;

  int failed = 0, absorbed = 0;
  uint32_t n = 1;
  // The loop ends when the armed failure no longer fires, meaning n has passed the operation's
  // last allocation, or at 100000.
  for (; n < 100000; n += stride) {
    // The snapshots are taken unarmed, before Arm, so the baseline is not counted.
    const int files = OpenFiles();
    const int32_t main_free = FreeBytes(1), system_free = FreeBytes(0);
    Arm(kind, n);
    // FailNthNew starts unpaused, so pausing again keeps the test's own code between exports out
    // of the count.
    nx::testing::PauseNew();
    const int32_t rc = op.run();
    const bool fired = Disarm(kind);
    // The run never reached allocation n and so had all its memory. It must succeed, and it ends
    // the campaign for this operation.
    if (!fired) {
      EXPECT_GE(rc, 0) << op.name << " with every allocation given";
      break;
    }
    SCOPED_TRACE(std::string(op.name) + ", allocation " + std::to_string(n) + " failing");
    if (rc >= 0) {
      // The engine managed without the memory and succeeded anyway.
      ++absorbed;
    } else {
      ++failed;
      EXPECT_EQ(rc, -2);
    }
    EXPECT_EQ(OpenFiles(), files) << "open files";
    EXPECT_EQ(FreeBytes(1), main_free) << "main heap";
    EXPECT_EQ(FreeBytes(0), system_free) << "system heap";
    // The same operation run at once without injection must succeed, showing the failure left no
    // broken state.
    EXPECT_GE(op.run(), 0) << "the next call";
    // Stops at the first failing point, so one cause does not repeat for every later allocation.
    if (HasFailure()) break;
  }
  std::printf("%s, %s: %u allocations, %d failed calls, %d absorbed\n", op.name,
              kind == Exhaust::kHeap ? "heap" : "operator new", n - 1, failed, absorbed);
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<int, Exhaust>>& info) {
  static const char* const kNames[] = {"open",          "add",         "search", "sort",
                                       "join",          "group",       "bulk_add",
                                       "pure_modify",   "delete_records", "import",
                                       "backup",        "drop"};
  // For example, index 6 with kNew gives "bulk_add_new".
  return std::string(kNames[std::get<0>(info.param)]) +
         (std::get<1>(info.param) == Exhaust::kHeap ? "_heap" : "_new");
}

// 12 operations times two allocators gives 24 tests.
INSTANTIATE_TEST_SUITE_P(Exports, MemoryTest,
                         ::testing::Combine(::testing::Range(0, kOps),
                                            ::testing::Values(Exhaust::kHeap, Exhaust::kNew)),
                         ParamName);

}  // namespace
}  // namespace nx::campaign
