// The kept log digest against an independent model, with a second process
// changing a shared table: plain changes, transactions committed and rolled
// back (a rollback followed by changes that give the log the same entries,
// record and slot, with other images), and updates between reopenings. After
// every step the first process, which keeps the table open (and its digest),
// searches every key value ever used, looks each up by the unique key, reads
// every record, runs a range search and, outside the other's transactions, a
// unique check that must refuse a doublet. Also: digests of older stamps
// beside the kept one, and a digest that stops keeping values past its budget
// answering the same.
#include "engine/query/search/log_digest.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/lock/holds.h"
#include "engine/log/update.h"
#include "engine/query/search/condition.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/searches.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/trans/transactions.h"

namespace nx::query {
namespace {

using table::El;

// K char 8 unique key, V long (no key).
constexpr size_t kKeyWidth = 8, kRecLen = 12;

std::vector<uint8_t> Row(const std::string& key, int32_t v) {
  std::vector<uint8_t> r(kRecLen, ' ');
  for (size_t i = 0; i < key.size() && i < kKeyWidth; ++i) r[i] = static_cast<uint8_t>(key[i]);
  StoreLe32(r.data() + kKeyWidth, static_cast<uint32_t>(v));
  return r;
}

std::string KeyOf(std::span<const uint8_t> rec) {
  std::string k(rec.begin(), rec.begin() + kKeyWidth);
  while (!k.empty() && k.back() == ' ') k.pop_back();
  return k;
}

// The model: current records by number, and the next number to give.
struct Model {
  std::map<uint32_t, std::string> records;
  uint32_t highest = 0;
};

struct Op {
  enum Kind { kAdd, kModify, kDelete } kind = kAdd;
  uint32_t record = 0;
  std::string key;
};

struct Step {
  enum Kind { kPlain, kCommit, kRollback, kUpdate } kind = kPlain;
  std::vector<Op> ops;    // kPlain, and inside a transaction
  std::vector<Op> after;  // kRollback: the changes made after the rollback
};

void Apply(Model& m, const Op& op) {
  switch (op.kind) {
    case Op::kAdd:
      m.records[++m.highest] = op.key;
      break;
    case Op::kModify:
      m.records[op.record] = op.key;
      break;
    case Op::kDelete:
      m.records.erase(op.record);
      break;
  }
}

// A script of steps, and the model at each of its check points, in order.
struct Script {
  std::vector<Step> steps;
  std::vector<Model> checks;
  std::set<std::string> keys;  // every key value ever used
};

class ScriptMaker {
 public:
  explicit ScriptMaker(Model start) : m_(std::move(start)) {
    for (const auto& [r, k] : m_.records) s_.keys.insert(k);
  }
  std::string NewKey() {
    char b[16];
    std::snprintf(b, sizeof b, "n%06u", next_++);
    s_.keys.insert(b);
    return b;
  }
  // Changes of a few records of |m| (records numbered from the model).
  std::vector<Op> Ops(Model& m, int count) {
    std::vector<Op> ops;
    for (int i = 0; i < count; ++i) {
      Op op;
      uint32_t pick = m.records.empty() ? 0 : rng_() % static_cast<uint32_t>(m.records.size());
      auto it = m.records.begin();
      std::advance(it, pick);
      switch (m.records.empty() ? 0 : rng_() % 4) {
        case 0:
          op = {Op::kAdd, 0, NewKey()};
          break;
        case 3:
          op = {Op::kDelete, it->first, ""};
          break;
        default:
          op = {Op::kModify, it->first, NewKey()};
          break;
      }
      Apply(m, op);
      ops.push_back(op);
    }
    return ops;
  }
  Script Make(int steps) {
    for (int i = 0; i < steps; ++i) {
      Step st;
      switch (i % 7) {
        case 1:
        case 4:
          st.kind = Step::kCommit;
          break;
        case 2:
        case 5:
          st.kind = Step::kRollback;
          break;
        case 6:
          st.kind = i % 14 == 6 ? Step::kUpdate : Step::kPlain;
          break;
        default:
          st.kind = Step::kPlain;
          break;
      }
      if (st.kind == Step::kUpdate) {
        Model renumbered;
        for (const auto& [r, k] : m_.records) renumbered.records[++renumbered.highest] = k;
        m_ = renumbered;
        s_.checks.push_back(m_);
      } else if (st.kind == Step::kRollback) {
        Model inside = m_;
        st.ops = Ops(inside, 1 + static_cast<int>(rng_() % 3));
        s_.checks.push_back(inside);
        // The same changes again with other values: the log gets the same
        // entries (record numbers and slots) with other images.
        for (Op op : st.ops) {
          if (op.kind != Op::kDelete) op.key = NewKey();
          if (op.kind == Op::kModify && m_.records.count(op.record) == 0) continue;
          if (op.kind == Op::kDelete && m_.records.count(op.record) == 0) continue;
          Apply(m_, op);
          st.after.push_back(op);
        }
        s_.checks.push_back(m_);
      } else {
        st.ops = Ops(m_, 1 + static_cast<int>(rng_() % 4));
        if (st.kind == Step::kCommit) s_.checks.push_back(m_);  // inside, then committed
        s_.checks.push_back(m_);
      }
      s_.steps.push_back(st);
    }
    return s_;
  }

