// The fault campaigns of the record changes, transactions, update, index
// builds, key changes, repairs and restores: every operation under every fault kind, at
// every fault point it reaches (see campaign.h for what each run checks).
//
// The images before and after each operation are computed here from the
// operation's inputs. A campaign runs at most 8 fault points per file
// operation kind, spread with a seeded stride; NX_TEST_SEED picks other ones
// and NX_CAMPAIGN_POINTS=N runs up to N of them (a deep run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/campaign/campaign.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

// Every table: K char 8 unique key | V word key | D dword, 14 bytes.
constexpr int kElements = 3;
constexpr int kLength = 14;
constexpr uint16_t kWriteThrough = 0x0008;
// Fault points per file operation kind in the normal test run;
// NX_CAMPAIGN_POINTS asks for more (a deep run).
constexpr uint32_t kMaxPoints = 8;

TNxElement Field(const char* name, uint8_t type, uint16_t width, uint8_t flags) {
  TNxElement e;
  std::memset(&e, 0, sizeof e);
  e.Width = width;
  e.Type = type;
  e.Flags = flags;
  std::strncpy(e.Name, name, 10);
  return e;
}

Bytes Rec(const std::string& key, uint16_t v, uint32_t d) {
  Bytes r(kLength, ' ');
  std::memcpy(r.data(), key.data(), key.size());
  r[8] = static_cast<uint8_t>(v);
  r[9] = static_cast<uint8_t>(v >> 8);
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(10 + i)] = static_cast<uint8_t>(d >> (8 * i));
  return r;
}
Bytes Original(uint32_t i) { return Rec("k" + std::to_string(i), static_cast<uint16_t>(i % 4), i * 7); }
Bytes Changed(uint32_t i) {
  return Rec("m" + std::to_string(i), static_cast<uint16_t>(i % 4 + 10), i * 11);
}

// Both tables of every case, "ta" and "tb": records 1..20 in the constant
// part; in the log records 21..25 added, 2 and 4 modified, 3 deleted.
TableImage StartImage() {
  TableImage t;
  for (uint32_t i = 1; i <= 25; ++i) t.records[i] = Original(i);
  t.records[2] = Changed(2);
  t.records[4] = Changed(4);
  t.records.erase(3);
  t.element_flags = {0x02, 0x01, 0x00};
  return t;
}

std::string Path(const std::string& dir, const char* table) { return dir + "/" + table; }

int BuildTables(const std::string& dir) {
  if (StartRunContext(dir) != 0) return 1;
  for (const char* name : {"ta", "tb"}) {
    TNxElement e[kElements] = {Field("K", 0, 8, 0x02), Field("V", 4, 0, 0x01),
                               Field("D", 8, 0, 0x00)};
    int16_t h = -1;
    if (NXTABLECREATE(Path(dir, name).c_str(), e, kElements, "", "", "", 0, &h) < 0) return 2;
    for (uint32_t i = 1; i <= 20; ++i) {
      Bytes r = Original(i);
      if (NXRECORDADD(h, r.data()) < 0) return 3;
    }
    if (NXTABLECLOSE(h) < 0) return 4;
    if (NXUPDATETABLE(Path(dir, name).c_str(), "", "", 1, 0) < 0) return 5;
    if (NXTABLEOPEN(Path(dir, name).c_str(), "", "", 0, &h) < 0) return 6;
    for (uint32_t i = 21; i <= 25; ++i) {
      Bytes r = Original(i);
      if (NXRECORDADD(h, r.data()) < 0) return 7;
    }
    for (uint32_t i : {2u, 4u}) {
      Bytes r = Changed(i);
      if (NXRECORDMODIFY(h, static_cast<int32_t>(i), r.data()) < 0) return 8;
    }
    if (NXRECORDDELETE(h, 3) < 0) return 9;
    if (NXTABLECLOSE(h) < 0) return 10;
  }
  return NXSHUT() == 0 ? 0 : 11;
}

// Opens one table, runs body on its handle, closes it: the first failure.
template <typename Body>
int WithTable(const std::string& dir, const char* name, uint16_t flags, Body body) {
  int16_t h = -1;
  int rc = NXTABLEOPEN(Path(dir, name).c_str(), "", "", flags, &h);
  if (rc < 0) return rc;
  rc = body(h);
  int closed = NXTABLECLOSE(h);
  return rc < 0 ? rc : (closed < 0 ? closed : rc);
}

// ---- The operations -------------------------------------------------------------

