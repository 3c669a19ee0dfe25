// Changing keys of existing tables: key kinds (build, drop, full rebuild with
// denied records, autoincrement, description-only changes), groups and
// substrings added, replaced and removed; each change survives reopening and
// is seen by a second process; a process killed anywhere inside a key-kind
// change leaves a table that opens with consistent indexes under the old kind
// with all its records or under the new kind without the records it refuses.
#include "engine/query/index/key_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/messages.h"
#include "engine/log/update.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/index/key_elements.h"
#include "engine/query/index/key_info.h"
#include "engine/query/index/space_check.h"
#include "engine/query/search/index_key_search.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/searches.h"
#include "engine/record/record_reader.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using table::El;
using table::KeyKind;

// Code takes 6 bytes at 0, Qty 2 at 6, Id 4 at 8 and Seq 4 at 12, for 16 in all.
constexpr uint32_t kRecordLength = 16;
// Element numbers as the engine counts them: the four fields first, then the group and the
// substring.
constexpr int kCode = 1, kQty = 2, kId = 3, kSeq = 4, kPair = 5, kPre = 6;

// Code char 6 | Qty word key | Id dword | Seq dword | Pair group (Code, Qty)
// | Pre substring (Code 1..2) key.
std::vector<table::CallerElement> Elements() {
  return {El("Code", 0, 0, 6, 0x00),    El("Qty", 0, 4, 0, 0x01), El("Id", 0, 8, 0, 0x00),
          El("Seq", 0, 8, 0, 0x00),     El("Pair", 1, 0, 2, 0x00, 1),
          El("Pre", 2, 2, 1, 0x01, 1)};
}

// Code is "c" followed by 10000 + code, cut to 6 bytes; for example code 7 gives "c10007" and code
// 1010 gives "c11010". Seq repeats code, so no two Seq values are equal.
std::vector<uint8_t> Rec(int code, uint16_t qty, uint32_t id) {
  std::vector<uint8_t> r(kRecordLength, ' ');
  std::string text = "c" + std::to_string(10000 + code);
  std::memcpy(r.data(), text.data(), 6);
  StoreLe16(r.data() + 6, qty);
  StoreLe32(r.data() + 8, id);
  StoreLe32(r.data() + 12, static_cast<uint32_t>(code));
  return r;
}

// What the information callback was told, formatted.
std::vector<std::string> g_infos;
// Collects each message in readable form and returns 0 to the engine.
int32_t OnInfo(intptr_t a, int32_t b, int32_t c, int32_t message) {
  g_infos.push_back(FormatInfo(message, a, b, c));
  return 0;
}

class KeyChangeTest : public nx::testing::EngineTest {
 protected:
  // Installs the index key search and the update recovery, then points the information callback at
  // OnInfo, so each test starts with an empty g_infos.
  void SetUp() override {
    EngineTest::SetUp();
    InstallIndexKeySearch();
    log::InstallUpdateRecovery();
    CallbackFields fields;
    fields.info = &OnInfo;
    cx().callbacks().Set(fields);
    g_infos.clear();
  }

  // 200 records in the constant part (Qty repeating every 7), then a log:
  // 40 added, every 10th modified, every 15th deleted.
  std::string MakeTable(const std::string& base) {
    std::string name = dir().Join(base);
    auto els = Elements();
    // A table with no passwords.
    auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
    EXPECT_TRUE(h.ok());
    for (int i = 1; i <= 200; ++i) {
      auto r = Rec(i, static_cast<uint16_t>(i % 7), static_cast<uint32_t>(i * 3));
      EXPECT_TRUE(record::AddRecord(cx(), *h, r).ok());
    }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    // Folds the first 200 records into the constant part and builds its indexes, so the log that
    // follows starts empty.
    EXPECT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
    h = table::OpenTableByName(cx(), name, "", "", 0);
    EXPECT_TRUE(h.ok());
    for (int i = 201; i <= 240; ++i) {
      auto r = Rec(i, static_cast<uint16_t>(i % 7), static_cast<uint32_t>(i * 3));
      EXPECT_TRUE(record::AddRecord(cx(), *h, r).ok());
    }
    // Modified records get code r + 1000 and Qty r % 5, so their Qty values differ from the i % 7
    // pattern.
    for (uint32_t r = 10; r <= 200; r += 10) {
      auto m = Rec(static_cast<int>(r) + 1000, static_cast<uint16_t>(r % 5), r * 3);
      EXPECT_TRUE(record::ModifyRecord(cx(), *h, r, m).ok());
    }
    // Deletes 15, 45, 75, 105, 135, 165 and 195. Multiples of 30 are skipped because they were
    // modified, which leaves 233 current records.
    for (uint32_t r = 15; r <= 200; r += 15)
      if (r % 10 != 0) {
        EXPECT_TRUE(record::DeleteRecord(cx(), *h, r).ok());
      }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    return name;
  }

