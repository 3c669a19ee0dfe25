// Memory exhaustion in the SQL library: a compile and three selects (a
// search, a grouping, a join) run through the exports once per allocation
// they make, that allocation failing: the N-th call of operator new on the
// calling thread, or the N-th allocation of the engine context's heaps.
//
// Each run stops at the first export that fails. That export must give a
// negative result (SQLHIGHCLOSERESULTS: nonzero) with the library's
// "Мало памяти" (2) recorded, or, when memory failed inside an engine call,
// the statement's error for that call with the engine's -2 behind it
// (SQLNXERROR); or the run succeeds with the right rows when the
// library could do without the memory. A failed compile leaves the cursor
// without a statement, a failed select leaves it without results; once the
// caller has cleared the cursor, the engine's heaps and the process's open
// files are as before, and the same run made again at once succeeds with the
// right rows. Leaks of operator new memory are found by the leak checker at
// the end of each test's process.
//
// Runs making more allocations than kMaxPoints are sampled with a stride;
// NX_CAMPAIGN_POINTS=N asks for up to N points.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/campaign/failing_new.h"
#include "engine/campaign/memory_probes.h"
#include "engine/mem/heap.h"
#include "engine/testing/nx_field.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxsql.h"

namespace nx::sql {
namespace {

constexpr uint32_t kRecords = 40;
constexpr uint32_t kMaxPoints = 150;
constexpr int32_t kNoMemory = -2;
constexpr int32_t kNoStatement = -45;
constexpr int32_t kNoResults = -14;

using Bytes = std::vector<uint8_t>;

using ::nx::testing::Field;

// The sum of D over the records whose V is v.
int64_t SumOfD(uint32_t v) {
  int64_t s = 0;
  for (uint32_t i = 1; i <= kRecords; ++i) {
    if (i % 4 == v) s += i * 3;
  }
  return s;
}

using ::nx::testing::Exhaust;
using ::nx::testing::FreeBytes;
using ::nx::testing::MemoryRecord;
using ::nx::testing::OpenFiles;

// A numeric value of a packed row item as a 64-bit integer.
int64_t NumberAt(const uint8_t* p, const TNlResultColumn& c) {
  switch (c.Type) {
    case 2: return p[0];
    case 3: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: case 5: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 6: case 7: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case 8: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case 9: { float v; std::memcpy(&v, p, 4); return static_cast<int64_t>(v); }
    case 10: case 11: { double v; std::memcpy(&v, p, 8); return static_cast<int64_t>(v); }
    default: return -1;
  }
}

// What one run saw: the export that failed (empty when none) and its
// result, or the rows' count and the sum of their second column.
struct Outcome {
  std::string failed;
  int32_t rc = 0;
  int64_t rows = 0;
  int64_t sum = 0;
};

class SqlMemoryTest : public ::testing::TestWithParam<std::tuple<int, Exhaust>> {
 protected:
  void SetUp() override {
    std::filesystem::current_path(dir_.path());
    net_dir_ = dir_.MakeSubdir("net");
    tmp_dir_ = dir_.MakeSubdir("tmp");
    TNlInitRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.Nx.TablesCnt = 10;
    rec.Nx.NxHandles = 40;
    rec.Nx.LockTout = 1;
    rec.Nx.PollDelay = 1;
    rec.Nx.TmpPath = tmp_dir_.c_str();
    rec.Nx.NetPath = net_dir_.c_str();
    rec.Nx.TrtPath = net_dir_.c_str();
    rec.Nx.MainHeapSize = 4 << 20;
    ASSERT_EQ(SQLINIT(&rec), 0);
    for (const char* name : {"ma", "mb"}) {
      TNxElement e[3] = {Field("K", 0, 8, 0x02), Field("V", 4, 0, 0x01), Field("D", 8, 0, 0x00)};
      int16_t h = -1;
      ASSERT_GE(NXTABLECREATE(name, e, 3, "", "", "", 0, &h), 0);
      for (uint32_t i = 1; i <= kRecords; ++i) {
        Bytes r = MemoryRecord(i);
        ASSERT_GE(NXRECORDADD(h, r.data()), 0);
      }
      ASSERT_GE(NXTABLECLOSE(h), 0);
    }
  }
  void TearDown() override {
    HeapFaultInjector::Disarm();
    nx::testing::DisarmNew();
    SQLDONE();
    std::filesystem::current_path(start_dir_);
  }

  // Runs one export with operator new armed (when it is): the test's own
  // allocations around the exports are neither counted nor failed.
  template <typename F>
  static int32_t Call(F f) {
    nx::testing::ResumeNew();
    int32_t r = f();
    nx::testing::PauseNew();
    return r;
  }

