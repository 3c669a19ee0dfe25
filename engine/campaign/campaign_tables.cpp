/*
 * Builds the starting tables for the fault campaigns and computes in memory the images those
 * tables are expected to hold. BuildTables starts a run context and builds "ta" and "tb" through
 * the same logged sequence, "tc" as a load target, and "tx" with its ASCII and dBASE exports. It
 * returns the first nonzero step code, and every step has its own code. StartImage and
 * LoadTargetImage repeat those build sequences record by record. Rec lays out the 14-byte record
 * used throughout, and OnTableA pairs a run function with before and after images of "ta".
 */
#include "engine/campaign/campaign_tables.h"

#include <cstring>

#include "engine/testing/nx_field.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

using ::nx::testing::Field;

// K char 8 | V word | D dword, with the given key flags.
int CreateTable(const std::string& path, uint8_t k_flags, uint8_t v_flags, int16_t* h) {
  // The caller picks the flags of K and V; D is always created with flags 0x00.
  TNxElement e[kElements] = {Field("K", 0, 8, k_flags), Field("V", 4, 0, v_flags),
                             Field("D", 8, 0, 0x00)};
  return NXTABLECREATE(path.c_str(), e, kElements, "", "", "", 0, h);
}

// Adds records from..to inclusive and stops with -1 at the first failed add; from greater than to
// adds nothing.
int AddOriginals(int16_t h, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i <= to; ++i) {
    Bytes r = Original(i);
    if (NXRECORDADD(h, r.data()) < 0) return -1;
  }
  return 0;
}

// "ta" or "tb": 20 records updated into the constant part, then changes in the log.
int BuildLoggedTable(const std::string& path) {
  int16_t h = -1;
  if (CreateTable(path, 0x02, 0x01, &h) < 0) return 2;
  if (AddOriginals(h, 1, 20) < 0) return 3;
  if (NXTABLECLOSE(h) < 0) return 4;
  // The update between the close and the reopen moves records 1..20 into the constant part, so
  // everything after it lands in the log; StartImage follows this order.
  if (NXUPDATETABLE(path.c_str(), "", "", 1, 0) < 0) return 5;
  if (NXTABLEOPEN(path.c_str(), "", "", 0, &h) < 0) return 6;
  if (AddOriginals(h, 21, 25) < 0) return 7;
  // Changed gives each record a different key, so records 2 and 4 no longer hold their original
  // keys.
  for (uint32_t i : {2u, 4u}) {
    Bytes r = Changed(i);
    if (NXRECORDMODIFY(h, static_cast<int32_t>(i), r.data()) < 0) return 8;
  }
  // Record 3 is deleted after the modifications; StartImage erases it from the map.
  if (NXRECORDDELETE(h, 3) < 0) return 9;
  if (NXTABLECLOSE(h) < 0) return 10;
  return 0;
}

int BuildLoadTarget(const std::string& path) {
  int16_t h = -1;
  if (CreateTable(path, 0x02, 0x01, &h) < 0) return 12;
  if (AddOriginals(h, 1, 20) < 0) return 13;
  if (NXTABLECLOSE(h) < 0) return 14;
  if (NXUPDATETABLE(path.c_str(), "", "", 1, 0) < 0) return 15;
  return 0;
}

int BuildExchangeSources(const std::string& dir) {
  const std::string tx = Path(dir, "tx");
  int16_t h = -1;
  // K and V are created with flags 0x00, so the repeated "k5" key in ExchangeRecords is accepted
  // here.
  if (CreateTable(tx, 0x00, 0x00, &h) < 0) return 20;
  for (Bytes& r : ExchangeRecords()) {
    if (NXRECORDADD(h, r.data()) < 0) return 21;
  }
  if (NXTABLECLOSE(h) < 0) return 22;
  if (NXEXPORT(EXP_ASCII, tx.c_str(), "", 0, (dir + "/src.txt").c_str(), nullptr) < 0) return 23;
  if (NXEXPORT(EXP_DBASE, tx.c_str(), "", 0, (dir + "/src.dbf").c_str(), nullptr) < 0) return 24;
  return 0;
}

}  // namespace

