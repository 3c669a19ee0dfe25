/*
 * Builds the database for the damaged-files campaign and drives a possibly damaged copy of it
 * through the engine, collecting findings. BuildDatabase creates "ta" and updates records 1..20
 * into the constant part. It then adds, modifies under a hold and commits a transaction, and it
 * returns while still holding record 9, with a separate code for each step. Probe runs a fixed
 * sequence: open, UseTable, close, then verify, update, log repair, repair, index build, reopen
 * and ReadAll, and shut. Every engine result passes through Check, and ProbeDatabase returns the
 * lines Check collected, so an empty list means no findings.
 */
#include "engine/campaign/damage.h"

#include <algorithm>
#include <cstring>

#include "engine/campaign/campaign.h"
#include "engine/testing/nx_field.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

constexpr int kElements = 3;
constexpr int kLength = 14;
constexpr uint16_t kNetworkTable = 0x0001;

using ::nx::testing::Field;

// Bytes 9, 12 and 13 keep the space fill; byte 10 wraps, so Rec(2, 50) has key "k52", byte 8 is 2,
// byte 10 is 14 and byte 11 is 50.
Bytes Rec(uint32_t i, uint32_t salt) {
  Bytes r(kLength, ' ');
  std::string key = "k" + std::to_string(i + salt);
  std::memcpy(r.data(), key.data(), std::min<size_t>(key.size(), 8));
  r[8] = static_cast<uint8_t>(i % 4);
  r[10] = static_cast<uint8_t>(i * 7);
  r[11] = static_cast<uint8_t>(salt);
  return r;
}

std::string Table(const std::string& dir) { return DamageTable(dir); }

}  // namespace

std::string DamageTable(const std::string& dir) { return dir + "/ta"; }

int BuildDatabase(const std::string& dir) {
  // Step codes 1 through 15 tell which step failed.
  if (StartRunContext(dir) != 0) return 1;
  TNxElement e[kElements] = {Field("K", 0, 8, 0x02), Field("V", 4, 0, 0x01),
                             Field("D", 8, 0, 0x00)};
  int16_t h = -1;
  if (NXTABLECREATE(Table(dir).c_str(), e, kElements, "", "", "", 0, &h) < 0) return 2;
  for (uint32_t i = 1; i <= 20; ++i) {
    Bytes r = Rec(i, 0);
    if (NXRECORDADD(h, r.data()) < 0) return 3;
  }
  if (NXTABLECLOSE(h) < 0) return 4;
  // Records 1..20 go into the constant part; the adds, modification and transaction that follow
  // all land in the log.
  if (NXUPDATETABLE(Table(dir).c_str(), "", "", 1, 0) < 0) return 5;
  if (NXTABLEOPEN(Table(dir).c_str(), "", "", kNetworkTable, &h) < 0) return 6;
  for (uint32_t i = 21; i <= 22; ++i) {
    Bytes r = Rec(i, 0);
    if (NXRECORDADD(h, r.data()) < 0) return 7;
  }
  // The modification of record 2 is made under a hold and released afterwards, with the key "k52".
  if (NXHOLDRECORD(h, 2) < 0) return 8;
  Bytes m = Rec(2, 50);
  if (NXRECORDMODIFY(h, 2, m.data()) < 0) return 9;
  if (NXRELEASERECORD(h, 2) < 0) return 10;
  uint8_t mark[6] = {};
  // A committed transaction on the single handle adds 23 and 24 and deletes 3, leaving a
  // transaction file behind.
  if (NXSTARTTRANSACTION(&h, 1, mark) < 0) return 11;
  for (uint32_t i = 23; i <= 24; ++i) {
    Bytes r = Rec(i, 0);
    if (NXRECORDADD(h, r.data()) < 0) return 12;
  }
  if (NXRECORDDELETE(h, 3) < 0) return 13;
  if (NXCOMMITTRANSACTION(mark) < 0) return 14;
  // The process ends holding record 9, as a program that died would: its
  // own lock file and the bit in the shared one stay behind.
  if (NXHOLDRECORD(h, 9) < 0) return 15;
  // Returns without closing the table or calling NXSHUT.
  return 0;
}

