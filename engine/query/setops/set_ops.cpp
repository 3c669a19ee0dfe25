/*
 * Builds new result records from existing ones: the AND, OR or XOR of two record sets or two value
 * lists, the complement of one against every record or value of its key, and the division of a
 * record set by a value list. Each operation checks its operands and makes the answer in a local
 * record of kSabSize bytes through Fill or FillFrom. It copies that record into the caller's
 * result only on success. Record-set bitmaps flow through ContentReader and ContentWriter in 64
 * KiB pieces; value lists are merged as sorted item streams by MergeValueStreams.
 */
#include "engine/query/setops/set_ops.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/query/index/key_info.h"
#include "engine/query/results/content.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/search.h"
#include "engine/query/setops/value_lists.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// Piece size for streamed bitmap work: a bitmap of 150000 bytes is handled in pieces of 65536,
// 65536 and 18928 bytes.
constexpr size_t kPiece = 65536;

// The handle is resolved to its open table first, so an unknown handle fails with Find's status
// before any key lookup.
StatusOr<KeyInfo> KeyOf(Context& cx, int handle, int key) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  return GetKeyInfo(t->schema, t->crypto_token, key);
}

// Makes the result aside and only then puts it in |result|; a result that is
// also an operand has the operand's content freed once the new one is made,
// so a failure leaves the operand as it was.
Status Fill(Context& cx, void* result, bool result_is_operand, uint8_t kind, int16_t table,
            int16_t key, const SabStamp& stamp, uint32_t item_length, std::vector<uint8_t> bytes,
            int64_t count) {
  uint8_t made[kSabSize] = {};
  ResultRecord r(made);
  r.set_table(table);
  r.set_key(key);
  r.set_stamp(stamp);
  r.set_stored_item_length(item_length);
  r.set_kind(kind, kStorageNone);
  NX_RETURN_IF_ERROR(StoreContent(cx, r, std::move(bytes)));
  r.set_count(count);
  // Here |result| is the operand itself; its old content is freed only after the new content was
  // stored, and the copy then overwrites all kSabSize bytes.
  if (result_is_operand) ClearResult(cx, result);
  std::memcpy(result, made, kSabSize);
  return Status::Ok();
}

// As Fill, with content already made by a writer.
Status FillFrom(Context& cx, void* result, bool result_is_operand, uint8_t kind, int16_t table,
                int16_t key, const SabStamp& stamp, uint32_t item_length, ContentWriter& content,
                int64_t count) {
  uint8_t made[kSabSize] = {};
  ResultRecord r(made);
  r.set_table(table);
  r.set_key(key);
  r.set_stamp(stamp);
  r.set_stored_item_length(item_length);
  r.set_kind(kind, kStorageNone);
  // Finish ties the writer's content to the local record; on failure the function returns with
  // |result| untouched.
  NX_RETURN_IF_ERROR(content.Finish(r));
  r.set_count(count);
  if (result_is_operand) ClearResult(cx, result);
  std::memcpy(result, made, kSabSize);
  return Status::Ok();
}

// The byte-by-byte combination of two bitmaps of equal length, a piece at a
// time: neither operand nor the answer is ever whole in memory.
Status CombineBitmaps(Context& cx, const ResultRecord& a, const ResultRecord& b, SetOp op,
                      ContentWriter& out, uint64_t* members) {
  // Both operands are opened before the writer begins. The caller has already checked that the
  // lengths are equal, so b is read using a's length.
  ContentReader ra(cx), rb(cx);
  NX_RETURN_IF_ERROR(ra.Open(a));
  NX_RETURN_IF_ERROR(rb.Open(b));
  const uint64_t length = a.length();
  NX_RETURN_IF_ERROR(out.Begin(length));
  std::vector<uint8_t> x(kPiece), y(kPiece);
  *members = 0;
  for (uint64_t at = 0; at < length; at += kPiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, length - at));
    std::span<uint8_t> px(x.data(), n), py(y.data(), n);
    NX_RETURN_IF_ERROR(ra.Read(px));
    NX_RETURN_IF_ERROR(rb.Read(py));
    for (size_t i = 0; i < n; ++i) {
      switch (op) {
        case SetOp::kAnd: x[i] &= y[i]; break;
        case SetOp::kOr: x[i] |= y[i]; break;
        case SetOp::kXor: x[i] ^= y[i]; break;
      }
    }
    *members += CountMembers(x.data(), n);
    NX_RETURN_IF_ERROR(out.Append(px));
  }
  return Status::Ok();
}

}  // namespace