// Starts from 14 spaces and writes V little-endian at bytes 8..9 and D at 10..13; Original(5)
// gives "k5" plus six spaces, then 1, 0, then 35, 0, 0, 0.
Bytes Rec(const std::string& key, uint16_t v, uint32_t d) {
  Bytes r(kLength, ' ');
  std::memcpy(r.data(), key.data(), key.size());
  r[8] = static_cast<uint8_t>(v);
  r[9] = static_cast<uint8_t>(v >> 8);
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(10 + i)] = static_cast<uint8_t>(d >> (8 * i));
  return r;
}

Bytes Original(uint32_t i) {
  // Original(7) is key "k7", V 3, D 49.
  return Rec("k" + std::to_string(i), static_cast<uint16_t>(i % 4), i * 7);
}

Bytes Changed(uint32_t i) {
  // Changed(5) is key "m5", V 11, D 55.
  return Rec("m" + std::to_string(i), static_cast<uint16_t>(i % 4 + 10), i * 11);
}

TableImage StartImage() {
  TableImage t;
  for (uint32_t i = 1; i <= 25; ++i) t.records[i] = Original(i);
  t.records[2] = Changed(2);
  t.records[4] = Changed(4);
  t.records.erase(3);
  // Matches the flags CreateTable gets for "ta" and "tb", with D at 0x00.
  t.element_flags = {0x02, 0x01, 0x00};
  return t;
}

TableImage LoadTargetImage() {
  TableImage t;
  for (uint32_t i = 1; i <= 20; ++i) t.records[i] = Original(i);
  t.element_flags = {0x02, 0x01, 0x00};
  return t;
}

TableImage Renumbered(const TableImage& t) {
  TableImage out = t;
  out.records.clear();
  uint32_t n = 0;
  // The map iterates in ascending record number, so gaps close; StartImage's numbers 1, 2, 4..25
  // become 1..24, with old record 4 now numbered 3.
  for (const auto& [r, rec] : t.records) out.records[++n] = rec;
  return out;
}

std::vector<Bytes> ExchangeRecords() {
  return {Original(100), Original(101), Original(102), Rec("k5", 9, 9)};
}

std::string Path(const std::string& dir, const char* table) { return dir + "/" + table; }

int BuildTables(const std::string& dir) {
  if (StartRunContext(dir) != 0) return 1;
  for (const char* name : {"ta", "tb"}) {
    if (int rc = BuildLoggedTable(Path(dir, name)); rc != 0) return rc;
  }
  if (int rc = BuildLoadTarget(Path(dir, "tc")); rc != 0) return rc;
  if (int rc = BuildExchangeSources(dir); rc != 0) return rc;
  // An NXSHUT failure is reported as 11.
  return NXSHUT() == 0 ? 0 : 11;
}

int WithTable(const std::string& dir, const char* name, uint16_t flags,
              const std::function<int(int16_t)>& body) {
  int16_t h = -1;
  int rc = NXTABLEOPEN(Path(dir, name).c_str(), "", "", flags, &h);
  if (rc < 0) return rc;
  rc = body(h);
  int closed = NXTABLECLOSE(h);
  // The table is closed even when body fails; body's failure wins, then a close failure, otherwise
  // body's own code, which may be positive.
  return rc < 0 ? rc : (closed < 0 ? closed : rc);
}

Operation OnTableA(std::string name, std::function<int(const std::string&)> run,
                   const std::function<void(TableImage&)>& change, bool durable,
                   bool idempotent) {
  Operation op;
  op.name = std::move(name);
  op.tables = {"ta"};
  op.elements = kElements;
  op.run = std::move(run);
  op.before = {StartImage()};
  // The after image starts as a copy of before and change edits it in place; failure_leaves_before
  // is simply the inverse of idempotent.
  op.after = op.before;
  change(op.after[0]);
  op.durable = durable;
  op.failure_leaves_before = !idempotent;
  return op;
}

}  // namespace nx::campaign