// |idempotent|: the operation done twice is the operation done once (a
// key kind set again, indexes built again, a repair of a sound table), so a
// failure given after its change already stood misleads no caller; it need
// not leave the image before.
Operation OnTableA(std::string name, std::function<int(const std::string&)> run,
                   const std::function<void(TableImage&)>& change, bool durable,
                   bool idempotent = false) {
  Operation op;
  op.name = std::move(name);
  op.tables = {"ta"};
  op.elements = kElements;
  op.run = std::move(run);
  op.before = {StartImage()};
  op.after = op.before;
  change(op.after[0]);
  op.durable = durable;
  op.failure_leaves_before = !idempotent;
  return op;
}

Operation RecordAdd(uint16_t flags) {
  return OnTableA(
      flags & kWriteThrough ? "add write-through" : "add",
      [flags](const std::string& dir) {
        return WithTable(dir, "ta", flags, [](int16_t h) {
          Bytes r = Original(100);
          return NXRECORDADD(h, r.data());
        });
      },
      [](TableImage& t) { t.records[26] = Original(100); }, (flags & kWriteThrough) != 0);
}

Operation RecordModify(uint16_t flags) {
  return OnTableA(
      flags & kWriteThrough ? "modify write-through" : "modify",
      [flags](const std::string& dir) {
        return WithTable(dir, "ta", flags, [](int16_t h) {
          Bytes r = Changed(7);
          return NXRECORDMODIFY(h, 7, r.data());
        });
      },
      [](TableImage& t) { t.records[7] = Changed(7); }, (flags & kWriteThrough) != 0);
}

Operation RecordDelete(uint16_t flags) {
  return OnTableA(
      flags & kWriteThrough ? "delete write-through" : "delete",
      [flags](const std::string& dir) {
        return WithTable(dir, "ta", flags, [](int16_t h) { return NXRECORDDELETE(h, 8); });
      },
      [](TableImage& t) { t.records.erase(8); }, (flags & kWriteThrough) != 0);
}

// Adds to ta, modifies and deletes in tb, commits; rolls back on a failure.
int TwoTableTransaction(const std::string& dir) {
  int16_t h[2] = {-1, -1};
  int rc = NXTABLEOPEN(Path(dir, "ta").c_str(), "", "", 0, &h[0]);
  if (rc >= 0) rc = NXTABLEOPEN(Path(dir, "tb").c_str(), "", "", 0, &h[1]);
  uint8_t mark[6] = {};
  bool started = false;
  if (rc >= 0) {
    rc = NXSTARTTRANSACTION(h, 2, mark);
    started = rc >= 0;
  }
  if (rc >= 0) {
    Bytes r = Original(200);
    rc = NXRECORDADD(h[0], r.data());
  }
  if (rc >= 0) {
    Bytes r = Changed(5);
    rc = NXRECORDMODIFY(h[1], 5, r.data());
  }
  if (rc >= 0) rc = NXRECORDDELETE(h[1], 6);
  if (rc >= 0) {
    rc = NXCOMMITTRANSACTION(mark);
    started = rc < 0;
  }
  if (started) NXROLLBACKTRANSACTION(mark);
  for (int16_t t : h) {
    if (t < 0) continue;
    int closed = NXTABLECLOSE(t);
    if (rc >= 0 && closed < 0) rc = closed;
  }
  return rc;
}

Operation TransactionCommit() {
  Operation op;
  op.name = "transaction commit";
  op.tables = {"ta", "tb"};
  op.elements = kElements;
  op.run = TwoTableTransaction;
  op.before = {StartImage(), StartImage()};
  op.after = op.before;
  op.after[0].records[26] = Original(200);
  op.after[1].records[5] = Changed(5);
  op.after[1].records.erase(6);
  op.durable = true;
  return op;
}

Operation Update() {
  return OnTableA(
      "update",
      [](const std::string& dir) { return NXUPDATETABLE(Path(dir, "ta").c_str(), "", "", 1, 0); },
      [](TableImage& t) {
        // The records that are left, renumbered 1..N in their order.
        std::map<uint32_t, Bytes> renumbered;
        uint32_t n = 0;
        for (const auto& [r, rec] : t.records) renumbered[++n] = rec;
        t.records = renumbered;
      },
      true);
}

Operation IndexBuild() {
  Operation op = OnTableA(
      "index build",
      [](const std::string& dir) {
        return NXBUILDINDEXES(Path(dir, "ta").c_str(), "", "", 0, 0);
      },
      [](TableImage&) {}, true, true);
  op.failure_drops_indexes = true;
  return op;
}

Operation KeyChange() {
  return OnTableA(
      "key change",
      [](const std::string& dir) {
        return NXCHANGEKEYTYPE(Path(dir, "ta").c_str(), "", "", 3, 0x01, 0, 0);
      },
      [](TableImage& t) { t.element_flags[2] = 0x01; }, true, true);
}