Status CombineResults(Context& cx, void* result, void* first, void* second, SetOp op) {
  // A result equal to one operand is allowed, but an operand combined with itself is rejected.
  if (result == nullptr || first == nullptr || second == nullptr || first == second)
    return Status(Code::kInvalidOperand);
  ResultRecord a(first), b(second);
  const bool aliased = result == first || result == second;
  // Checks run in a fixed order and the first failure decides the code: kind, content, table,
  // stamp, then, for record sets, bitmap length, which the byte-wise combination needs to match.
  if (a.kind() != b.kind() || (a.kind() != kKindRecordSet && a.kind() != kKindValueList))
    return Status(Code::kInvalidOperandType);
  if (!a.has_content() || !b.has_content()) return Status(Code::kSabNotResults);
  if (!SameTable(cx, a.table(), b.table())) return Status(Code::kOperandTablesDiffer);
  if (!a.SameStamp(b)) return Status(Code::kObsoleteOperand);
  if (a.kind() == kKindRecordSet && a.length() != b.length())
    return Status(Code::kObsoleteOperand);
  const SabStamp stamp = a.stamp();
  const int16_t table = a.table(), key = a.key();

  if (a.kind() == kKindRecordSet) {
    ContentWriter out(cx);
    uint64_t n = 0;
    NX_RETURN_IF_ERROR(CombineBitmaps(cx, a, b, op, out, &n));
    return FillFrom(cx, result, aliased, kKindRecordSet, table, key, stamp, 0, out,
                    static_cast<int64_t>(n));
  }

  // Both value lists must hold items of one length, and that length replaces the key's own, so
  // comparisons follow the stored items.
  NX_ASSIGN_OR_RETURN(uint32_t la, ItemLength(cx, a));
  NX_ASSIGN_OR_RETURN(uint32_t lb, ItemLength(cx, b));
  if (la != lb) return Status(Code::kIncompatibleKeys);
  NX_ASSIGN_OR_RETURN(KeyInfo k, KeyOf(cx, table, key));
  k.length = la;
  // AND keeps values present in both lists, OR keeps values present in either, and XOR keeps
  // values present in exactly one.
  MergeKeep keep = op == SetOp::kAnd ? MergeKeep::kBoth
                   : op == SetOp::kOr ? MergeKeep::kAny : MergeKeep::kOne;
  ContentReader ra(cx), rb(cx);
  NX_RETURN_IF_ERROR(ra.Open(a));
  NX_RETURN_IF_ERROR(rb.Open(b));
  // A negative count is taken as zero items.
  const uint64_t na = static_cast<uint64_t>(std::max(0, a.count()));
  const uint64_t nb = static_cast<uint64_t>(std::max(0, b.count()));
  ItemReader ia(ra, la, na), ib(rb, lb, nb);
  ContentWriter out(cx);
  // The writer is sized for the largest possible answer. With 10 and 4 items of 8 bytes, AND
  // reserves 4 items (32 bytes), and OR or XOR reserves 14 items (112 bytes).
  const uint64_t most = keep == MergeKeep::kBoth ? std::min(na, nb) : na + nb;
  NX_RETURN_IF_ERROR(out.Begin(most * la));
  NX_ASSIGN_OR_RETURN(uint64_t n, MergeValueStreams(k, ia, ib, keep, out));
  ra.Close();
  rb.Close();
  return FillFrom(cx, result, aliased, kKindValueList, table, key, stamp, la, out,
                  static_cast<int64_t>(n));
}

Status NegateResult(Context& cx, void* result, void* operand) {
  if (result == nullptr || operand == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord a(operand);
  if (a.kind() != kKindRecordSet && a.kind() != kKindValueList)
    return Status(Code::kInvalidOperandType);
  if (!a.has_content()) return Status(Code::kSabNotResults);
  const SabStamp stamp = a.stamp();
  const int16_t table = a.table(), key = a.key();
  if (a.kind() == kKindRecordSet) {
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, table, &stamp));
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, 0));
    // A greater-than condition on key 0, the record number, against three zero bytes selects every
    // existing record under the operand's stamp.
    PreparedCondition c;
    c.code = kGreat;
    c.a.assign(3, 0);
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> all, SearchBitmap(cx, v, k, c));
    // The operand is read a piece at a time and taken out of the existing records.
    ContentReader ra(cx);
    NX_RETURN_IF_ERROR(ra.Open(a));
    std::vector<uint8_t> x(kPiece);
    // Each piece clears the operand's bits, so a record stays only when it exists and is not a
    // member. The all-records bitmap is whole in memory while the operand is streamed.
    for (size_t at = 0; at < all.size(); at += kPiece) {
      const size_t n = std::min(kPiece, all.size() - at);
      NX_RETURN_IF_ERROR(ra.Read(std::span<uint8_t>(x.data(), n)));
      for (size_t i = 0; i < n; ++i) all[at + i] = static_cast<uint8_t>(all[at + i] & ~x[i]);
    }
    ra.Close();
    uint64_t n = CountMembers(all.data(), all.size());
    return Fill(cx, result, result == operand, kKindRecordSet, table, key, stamp, 0,
                std::move(all), static_cast<int64_t>(n));
  }
  // Value lists: the element must be a key or a field, and the operand's item length must equal
  // the key's length.
  NX_ASSIGN_OR_RETURN(uint32_t len, ItemLength(cx, a));
  NX_ASSIGN_OR_RETURN(KeyInfo k, KeyOf(cx, table, key));
  if (k.number < 0 && k.kind != table::ElementKind::kField) return Status(Code::kNotAKey);
  if (k.length != len) return Status(Code::kIncompatibleKeys);
  // Every value the key takes under the stamp is merged with the operand, keeping values found in
  // only one stream, as XOR does in CombineResults.
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> all, ValuesOfKey(cx, table, stamp, k));
  ContentReader rall(cx), ra(cx);
  rall.OpenBytes(all);
  NX_RETURN_IF_ERROR(ra.Open(a));
  const uint64_t nall = all.size() / len, na = static_cast<uint64_t>(std::max(0, a.count()));
  ItemReader iall(rall, len, nall), ia(ra, len, na);
  ContentWriter out(cx);
  NX_RETURN_IF_ERROR(out.Begin((nall + na) * len));
  NX_ASSIGN_OR_RETURN(uint64_t n, MergeValueStreams(k, iall, ia, MergeKeep::kOne, out));
  ra.Close();
  return FillFrom(cx, result, result == operand, kKindValueList, table, key, stamp, len, out,
                  static_cast<int64_t>(n));
}

