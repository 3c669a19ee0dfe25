// Record operations on disk: the log's bytes, round trips through close and
// reopen and through a second process, NULLs, domains, keys, limits.
#include "engine/record/record_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/lock/holds.h"
#include "engine/os/file.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/open_table.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/golden.h"
#include "engine/testing/run_in_child.h"

namespace nx::record {
namespace {

using nx::testing::HexToBytes;
using table::CallerElement;
using table::El;

// Returns the whole file, or an empty vector when it cannot be read, so a missing file simply
// compares unequal to any expected bytes.
std::vector<uint8_t> ReadFile(const std::string& path) {
  auto r = os::ReadWholeFile(path);
  return r.ok() ? *r : std::vector<uint8_t>{};
}

// Each test's tables live in the fixture's own directory; every table name passes through Name, so
// the same base names can be reused across tests.
class RecordStoreTest : public nx::testing::EngineTest {
 protected:
  std::string Name(const char* base) { return dir().Join(base); }

  // On failure the error code is recorded as a test failure and -1 comes back as the handle, so
  // the calls after it fail too instead of touching another table.
  int Create(const char* base, std::vector<CallerElement> elements, const char* crypto = "",
             uint16_t flags = 0) {
    auto h = table::CreateTable(cx(), Name(base), elements, crypto, "", "", flags);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  // Same failure rule as Create: the code is reported and -1 is returned.
  int Open(const char* base, uint16_t flags = 0) {
    auto h = table::OpenTableByName(cx(), Name(base), "", "", flags);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  void Close(int h) { EXPECT_TRUE(table::CloseTable(cx(), h).ok()); }

  // Runs |body| in a child process with a context of its own and the network
  // table |base| open there; gives the child's exit code: 0 when the body
  // gave 0 and the table closed, else the body's code or 10-13 for the
  // setting up and closing, -1 when the child did not exit.
  int InAnotherProcess(const char* base, const std::function<int(Context&, int)>& body) {
    const std::string name = Name(base);
    // Taken in the parent before the child starts, so the child can start a context of its own
    // from the same settings.
    const InitRecord init = InitRecordFor();
    auto child = nx::testing::RunInChild([&]() -> int {
      if (!StartContext(init).ok()) return 10;
      Context* c = CurrentContext();
      if (c == nullptr) return 11;
      auto t = table::OpenTableByName(*c, name, "", "", open_flags::kNetwork);
      if (!t.ok()) return 12;
      // A nonzero body code is passed straight through, which is why the bodies use codes from 23
      // up: they never collide with the 10-13 of the setup and closing.
      if (int rc = body(*c, *t)) return rc;
      return table::CloseTable(*c, *t).ok() ? 0 : 13;
    });
    return child.exited ? child.exit_code : -1;
  }

  // A failed read is recorded but the zero-filled buffer is still returned, so any comparison made
  // on it fails as well.
  std::vector<uint8_t> Read(int h, uint32_t r, uint32_t length) {
    std::vector<uint8_t> out(length);
    Status s = ReadRecord(cx(), h, r, nullptr, out);
    EXPECT_TRUE(s.ok()) << static_cast<int>(s.code());
    return out;
  }
};

// char 4 "T" NULL allowed | dword autoincrement "Id" | word "Qty": record
// length 10, stored length 13.
std::vector<CallerElement> SmallTable() {
  // Record length 4 + 4 + 2 = 10; each stored image adds the 3-byte record number in front, giving
  // 13, the length the log header shows as 0D 00.
  return {El("T", 0, 0, 4, 0x80), El("Id", 0, 8, 0, 0x03), El("Qty", 0, 4, 0, 0)};
}

// The text is cut to 4 bytes ("three" becomes "thre") and the rest is left zero; Id goes at offset
// 4 and Qty at offset 8, both little-endian.
std::vector<uint8_t> SmallRecord(const char* text, uint32_t id, uint16_t qty) {
  std::vector<uint8_t> r(10, 0);
  std::memcpy(r.data(), text, std::min<size_t>(4, std::strlen(text)));
  StoreLe32(r.data() + 4, id);
  StoreLe16(r.data() + 8, qty);
  return r;
}

// Each entry is 6 bytes: a 3-byte record number, then a 3-byte image slot, with slot 0 marking a
// deletion. The ndr images show the texts padded with spaces where the record held zero bytes. The
// modified image keeps Id 1 even though the caller passed 99.
TEST_F(RecordStoreTest, LogFilesHaveTheGoldenBytes) {
  int h = Create("small", SmallTable());
  auto r1 = SmallRecord("ab", 0, 5);
  auto r2 = SmallRecord("xyz", 0, 7);
  // Id is passed as 0, so the engine assigns the autoincrement values 1 and then 2.
  ASSERT_EQ(AddRecord(cx(), h, r1)->record, 1u);
  ASSERT_EQ(AddRecord(cx(), h, r2)->record, 2u);
  auto m = SmallRecord("abc", 99, 6);
  auto mod = ModifyRecord(cx(), h, 1, m);
  ASSERT_TRUE(mod.ok());
  EXPECT_EQ(mod->record, 3u);  // the modification's slot
  EXPECT_EQ(mod->handle, 0x1000003u);
  ASSERT_TRUE(DeleteRecord(cx(), h, 2).ok());
  Close(h);
  EXPECT_EQ(ReadFile(Name("small.ndn")),
            HexToBytes("4E 6F 72 76 65 78 00 01 02 03"
                       "02 00 00 00"  // last autoincrement value 2
                       "02 00 00"     // highest record number 2
                       "02 00 00"     // added 2
                       "01 00 00"     // deleted 1
                       "01 00 00"     // modified 1
                       "00 00 00 00 00 00"
                       "01 00 00 01 00 00"     // record 1, slot 1
                       "02 00 00 02 00 00"     // record 2, slot 2
                       "01 00 00 03 00 00"     // record 1 modified, slot 3
                       "02 00 00 00 00 00"));  // record 2 deleted
  EXPECT_EQ(ReadFile(Name("small.ndr")),
            HexToBytes("4E 6F 72 76 65 78 00 01 02 04  0D 00  00 00 00 00 00 00 00 00"
                       "00 00 00 00 00 00 00 00 00 00 00 00"
                       "01 00 00  61 62 20 20  01 00 00 00  05 00"
                       "02 00 00  78 79 7A 20  02 00 00 00  07 00"
                       "01 00 00  61 62 63 20  01 00 00 00  06 00"));
}

TEST_F(RecordStoreTest, ChangesReadBackAfterReopen) {
  // The "Key" crypto argument is why the texts must not appear in the raw log.
  int h = Create("sample", table::SampleRequest(), "Key", create_flags::kWindowsCharset);
  auto len = *RecordLength(cx(), h);
  ASSERT_EQ(len, 52u);
  std::vector<std::vector<uint8_t>> want;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> rec(len);
    // Every field starts out holding its NULL encoding; only the name, byte, word and double
    // fields are then set.
    FillNullRecord(table::TableRegistry::Find(cx(), h).value()->schema, rec);
    std::string name = "Client" + std::to_string(i);
    std::memcpy(rec.data(), name.data(), name.size());
    rec[14] = static_cast<uint8_t>(i);  // byte
    StoreLe16(rec.data() + 17, 0);      // word: counted key, assigned
    StoreLeDouble(rec.data() + 44, i * 1.5);
    auto added = AddRecord(cx(), h, rec);
    ASSERT_TRUE(added.ok()) << static_cast<int>(added.code());
    EXPECT_EQ(added->record, static_cast<uint32_t>(i + 1));
    // AddRecord writes the assigned autoincrement and counted-key values back into the caller's
    // buffer, so |want| holds exactly what should read back.
    EXPECT_EQ(LoadLe32(rec.data() + 28), static_cast<uint32_t>(i + 1));  // autoincrement
    EXPECT_EQ(LoadLe16(rec.data() + 17), i + 1);                         // counted key
    want.push_back(rec);
  }
  // want[4] is record 5, the one modified next.
  std::memcpy(want[4].data(), "Changed   ", 10);
  ASSERT_TRUE(ModifyRecord(cx(), h, 5, want[4]).ok());
  ASSERT_TRUE(DeleteRecord(cx(), h, 7).ok());
  // The surrogate counter stays at 20 after the deletion of record 7.
  EXPECT_EQ(*LastSurrogate(cx(), h), 20);
  Close(h);

  // The raw log does not show the texts; the engine reads them back exactly.
  auto raw = ReadFile(Name("sample.ndr"));
  std::string text(raw.begin(), raw.end());
  EXPECT_EQ(text.find("Client"), std::string::npos);
  EXPECT_EQ(text.find("Changed"), std::string::npos);

  auto r = table::OpenTableByName(cx(), Name("sample"), "", "", 0);
  ASSERT_TRUE(r.ok());
  for (uint32_t i = 1; i <= 20; ++i) {
    std::vector<uint8_t> out(len);
    Status s = ReadRecord(cx(), *r, i, nullptr, out);
    if (i == 7) {
      EXPECT_EQ(s.code(), Code::kRecordDeleted);
      continue;
    }
    ASSERT_TRUE(s.ok()) << i;
    EXPECT_EQ(out, want[i - 1]) << i;
  }
  uint8_t state[table::kTableStateSize];
  ASSERT_TRUE(table::TableState(cx(), *r, state).ok());
  // After twenty additions, one modification and one deletion, the state gives 20 at offset 4 and
  // 1 at offsets 8 and 12.
  EXPECT_EQ(LoadLe32(state + 4), 20u);
  EXPECT_EQ(LoadLe32(state + 8), 1u);
  EXPECT_EQ(LoadLe32(state + 12), 1u);
  Close(*r);
}

TEST_F(RecordStoreTest, NullEncodingsOfEveryTypeRoundTrip) {
  std::vector<CallerElement> all;
  // All twelve types, each 3 wide and with flag 0x80 (NULL allowed), so NullRecord has an encoding
  // to write for every field.
  for (uint8_t type = 0; type < 12; ++type) {
    all.push_back(El(("F" + std::to_string(type)).c_str(), 0, type, 3, 0x80));
  }
  int h = Create("nulls", all);
  auto t = *table::TableRegistry::Find(cx(), h);
  std::vector<uint8_t> rec(t->schema.record_length);
  ASSERT_TRUE(NullRecord(cx(), h, rec).ok());
  ASSERT_TRUE(AddRecord(cx(), h, rec).ok());
  Close(h);
  h = Open("nulls");
  t = *table::TableRegistry::Find(cx(), h);
  auto back = Read(h, 1, t->schema.record_length);
  EXPECT_EQ(back, rec);
  // Each field is checked through IsNull at its own offset and width, not only the record as a
  // whole.
  for (const auto& f : t->schema.fields) {
    EXPECT_TRUE(table::IsNull(f.type, f.null_char,
                              std::span<const uint8_t>(back).subspan(f.offset, f.width)))
        << f.name;
  }
  Close(h);
}

TEST_F(RecordStoreTest, DomainsNullsAndTexts) {
  int h = Create("dom", {El("I", 0, 3, 0, 0x00), El("J", 0, 3, 0, 0x80), El("T", 0, 0, 6, 0)});
  std::vector<uint8_t> rec = {0x00, 0x80, 0x01, 0x00, 'A', 'B', 0, 'z', 'z', 'z'};
  EXPECT_EQ(AddRecord(cx(), h, rec).code(), Code::kKeyDomainFailure);
  rec[1] = 0x00;
  rec[2] = 0x00;
  rec[3] = 0x80;  // NULL where NULL is allowed
  ASSERT_TRUE(AddRecord(cx(), h, rec).ok());
  // Everything after the text's zero byte, including "zzz", reads back as spaces.
  EXPECT_EQ(Read(h, 1, 10), (std::vector<uint8_t>{0, 0, 0x00, 0x80, 'A', 'B', ' ', ' ', ' ', ' '}));
  Close(h);
}

TEST_F(RecordStoreTest, RecordNumbersHandlesAndDeletion) {
  int h = Create("small", SmallTable());
  auto r1 = SmallRecord("ab", 0, 5);
  auto added = AddRecord(cx(), h, r1);
  ASSERT_TRUE(added.ok());
  // 14 bytes: the 4-byte record number in front of the 10-byte record.
  std::vector<uint8_t> by_handle(14);
  ASSERT_TRUE(ReadRecordByHandle(cx(), h, added->handle, by_handle).ok());
  EXPECT_EQ(LoadLe32(by_handle.data()), 1u);
  EXPECT_EQ(std::vector<uint8_t>(by_handle.begin() + 4, by_handle.end()), Read(h, 1, 10));
  // Image 9 does not exist in a log holding one image, so the handle is refused.
  EXPECT_EQ(ReadRecordByHandle(cx(), h, 0x1000009, by_handle).code(), Code::kInvalidRecordNumber);
  EXPECT_EQ(*RecnoFromHandle(cx(), h, added->handle), 1u);
  // Record 1's latest version is log image 1, so its handle is kLogImageMark | 1.
  EXPECT_EQ(*HandleFromRecno(cx(), h, 1, nullptr), 0x1000001u);

  // A modification keeps the stored autoincrement value.
  auto m = SmallRecord("cd", 77, 6);
  ASSERT_TRUE(ModifyRecord(cx(), h, 1, m).ok());
  EXPECT_EQ(LoadLe32(m.data() + 4), 1u);
  // The modification wrote image 2, which is now record 1's latest version.
  EXPECT_EQ(*HandleFromRecno(cx(), h, 1, nullptr), 0x1000002u);

  std::vector<uint8_t> out(10);
  EXPECT_EQ(ReadRecord(cx(), h, 0, nullptr, out).code(), Code::kInvalidRecordNumber);
  // Record 0 is never valid, and record 2 lies past the highest record number, which is 1.
  EXPECT_EQ(ReadRecord(cx(), h, 2, nullptr, out).code(), Code::kInvalidRecordNumber);
  ASSERT_TRUE(DeleteRecord(cx(), h, 1).ok());
  EXPECT_EQ(DeleteRecord(cx(), h, 1).code(), Code::kRecordDeleted);
  EXPECT_EQ(ReadRecord(cx(), h, 1, nullptr, out).code(), Code::kRecordDeleted);
  EXPECT_EQ(ModifyRecord(cx(), h, 1, m).code(), Code::kRecordDeleted);
  EXPECT_EQ(HandleFromRecno(cx(), h, 1, nullptr).code(), Code::kRecordDeleted);
  // Autoincrement values never repeat, even after a deletion.
  auto r2 = SmallRecord("ef", 0, 1);
  // Record numbers and autoincrement values go on from 1 even though record 1 was deleted.
  ASSERT_EQ(AddRecord(cx(), h, r2)->record, 2u);
  EXPECT_EQ(LoadLe32(r2.data() + 4), 2u);
  Close(h);
}

TEST_F(RecordStoreTest, SnapshotReadsSeeTheOlderState) {
  int h = Create("small", SmallTable());
  auto r1 = SmallRecord("old", 0, 1);
  ASSERT_TRUE(AddRecord(cx(), h, r1).ok());
  auto t = *table::TableRegistry::Find(cx(), h);
  // Taken after the first addition only, so it covers record 1's first image and nothing later.
  LogSnapshot before = CurrentSnapshot(*t);
  auto m = SmallRecord("new", 0, 2);
  ASSERT_TRUE(ModifyRecord(cx(), h, 1, m).ok());
  auto r2 = SmallRecord("two", 0, 3);
  ASSERT_TRUE(AddRecord(cx(), h, r2).ok());
  std::vector<uint8_t> out(10);
  ASSERT_TRUE(ReadRecord(cx(), h, 1, &before, out).ok());
  EXPECT_EQ(out[0], 'o');
  EXPECT_EQ(ReadRecord(cx(), h, 2, &before, out).code(), Code::kInvalidRecordNumber);
  // As of |before|, record 1's latest version is still image 1, not the modification's image 2.
  EXPECT_EQ(*HandleFromRecno(cx(), h, 1, &before), 0x1000001u);
  ASSERT_TRUE(ReadRecord(cx(), h, 1, nullptr, out).ok());
  EXPECT_EQ(out[0], 'n');
  Close(h);
}

// Every earlier state of a log whose records are added, changed many times
// and deleted reads back as it was: each record as of each state, against a
// model kept beside the changes.
TEST_F(RecordStoreTest, ReadsAsOfEveryEarlierStateMatchAModel) {
  int h = Create("states", SmallTable());
  auto t = *table::TableRegistry::Find(cx(), h);
  using Records = std::map<uint32_t, std::optional<uint16_t>>;  // qty; none: deleted
  Records now;
  std::vector<std::pair<LogSnapshot, Records>> states;
  std::mt19937 rng(5);
  // Raised on every step, so each version carries its own Qty and a read shows which version it
  // found.
  uint16_t qty = 0;
  for (int step = 0; step < 300; ++step) {
    std::vector<uint32_t> alive;
    for (const auto& [r, q] : now)
      if (q) alive.push_back(r);
    // pick 0-1 (or no live record) adds; 2-8 modifies; 9 deletes. For picks 2-5 the record comes
    // from the first three live records, otherwise from all of them.
    const int pick = static_cast<int>(rng() % 10);
    ++qty;
    if (alive.empty() || pick < 2) {
      auto rec = SmallRecord("a", 0, qty);
      auto added = AddRecord(cx(), h, rec);
      ASSERT_TRUE(added.ok());
      now[added->record] = qty;
    } else {
      // Mostly the first few records: long chains of versions.
      uint32_t r = alive[rng() % std::min<size_t>(alive.size(), pick < 6 ? 3 : alive.size())];
      if (pick < 9) {
        auto rec = SmallRecord("m", 0, qty);
        ASSERT_TRUE(ModifyRecord(cx(), h, r, rec).ok());
        now[r] = qty;
      } else {
        ASSERT_TRUE(DeleteRecord(cx(), h, r).ok());
        now[r] = std::nullopt;
      }
    }
    states.emplace_back(CurrentSnapshot(*t), now);
  }
  std::vector<uint8_t> out(10);
  for (size_t i = 0; i < states.size(); ++i) {
    const auto& [snap, records] = states[i];
    // Goes one past the state's highest record number, so each state also checks that the next
    // number is still invalid.
    for (uint32_t r = 1; r <= snap.highest + 1; ++r) {
      Status s = ReadRecord(cx(), h, r, &snap, out);
      auto it = records.find(r);
      if (it == records.end()) {
        EXPECT_EQ(s.code(), Code::kInvalidRecordNumber) << "state " << i << " record " << r;
      } else if (!it->second) {
        EXPECT_EQ(s.code(), Code::kRecordDeleted) << "state " << i << " record " << r;
      } else {
        ASSERT_TRUE(s.ok()) << "state " << i << " record " << r;
        EXPECT_EQ(LoadLe16(out.data() + 8), *it->second) << "state " << i << " record " << r;
      }
    }
  }
  Close(h);
}

TEST_F(RecordStoreTest, UniqueAndCountedKeys) {
  // char 3 unique | byte unique counted
  int h = Create("keys", {El("K", 0, 0, 3, 0x02), El("N", 0, 2, 0, 0x42)});
  std::vector<uint8_t> a = {'a', 'a', 'a', 0};
  std::vector<uint8_t> b = {'b', 'b', 'b', 0};
  ASSERT_TRUE(AddRecord(cx(), h, a).ok());
  // The counted key was passed as 0 and comes back as 1.
  EXPECT_EQ(a[3], 1);
  // K equals the live record 1's K, so the add is refused with kUniqueKeyDoublet.
  EXPECT_EQ(AddRecord(cx(), h, a).code(), Code::kUniqueKeyDoublet);
  ASSERT_TRUE(AddRecord(cx(), h, b).ok());
  EXPECT_EQ(b[3], 2);
  auto found = RecordByUnique(cx(), h, 1, b, nullptr);
  ASSERT_TRUE(found.ok());
  // Record 2's latest version is log image 2, so a handle comes back, not the record number.
  EXPECT_EQ(*found, 0x1000002u);
  ASSERT_TRUE(DeleteRecord(cx(), h, 1).ok());
  ASSERT_TRUE(AddRecord(cx(), h, a).ok());  // equal to a deleted record only
  // The counted value goes on to 3; the deleted record's 1 is not reused.
  EXPECT_EQ(a[3], 3);
  // Record 2 would take K "aaa", which is now held by the live record 3.
  EXPECT_EQ(ModifyRecord(cx(), h, 2, a).code(), Code::kUniqueKeyDoublet);
  // N = 1 belonged only to the deleted record 1, so the lookup finds nothing and gives 0.
  EXPECT_EQ(RecordByUnique(cx(), h, 2, std::vector<uint8_t>{1}, nullptr).value(), 0u);
  Close(h);
}

TEST_F(RecordStoreTest, CountedKeyOverflow) {
  int h = Create("over", {El("N", 0, 2, 0, 0x42)});
  std::vector<uint8_t> rec = {0};
  // Write the largest value through a modification, then add once more.
  ASSERT_TRUE(AddRecord(cx(), h, rec).ok());
  // A modification stores a value the caller writes into the counted key, unlike an autoincrement
  // element, which keeps its stored value.
  rec[0] = 254;
  ASSERT_TRUE(ModifyRecord(cx(), h, 1, rec).ok());
  // With 254 stored, the addition that would count on from it is refused with kAutoincOverflow.
  EXPECT_EQ(AddRecord(cx(), h, rec).code(), Code::kAutoincOverflow);
  Close(h);
}

TEST_F(RecordStoreTest, OperationsTheOpenModeRefuses) {
  int h = Create("small", SmallTable());
  auto r = SmallRecord("a", 0, 1);
  ASSERT_TRUE(AddRecord(cx(), h, r).ok());
  Close(h);
  // Open without add, modify and delete rights: all three changes are refused while reads still
  // work.
  h = Open("small", open_flags::kNoAdd | open_flags::kNoModify | open_flags::kNoDelete);
  EXPECT_EQ(AddRecord(cx(), h, r).code(), Code::kNotAllowed);
  EXPECT_EQ(ModifyRecord(cx(), h, 1, r).code(), Code::kNotAllowed);
  EXPECT_EQ(DeleteRecord(cx(), h, 1).code(), Code::kNotAllowed);
  EXPECT_EQ(Read(h, 1, 10)[0], 'a');
  Close(h);
  // A read-only open refuses additions in the same way.
  h = Open("small", open_flags::kReadOnly);
  EXPECT_EQ(AddRecord(cx(), h, r).code(), Code::kNotAllowed);
  Close(h);
}

// A constant part written the way the table update writes it (packed and
// scrambled records, their addresses in the index file) reads back through
// the index, and log changes take precedence over it.
TEST_F(RecordStoreTest, ConstantPartRecordsReadThroughTheIndex) {
  int h = Create("cp", SmallTable(), "Key");
  auto t = *table::TableRegistry::Find(cx(), h);
  table::TableSchema schema = t->schema;
  table::PasswordToken token = t->crypto_token;
  Close(h);
  std::vector<uint8_t> ndt(32), nas(32);
  table::ConstPartHeader ch;
  // 13 = the 3-byte record number plus the 10-byte record.
  ch.stored_length = 13;
  ch.record_count = 2;
  ch.crypto_token = token;
  ch.last_autoinc = 2;
  ch.EncodeTo(std::span<uint8_t, 32>(ndt.data(), 32));
  table::FileHeader::For(table::FileType::kIndex).EncodeTo(std::span<uint8_t, 10>(nas.data(), 10));
  StoreLe32(nas.data() + 10, 2);
  // Bytes 10-15 of the index hold the record count and then the value 3, as the constant part's
  // writer sets them.
  StoreLe16(nas.data() + 14, 3);
  nas[16] = 1;
  std::vector<std::vector<uint8_t>> records = {SmallRecord("one", 1, 10),
                                               SmallRecord("two", 2, 20)};
  for (uint32_t r = 1; r <= 2; ++r) {
    std::vector<uint8_t> stored(3);
    StoreLe24(stored.data(), r);
    stored.insert(stored.end(), records[r - 1].begin(), records[r - 1].end());
    // The record is put into its canonical form first, and |records| keeps that form, because it
    // is what the reads give back.
    Canonise(schema, std::span<uint8_t>(stored).subspan(3));
    records[r - 1].assign(stored.begin() + 3, stored.end());
    auto packed = PackRecord(schema, stored);
    ScrambleRecord(packed, token, r, 13);
    uint8_t addr[4];
    // Each record's address is its offset in the ndt file, taken before its packed bytes are
    // appended.
    StoreLe32(addr, static_cast<uint32_t>(ndt.size()));
    nas.insert(nas.end(), addr, addr + 4);
    ndt.insert(ndt.end(), packed.begin(), packed.end());
  }
  nas.resize(nas.size() + 12 * 3, 0);
  ASSERT_TRUE(os::ReplaceFileContents(Name("cp.ndt"), ndt).ok());
  ASSERT_TRUE(os::ReplaceFileContents(Name("cp.nas"), nas).ok());
  // With both log files removed, Open rebuilds them from the constant part.
  ASSERT_TRUE(os::DeleteFile(Name("cp.ndn")).ok());
  ASSERT_TRUE(os::DeleteFile(Name("cp.ndr")).ok());

  h = Open("cp");
  // Missing log files were made anew from the constant part.
  auto ndn = ReadFile(Name("cp.ndn"));
  ASSERT_EQ(ndn.size(), 32u);
  // At offset 14 is the highest record number and at offset 10 the last autoincrement value, both
  // carried over from the constant part's 2.
  EXPECT_EQ(LoadLe24(ndn.data() + 14), 2u);
  EXPECT_EQ(LoadLe32(ndn.data() + 10), 2u);
  EXPECT_EQ(Read(h, 1, 10), records[0]);
  EXPECT_EQ(Read(h, 2, 10), records[1]);
  // No log image exists for record 2, so its handle is the plain record number, without
  // kLogImageMark.
  EXPECT_EQ(*HandleFromRecno(cx(), h, 2, nullptr), 2u);
  std::vector<uint8_t> by_handle(14);
  ASSERT_TRUE(ReadRecordByHandle(cx(), h, 2, by_handle).ok());
  EXPECT_EQ(LoadLe32(by_handle.data()), 2u);
  auto m = SmallRecord("mod", 0, 30);
  ASSERT_TRUE(ModifyRecord(cx(), h, 2, m).ok());
  // The Id stored in the constant part (2) overrides the caller's 0.
  EXPECT_EQ(LoadLe32(m.data() + 4), 2u);  // kept from the constant part
  m[3] = ' ';                             // the text ends at its zero byte
  EXPECT_EQ(Read(h, 2, 10), m);
  auto n = SmallRecord("new", 0, 1);
  // The next number and autoincrement go on from the constant part's 2, giving 3 for both.
  ASSERT_EQ(AddRecord(cx(), h, n)->record, 3u);
  EXPECT_EQ(LoadLe32(n.data() + 4), 3u);
  uint32_t key = 2;
  uint8_t key_bytes[4];
  StoreLe32(key_bytes, key);
  EXPECT_EQ(*ConstRecordByUnique(cx(), h, 3, key_bytes), 2u);  // Qty is no key: a record number
  Close(h);
}

TEST_F(RecordStoreTest, InconsistentLogIsRefusedAndLeftAlone) {
  int h = Create("small", SmallTable());
  auto r = SmallRecord("a", 0, 1);
  ASSERT_TRUE(AddRecord(cx(), h, r).ok());
  Close(h);
  auto ndr = ReadFile(Name("small.ndr"));
  ASSERT_FALSE(ndr.empty());
  // The image is one byte short of what the log header counts.
  ndr.pop_back();  // the image is cut short
  ASSERT_TRUE(os::ReplaceFileContents(Name("small.ndr"), ndr).ok());
  EXPECT_EQ(table::OpenTableByName(cx(), Name("small"), "", "", 0).code(), Code::kLogCorrupted);
  // The refused open leaves the damaged file byte for byte as it was.
  EXPECT_EQ(ReadFile(Name("small.ndr")), ndr);
  ASSERT_TRUE(os::DeleteFile(Name("small.ndr")).ok());  // one log file only
  // With only one log file present, the log is refused rather than rebuilt; it is rebuilt only
  // when both files are missing.
  EXPECT_EQ(table::OpenTableByName(cx(), Name("small"), "", "", 0).code(), Code::kLogCorrupted);
}

TEST_F(RecordStoreTest, TwentyFourBitLimitsGiveLogOverflow) {
  int h = Create("full", {El("A", 0, 2, 0, 0)});
  Close(h);
  // A log whose added count has reached 0xFFFFFE (the files are sparse).
  auto ndn = ReadFile(Name("full.ndn"));
  // Offsets 14 and 17 are the highest record number and the added count in the log header.
  StoreLe24(ndn.data() + 14, 0xFFFFFE);
  StoreLe24(ndn.data() + 17, 0xFFFFFE);
  auto f = os::File::Create(Name("full.ndn"), os::CreateMode::kTruncate);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->WriteAt(0, ndn).ok());
  // The files are stretched to exactly 0xFFFFFE 6-byte entries and 0xFFFFFE 4-byte images (3 + the
  // 1-byte record), so the log stays consistent with its header and only the 24-bit limit refuses
  // the add.
  ASSERT_TRUE(f->Truncate(32 + 6ull * 0xFFFFFE).ok());
  auto g = os::File::Open(Name("full.ndr"), os::Access::kReadWrite);
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE(g->Truncate(32 + 4ull * 0xFFFFFE).ok());
  h = Open("full");
  std::vector<uint8_t> rec = {1};
  EXPECT_EQ(AddRecord(cx(), h, rec).code(), Code::kLogOverflow);
  Close(h);
}

TEST_F(RecordStoreTest, SecondProcessSeesTheChanges) {
  int h = Create("shared", SmallTable(), "", create_flags::kNetwork);
  auto r1 = SmallRecord("one", 0, 1);
  ASSERT_TRUE(AddRecord(cx(), h, r1).ok());
  // The child opens the same table as a network table in a context of its own, so only what is on
  // disk can carry the changes between the two processes.
  ASSERT_EQ(InAnotherProcess("shared", [](Context& c, int t) -> int {
              std::vector<uint8_t> out(10);
              if (!ReadRecord(c, t, 1, nullptr, out).ok() || out[0] != 'o') return 23;
              auto r2 = SmallRecord("two", 0, 2);
              auto added = AddRecord(c, t, r2);
              // The child's autoincrement value comes from the log header on disk, which already
              // holds the parent's 1.
              if (!added.ok() || added->record != 2 || LoadLe32(r2.data() + 4) != 2) return 24;
              // A network table's record is held while it is modified.
              if (!lock::HoldRecord(c, t, 1).ok()) return 25;
              if (!ModifyRecord(c, t, 1, r2).ok()) return 26;
              if (!lock::ReleaseRecord(c, t, 1).ok()) return 27;
              return 0;
            }),
            0);
  auto back = Read(h, 2, 10);
  EXPECT_EQ(back[0], 't');
  // The child wrote "two" into record 1 as well, so the parent sees the child's latest version.
  EXPECT_EQ(Read(h, 1, 10)[0], 't');
  auto r3 = SmallRecord("three", 0, 3);
  // The parent's next number and autoincrement (3) go on from the child's changes, not from what
  // it had before.
  ASSERT_EQ(AddRecord(cx(), h, r3)->record, 3u);
  EXPECT_EQ(LoadLe32(r3.data() + 4), 3u);
  Close(h);
}

// Bytes past the log's counted images (a writer that died after writing its
// image) are never taken for the image another process later writes there,
// though this process read the records beside them and keeps what it read.
TEST_F(RecordStoreTest, BytesPastTheCountedImagesAreNeverTakenForALaterImage) {
  int h = Create("tail", SmallTable(), "", create_flags::kNetwork);
  auto r1 = SmallRecord("one", 0, 1);
  ASSERT_TRUE(AddRecord(cx(), h, r1).ok());
  {
    auto f = os::File::Open(Name("tail.ndr"), os::Access::kReadWrite);
    ASSERT_TRUE(f.ok());
    auto size = f->Size();
    ASSERT_TRUE(size.ok());
    // 13 bytes is one stored image of this table, written past the counted end as if a writer had
    // died before writing its entry and header.
    std::vector<uint8_t> dead(13, 0xEE);  // one stored image
    ASSERT_TRUE(f->WriteAt(*size, dead).ok());
  }
  // This read happens while the stray bytes sit past the counted end.
  EXPECT_EQ(Read(h, 1, 10)[0], 'o');
  ASSERT_EQ(InAnotherProcess("tail", [](Context& c, int t) -> int {
              auto r2 = SmallRecord("two", 0, 2);
              auto added = AddRecord(c, t, r2);
              return added.ok() && added->record == 2 ? 0 : 23;
            }),
            0);
  auto two = Read(h, 2, 10);
  EXPECT_EQ(two[0], 't');
  // The child's image went where the stray bytes were; the parent must read Qty 2 from it, not the
  // 0xEE bytes.
  EXPECT_EQ(LoadLe16(two.data() + 8), 2u);
  EXPECT_EQ(Read(h, 1, 10)[0], 'o');
  Close(h);
}

// Records whose first entries another process appends, numbered across
// several 64-record words, are found in the log (and an older state still
// sees them as they were). The unique key makes every change consult the
// table's search state, which keeps which records have entries.
TEST_F(RecordStoreTest, RecordsFirstChangedByAnotherProcessAreFound) {
  // As SmallTable, with "T" a unique key.
  const std::vector<CallerElement> layout = {El("T", 0, 0, 4, 0x82), El("Id", 0, 8, 0, 0x03),
                                             El("Qty", 0, 4, 0, 0)};
  auto record = [](uint32_t i, uint16_t qty) {
    char text[8];
    // SmallRecord keeps the first 4 characters, so "0001" to "0200" give each record its own
    // unique key.
    std::snprintf(text, sizeof text, "%04u", i);
    return SmallRecord(text, 0, qty);
  };
  int h = Create("many", layout, "", create_flags::kNetwork);
  // 130 records reach a third 64-record word (1-64, 65-128, 129-130).
  for (uint16_t i = 1; i <= 130; ++i) {
    auto r = record(i, i);
    ASSERT_TRUE(AddRecord(cx(), h, r).ok()) << i;
  }
  for (uint32_t i = 1; i <= 130; ++i) ASSERT_EQ(LoadLe16(Read(h, i, 10).data() + 8), i);
  LogSnapshot before = CurrentSnapshot(**table::TableRegistry::Find(cx(), h));
  ASSERT_EQ(InAnotherProcess("many", [&](Context& c, int t) -> int {
              for (uint16_t i = 131; i <= 200; ++i) {
                auto r = record(i, i);
                auto added = AddRecord(c, t, r);
                if (!added.ok() || added->record != i) return 23;
              }
              auto m = record(70, 700);
              if (!lock::HoldRecord(c, t, 70).ok()) return 24;
              if (!ModifyRecord(c, t, 70, m).ok()) return 25;
              if (!lock::ReleaseRecord(c, t, 70).ok()) return 26;
              if (!DeleteRecord(c, t, 150).ok()) return 27;
              if (!DeleteRecord(c, t, 129).ok()) return 28;
              return 0;
            }),
            0);
  std::vector<uint8_t> out(10);
  for (uint32_t i : {131u, 149u, 151u, 191u, 192u, 200u}) {
    EXPECT_EQ(LoadLe16(Read(h, i, 10).data() + 8), i);
    // With no modification before them, records 131-200 were written to log slots 131-200, so each
    // handle is kLogImageMark | i.
    EXPECT_EQ(*HandleFromRecno(cx(), h, i, nullptr), kLogImageMark | i) << i;
  }
  EXPECT_EQ(LoadLe16(Read(h, 70, 10).data() + 8), 700u);
  EXPECT_EQ(ReadRecord(cx(), h, 150, nullptr, out).code(), Code::kRecordDeleted);
  EXPECT_EQ(ReadRecord(cx(), h, 129, nullptr, out).code(), Code::kRecordDeleted);
  EXPECT_EQ(ReadRecord(cx(), h, 201, nullptr, out).code(), Code::kInvalidRecordNumber);
  // The key of a record the other process added is taken.
  auto again = record(200, 1);
  EXPECT_EQ(AddRecord(cx(), h, again).code(), Code::kUniqueKeyDoublet);
  // The state before the other process's changes.
  ASSERT_TRUE(ReadRecord(cx(), h, 70, &before, out).ok());
  EXPECT_EQ(LoadLe16(out.data() + 8), 70u);
  ASSERT_TRUE(ReadRecord(cx(), h, 129, &before, out).ok());
  EXPECT_EQ(LoadLe16(out.data() + 8), 129u);
  // Record 150 did not exist before the child's additions, so as of |before| the number is
  // invalid, not deleted.
  EXPECT_EQ(ReadRecord(cx(), h, 150, &before, out).code(), Code::kInvalidRecordNumber);
  Close(h);
}

TEST_F(RecordStoreTest, HundredThousandRecords) {
  // 196 bytes of text plus the 4-byte N give a record length of 200.
  int h = Create("big", {El("Text", 0, 0, 196, 0), El("N", 0, 8, 0, 0)});
  std::vector<uint8_t> rec(200, 0);
  constexpr uint32_t kCount = 100000;
  for (uint32_t i = 1; i <= kCount; ++i) {
    // The letter changes with each record, so a read that returned a neighbouring record would
    // show it.
    std::memset(rec.data(), 'a' + i % 26, 196);
    StoreLe32(rec.data() + 196, i);
    auto r = AddRecord(cx(), h, rec);
    ASSERT_TRUE(r.ok()) << i;
    ASSERT_EQ(r->record, i);
  }
  std::vector<uint8_t> out(200);
  for (uint32_t i = 1; i <= kCount; ++i) {
    ASSERT_TRUE(ReadRecord(cx(), h, i, nullptr, out).ok()) << i;
    ASSERT_EQ(LoadLe32(out.data() + 196), i);
    ASSERT_EQ(out[0], 'a' + i % 26);
  }
  for (uint32_t i = 1; i <= kCount; ++i) ASSERT_TRUE(DeleteRecord(cx(), h, i).ok()) << i;
  // After every record is deleted, the last one reads back as deleted rather than as an invalid
  // number.
  EXPECT_EQ(ReadRecord(cx(), h, kCount, nullptr, out).code(), Code::kRecordDeleted);
  Close(h);
}

}  // namespace
}  // namespace nx::record