 private:
  Model m_;
  Script s_;
  std::mt19937 rng_{20261213};
  uint32_t next_ = 1;
};

class LogDigestTest : public nx::testing::EngineTest {
 protected:
  InitRecord InitRecordFor() const override {
    InitRecord r = EngineTest::InitRecordFor();
    r.net_name = "alpha";
    r.trans_mode = 1;
    r.trans_tout = 60;
    return r;
  }
  void TearDown() override {
    if (Context* c = CurrentContext()) {
      if (auto part = c->take_part(PartId::kTransactions)) {
        EXPECT_TRUE(part->Shutdown(*c).ok());
      }
    }
    EngineTest::TearDown();
  }

  // A network table with |n| records folded into the constant part (keys
  // "c000001"...) and its index built.
  Model MakeTable(const std::string& name, uint32_t n) {
    std::vector<table::CallerElement> els{El("K", 0, 0, kKeyWidth, 0x02), El("V", 0, 7, 0, 0x00)};
    auto h = table::CreateTable(cx(), name, els, "", "", "", table::create_flags::kNetwork);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    Model m;
    for (uint32_t i = 1; i <= n; ++i) {
      char b[16];
      std::snprintf(b, sizeof b, "c%06u", i);
      auto row = Row(b, 0);
      EXPECT_TRUE(record::AddRecord(cx(), *h, row).ok());
      m.records[i] = b;
    }
    m.highest = n;
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    EXPECT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
    return m;
  }

  // The records whose key satisfies the condition, by a search.
  std::set<uint32_t> Search(int h, uint8_t code, const std::string& a, const std::string& b = "") {
    uint8_t sab[kSabSize] = {};
    Status s = SearchRecords(cx(), nullptr, sab, h, 1, code, a.c_str(), b.c_str(), false);
    EXPECT_TRUE(s.ok()) << static_cast<int>(s.code());
    std::set<uint32_t> out;
    if (!s.ok()) return out;
    Sab result(sab);
    const auto& bm = result.content()->bytes;
    for (uint32_t r = 1; r < bm.size() * 8; ++r)
      if ((bm[r / 8] >> (r % 8)) & 1) out.insert(r);
    ClearSab(sab);
    return out;
  }