// ---- The probe: what a program does with the damaged database ----------------

namespace {

class Probe {
 public:
  // |strict|: every call must succeed (the undamaged database).
  Probe(std::string dir, bool strict) : dir_(std::move(dir)), strict_(strict) {}

  // Notes a code that is neither success nor a completion code (with
  // |strict_| and |must|, any failure).
  int32_t Check(const char* what, int32_t rc, bool must = true) {
    // Codes -1..-101 are completion codes and are accepted unless strict and must both hold;
    // anything below -101 is always a finding, and positive codes never are, so -50 passes a
    // non-strict run while -102 is noted.
    if (rc < -101 || (strict_ && must && rc < 0)) {
      findings_.push_back(std::string(what) + " gives " + std::to_string(rc));
    }
    return rc;
  }
  void CheckSab(const char* what, const TSAB* got, const TSAB& sab) {
    // A null result counts as a failure: the code comes from sab.Code when it is negative,
    // otherwise -1000, which is always below -101 and so always noted.
    if (got == nullptr) Check(what, sab.Code < 0 ? sab.Code : -1000);
  }

  void Run() {
    // If the context cannot start, nothing else runs, not even NXSHUT.
    if (Check("NXINIT", StartRunContext(dir_)) < 0) return;
    const std::string t = Table(dir_);
    int16_t h = -1;
    if (Check("NXTABLEOPEN", NXTABLEOPEN(t.c_str(), "", "", kNetworkTable, &h)) >= 0) {
      UseTable(h);
      Check("NXTABLECLOSE", NXTABLECLOSE(h));
    }
    Check("NXTABLEVERIFY", NXTABLEVERIFY(t.c_str(), "", "", 1 | 2 | 4));
    Check("NXUPDATETABLE", NXUPDATETABLE(t.c_str(), "", "", 1, 0));
    Check("NXREPAIRTABLELOG", NXREPAIRTABLELOG(t.c_str(), "", "", 0));
    Check("NXREPAIRTABLE", NXREPAIRTABLE(t.c_str(), "", ""));
    Check("NXBUILDINDEXES", NXBUILDINDEXES(t.c_str(), "", "", 0, 0));
    // The second read follows the update, so ReadAll with first false also requires record 3 to
    // read.
    if (Check("NXTABLEOPEN again", NXTABLEOPEN(t.c_str(), "", "", kNetworkTable, &h)) >= 0) {
      ReadAll(h, false);
      Check("NXTABLECLOSE again", NXTABLECLOSE(h));
    }
    Check("NXSHUT", NXSHUT());
  }

  const std::vector<std::string>& findings() const { return findings_; }

 private:
  void ReadAll(int16_t h, bool first) {
    uint8_t state[16] = {};
    if (Check("NXTABLESTATE", NXTABLESTATE(h, state)) < 0) return;
    uint32_t constant = 0, added = 0;
    // The first two 4-byte values of the state, copied in host byte order, are taken as the
    // constant and added counts.
    std::memcpy(&constant, state, 4);
    std::memcpy(&added, state + 4, 4);
    // The cap keeps a damaged count from driving more than 202 reads.
    const uint32_t highest = std::min<uint32_t>(constant + added, 200);
    int32_t length = 0;
    // A length outside 1..4096 ends the read pass with no finding beyond Check's own.
    if (Check("NXTABLERECORDLEN", NXTABLERECORDLEN(h, &length)) < 0 || length <= 0 ||
        length > 4096) {
      return;
    }
    std::vector<uint8_t> rec(static_cast<size_t>(length));
    // If the state gives 20 and 4, r runs 0..25, and only 1..24 must succeed, excluding 3 on the
    // first pass.
    for (uint32_t r = 0; r <= highest + 1; ++r) {
      // Record 0, the one past the highest and, before the update, the
      // deleted record 3 fail.
      Check("NXREADRECORD", NXREADRECORD(nullptr, h, static_cast<int32_t>(r), rec.data()),
            r >= 1 && r <= highest && (r != 3 || !first));
    }
  }