  // Every current record by record number.
  std::map<uint32_t, std::vector<uint8_t>> Records(int h) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    OpenTable* t = *table::TableRegistry::Find(cx(), h);
    EXPECT_TRUE(table::RefreshLogHeader(cx(), *t).ok());
    // Record numbers run from 1 to the log's highest; deleted records are skipped, so the map's
    // keys can have gaps.
    for (uint32_t r = 1; r <= t->log.highest; ++r) {
      std::vector<uint8_t> rec(kRecordLength);
      Status s = record::ReadRecord(cx(), h, r, nullptr, rec);
      if (s.code() == Code::kRecordDeleted) continue;
      EXPECT_TRUE(s.ok()) << r;
      out[r] = rec;
    }
    return out;
  }

  // Fields come first in the element numbering, then the key elements, as in Plan.
  static KeyKind KindOf(const OpenTable& t, int element) {
    size_t n = static_cast<size_t>(element);
    return n <= t.schema.fields.size() ? t.schema.fields[n - 1].key
                                       : t.schema.key_elements[n - 1 - t.schema.fields.size()].key;
  }

  // The records a search of |key| for |value| finds (value: the stored bytes).
  std::vector<uint32_t> Find(int h, int key, std::vector<uint8_t> value, Code* failure = nullptr) {
    OpenTable* t = *table::TableRegistry::Find(cx(), h);
    auto info = GetKeyInfo(t->schema, t->crypto_token, key);
    EXPECT_TRUE(info.ok());
    // Text keys are searched with a terminating zero byte added.
    if (info->is_text()) value.push_back(0);
    uint8_t sab[kSabSize] = {};
    Status s = SearchRecords(cx(), nullptr, sab, h, key, 2, value.data(), nullptr, false);
    if (failure != nullptr) *failure = s.code();
    std::vector<uint32_t> out;
    if (s.ok()) {
      const auto& bm = Sab(sab).content()->bytes;
      // Bit r of the result bitmap marks record r as found.
      for (uint32_t r = 0; r < bm.size() * 8; ++r)
        if (bm[r / 8] >> (r % 8) & 1) out.push_back(r);
    }
    ClearSab(sab);
    return out;
  }

  // Indexes valid; every index entry of every key names a constant-part
  // record holding its value; every current record is found by a search of
  // every key for its value.
  void CheckConsistent(int h) {
    OpenTable* t = *table::TableRegistry::Find(cx(), h);
    ASSERT_TRUE(t->indexes_valid);
    auto records = Records(h);
    for (int key = 1; key <= static_cast<int>(t->schema.element_count()); ++key) {
      SCOPED_TRACE("key " + std::to_string(key));
      auto info = GetKeyInfo(t->schema, t->crypto_token, key);
      ASSERT_TRUE(info.ok());
      if (!info->has_index()) continue;
      // Index entries exist only for constant-part records, so an empty constant part leaves only
      // the search checks.
      if (t->const_count > 0) {
        auto reader = IndexKeyReader::Open(cx(), t->file(table::FileType::kIndex), *info);
        ASSERT_TRUE(reader.ok()) << static_cast<int>(reader.code());
        // One entry per constant-part record.
        ASSERT_EQ(reader->size(), t->const_count);
        std::vector<uint8_t> stored(t->schema.stored_length());
        std::vector<uint8_t> prev;
        ASSERT_TRUE(reader
                        ->ForEachEntry(0, reader->size(),
                                       [&](std::span<const uint8_t> v, uint32_t r) {
                                         // The entry's value must equal the stored record's bytes
                                         // at the key's offset in the stored record.
                                         EXPECT_TRUE(record::ReadConstRecord(cx(), *t, r, stored).ok());
                                         EXPECT_EQ(0, std::memcmp(stored.data() + info->offset,
                                                                  v.data(), v.size()))
                                             << r;
                                         if (!prev.empty()) {
                                           // The entries must come in ascending key order.
                                           EXPECT_LE(CompareKeys(*info, prev, v), 0);
                                         }
                                         prev.assign(v.begin(), v.end());
                                         return true;
                                       })
                        .ok());
      }
      for (const auto& [r, rec] : records) {
        // The key's offset counts from the stored record. The caller's record is read here 3 bytes
        // further on, which is why 3 is taken off.
        std::vector<uint8_t> value(rec.begin() + (info->offset - 3),
                                   rec.begin() + (info->offset - 3 + info->length));
        auto found = Find(h, key, value);
        EXPECT_TRUE(std::find(found.begin(), found.end(), r) != found.end())
            << "record " << r << " not found";
        // A unique key must find exactly one record for each value.
        if (info->unique()) {
          EXPECT_EQ(found.size(), 1u) << "record " << r;
        }
      }
    }
  }

  // Opens |name| in a second process and checks that element |element| has
  // kind |kind| and that a search of it finds record |r| by its value.
  void SeenByAnotherProcess(const std::string& name, int element, KeyKind kind) {
    // Each failing step gives its own exit code, 10 to 13, so a failure shows which step went
    // wrong.
    auto child = nx::testing::RunInChild([&] {
      auto h = table::OpenTableByName(cx(), name, "", "", 0);
      if (!h.ok()) return 10;
      OpenTable* t = *table::TableRegistry::Find(cx(), *h);
      if (KindOf(*t, element) != kind) return 11;
      auto records = Records(*h);
      auto info = GetKeyInfo(t->schema, t->crypto_token, element);
      // Only the first current record is searched for.
      const auto& [r, rec] = *records.begin();
      std::vector<uint8_t> value(rec.begin() + (info->offset - 3),
                                 rec.begin() + (info->offset - 3 + info->length));
      auto found = Find(*h, element, value);
      if (std::find(found.begin(), found.end(), r) == found.end()) return 12;
      return table::CloseTable(cx(), *h).ok() ? 0 : 13;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
  }
};

TEST_F(KeyChangeTest, KeyKindsChangeAndTheChangeLasts) {
  struct Case {
    const char* what;
    int element;
    uint16_t new_type;
    KeyKind kind;                // afterwards
    const char* info;            // told afterwards, or null
  };
  // At the start the keys are Qty and Pre. Each case begins with a fresh table built by MakeTable.
  const Case kCases[] = {
      {"field gets a key", kCode, 1, KeyKind::kDuplicates,
       "1 key element type changed.\n0 denyed records found.\nElement name Code"},
      {"group gets a key", kPair, 1, KeyKind::kDuplicates,
       "1 key element type changed.\n0 denyed records found.\nElement name Pair"},
      {"field key dropped", kQty, 0, KeyKind::kNone, nullptr},
      {"substring key dropped", kPre, 0, KeyKind::kNone, nullptr},
      {"unique without doublets", kCode, 2, KeyKind::kUnique,
       "1 key element type changed.\n0 denyed records found.\nElement name Code"},
      {"autoincrement", kId, 3, KeyKind::kAutoincrement,
       "1 key element type changed.\n0 denyed records found.\nElement name Id"},
      {"unique group", kPair, 2, KeyKind::kUnique,
       "1 key element type changed.\n0 denyed records found.\nElement name Pair"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own table name from its element and new type.
    std::string name = MakeTable(std::string("t") + std::to_string(c.element) +
                                 std::to_string(c.new_type));
    // The index file before the change, used to check that a drop leaves its size unchanged.
    auto before = os::ReadWholeFile(name + ".nas");
    ASSERT_TRUE(before.ok());
    g_infos.clear();
    auto denied = ChangeKeyType(cx(), name, "", "", c.element, c.new_type, false, false);
    ASSERT_TRUE(denied.ok()) << static_cast<int>(denied.code());
    EXPECT_EQ(*denied, 0);
    if (c.info != nullptr) {
      ASSERT_FALSE(g_infos.empty());
      EXPECT_EQ(g_infos.back(), c.info);
    } else {
      // A drop builds nothing, so no message is sent.
      EXPECT_TRUE(g_infos.empty());
    }

    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    OpenTable* t = *table::TableRegistry::Find(cx(), *h);
    EXPECT_EQ(KindOf(*t, c.element), c.kind);
    // Adding a key to the two that exist gives 3, and dropping one leaves 1.
    EXPECT_EQ(t->schema.key_count(), (c.kind == KeyKind::kNone ? 1 : 3));
    ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
    if (c.kind == KeyKind::kNone) {
      // The region stays as unused space; the descriptor is cleared.
      auto after = os::ReadWholeFile(name + ".nas");
      EXPECT_EQ(after->size(), before->size());
      auto d = ReadDescriptor(cx(), t->file(table::FileType::kIndex), t->const_count, c.element);
      ASSERT_TRUE(d.ok());
      EXPECT_TRUE(d->empty());
    }
    if (c.kind == KeyKind::kUnique && c.element == kCode) {
      // A record repeating a value is refused from now on.
      auto dup = Rec(1, 1, 1);
      EXPECT_EQ(record::AddRecord(cx(), *h, dup).code(), Code::kUniqueKeyDoublet);
    }
    if (c.kind == KeyKind::kAutoincrement) {
      // The largest Id is 240 * 3; the next record gets the one after.
      auto r = Rec(999, 1, 5);
      ASSERT_TRUE(record::AddRecord(cx(), *h, r).ok());
      // The largest Id is record 240's 720, since the modified records' Ids go no higher than 600.
      EXPECT_EQ(LoadLe32(r.data() + 8), 721u);
    }
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    ASSERT_NO_FATAL_FAILURE(SeenByAnotherProcess(name, c.element, c.kind));
  }
}

TEST_F(KeyChangeTest, AUniqueKeyDeniesLaterDoubletsAndSavesThem) {
  std::string name = MakeTable("dbl");
  auto h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto records = Records(*h);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  // After the update the records keep their order: the first of each Qty stays.
  std::set<uint16_t> seen;
  std::vector<std::vector<uint8_t>> kept, refused;
  // Qty can only take 0 to 6, so at most 7 records are kept, and more than 100 of the 233 are
  // refused.
  for (const auto& [r, rec] : records) {
    (seen.insert(LoadLe16(rec.data() + 6)).second ? kept : refused).push_back(rec);
  }
  ASSERT_GT(refused.size(), 100u);

  g_infos.clear();
  auto denied = ChangeKeyType(cx(), name, "", "", kQty, 2, false, true);
  ASSERT_TRUE(denied.ok()) << static_cast<int>(denied.code());
  // Each refused record counts once as denied.
  EXPECT_EQ(*denied, static_cast<int32_t>(refused.size()));
  ASSERT_FALSE(g_infos.empty());
  EXPECT_EQ(g_infos.back(), "1 key type changed.\n" + std::to_string(refused.size()) +
                                " denyed record(s) out to table " + net_dir() + "/PROBLEM");

  h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(KindOf(**table::TableRegistry::Find(cx(), *h), kQty), KeyKind::kUnique);
  std::vector<std::vector<uint8_t>> now;
  for (const auto& [r, rec] : Records(*h)) now.push_back(rec);
  // The kept records remain, in their old order.
  EXPECT_EQ(now, kept);
  ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
  // Qty 3 is already held by a kept record.
  auto again = Rec(5000, 3, 1);
  EXPECT_EQ(record::AddRecord(cx(), *h, again).code(), Code::kUniqueKeyDoublet);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());

  auto problem = table::OpenTableByName(cx(), net_dir() + "/PROBLEM", "", "", 0);
  ASSERT_TRUE(problem.ok());
  std::vector<std::vector<uint8_t>> saved;
  for (const auto& [r, rec] : Records(*problem)) saved.push_back(rec);
  // `PROBLEM` holds exactly the refused records, in record order.
  EXPECT_EQ(saved, refused);
  ASSERT_TRUE(table::CloseTable(cx(), *problem).ok());
  ASSERT_NO_FATAL_FAILURE(SeenByAnotherProcess(name, kQty, KeyKind::kUnique));
}

TEST_F(KeyChangeTest, DescriptionOnlyChangesAndRefusals) {
  std::string name = MakeTable("flags");
  auto desc = [&] { return *os::ReadWholeFile(name + ".nxb"); };
  auto nas = [&] { return *os::ReadWholeFile(name + ".nas"); };

  // The same kind and flags: nothing is written.
  auto d0 = desc();
  auto n0 = nas();
  // Qty is already a key with no flags, so Plan gives kNothing and the description is unchanged
  // byte for byte.
  EXPECT_EQ(*ChangeKeyType(cx(), name, "", "", kQty, 1, false, false), 0);
  EXPECT_EQ(desc(), d0);
  // NULL allowed on: the description alone changes.
  EXPECT_EQ(*ChangeKeyType(cx(), name, "", "", kQty, 1 | 0x80, false, false), 0);
  EXPECT_NE(desc(), d0);
  EXPECT_EQ(nas(), n0);
  {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    OpenTable* t = *table::TableRegistry::Find(cx(), *h);
    EXPECT_TRUE(t->schema.fields[kQty - 1].null_allowed);
    EXPECT_FALSE(t->schema.fields[kQty - 1].incremental);  // counted needs a unique key
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  // Autoincrement down to unique, then to a key: the description alone.
  ASSERT_TRUE(ChangeKeyType(cx(), name, "", "", kId, 3, false, false).ok());
  auto n1 = nas();
  // 3 to 2 and then 2 to 1 are both description-only cells of the table, so the index file keeps
  // the bytes it had after the rebuild.
  EXPECT_EQ(*ChangeKeyType(cx(), name, "", "", kId, 2 | 0x40, false, false), 0);
  EXPECT_EQ(*ChangeKeyType(cx(), name, "", "", kId, 1, false, false), 0);
  EXPECT_EQ(nas(), n1);
  {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    OpenTable* t = *table::TableRegistry::Find(cx(), *h);
    EXPECT_EQ(t->schema.fields[kId - 1].key, KeyKind::kDuplicates);
    // Once Id is no longer kind 3, the parsed schema names no autoincrement field.
    EXPECT_EQ(t->schema.autoinc_field, -1);
    ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }

  struct Refusal {
    const char* what;
    int element;
    uint16_t new_type;
    Code code;
  };
  // Id is made the autoincrement field again, so Seq can be refused as a second one.
  ASSERT_TRUE(ChangeKeyType(cx(), name, "", "", kId, 3, false, false).ok());
  const Refusal kRefusals[] = {
      {"element 0", 0, 1, Code::kInvalidKeyNumber},
      {"beyond the elements", kPre + 1, 1, Code::kInvalidKeyNumber},
      {"autoincrement on a word", kQty, 3, Code::kInvalidElementType},
      {"autoincrement on text", kCode, 3, Code::kInvalidElementType},
      {"autoincrement on a group", kPair, 3, Code::kInvalidElementType},
      {"a second autoincrement field", kSeq, 3, Code::kInvalidElementDescription},
  };
  auto d1 = desc();
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ChangeKeyType(cx(), name, "", "", r.element, r.new_type, false, false).code(),
              r.code);
    // A refused change leaves the description as it was.
    EXPECT_EQ(desc(), d1);
  }
  EXPECT_EQ(ChangeKeyType(cx(), name, "", "bad", kCode, 1, false, false).code(),
            Code::kAccessDenied);
  // The export: element number and type as 16-bit values.
  EXPECT_EQ(NXCHANGEKEYTYPE(name.c_str(), "", "", 0, 1, 0, 0), -20);
  EXPECT_EQ(NXCHANGEKEYTYPE(name.c_str(), "", "", kCode, 1, 0, 0), 0);
  // A change of kind rewrites element bytes in place, so the description keeps its size.
  EXPECT_EQ(desc().size(), d1.size());
}

