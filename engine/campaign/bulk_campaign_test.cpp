// The fault campaigns of the bulk record operations, the imports, the backup
// and the drops: every operation under every fault kind, at every fault
// point it reaches (see campaign.h for what each run checks, and
// campaign_fixture.h for the number of points).
//
// The images before and after each operation are computed here from the
// operation's inputs: the records supplied or imported take the record
// numbers after the highest one in supply order, a record that repeats a
// unique key is denied (it keeps its number, which then holds no record),
// a backup holds its table's records renumbered 1..N.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/campaign/campaign_fixture.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

// ---- Callbacks ------------------------------------------------------------------

// Hands out |records| in the batches the engine asks for.
struct Supply {
  std::vector<Bytes> records;
  size_t next = 0;

  static int32_t Fn(int32_t mode, APARM* p, void* user) {
    auto* s = static_cast<Supply*>(user);
    if (mode == ADD_LAST) return 0;
    uint8_t* out = static_cast<uint8_t*>(p->Buffer);
    uint32_t n = 0;
    while ((n + 1) * p->RecordLength <= p->Size && s->next < s->records.size()) {
      std::memcpy(out + n * p->RecordLength, s->records[s->next++].data(), p->RecordLength);
      ++n;
    }
    return static_cast<int32_t>(n * p->RecordLength);
  }
};

int32_t ChangeRecord(int32_t record_number, void* record, void*) {
  Bytes r = Changed(static_cast<uint32_t>(record_number));
  std::memcpy(record, r.data(), r.size());
  return 1;
}

// Runs |body| on the record set of "ta" whose V equals |v|.
int WithSetOfV(const std::string& dir, uint16_t v, const std::function<int(TSAB*)>& body) {
  return WithTable(dir, "ta", 0, [&](int16_t h) {
    TSAB sab;
    std::memset(&sab, 0, sizeof sab);
    if (NXSEARCH(nullptr, &sab, h, 2, EQUAL, &v, nullptr) == nullptr)
      return static_cast<int>(sab.Code);
    int rc = body(&sab);
    NXCLEARRESULTS(&sab);
    return rc;
  });
}

// The start image of "ta" with |records| appended after its highest record
// number; a record whose key the table holds already is denied.
void AppendAsAdded(TableImage& t, const std::vector<Bytes>& records) {
  uint32_t next = t.records.rbegin()->first + 1;
  for (const Bytes& r : records) {
    bool repeats = false;
    for (const auto& [n, rec] : t.records) repeats = repeats || std::memcmp(rec.data(), r.data(), 8) == 0;
    if (!repeats) t.records[next] = r;
    ++next;
  }
}

// ---- The operations -------------------------------------------------------------

Operation BulkAdd() {
  return OnTableA(
      "bulk add",
      [](const std::string& dir) {
        return WithTable(dir, "ta", 0, [](int16_t h) {
          Supply s{ExchangeRecords()};
          return NXADDRECORDS(h, 4, Supply::Fn, nullptr, &s, 1);
        });
      },
      [](TableImage& t) { AppendAsAdded(t, ExchangeRecords()); }, true);
}

std::vector<Bytes> NewRecords() { return {Original(100), Original(101), Original(102)}; }

Operation PureAdd() {
  return OnTableA(
      "pure add",
      [](const std::string& dir) {
        return WithTable(dir, "ta", 0, [](int16_t h) {
          Supply s{NewRecords()};
          return NXPUREADDRECORDS(h, 3, Supply::Fn, &s);
        });
      },
      [](TableImage& t) { AppendAsAdded(t, NewRecords()); }, true);
}

Operation PureModify() {
  return OnTableA(
      "pure modify",
      [](const std::string& dir) {
        return WithSetOfV(dir, 1, [](TSAB* set) {
          return NXPUREMODIFYRECORDS(set, ChangeRecord, nullptr);
        });
      },
      [](TableImage& t) {
        for (auto& [n, rec] : t.records) {
          if (rec[8] == 1 && rec[9] == 0) rec = Changed(n);
        }
      },
      true);
}