  void UseTable(int16_t h) {
    ReadAll(h, true);
    // Searches on each key and on the non-key field (a scan), a sort, a
    // distinct value list.
    Bytes k5 = {'k', '5', ' ', ' ', ' ', ' ', ' ', ' ', 0};
    uint16_t v = 1;
    uint32_t d = 35;
    struct Search {
      int16_t key;
      uint8_t condition;
      const void* value;
    } searches[] = {{1, EQUAL, k5.data()}, {1, GREAT_EQUAL, k5.data()}, {2, EQUAL, &v},
                    {2, LESS, &v},         {3, EQUAL, &d},              {0, GREAT, &d}};
    for (const Search& s : searches) {
      TSAB sab;
      std::memset(&sab, 0, sizeof sab);
      // Each obtained result is sorted on key 1 and feeds a value list of key 2, and every result
      // is cleared only when it was obtained.
      TSAB* got = NXSEARCH(nullptr, &sab, h, s.key, s.condition, s.value, nullptr);
      CheckSab("NXSEARCH", got, sab);
      if (got == nullptr) continue;
      TSAB sorted;
      std::memset(&sorted, 0, sizeof sorted);
      const int16_t keys[] = {1};
      if (Check("NXSORTRESULTS", NXSORTRESULTS(&sorted, &sab, keys, 1)) >= 0) {
        NXCLEARRESULTS(&sorted);
      }
      TSAB values;
      std::memset(&values, 0, sizeof values);
      TSAB* vals = NXVALUESOFKEY(&values, 2, &sab);
      CheckSab("NXVALUESOFKEY", vals, values);
      if (vals != nullptr) NXCLEARRESULTS(&values);
      NXCLEARRESULTS(&sab);
    }
    // Changes: a held modification, an addition, a deletion in a
    // transaction that commits.
    if (Check("NXHOLDRECORD", NXHOLDRECORD(h, 7)) >= 0) {
      // The held modification gives record 7 the key "k67".
      Bytes m = Rec(7, 60);
      Check("NXRECORDMODIFY", NXRECORDMODIFY(h, 7, m.data()));
      Check("NXRELEASERECORD", NXRELEASERECORD(h, 7));
    }
    // The added record has key "k90" and byte 10 wraps to 118.
    Bytes a = Rec(90, 0);
    Check("NXRECORDADD", NXRECORDADD(h, a.data()));
    uint8_t mark[6] = {};
    if (Check("NXSTARTTRANSACTION", NXSTARTTRANSACTION(&h, 1, mark)) >= 0) {
      int32_t rc = Check("NXRECORDDELETE", NXRECORDDELETE(h, 8));
      // The commit is attempted only after the delete succeeded; either failure leads to a
      // rollback, whose result is checked as well.
      if (rc >= 0) rc = Check("NXCOMMITTRANSACTION", NXCOMMITTRANSACTION(mark));
      if (rc < 0) Check("NXROLLBACKTRANSACTION", NXROLLBACKTRANSACTION(mark));
    }
    // The table is released only when the hold succeeded.
    if (Check("NXHOLDTABLE", NXHOLDTABLE(h)) >= 0) Check("NXRELEASETABLE", NXRELEASETABLE(h));
  }

  std::string dir_;
  bool strict_;
  std::vector<std::string> findings_;
};

}  // namespace

// A fresh Probe is used for each call, so findings never carry over between databases.
std::vector<std::string> ProbeDatabase(const std::string& dir, bool strict) {
  Probe probe(dir, strict);
  probe.Run();
  return probe.findings();
}

}  // namespace nx::campaign