  // Compiles |text| into cursor 0.
  static Outcome Compile(const char* text) {
    Outcome o;
    o.rc = Call([&] { return SQLCOMPILE(0, text); });
    if (o.rc != 0) o.failed = "SQLCOMPILE";
    return o;
  }

  // Evaluates |text| on cursor 0 and reads every row; on success the row
  // count and the sum of the second item. Leaves the results open on a
  // failure (the caller clears them).
  static Outcome Select(const char* text) {
    Outcome o;
    if ((o.rc = Call([&] { return SQLEVAL(0, text); })) != 0) {
      o.failed = "SQLEVAL";
      return o;
    }
    TNlResultColumn cols[2];
    int32_t count = 0;
    if ((o.rc = Call([&] { return SQLCOLUMNCOUNT(0, &count); })) != 0) {
      o.failed = "SQLCOLUMNCOUNT";
      return o;
    }
    if (count != 2) return {"", -1001};
    if ((o.rc = Call([&] { return SQLRESULTSELEMENTLIST(0, cols); })) != 0) {
      o.failed = "SQLRESULTSELEMENTLIST";
      return o;
    }
    int32_t length = 0;
    if ((o.rc = Call([&] { return SQLHIGHOPENRESULTS(0, &length); })) != 0) {
      o.failed = "SQLHIGHOPENRESULTS";
      return o;
    }
    if (length <= 0) return {"", -1002};
    std::vector<uint8_t> rows(static_cast<size_t>(length) * 200);
    int32_t position = 0;
    int32_t bytes = Call([&] {
      return SQLHIGHSEEKREADRESULTS(0, 0, rows.data(), static_cast<int32_t>(rows.size()),
                                    &position);
    });
    if (bytes < 0) {
      o.failed = "SQLHIGHSEEKREADRESULTS";
      o.rc = bytes;
      return o;
    }
    o.rows = bytes / length;
    for (int64_t r = 0; r < o.rows; ++r) {
      o.sum += NumberAt(rows.data() + r * length + cols[1].Offset, cols[1]);
    }
    if ((o.rc = Call([&] { return SQLHIGHCLOSERESULTS(0); })) != 0) {
      o.failed = "SQLHIGHCLOSERESULTS";
      return o;
    }
    if ((o.rc = Call([&] { return SQLCLEARRESULTS(0); })) != 0) o.failed = "SQLCLEARRESULTS";
    return o;
  }

  struct Op {
    const char* name;
    std::function<Outcome()> run;
    int64_t rows;  // expected on success
    int64_t sum;
  };

  static Op OpByIndex(int i) {
    switch (i) {
      case 0:
        return {"compile",
                [] {
                  return Compile(
                      "select ma.V, sum(mb.D) from ma, mb where ma.K = mb.K and ma.D > 10 "
                      "group by ma.V having count(*) > 1;");
                },
                0, 0};
      case 1:
        return {"select", [] { return Select("select K, D from ma where V = 1;"); }, 10,
                SumOfD(1)};
      case 2:
        return {"group", [] { return Select("select V, count(*) from ma group by V;"); }, 4,
                kRecords};
      default:
        return {"join",
                [] {
                  return Select(
                      "select ma.K, mb.D from ma, mb where ma.K = mb.K and ma.V = 3;");
                },
                10, SumOfD(3)};
    }
  }

  // The failure code checks of one failed run (see the header).
  static void CheckFailure(const Outcome& o, Exhaust kind) {
    SCOPED_TRACE(o.failed + " gave " + std::to_string(o.rc));
    if (o.failed == "SQLHIGHCLOSERESULTS") {
      EXPECT_NE(o.rc, 0);
    } else {
      EXPECT_LT(o.rc, 0);
    }
    // Memory failed in the library (its error 2), or in an engine call (the
    // statement's error for that call, with the engine's -2 behind it).
    (void)kind;
    const int32_t sql = SQLLASTERROR();
    const int32_t engine = SQLNXERROR();
    EXPECT_TRUE(sql == kNoMemory || (sql < 0 && engine == kNoMemory))
        << "the recorded error " << sql << ", the engine's code " << engine;
  }

  // The cursor holds nothing half made: no statement after a failed compile,
  // no results after a failed evaluation.
  static void CheckNothingHalfMade(const Outcome& o) {
    if (o.failed == "SQLCOMPILE") {
      EXPECT_EQ(SQLSIZESTATEMENT(0), kNoStatement) << "a statement after the failed compile";
    } else if (o.failed == "SQLEVAL") {
      int32_t count = 0;
      EXPECT_EQ(SQLCOLUMNCOUNT(0, &count), kNoResults) << "results after the failed select";
    }
  }