Status Divide(Context& cx, void* result, void* dividend, int quotient_key, void* divisor) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  if (dividend == nullptr || divisor == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord a(dividend), d(divisor);
  if (d.kind() != kKindValueList) return Status(Code::kInvalidOperandType);
  if (a.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
  if (!a.has_content() || !d.has_content()) return Status(Code::kSabNotResults);
  if (!SameTable(cx, a.table(), d.table())) return Status(Code::kOperandTablesDiffer);
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, a.table()));
  NX_ASSIGN_OR_RETURN(KeyInfo dk, GetKeyInfo(t->schema, t->crypto_token, d.key()));
  NX_ASSIGN_OR_RETURN(KeyInfo qk, GetKeyInfo(t->schema, t->crypto_token, quotient_key));
  // Both the divisor's key and the quotient key must be usable: an indexed one needs the table's
  // indexes valid, and one without a key number must be a field.
  for (const KeyInfo* k : {&dk, &qk}) {
    if (k->has_index() && !t->indexes_valid) return Status(Code::kTableNotIndexed);
    if (k->number < 0 && k->kind != table::ElementKind::kField) return Status(Code::kNotAKey);
  }
  const SabStamp stamp = a.stamp();
  const int16_t table = a.table();
  const bool aliased = result == dividend || result == divisor;
  std::vector<uint8_t> out;
  // An empty dividend or divisor skips the scan and yields an empty value list with count 0.
  if (a.count() > 0 && d.count() > 0) {
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, LoadContent(cx, a));
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> values, LoadContent(cx, d));
    const size_t dl = dk.length, ql = qk.length;
    const size_t nd = static_cast<size_t>(d.count());
    // The values are trimmed to count items, so the binary search sees exactly nd entries.
    values.resize(nd * dl);
    auto dv = [&](size_t i) { return std::span<const uint8_t>(values.data() + i * dl, dl); };
    auto less = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
      return CompareKeys(qk, x, y) < 0;
    };
    // Maps each quotient value, ordered by the quotient key's comparison, to one flag per divisor
    // value it has been seen with.
    std::map<std::vector<uint8_t>, std::vector<bool>, decltype(less)> groups(less);
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, table, &stamp));
    NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t, std::span<const uint8_t> s) {
      auto x = s.subspan(dk.offset, dl);
      // Binary search for the first divisor value not less than the record's divisor-key value;
      // this relies on the divisor list being in key order.
      size_t lo = 0, hi = nd;
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (CompareKeys(dk, dv(mid), x) < 0) lo = mid + 1; else hi = mid;
      }
      // A match marks that divisor position for the record's quotient value; a record whose value
      // is not listed adds nothing.
      if (lo < nd && CompareKeys(dk, dv(lo), x) == 0) {
        auto q = s.subspan(qk.offset, ql);
        auto& cover = groups[std::vector<uint8_t>(q.begin(), q.end())];
        if (cover.empty()) cover.assign(nd, false);
        cover[lo] = true;
      }
      return Status::Ok();
    }));
    // A quotient value is kept only when every divisor value was seen with it. With divisor values
    // 7 and 9 and records (q 1, 7), (q 1, 9) and (q 2, 7), only 1 is kept.
    for (const auto& [q, cover] : groups)
      if (std::all_of(cover.begin(), cover.end(), [](bool b) { return b; }))
        out.insert(out.end(), q.begin(), q.end());
  }
  // The count is the byte total divided by the quotient key's length, guarded against zero. The
  // answer carries the quotient key, not the dividend's key.
  int64_t n = qk.length ? static_cast<int64_t>(out.size() / qk.length) : 0;
  return Fill(cx, result, aliased, kKindValueList, table, static_cast<int16_t>(quotient_key),
              stamp, qk.length, std::move(out), n);
}

}  // namespace nx::query
