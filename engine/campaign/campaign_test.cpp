// The fault campaigns of the record changes, transactions, update, index
// builds, key changes, repairs and restores: every operation under every fault kind, at
// every fault point it reaches (see campaign.h for what each run checks).
//
// The images before and after each operation are computed here from the
// operation's inputs. A campaign runs at most 8 fault points per file
// operation kind, spread with a seeded stride; NX_TEST_SEED picks other ones
// and NX_CAMPAIGN_POINTS=N runs up to N of them (a deep run).
#include <gtest/gtest.h>

#include <string>

#include "engine/campaign/campaign_fixture.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

// ---- The operations -------------------------------------------------------------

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
      [](TableImage& t) { t = Renumbered(t); }, true);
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
      [](TableImage& t) { t.records = Renumbered(StartImage()).records; }, true);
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

class CampaignTest : public CampaignFixture {};

TEST_P(CampaignTest, TablesStayWholeAndHoldTheImageBeforeOrAfter) {
  RunAndCheck(ByIndex(std::get<0>(GetParam())), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Operations, CampaignTest,
                         ::testing::Combine(::testing::Range(0, kOperations), AllFaultKinds()),
                         [](const ::testing::TestParamInfo<CampaignParam>& info) {
                           return CampaignName(ByIndex(std::get<0>(info.param)).name,
                                               std::get<1>(info.param));
                         });

}  // namespace
}  // namespace nx::campaign