Operation Repair() {
  return OnTableA(
      "repair",
      [](const std::string& dir) { return NXREPAIRTABLE(Path(dir, "ta").c_str(), "", ""); },
      [](TableImage&) {}, true, true);
}

Operation LogRepair() {
  return OnTableA(
      "log repair",
      [](const std::string& dir) {
        return NXREPAIRTABLELOG(Path(dir, "ta").c_str(), "", "", 0);
      },
      [](TableImage&) {}, true, true);
}

// Table tb backed up (its records as of now, renumbered) and the backup
// restored over ta: ta becomes tb's records renumbered 1..N, with fresh
// indexes. A fault while the backup is written leaves ta as it was too.
Operation Restore() {
  return OnTableA(
      "restore",
      [](const std::string& dir) {
        int rc = WithTable(dir, "tb", 0, [&](int16_t h) {
          return NXBACKUPTABLE(nullptr, h, Path(dir, "bk").c_str());
        });
        if (rc < 0) return rc;
        return NXRESTORETABLE(Path(dir, "bk").c_str(), "", "", Path(dir, "ta").c_str());
      },
      [](TableImage& t) {
        std::map<uint32_t, Bytes> renumbered;
        uint32_t n = 0;
        for (const auto& [r, rec] : StartImage().records) renumbered[++n] = rec;
        t.records = renumbered;
      },
      true);
}

Operation ByIndex(int i) {
  switch (i) {
    case 0: return RecordAdd(0);
    case 1: return RecordAdd(kWriteThrough);
    case 2: return RecordModify(0);
    case 3: return RecordModify(kWriteThrough);
    case 4: return RecordDelete(0);
    case 5: return RecordDelete(kWriteThrough);
    case 6: return TransactionCommit();
    case 7: return Update();
    case 8: return IndexBuild();
    case 9: return KeyChange();
    case 10: return Repair();
    case 11: return LogRepair();
    default: return Restore();
  }
}
constexpr int kOperations = 13;

// ---- The campaigns ----------------------------------------------------------

using Param = std::tuple<int, FaultKind>;

class CampaignTest : public ::testing::TestWithParam<Param> {
 protected:
  nx::testing::TempDir dir_{"nxcampaign"};
  nx::testing::ScopedEnv name_{"NXNAME", std::nullopt};
  nx::testing::ScopedEnv net_{"NXNET", std::nullopt};
  nx::testing::ScopedEnv tmp_{"NXTMP", std::nullopt};
  nx::testing::ScopedEnv trt_{"NXTRT", std::nullopt};
  nx::testing::ScopedIniFile ini_{dir_.path(), "[Limits]\nLockTout=1\nPollDelay=1\n"};
};

TEST_P(CampaignTest, TablesStayWholeAndHoldTheImageBeforeOrAfter) {
  const Operation op = ByIndex(std::get<0>(GetParam()));
  const FaultKind kind = std::get<1>(GetParam());
  uint32_t seed = 20261213;
  if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NX_TEST_SEED)");

  const std::string pristine = dir_.MakeSubdir("pristine");
  auto built = nx::testing::RunInChild([&] { return BuildTables(pristine); });
  ASSERT_TRUE(built.exited && built.exit_code == 0) << built.exit_code;

  uint32_t points = kMaxPoints;
  if (const char* s = std::getenv("NX_CAMPAIGN_POINTS")) points = static_cast<uint32_t>(std::stoul(s));
  CampaignResult r = RunCampaign(op, kind, pristine, dir_.path(), seed, points);
  std::printf("%s, %s: %d runs, %d failed calls, %d interrupted, %d left the image before\n",
              op.name.c_str(), FaultKindName(kind), r.runs, r.failed, r.interrupted,
              r.ended_before);
  EXPECT_GT(r.runs, 0);
  size_t shown = 0;
  for (const std::string& f : r.findings) {
    if (++shown > 20) break;
    ADD_FAILURE() << f;
  }
  EXPECT_TRUE(r.findings.empty()) << r.findings.size() << " findings";
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  std::string name = ByIndex(std::get<0>(info.param)).name + " " +
                     FaultKindName(std::get<1>(info.param));
  for (char& c : name) {
    if (c == ' ' || c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CampaignTest,
    ::testing::Combine(::testing::Range(0, kOperations),
                       ::testing::Values(FaultKind::kIoError, FaultKind::kDiskFull,
                                         FaultKind::kPowerLoss, FaultKind::kFileSizeLimit)),
    ParamName);

}  // namespace
}  // namespace nx::campaign