  static void ExpectRight(const Op& op, const Outcome& o, const char* what) {
    EXPECT_TRUE(o.failed.empty()) << what << ": " << o.failed << " gave " << o.rc;
    EXPECT_EQ(o.rc, 0) << what;
    EXPECT_EQ(o.rows, op.rows) << what;
    EXPECT_EQ(o.sum, op.sum) << what;
  }

  nx::testing::TempDir dir_{"nxsqlmemory"};
  std::filesystem::path start_dir_ = std::filesystem::current_path();
  std::string net_dir_, tmp_dir_;
  nx::testing::ScopedEnv name_{"NXNAME", std::nullopt};
  nx::testing::ScopedEnv net_{"NXNET", std::nullopt};
  nx::testing::ScopedEnv tmp_{"NXTMP", std::nullopt};
  nx::testing::ScopedEnv trt_{"NXTRT", std::nullopt};
  nx::testing::ScopedIniFile ini_{dir_.path(), "[Limits]\nLockTout=1\nPollDelay=1\n"};
};
constexpr int kOps = 4;

void Arm(Exhaust kind, uint32_t n) {
  if (kind == Exhaust::kHeap) {
    HeapFaultInjector::FailNthAlloc(n);
  } else {
    nx::testing::FailNthNew(n);
  }
  nx::testing::PauseNew();
}

bool Disarm(Exhaust kind) {
  if (kind == Exhaust::kHeap) {
    const bool fired = HeapFaultInjector::Fired();
    HeapFaultInjector::Disarm();
    return fired;
  }
  return nx::testing::DisarmNew();
}

TEST_P(SqlMemoryTest, EveryFailedAllocationGivesItsCodeAndLeavesNothingBehind) {
  const Op op = OpByIndex(std::get<0>(GetParam()));
  const Exhaust kind = std::get<1>(GetParam());
  uint32_t most = kMaxPoints;
  if (const char* s = std::getenv("NX_CAMPAIGN_POINTS")) most = static_cast<uint32_t>(std::stoul(s));

  // Twice unarmed: what is made on first use (open tables, caches) is made;
  // the second run counts operator new calls.
  ExpectRight(op, op.run(), "the first run");
  nx::testing::FailNthNew(0);
  nx::testing::PauseNew();
  ExpectRight(op, op.run(), "the counting run");
  const uint32_t calls = nx::testing::NewCalls();
  nx::testing::DisarmNew();
  ASSERT_FALSE(HasFailure());
  const uint32_t stride = kind == Exhaust::kNew && calls > most ? calls / most : 1;

  int failed = 0, absorbed = 0;
  uint32_t n = 1;
  for (; n < 100000; n += stride) {
    const int files = OpenFiles();
    const int32_t main_free = FreeBytes(1), system_free = FreeBytes(0);
    Arm(kind, n);
    const Outcome o = op.run();
    const bool fired = Disarm(kind);
    if (!fired) {
      ExpectRight(op, o, "the run with every allocation given");
      break;
    }
    SCOPED_TRACE(std::string(op.name) + ", allocation " + std::to_string(n) + " failing");
    if (o.failed.empty()) {
      ++absorbed;
      ExpectRight(op, o, "a run that did without the allocation");
    } else {
      ++failed;
      CheckFailure(o, kind);
      CheckNothingHalfMade(o);
    }
    SQLHIGHCLOSERESULTS(0);
    SQLCLEARRESULTS(0);
    EXPECT_EQ(OpenFiles(), files) << "open files";
    EXPECT_EQ(FreeBytes(1), main_free) << "main heap";
    EXPECT_EQ(FreeBytes(0), system_free) << "system heap";
    ExpectRight(op, op.run(), "the next run");
    if (HasFailure()) break;
  }
  std::printf("%s, %s: %u allocations, %d failed runs, %d absorbed\n", op.name,
              kind == Exhaust::kHeap ? "heap" : "operator new", n - 1, failed, absorbed);
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<int, Exhaust>>& info) {
  static const char* const kNames[] = {"compile", "select", "group", "join"};
  return std::string(kNames[std::get<0>(info.param)]) +
         (std::get<1>(info.param) == Exhaust::kHeap ? "_heap" : "_new");
}

INSTANTIATE_TEST_SUITE_P(Exports, SqlMemoryTest,
                         ::testing::Combine(::testing::Range(0, kOps),
                                            ::testing::Values(Exhaust::kHeap, Exhaust::kNew)),
                         ParamName);

}  // namespace
}  // namespace nx::sql