  // Everything the first process can ask, against the model.
  void Check(int h, const Model& m, const std::set<std::string>& keys, bool may_change,
             const std::string& where) {
    SCOPED_TRACE(where);
    std::map<std::string, uint32_t> by_key;
    for (const auto& [r, k] : m.records) by_key[k] = r;
    for (const std::string& k : keys) {
      auto it = by_key.find(k);
      std::set<uint32_t> expect;
      if (it != by_key.end()) expect.insert(it->second);
      ASSERT_EQ(Search(h, kEqual, k), expect) << "key " << k;
      auto key = Row(k, 0);
      auto found = record::RecordByUnique(cx(), h, 1,
                                          std::span<const uint8_t>(key).first(kKeyWidth), nullptr);
      ASSERT_TRUE(found.ok()) << static_cast<int>(found.code());
      uint32_t r = *found;
      if (r & record::kLogImageMark) {
        auto n = record::RecnoFromHandle(cx(), h, r);
        ASSERT_TRUE(n.ok());
        r = *n;
      }
      ASSERT_EQ(r, it == by_key.end() ? 0u : it->second) << "key " << k;
    }
    for (const auto& [r, k] : m.records) {
      std::vector<uint8_t> rec(kRecLen);
      ASSERT_TRUE(record::ReadRecord(cx(), h, r, nullptr, rec).ok()) << "record " << r;
      ASSERT_EQ(KeyOf(rec), k) << "record " << r;
    }
    std::set<uint32_t> range;
    for (const auto& [k, r] : by_key)
      if (k >= "c000010" && k <= "n000030") range.insert(r);
    ASSERT_EQ(Search(h, kInRange, "c000010", "n000030"), range);
    if (may_change && !by_key.empty()) {
      auto doublet = Row(by_key.begin()->first, 1);
      EXPECT_EQ(record::AddRecord(cx(), h, doublet).code(), Code::kUniqueKeyDoublet);
    }
  }
};

// Child side: one byte to the parent at each check point, then one byte back.
bool Handshake(int to_parent, int from_parent) {
  char c = 'c';
  if (write(to_parent, &c, 1) != 1) return false;
  return read(from_parent, &c, 1) == 1;
}

// Parent side: waits for the child's byte (at most 20 s; false at once when
// the child ended).
bool AwaitChild(int from_child) {
  pollfd p{from_child, POLLIN, 0};
  if (poll(&p, 1, 20000) != 1) return false;
  char c;
  return read(from_child, &c, 1) == 1;
}

int RunOps(Context& c, int h, const std::vector<Op>& ops, bool in_transaction) {
  for (const Op& op : ops) {
    Status s;
    auto row = Row(op.key, 7);
    switch (op.kind) {
      case Op::kAdd:
        s = record::AddRecord(c, h, row).status();
        break;
      case Op::kModify:
        if (!in_transaction) s = lock::HoldRecord(c, h, op.record);
        if (s.ok()) s = record::ModifyRecord(c, h, op.record, row).status();
        if (!in_transaction && s.ok()) s = lock::ReleaseRecord(c, h, op.record);
        break;
      case Op::kDelete:
        s = record::DeleteRecord(c, h, op.record);
        break;
    }
    if (!s.ok()) return 100 - static_cast<int>(s.code());
  }
  return 0;
}

int RunScript(const InitRecord& beta, const std::string& name, const Script& script, int to_parent,
              int from_parent) {
  char go;
  if (read(from_parent, &go, 1) != 1) return 9;
  if (!StartContext(beta).ok()) return 10;
  Context& c = *CurrentContext();
  auto h = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
  if (!h.ok()) return 11;
  const std::vector<int16_t> handles{static_cast<int16_t>(*h)};
  for (const Step& st : script.steps) {
    switch (st.kind) {
      case Step::kPlain:
        if (int rc = RunOps(c, *h, st.ops, false)) return rc;
        break;
      case Step::kCommit:
      case Step::kRollback: {
        auto mark = trans::StartTransaction(c, handles);
        if (!mark.ok()) return 12;
        if (int rc = RunOps(c, *h, st.ops, true)) return rc;
        if (!Handshake(to_parent, from_parent)) return 13;
        if (st.kind == Step::kCommit) {
          if (!trans::CommitTransaction(c, *mark).ok()) return 14;
        } else {
          if (!trans::RollbackTransaction(c, *mark).ok()) return 15;
          if (int rc = RunOps(c, *h, st.after, false)) return rc;
        }
        break;
      }
      case Step::kUpdate:
        // The parent closes its table first (an update needs the table alone).
        if (!Handshake(to_parent, from_parent)) return 16;
        if (!table::CloseTable(c, *h).ok()) return 17;
        if (!log::UpdateTable(c, name, "", "", true, false).ok()) return 18;
        h = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
        if (!h.ok()) return 19;
        break;
    }
    if (!Handshake(to_parent, from_parent)) return 20;
  }
  return 0;
}

TEST_F(LogDigestTest, AnotherProcessChangesRollsBackAndUpdatesAndEveryAnswerStaysExact) {
  const std::string name = dir().Join("shared");
  Model start = MakeTable(name, 40);
  Script script = ScriptMaker(start).Make(42);
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  InitRecord beta = InitRecordFor();
  beta.net_name = "beta";
  // The child is made while this process has the table closed: it inherits
  // this process's memory, and an update refuses a table open in the process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(RunScript(beta, name, script, up[1], down[0]));
  close(up[1]);
  close(down[0]);
  auto resume = [&]() {
    char c = 'g';
    return write(down[1], &c, 1) == 1;
  };
  auto h = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
  size_t check = 0;
  bool open = h.ok();
  auto run = [&]() {
    ASSERT_TRUE(h.ok());
    Check(*h, start, script.keys, true, "start");
    ASSERT_TRUE(resume());
    for (size_t i = 0; i < script.steps.size() && !HasFatalFailure(); ++i) {
      const Step& st = script.steps[i];
      const std::string at = "step " + std::to_string(i);
      if (st.kind == Step::kCommit || st.kind == Step::kRollback) {
        ASSERT_TRUE(AwaitChild(up[0])) << at;
        Check(*h, script.checks[check++], script.keys, false, at + " inside the transaction");
        ASSERT_TRUE(resume());
      }
      if (st.kind == Step::kUpdate) {
        ASSERT_TRUE(AwaitChild(up[0])) << at;
        ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
        open = false;
        ASSERT_TRUE(resume());
      }
      ASSERT_TRUE(AwaitChild(up[0])) << at;
      if (!open) {
        h = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
        ASSERT_TRUE(h.ok());
        open = true;
      }
      Check(*h, script.checks[check++], script.keys, true, at);
      ASSERT_TRUE(resume());
    }
  };
  run();
  close(down[1]);  // a child still waiting ends
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(up[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(check, script.checks.size());
  if (open) {
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
  }
}

// Keys with duplicates, a text one (looked up through the hash of values)
// and a double one (through the tree), looked up by value while records
// of one value are added, moved to another value and deleted, before and
// after the log is folded into the constant part: the answer is the first
// record of the value, as the model says (a constant-part record the log
// leaves alone comes before the log's records; among the log's records the
// lowest number).
TEST_F(LogDigestTest, KeysWithDuplicatesAnswerTheirFirstRecordThroughEveryChange) {
  const std::string name = dir().Join("dups");
  {
    std::vector<table::CallerElement> els{El("G", 0, 0, 3, 0x01), El("D", 0, 11, 0, 0x01)};
    auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  const std::vector<std::string> texts{"aa", "bb", "cc"};
  const std::vector<double> numbers{1.5, 0.0, 2.5};
  auto row = [](const std::string& g, double d) {
    std::vector<uint8_t> r(11, ' ');
    std::copy(g.begin(), g.end(), r.begin());
    std::memcpy(r.data() + 3, &d, sizeof d);
    return r;
  };
  struct Rec {
    std::string g;
    double d = 0;
    bool in_log = false;  // changed since the last fold
  };
  std::map<uint32_t, Rec> live;
  uint32_t highest = 0;
  std::mt19937 rng(11);
  for (int round = 0; round < 3 && !HasFatalFailure(); ++round) {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    for (int step = 0; step < 120 && !HasFatalFailure(); ++step) {
      const std::string g = texts[rng() % texts.size()];
      const double d = numbers[rng() % numbers.size()];
      const int pick = static_cast<int>(rng() % 10);
      if (live.empty() || pick < 4) {
        auto r = row(g, d);
        auto added = record::AddRecord(cx(), *h, r);
        ASSERT_TRUE(added.ok());
        ASSERT_EQ(added->record, ++highest);
        live[highest] = {g, d, true};
      } else {
        auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
        if (pick < 8) {
          auto r = row(g, d);
          ASSERT_TRUE(record::ModifyRecord(cx(), *h, it->first, r).ok());
          it->second = {g, d, true};
        } else {
          ASSERT_TRUE(record::DeleteRecord(cx(), *h, it->first).ok());
          live.erase(it);
        }
      }
      auto first = [&](auto matches) -> uint32_t {
        for (bool log_part : {false, true})
          for (const auto& [r, rec] : live)
            if (rec.in_log == log_part && matches(rec)) return r;
        return 0;
      };
      auto found = [&](int element, std::vector<uint8_t> key) -> uint32_t {
        key.resize(table::kMaxKeyWidth, 0);
        auto handle = record::RecordByUnique(cx(), *h, element, key, nullptr);
        EXPECT_TRUE(handle.ok());
        if (!handle.ok() || *handle == 0) return 0;
        auto r = record::RecnoFromHandle(cx(), *h, *handle);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : 0;
      };
      for (const std::string& g : texts) {
        std::vector<uint8_t> key(3, ' ');
        std::copy(g.begin(), g.end(), key.begin());
        EXPECT_EQ(found(1, key), first([&](const Rec& rec) { return rec.g == g; }))
            << "round " << round << " step " << step << " G " << g;
      }
      for (double d : numbers) {
        std::vector<uint8_t> key(8);
        std::memcpy(key.data(), &d, sizeof d);
        EXPECT_EQ(found(2, key), first([&](const Rec& rec) { return rec.d == d; }))
            << "round " << round << " step " << step << " D " << d;
      }
    }
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    ASSERT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
    // The update renumbers the records in order, leaving out the deleted.
    std::map<uint32_t, Rec> folded;
    for (auto& [r, rec] : live) folded[static_cast<uint32_t>(folded.size() + 1)] = {rec.g, rec.d, false};
    live = std::move(folded);
    highest = static_cast<uint32_t>(live.size());
  }
}

// A result set taken before later changes still searches as of its stamp,
// beside the digest kept for the current log.
TEST_F(LogDigestTest, AnOlderStampSearchesItsOwnLog) {
  const std::string name = dir().Join("older");
  MakeTable(name, 10);
  auto h = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
  ASSERT_TRUE(h.ok());
  auto first = Row("n000001", 1);
  ASSERT_TRUE(record::AddRecord(cx(), *h, first).ok());  // record 11
  uint8_t old[kSabSize] = {};
  ASSERT_TRUE(SearchRecords(cx(), nullptr, old, *h, 1, kEqual, "n000001", nullptr, false).ok());
  ASSERT_EQ(Sab(old).count(), 1);
  auto moved = Row("n000002", 2);
  ASSERT_TRUE(lock::HoldRecord(cx(), *h, 11).ok());
  ASSERT_TRUE(record::ModifyRecord(cx(), *h, 11, moved).ok());
  ASSERT_TRUE(lock::ReleaseRecord(cx(), *h, 11).ok());
  auto gone = Row("c000003", 3);
  ASSERT_TRUE(lock::HoldRecord(cx(), *h, 5).ok());
  EXPECT_EQ(record::ModifyRecord(cx(), *h, 5, gone).code(), Code::kUniqueKeyDoublet);  // record 3's
  ASSERT_TRUE(lock::ReleaseRecord(cx(), *h, 5).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), *h, 3).ok());
  // As of the old stamp: n000001 is record 11, c000003 is record 3.
  for (const auto& [key, expect] : std::vector<std::pair<std::string, uint32_t>>{
           {"n000001", 11}, {"n000002", 0}, {"c000003", 3}}) {
    uint8_t sab[kSabSize] = {};
    ASSERT_TRUE(SearchRecords(cx(), old, sab, *h, 1, kEqual, key.c_str(), nullptr, false).ok());
    Sab r(sab);
    EXPECT_EQ(r.count(), expect == 0 ? 0 : 1) << key;
    if (expect != 0) {
      EXPECT_TRUE((r.content()->bytes[expect / 8] >> (expect % 8)) & 1) << key;
    }
    ClearSab(sab);
  }
  // As of now: n000002 is record 11, c000003 is gone and may be taken again.
  EXPECT_EQ(Search(*h, kEqual, "n000001"), std::set<uint32_t>{});
  EXPECT_EQ(Search(*h, kEqual, "n000002"), std::set<uint32_t>{11});
  EXPECT_EQ(Search(*h, kEqual, "c000003"), std::set<uint32_t>{});
  ASSERT_TRUE(record::AddRecord(cx(), *h, gone).ok());
  EXPECT_EQ(Search(*h, kEqual, "c000003"), std::set<uint32_t>{12});
  ClearSab(old);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
}

}  // namespace
}  // namespace nx::query