Operation DeleteRecords() {
  return OnTableA(
      "delete records",
      [](const std::string& dir) {
        return WithSetOfV(dir, 2, [](TSAB* set) { return NXDELETERECORDS(set); });
      },
      [](TableImage& t) {
        std::erase_if(t.records, [](const auto& e) { return e.second[8] == 2 && e.second[9] == 0; });
      },
      true);
}

Operation Import(bool dbase) {
  return OnTableA(
      dbase ? "dbase import" : "text import",
      [dbase](const std::string& dir) {
        const std::string table = Path(dir, "ta");
        if (dbase) {
          return NXIMPORT(IMP_DBASE, table.c_str(), "", "", 0, (dir + "/src.dbf").c_str(),
                          nullptr, nullptr, 1, 0);
        }
        return NXIMPORT(IMP_ASCII, table.c_str(), "", "", 0, (dir + "/src.txt").c_str(),
                        Path(dir, "tx").c_str(), nullptr, 1, 0);
      },
      [](TableImage& t) { AppendAsAdded(t, ExchangeRecords()); }, true);
}

// A text import in load mode into "tc", whose log is empty: the records go
// to the constant part and the indexes are built again, which denies the
// repeated key. A failure of that build leaves the loaded records with
// indexes to be built again (the next build must succeed).
Operation LoadImport() {
  Operation op;
  op.name = "load import";
  op.tables = {"tc"};
  op.elements = kElements;
  op.run = [](const std::string& dir) {
    return NXIMPORT(IMP_ASCII, Path(dir, "tc").c_str(), "", "", 0, (dir + "/src.txt").c_str(),
                    Path(dir, "tx").c_str(), nullptr, 1, 1);
  };
  op.before = {LoadTargetImage()};
  op.after = op.before;
  AppendAsAdded(op.after[0], ExchangeRecords());
  op.durable = true;
  op.failure_leaves_before = false;
  op.failure_drops_indexes = true;
  return op;
}

// "tb" backed up as "bk": "tb" stays as it is, "bk" comes into being with
// its records renumbered.
Operation Backup() {
  Operation op;
  op.name = "backup";
  op.tables = {"tb", "bk"};
  op.elements = kElements;
  op.run = [](const std::string& dir) {
    return WithTable(dir, "tb", 0, [&](int16_t h) {
      return NXBACKUPTABLE(nullptr, h, Path(dir, "bk").c_str());
    });
  };
  TableImage none;
  none.present = false;
  op.before = {StartImage(), none};
  op.after = {StartImage(), Renumbered(StartImage())};
  op.unindexed = {"bk"};
  op.durable = true;
  return op;
}

// A drop done twice is the drop done once: a failure given after the
// files went misleads no caller.
Operation Drop() {
  return OnTableA(
      "drop",
      [](const std::string& dir) { return NXDROPTABLE(Path(dir, "ta").c_str(), "", ""); },
      [](TableImage& t) {
        t.present = false;
        t.records.clear();
        t.element_flags.clear();
      },
      true, true);
}

Operation DropData() {
  return OnTableA(
      "drop data",
      [](const std::string& dir) { return NXDROPTABLEDATA(Path(dir, "ta").c_str(), "", ""); },
      [](TableImage& t) { t.records.clear(); }, true, true);
}

Operation ByIndex(int i) {
  switch (i) {
    case 0: return BulkAdd();
    case 1: return PureAdd();
    case 2: return PureModify();
    case 3: return DeleteRecords();
    case 4: return Import(false);
    case 5: return Import(true);
    case 6: return LoadImport();
    case 7: return Backup();
    case 8: return Drop();
    default: return DropData();
  }
}
constexpr int kOperations = 10;

// ---- The campaigns ----------------------------------------------------------

class BulkCampaignTest : public CampaignFixture {};

TEST_P(BulkCampaignTest, TablesStayWholeAndHoldTheImageBeforeOrAfter) {
  RunAndCheck(ByIndex(std::get<0>(GetParam())), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Operations, BulkCampaignTest,
                         ::testing::Combine(::testing::Range(0, kOperations), AllFaultKinds()),
                         [](const ::testing::TestParamInfo<CampaignParam>& info) {
                           return CampaignName(ByIndex(std::get<0>(info.param)).name,
                                               std::get<1>(info.param));
                         });

}  // namespace
}  // namespace nx::campaign