TEST_F(KeyChangeTest, GroupsAndSubstringsAreAddedReplacedAndRemoved) {
  std::string name = MakeTable("agg");
  // Added: a unique group (Id, Seq) and a substring of Code, names sanitised.
  std::vector<table::CallerElement> add = {El("1 id+seq", 1, 0, 2, 0x02, kId),
                                           El("Tail", 2, 3, 4, 0x01, kCode)};
  ASSERT_TRUE(AppendKeyElements(cx(), name, "", "", add).ok());
  auto desc = *os::ReadWholeFile(name + ".nxb");
  // A 48-byte header and 16 bytes for each of the 8 elements.
  EXPECT_EQ(desc.size(), 48u + 16u * 8u);
  {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    OpenTable* t = *table::TableRegistry::Find(cx(), *h);
    ASSERT_EQ(t->schema.element_count(), 8u);
    EXPECT_EQ(t->schema.key_elements[2].name, "__id_seq");
    EXPECT_EQ(t->schema.key_elements[2].width, 8u);
    EXPECT_EQ(t->schema.key_elements[3].name, "Tail");
    EXPECT_EQ(t->schema.key_elements[3].start, 3u);
    // Adding elements drops the indexes, so a search of Qty fails until the next build.
    EXPECT_FALSE(t->indexes_valid);  // dropped: the next build covers the new elements
    Code failure = Code::kOk;
    Find(*h, kQty, {1, 0}, &failure);
    EXPECT_EQ(failure, Code::kTableNotIndexed);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  // Builds every key, the two new elements included.
  ASSERT_TRUE(BuildIndexes(cx(), name, "", "", false, false).ok());
  {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  // Element 8 is Tail, a substring of Code with a key.
  ASSERT_NO_FATAL_FAILURE(SeenByAnotherProcess(name, 8, KeyKind::kDuplicates));

  // Replaced: element 7 becomes a substring of Code (chars 2..3), no key.
  std::vector<table::CallerElement> repl = {El("Mid", 2, 2, 2, 0x00, kCode)};
  ASSERT_TRUE(ModifyKeyElements(cx(), name, "", "", repl, 7).ok());
  // Removed: Pair (5) and Pre (6); Mid and Tail move down.
  ASSERT_TRUE(DeleteKeyElements(cx(), name, "", "", kPair, 2).ok());
  EXPECT_EQ(os::ReadWholeFile(name + ".nxb")->size(), 48u + 16u * 6u);
  ASSERT_TRUE(BuildIndexes(cx(), name, "", "", false, false).ok());
  {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    OpenTable* t = *table::TableRegistry::Find(cx(), *h);
    ASSERT_EQ(t->schema.key_elements.size(), 2u);
    EXPECT_EQ(t->schema.key_elements[0].name, "Mid");
    EXPECT_EQ(t->schema.key_elements[0].key, KeyKind::kNone);
    EXPECT_EQ(t->schema.key_elements[1].name, "Tail");
    // Qty and Tail are the only keys left, since Mid has none and Pre is gone.
    EXPECT_EQ(t->schema.key_count(), 2);
    ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  ASSERT_NO_FATAL_FAILURE(SeenByAnotherProcess(name, 6, KeyKind::kDuplicates));
}

TEST_F(KeyChangeTest, GroupAndSubstringRefusals) {
  std::string name = MakeTable("aggbad");
  auto before = *os::ReadWholeFile(name + ".nxb");
  auto nas = *os::ReadWholeFile(name + ".nas");
  struct Case {
    const char* what;
    table::CallerElement e;
  };
  // Every case is refused with kInvalidElementDescription, both as an append and as a replacement
  // of Pair.
  const Case kBad[] = {
      {"a field", El("F", 0, 4, 0, 0x00)},
      {"an autoincrement group", El("G", 1, 0, 2, 0x03, kCode)},
      {"a group past the fields", El("G", 1, 0, 2, 0x01, kSeq)},
      {"a group of no fields", El("G", 1, 0, 0, 0x01, kCode)},
      {"a group from field 0", El("G", 1, 0, 1, 0x01, 0)},
      {"a substring of a word", El("S", 2, 1, 1, 0x01, kQty)},
      {"a substring past its field", El("S", 2, 3, 5, 0x01, kCode)},
      {"a substring of no bytes", El("S", 2, 0, 1, 0x01, kCode)},
      {"a substring of field 7", El("S", 2, 1, 1, 0x01, 7)},
  };
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.what);
    std::vector<table::CallerElement> one = {c.e};
    EXPECT_EQ(AppendKeyElements(cx(), name, "", "", one).code(), Code::kInvalidElementDescription);
    EXPECT_EQ(ModifyKeyElements(cx(), name, "", "", one, kPair).code(),
              Code::kInvalidElementDescription);
  }
  std::vector<table::CallerElement> good = {El("G", 1, 0, 2, 0x01, kCode)};
  struct Range {
    int first, count;
  };
  // Seq is a field, 0 is out of range, two elements from Pre run past the end, and Pre + 1 does
  // not exist; each gives kInvalidKeyNumber.
  for (Range r : {Range{kSeq, 1}, Range{0, 1}, Range{kPre, 2}, Range{kPre + 1, 1}}) {
    SCOPED_TRACE(r.first);
    EXPECT_EQ(DeleteKeyElements(cx(), name, "", "", r.first, r.count).code(),
              Code::kInvalidKeyNumber);
    if (r.count == 1) {
      EXPECT_EQ(ModifyKeyElements(cx(), name, "", "", good, r.first).code(),
                Code::kInvalidKeyNumber);
    }
  }
  // Counts of 0 or less do nothing; missing records are refused by the export.
  EXPECT_TRUE(DeleteKeyElements(cx(), name, "", "", kPair, 0).ok());
  // A count of 0 returns 0 even with null records. With records missing, a count of 1 gives -5.
  EXPECT_EQ(NXTABLEAGREGATEAPPEND(name.c_str(), "", "", nullptr, 0), 0);
  EXPECT_EQ(NXTABLEAGREGATEAPPEND(name.c_str(), "", "", nullptr, 1), -5);
  EXPECT_EQ(NXTABLEAGREGATEMODIFY(name.c_str(), "", "", nullptr, 1, kPair), -5);
  // A negative count returns 0, while deleting the field Code returns -20.
  EXPECT_EQ(NXTABLEAGREGATEDELETE(name.c_str(), "", "", kPair, -3), 0);
  EXPECT_EQ(NXTABLEAGREGATEDELETE(name.c_str(), "", "", kCode, 1), -20);
  // A count of 0 returns 0 even with a wrong write password.
  EXPECT_EQ(NXTABLEAGREGATEAPPEND(name.c_str(), "", "wrong", nullptr, 0), 0);
  // None of the calls above changed the description or the index file.
  EXPECT_EQ(*os::ReadWholeFile(name + ".nxb"), before);
  EXPECT_EQ(*os::ReadWholeFile(name + ".nas"), nas);
  // The export reads the caller's 18-byte records.
  TNxElement rec = {};
  rec.Width = 1;
  rec.Offset = kCode;
  rec.Kind = 2;
  rec.Type = 3;
  rec.Flags = 1;
  std::strcpy(rec.Name, "Head");
  EXPECT_EQ(NXTABLEAGREGATEAPPEND(name.c_str(), "", "", &rec, 1), 0);
  EXPECT_EQ(os::ReadWholeFile(name + ".nxb")->size(), before.size() + 16);
}

// A process that dies between replacing the description and rewriting the
// dropped index's element count leaves a table that opens without valid
// indexes and takes a fresh build; a complete index with another element
// count is still refused.
TEST_F(KeyChangeTest, ADroppedIndexMayLagBehindNewKeyElements) {
  std::string name = MakeTable("lag");
  std::vector<table::CallerElement> add = {El("Tail", 2, 3, 4, 0x01, kCode)};
  ASSERT_TRUE(AppendKeyElements(cx(), name, "", "", add).ok());
  const std::string nas = name + ".nas";
  auto patch_count = [&](uint16_t count) {
    auto bytes = *os::ReadWholeFile(nas);
    // Overwrites the element count in the index header.
    StoreLe16(bytes.data() + IndexHeader::kOffElementCount, count);
    ASSERT_TRUE(os::ReplaceFileContents(nas, bytes).ok());
  };
  // With the appended element the description has 7 elements, while the index, dropped by the
  // append, now claims 6.
  ASSERT_NO_FATAL_FAILURE(patch_count(6));  // the count before the change
  {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    // The count mismatch over a dropped index still opens, but with the indexes marked invalid.
    EXPECT_FALSE((*table::TableRegistry::Find(cx(), *h))->indexes_valid);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  // A fresh build writes the right count, so every index is valid again.
  ASSERT_TRUE(BuildIndexes(cx(), name, "", "", false, false).ok());
  {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ((*table::TableRegistry::Find(cx(), *h))->schema.element_count(), 7u);
    ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  ASSERT_NO_FATAL_FAILURE(patch_count(6));  // now over a complete index
  // The same mismatch over a complete index makes the open fail with kFilesMismatch.
  EXPECT_EQ(table::OpenTableByName(cx(), name, "", "", 0).code(), Code::kFilesMismatch);
}

// Over dropped indexes a key change builds every index under the new kind.
TEST_F(KeyChangeTest, DroppedIndexesAreBuiltWholeByAKeyChange) {
  std::string name = MakeTable("dropped");
  // With the indexes dropped, BuildChangedKey builds every key, and CompleteIndexes marks them
  // complete after the commit.
  ASSERT_TRUE(DropIndexes(cx(), name, "", "").ok());
  auto denied = ChangeKeyType(cx(), name, "", "", kPair, 1, false, false);
  ASSERT_TRUE(denied.ok()) << static_cast<int>(denied.code());
  EXPECT_EQ(*denied, 0);
  auto h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(KindOf(**table::TableRegistry::Find(cx(), *h), kPair), KeyKind::kDuplicates);
  ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));  // Qty and Pre too
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
}

// A disk without room refuses the key's build before anything is written.
TEST_F(KeyChangeTest, ShortDiskSpaceKeepsTheOldKind) {
  class FullDisk : public DiskProbe {
   public:
    // The same facts for every path, and one disk for all, so the space check finds too little
    // room.
    StatusOr<DiskFacts> Facts(const std::string&) override { return DiskFacts{1000, 4096}; }
    bool SameDisk(const std::string&, const std::string&) override { return true; }
  } full;
  std::string name = MakeTable("full");
  auto desc = *os::ReadWholeFile(name + ".nxb");
  auto nas = *os::ReadWholeFile(name + ".nas");
  SetDiskProbe(&full);
  g_infos.clear();
  // Code moving from no key to a key is kBuildKey, so the space check runs before any index write.
  auto r = ChangeKeyType(cx(), name, "", "", kCode, 1, /*check_space=*/true, false);
  SetDiskProbe(nullptr);
  EXPECT_EQ(r.code(), Code::kNoDiskSpace);
  ASSERT_EQ(g_infos.size(), 1u);
  // The one message sent gives the space the build needs.
  EXPECT_EQ(g_infos[0], "It's needed about 4 Kb free disk space");
  EXPECT_EQ(*os::ReadWholeFile(name + ".nxb"), desc);
  EXPECT_EQ(*os::ReadWholeFile(name + ".nas"), nas);
  // Without the check the same change goes through.
  EXPECT_TRUE(ChangeKeyType(cx(), name, "", "", kCode, 1, false, false).ok());
}

// A second table open in another process keeps every change out.
TEST_F(KeyChangeTest, ATableOpenElsewhereIsNotChanged) {
  std::string name = MakeTable("busy");
  auto before = *os::ReadWholeFile(name + ".nxb");
  // The child holds the table open while the calls below run.
  nx::testing::BackgroundChild holder([&] {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    return h.ok() ? 0 : 1;
  });
  ASSERT_TRUE(holder.ready());
  // The exclusive open fails, so neither call writes anything.
  EXPECT_EQ(ChangeKeyType(cx(), name, "", "", kCode, 1, false, false).code(), Code::kTableShared);
  std::vector<table::CallerElement> add = {El("G", 1, 0, 2, 0x01, kCode)};
  EXPECT_EQ(AppendKeyElements(cx(), name, "", "", add).code(), Code::kTableShared);
  EXPECT_EQ(*os::ReadWholeFile(name + ".nxb"), before);
}

TEST_F(KeyChangeTest, AKilledKeyChangeLeavesTheOldOrTheNewKind) {
  uint32_t seed = std::random_device{}();
  // NX_TEST_SEED replays a failing run's kill points.
  if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
  std::printf("key change kill seed %u (set NX_TEST_SEED to repeat)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  dir().MakeSubdir("pristine");
  const std::string pristine = MakeTable("pristine/crash");
  // Each run works on fresh copies of the pristine table's five files.
  const char* kExt[] = {".nxb", ".nas", ".ndt", ".ndn", ".ndr"};
  auto copy_to = [&](const std::string& d) {
    for (const char* e : kExt) {
      auto bytes = os::ReadWholeFile(pristine + e);
      ASSERT_TRUE(bytes.ok()) << e;
      ASSERT_TRUE(os::ReplaceFileContents(d + "/crash" + e, *bytes).ok());
    }
  };

  // The records in record-number order (an update before a full rebuild
  // renumbers them but keeps their order), and those a unique Qty keeps: the
  // first of each value.
  using Contents = std::vector<std::vector<uint8_t>>;
  auto contents = [&](int h) {
    Contents out;
    for (const auto& [r, rec] : Records(h)) out.push_back(rec);
    return out;
  };
  Contents all, unique_qty;
  {
    auto h = table::OpenTableByName(cx(), pristine, "", "", 0);
    ASSERT_TRUE(h.ok());
    all = contents(*h);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    std::set<uint16_t> seen;
    for (const auto& rec : all)
      if (seen.insert(LoadLe16(rec.data() + 6)).second) unique_qty.push_back(rec);
    ASSERT_LT(unique_qty.size(), all.size());
  }

  struct Change {
    const char* what;
    int element;
    uint16_t new_type;
    KeyKind old_kind, new_kind;
    const Contents* new_records;  // what the table holds under the new kind
  };
  // One change per action: build, drop, full rebuild with refused records, and full rebuild to
  // autoincrement.
  const Change kChanges[] = {
      {"build a key", kCode, 1, KeyKind::kNone, KeyKind::kDuplicates, &all},
      {"drop a key", kQty, 0, KeyKind::kDuplicates, KeyKind::kNone, &all},
      {"unique with denied records", kQty, 2, KeyKind::kDuplicates, KeyKind::kUnique, &unique_qty},
      {"autoincrement", kId, 3, KeyKind::kNone, KeyKind::kAutoincrement, &all},
  };
  const os::FaultOp kOps[] = {os::FaultOp::kWrite, os::FaultOp::kFlush, os::FaultOp::kRename};
  int killed = 0, old_kind = 0;
  for (size_t which = 0; which < std::size(kChanges); ++which) {
    const Change& c = kChanges[which];
    SCOPED_TRACE(c.what);
    // How many file operations a whole change makes.
    std::string dry = dir().MakeSubdir("dry" + std::to_string(which));
    ASSERT_NO_FATAL_FAILURE(copy_to(dry));
    uint32_t counts[3];
    {
      os::ScopedFaultInjection guard;
      // A read count that is never reached, so the dry run completes while the injector counts
      // each kind of operation.
      os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
      ASSERT_TRUE(ChangeKeyType(cx(), dry + "/crash", "", "", c.element, c.new_type, false, true)
                      .ok());
      for (int i = 0; i < 3; ++i) counts[i] = os::FaultInjector::Count(kOps[i]);
    }
    // Each change makes at least one rename, the commit among them.
    ASSERT_GT(counts[2], 0u);
    // Every rename (the commit point among them), then writes and flushes
    // picked at random.
    const int renames = static_cast<int>(counts[2]);
    for (int run = 0; run < renames + 15; ++run) {
      // The first `renames` runs kill at each rename in turn, then 15 runs kill at a randomly
      // chosen write or flush.
      int op = run < renames ? 2 : static_cast<int>(rng() % 2);
      uint32_t n = run < renames ? static_cast<uint32_t>(run + 1) : 1 + rng() % counts[op];
      SCOPED_TRACE("run " + std::to_string(run) + " op " + std::to_string(op) + " n " +
                   std::to_string(n));
      std::string d = dir().MakeSubdir("k" + std::to_string(which) + "_" + std::to_string(run));
      ASSERT_NO_FATAL_FAILURE(copy_to(d));
      std::string name = d + "/crash";
      auto child = nx::testing::RunInChild([&] {
        // The child exits with 77 at the nth operation of the chosen kind.
        os::FaultInjector::ExitAtNth(kOps[op], n, 77);
        return ChangeKeyType(cx(), name, "", "", c.element, c.new_type, false, true).ok() ? 0 : 1;
      });
      ASSERT_TRUE(child.exited);
      // A change that finishes before the chosen operation exits 0.
      ASSERT_TRUE(child.exit_code == 77 || child.exit_code == 0) << child.exit_code;
      killed += child.exit_code == 77;

      auto h = table::OpenTableByName(cx(), name, "", "", 0);
      ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
      KeyKind kind = KindOf(**table::TableRegistry::Find(cx(), *h), c.element);
      // After a kill the table opens under the old kind or the new one, never something in
      // between.
      EXPECT_TRUE(kind == c.old_kind || kind == c.new_kind) << static_cast<int>(kind);
      old_kind += kind == c.old_kind;
      // The records go with the kind: all of them under the old one.
      EXPECT_EQ(contents(*h), kind == c.old_kind ? all : *c.new_records);
      ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
      ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    }
  }
  std::printf("key change kill runs: %d killed, %d left the old kind\n", killed, old_kind);
  // At least 40 kills over all the runs, so the checks above ran on many interrupted changes.
  EXPECT_GE(killed, 40);
}

}  // namespace
}  // namespace nx::query
