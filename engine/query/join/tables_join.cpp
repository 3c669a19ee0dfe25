/*
 * Equi-joins two record sets. Each side's key becomes a key list spooled in a RowSpool, and
 * MergeLists walks both lists. Its callbacks write 8-byte rows of two references to an output
 * spool, which StoreJoin turns into the join result. The sides may first be exchanged so that a
 * unique key, or else the smaller set, comes first, and every later step uses that order. The same
 * callbacks can fill a bitmap over one operand's members, which becomes a second record set. The
 * callers' records are written only after every step has succeeded.
 */
#include "engine/query/join/tables_join.h"

#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/query/index/key_info.h"
#include "engine/query/join/join_record.h"
#include "engine/query/join/key_list.h"
#include "engine/query/join/merge.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/search.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

struct Side {
  void* record = nullptr;
  int key_number = 0;
  KeyInfo key;
  bool keep = false;  // keep members without a partner
};

StatusOr<KeyInfo> JoinKey(Context& cx, const ResultRecord& set, int key) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, set.table()));
  NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(t->schema, t->crypto_token, key));
  // A negative key number is accepted only for a field element; any other negative number is
  // refused as not a key.
  if (k.number < 0 && k.kind != table::ElementKind::kField) return Status(Code::kNotAKey);
  if (k.has_index() && !t->indexes_valid) return Status(Code::kTableNotIndexed);
  return k;
}

// Puts a made record into |result|; a result that is also an operand has
// the operand's content freed first.
void Place(Context& cx, void* result, const uint8_t* made, bool aliased) {
  if (aliased) ClearResult(cx, result);
  std::memcpy(result, made, kSabSize);
}

}  // namespace

Status TablesJoin(Context& cx, void* result, void* left, int left_key, void* right,
                  int right_key, void* matched, int selector, int outer) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == left || result == right;
  const bool matched_aliased = matched != nullptr && (matched == left || matched == right);
  // Zeroed before any check, so an unaliased result is blank on every error return; an aliased one
  // keeps its operand's content until Place.
  if (!aliased) ResultRecord(result).Zero();
  if (matched != nullptr && !matched_aliased && matched != result) ResultRecord(matched).Zero();
  // A matched record equal to the result is refused only after the result was zeroed.
  if (left == nullptr || right == nullptr || left == right || matched == result)
    return Status(Code::kInvalidOperand);
  ResultRecord l(left), r(right);
  if (l.kind() != kKindRecordSet || r.kind() != kKindRecordSet)
    return Status(Code::kInvalidOperandType);
  if (!l.has_content() || !r.has_content()) return Status(Code::kSabNotResults);

  Side a{left, left_key, {}, (outer & 1) != 0};
  Side b{right, right_key, {}, (outer & 2) != 0};
  NX_ASSIGN_OR_RETURN(a.key, JoinKey(cx, l, left_key));
  NX_ASSIGN_OR_RETURN(b.key, JoinKey(cx, r, right_key));
  bool exchanged = false;
  // Example: left key not unique and right key unique gives exchanged. Both not unique, with 10
  // left and 4 right members, is also exchanged, so the smaller set comes first. On equal counts
  // the left stays first.
  if (!a.key.unique()) {
    if (b.key.unique()) exchanged = true;
    else exchanged = r.count() < l.count();
  }
  if (exchanged) std::swap(a, b);
  if (a.key.length != b.key.length) return Status(Code::kIncompatibleKeys);
  ResultRecord first(a.record), second(b.record);
  const std::vector<int> handles{first.table(), second.table()};
  NX_ASSIGN_OR_RETURN(uint64_t length, CheckJoinTables(cx, handles));

  RowSpool la(cx, KeyListRowLength(a.key)), lb(cx, KeyListRowLength(b.key));
  NX_RETURN_IF_ERROR(BuildKeyList(cx, first, a.key, a.key, la));
  // Both lists are built under a.key's order, the same order plan.compare applies, so the merge
  // sees both sorted alike.
  NX_RETURN_IF_ERROR(BuildKeyList(cx, second, b.key, a.key, lb));

  // The matched records: of the left operand (selector nonzero) or the right.
  const bool mark_first = (selector != 0) != exchanged;
  ResultRecord marked(mark_first ? a.record : b.record);
  const SabStamp mark_stamp = marked.stamp();
  std::vector<uint8_t> bitmap;
  // One bit per member number 0..highest: a highest of 15 gives (15+8)/8 = 2 bytes.
  if (matched != nullptr) bitmap.assign((static_cast<size_t>(mark_stamp.highest) + 8) / 8, 0);
  auto mark = [&](const uint8_t* row, uint32_t len) {
    // The bit number is the 32-bit value stored right after the key in a key-list row; the emitted
    // reference is the value after that.
    if (matched != nullptr) SetBit(bitmap, LoadLe32(row + len));
  };

  const uint32_t len = a.key.length;
  RowSpool out(cx, 8);
  uint8_t row[8];
  auto emit = [&](uint32_t ref_a, uint32_t ref_b) {
    StoreLe32(row, ref_a);
    StoreLe32(row + 4, ref_b);
    return out.Add(row);
  };
  MergePlan plan;
  plan.first_value = [len](const uint8_t* x) { return std::span<const uint8_t>(x, len); };
  plan.second_value = plan.first_value;
  const KeyInfo& order = a.key;
  plan.compare = [&order](std::span<const uint8_t> x, std::span<const uint8_t> y) {
    return CompareKeys(order, x, y);
  };
  plan.pair = [&](const uint8_t* x, const uint8_t* y) {
    if (mark_first) mark(x, len); else mark(y, len);
    return emit(LoadLe32(x + len + 4), LoadLe32(y + len + 4));
  };
  plan.first_alone = [&](const uint8_t* x) {
    // A member without a partner is dropped unless this side's outer bit asked to keep it; a
    // dropped member is not marked.
    if (!a.keep) return Status::Ok();
    if (mark_first) mark(x, len);
    return emit(LoadLe32(x + len + 4), 0);
  };
  plan.second_alone = [&](const uint8_t* y) {
    if (!b.keep) return Status::Ok();
    if (!mark_first) mark(y, len);
    return emit(0, LoadLe32(y + len + 4));
  };
  NX_RETURN_IF_ERROR(MergeLists(la, lb, plan));
  // Freed before StoreJoin so their memory or files are not held alongside the output.
  la.Clear();
  lb.Clear();

  uint8_t made[kSabSize] = {};
  // Exchanged is passed on so the stored join still tells which operand came first.
  NX_RETURN_IF_ERROR(StoreJoin(cx, made, handles, length, kNoOrder, exchanged, out));
  if (matched != nullptr) {
    uint8_t set[kSabSize] = {};
    Status s = StoreRecordSet(cx, set, marked.table(), marked.key(), nullptr, nullptr, mark_stamp,
                              std::move(bitmap));
    // On failure the join built in made is freed before either caller record is touched, so
    // neither is left holding a partial result.
    if (!s.ok()) {
      ClearResult(cx, made);
      return s;
    }
    // Place frees an aliased operand's content only now, after every step that read it.
    Place(cx, result, made, aliased);
    Place(cx, matched, set, matched_aliased);
    return Status::Ok();
  }
  Place(cx, result, made, aliased);
  return Status::Ok();
}

}  // namespace nx::query
