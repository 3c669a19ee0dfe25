#include "engine/query/search/searches.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>

#include "engine/base/byte_order.h"
#include "engine/query/index/index_file.h"
#include "engine/query/results/content.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/results/result_record.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/search.h"

namespace nx::query {

namespace {

struct Source {
  bool given = false;
  SabStamp stamp;
  const std::vector<uint8_t>* bitmap = nullptr;
};

// Finishes a result: on failure the record is zero with the code at offset 4;
// a result record that is also the operand keeps the operand (only the code
// is written), since the operand is never changed.
Status Finish(void* result, bool aliased, Status s) {
  if (!s.ok() && result != nullptr) {
    ResultRecord r(result);
    if (!aliased) r.Zero();
    r.set_code(s.code());
  }
  return s;
}

// Zeroes a result record that is not the operand. What it held is not freed:
// callers clear a record before reusing it, and a record handed over
// uninitialised must never be taken for content.
void ZeroResult(void* result, bool aliased) {
  if (!aliased) ResultRecord(result).Zero();
}

// The content of an operand, wherever it is kept (memory or a temporary file).
StatusOr<std::vector<uint8_t>> OperandContent(Context& cx, void* record) {
  ResultRecord r(record);
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, LoadContent(cx, r));
  return bytes;
}

// Makes the record set and only then puts it in |result|; a result that is
// also the operand has the operand's content freed once the new set is made.
// |known|: the bitmap's members, when the search that made it found them.
Status PlaceRecordSet(Context& cx, void* result, bool aliased, int handle, int key, const void* a,
                      const void* b, const SabStamp& stamp, std::vector<uint8_t> bm,
                      const MemberSummary* known = nullptr) {
  uint8_t made[kSabSize] = {};
  NX_RETURN_IF_ERROR(StoreRecordSet(cx, made, static_cast<int16_t>(handle),
                                    static_cast<int16_t>(key), a, b, stamp, std::move(bm), known));
  if (aliased) ClearResult(cx, result);
  std::memcpy(result, made, kSabSize);
  return Status::Ok();
}

bool AnsiTable(const OpenTable& t) { return t.schema.windows_charset; }

// Listed values, ascending in a key's order: a value list's content (read a
// piece at a time) or values made in memory.
struct ValueSource {
  const ResultRecord* record = nullptr;  // else |bytes|
  std::span<const uint8_t> bytes;
  uint64_t count = 0;

  Status Open(ContentReader& content) const {
    if (record != nullptr) return content.Open(*record);
    content.OpenBytes(bytes);
    return Status::Ok();
  }
  Status Item(Context& cx, uint64_t i, std::span<uint8_t> out) const {
    if (record != nullptr) return ReadContent(cx, *record, i * out.size(), out);
    std::copy_n(bytes.begin() + static_cast<long>(i * out.size()), out.size(), out.begin());
    return Status::Ok();
  }
};

// Walks the listed values (ascending in the key's order, read a piece at a
// time) beside values given in ascending order: Match(x) tells whether x is
// listed, moving the list forward only.
class ListWalk {
 public:
  ListWalk(Context& cx, const KeyInfo& key, uint64_t listed)
      : key_(key), content_(cx), items_(content_, key.length, listed) {}
  Status Start(const ValueSource& list) {
    NX_RETURN_IF_ERROR(list.Open(content_));
    return items_.Start();
  }
  StatusOr<bool> Match(std::span<const uint8_t> x) {
    while (!items_.done() && CompareKeys(key_, items_.item(), x) < 0)
      NX_RETURN_IF_ERROR(items_.Advance());
    return !items_.done() && CompareKeys(key_, items_.item(), x) == 0;
  }

 private:
  const KeyInfo& key_;
  ContentReader content_;
  ItemReader items_;
};

// Records given with their values (|values|: one key value per record, in
// the order of |records|) set in |bm| when their value is listed.
Status MarkListed(Context& cx, const KeyInfo& k, const ValueSource& list,
                  const std::vector<uint32_t>& records, const std::vector<uint8_t>& values,
                  std::vector<uint8_t>& bm) {
  const size_t len = k.length;
  auto value = [&](size_t i) { return std::span<const uint8_t>(values.data() + i * len, len); };
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return CompareKeys(k, value(a), value(b)) < 0; });
  ListWalk walk(cx, k, list.count);
  NX_RETURN_IF_ERROR(walk.Start(list));
  for (size_t i : order) {
    NX_ASSIGN_OR_RETURN(bool hit, walk.Match(value(i)));
    if (hit) SetBit(bm, records[i]);
  }
  return Status::Ok();
}

// The records of the view whose value of |k| is one of the listed values. Through the key's index the range from the first listed value
// to the last is walked once beside the list; the log's live records, and
// every record when the element has no index, are ordered by value and
// merged with the list the same way. The list is never whole in memory.
StatusOr<std::vector<uint8_t>> RecordsWithListedValues(Context& cx, SearchView& v,
                                                       const KeyInfo& k,
                                                       const ValueSource& list) {
  const uint64_t listed = list.count;
  OpenTable& t = *v.table;
  const uint32_t highest = v.stamp.highest;
  std::vector<uint8_t> bm((static_cast<size_t>(highest) + 8) / 8, 0);
  if (k.has_index() && !t.indexes_valid) return Status(Code::kTableNotIndexed);
  if (listed == 0) return bm;
  const size_t len = k.length;

  if (k.number == 0) {  // record numbers: the listed ones that exist
    PreparedCondition all;
    all.code = kGreat;
    all.a.assign(3, 0);
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> existing, SearchBitmap(cx, v, k, all));
    ContentReader content(cx);
    NX_RETURN_IF_ERROR(list.Open(content));
    ItemReader items(content, k.length, listed);
    NX_RETURN_IF_ERROR(items.Start());
    while (!items.done()) {
      uint32_t r = LoadLe24(items.item().data());
      if (TestBit(existing, r)) SetBit(bm, r);
      NX_RETURN_IF_ERROR(items.Advance());
    }
    return bm;
  }

  std::vector<uint32_t> records;
  std::vector<uint8_t> values;
  auto collect = [&](uint32_t r, std::span<const uint8_t> stored) {
    auto x = stored.subspan(k.offset, len);
    records.push_back(r);
    values.insert(values.end(), x.begin(), x.end());
    return Status::Ok();
  };
  if (!k.has_index()) {
    NX_RETURN_IF_ERROR(ForEachRecord(cx, v, nullptr, collect));
    NX_RETURN_IF_ERROR(MarkListed(cx, k, list, records, values, bm));
    return bm;
  }

  const uint32_t n = std::min(t.const_count, highest);
  if (n > 0) {
    NX_ASSIGN_OR_RETURN(IndexKeyReader reader,
                        IndexKeyReader::Open(cx, t.file(table::FileType::kIndex), k));
    if (reader.size() != t.const_count) return Status(Code::kTableNotIndexed);
    std::vector<uint8_t> first(len), last(len);
    NX_RETURN_IF_ERROR(list.Item(cx, 0, first));
    NX_RETURN_IF_ERROR(list.Item(cx, listed - 1, last));
    NX_ASSIGN_OR_RETURN(uint32_t lo, reader.LowerBound(first));
    NX_ASSIGN_OR_RETURN(uint32_t hi, reader.UpperBound(last));
    hi = std::min(hi, n);
    if (lo < hi) {
      ListWalk walk(cx, k, listed);
      NX_RETURN_IF_ERROR(walk.Start(list));
      Status failed;
      NX_RETURN_IF_ERROR(reader.ForEachEntry(lo, hi, [&](std::span<const uint8_t> x, uint32_t r) {
        StatusOr<bool> hit = walk.Match(x);
        if (!hit.ok()) {
          failed = hit.status();
          return false;
        }
        if (*hit) SetBit(bm, r);
        return true;
      }));
      NX_RETURN_IF_ERROR(failed);
    }
  }
  if (v.digest) {
    const std::vector<uint8_t>& changed = v.digest->changed_bits();
    for (size_t i = 0; i < std::min(bm.size(), changed.size()); ++i)
      bm[i] = static_cast<uint8_t>(bm[i] & ~changed[i]);
    NX_RETURN_IF_ERROR(v.digest->ForEachLiveValue(
        cx, t, k, highest, [&](uint32_t r, uint32_t, std::span<const uint8_t> x) {
          records.push_back(r);
          values.insert(values.end(), x.begin(), x.end());
          return Status::Ok();
        }));
    NX_RETURN_IF_ERROR(MarkListed(cx, k, list, records, values, bm));
  }
  ClearBit(bm, 0);
  return bm;
}

}  // namespace

Status SearchRecords(Context& cx, void* source, void* result, int handle, int key, uint8_t code,
                     const void* a, const void* b, bool sub) {
  if (result == nullptr) return Status::Ok();
  const bool aliased = result == source;
  std::vector<uint8_t> keep;
  Status s = [&]() -> Status {
    Source src;
    if (source != nullptr) {
      ResultRecord ss(source);
      if (!ss.has_content()) return Status(Code::kSabNotResults);
      src.given = true;
      src.stamp = ss.stamp();
      if (sub && ss.kind() == kKindRecordSet && ss.open() == nullptr) {
        NX_ASSIGN_OR_RETURN(keep, OperandContent(cx, source));
        src.bitmap = &keep;
      }
    }
    ZeroResult(result, aliased);
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, src.given ? &src.stamp : nullptr));
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, key));
    NX_ASSIGN_OR_RETURN(PreparedCondition c, PrepareCondition(k, code, a, b, AnsiTable(*v.table)));
    NX_ASSIGN_OR_RETURN(SearchAnswer found, SearchMembers(cx, v, k, c, src.bitmap));
    return PlaceRecordSet(cx, result, aliased, handle, key, a, b, v.stamp,
                          std::move(found.bitmap), &found.members);
  }();
  return Finish(result, aliased, s);
}

Status RecordsByKey(Context& cx, void* result, void* value_list) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == value_list;
  Status s = [&]() -> Status {
    if (value_list == nullptr) return Status(Code::kInvalidOperand);
    ResultRecord list(value_list);
    if (list.kind() != kKindValueList) return Status(Code::kInvalidOperandType);
    if (!list.has_content()) return Status(Code::kSabNotResults);
    SabStamp stamp = list.stamp();
    int handle = list.table(), key = list.key();
    const uint64_t listed = static_cast<uint64_t>(std::max(0, list.count()));
    ZeroResult(result, aliased);
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, key));
    if (k.number < 0 && k.kind != table::ElementKind::kField) return Status(Code::kNotAKey);
    const uint64_t n = k.length == 0 ? 0 : std::min<uint64_t>(listed, list.length() / k.length);
    ValueSource listed_values;
    listed_values.record = &list;
    listed_values.count = n;
    NX_ASSIGN_OR_RETURN(auto bm, RecordsWithListedValues(cx, v, k, listed_values));
    return PlaceRecordSet(cx, result, aliased, handle, key, nullptr, nullptr, v.stamp,
                          std::move(bm));
  }();
  return Finish(result, aliased, s);
}

Status RecordsForTwoKeys(Context& cx, void* result, void* source, int first_key, int second_key) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == source;
  Status s = [&]() -> Status {
    if (source == nullptr) return Status(Code::kInvalidOperand);
    ResultRecord src(source);
    if (src.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
    if (!src.has_content()) return Status(Code::kSabNotResults);
    SabStamp stamp = src.stamp();
    int handle = src.table();
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, OperandContent(cx, source));
    ZeroResult(result, aliased);
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
    const auto& schema = v.table->schema;
    NX_ASSIGN_OR_RETURN(KeyInfo k1, GetKeyInfo(schema, v.table->crypto_token, first_key));
    NX_ASSIGN_OR_RETURN(KeyInfo k2, GetKeyInfo(schema, v.table->crypto_token, second_key));
    for (const KeyInfo* k : {&k1, &k2})
      if (k->number < 0 && k->kind != table::ElementKind::kField) return Status(Code::kNotAKey);
    if (k2.has_index() && !v.table->indexes_valid) return Status(Code::kTableNotIndexed);
    if (k1.length != k2.length) return Status(Code::kIncompatibleKeys);
    // The first key's values of the source's records, in the second key's
    // order without repeats, then one merge over the second key.
    std::vector<uint8_t> values;
    NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t, std::span<const uint8_t> rec) {
      auto x = rec.subspan(k1.offset, k1.length);
      values.insert(values.end(), x.begin(), x.end());
      return Status::Ok();
    }));
    const size_t len = k2.length, n = len == 0 ? 0 : values.size() / len;
    auto value = [&](size_t i) { return std::span<const uint8_t>(values.data() + i * len, len); };
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return CompareKeys(k2, value(a), value(b)) < 0; });
    std::vector<uint8_t> sorted;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && CompareKeys(k2, value(order[i - 1]), value(order[i])) == 0) continue;
      auto x = value(order[i]);
      sorted.insert(sorted.end(), x.begin(), x.end());
    }
    ValueSource listed;
    listed.bytes = sorted;
    listed.count = len == 0 ? 0 : sorted.size() / len;
    NX_ASSIGN_OR_RETURN(auto bm, RecordsWithListedValues(cx, v, k2, listed));
    return PlaceRecordSet(cx, result, aliased, handle, second_key, nullptr, nullptr, v.stamp,
                          std::move(bm));
  }();
  return Finish(result, aliased, s);
}

Status FilterRecords(Context& cx, void* result, void* source, const uint16_t* elements,
                     int count, FilterCallback callback, void* user) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == source;
  Status s = [&]() -> Status {
    if (source == nullptr) return Status(Code::kInvalidOperand);
    ResultRecord src(source);
    if (src.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
    if (!src.has_content()) return Status(Code::kSabNotResults);
    SabStamp stamp = src.stamp();
    int handle = src.table(), key = src.key();
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, OperandContent(cx, source));
    ZeroResult(result, aliased);
    std::vector<uint8_t> taken(members.size(), 0);
    if (callback == nullptr || CountBits(members) == 0) {
      taken = members;
    } else {
      NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
      const auto& schema = v.table->schema;
      std::vector<uint16_t> list;
      if (elements != nullptr && count > 0) list.assign(elements, elements + count);
      if (list.empty())
        for (size_t f = 1; f <= schema.fields.size(); ++f) list.push_back(static_cast<uint16_t>(f));
      for (uint16_t n : list)
        if (n > schema.element_count()) return Status(Code::kInvalidKeyNumber);
      bool stop = false;
      std::vector<uint8_t> row;
      Status walk = ForEachRecord(cx, v, &members, [&](uint32_t r, std::span<const uint8_t> rec) {
        if (stop) return Status::Ok();
        row.clear();
        for (uint16_t n : list) {
          if (n == 0) {
            uint8_t num[4];
            StoreLe32(num, r);
            row.insert(row.end(), num, num + 4);
            continue;
          }
          auto k = GetKeyInfo(schema, v.table->crypto_token, n);
          if (!k.ok()) return k.status();
          auto x = rec.subspan(k->offset, k->length);
          row.insert(row.end(), x.begin(), x.end());
        }
        int8_t answer = static_cast<int8_t>(callback(static_cast<int32_t>(r), row.data(), user));
        if (answer > 0) SetBit(taken, r);
        if (answer < 0) stop = true;
        return Status::Ok();
      });
      NX_RETURN_IF_ERROR(walk);
    }
    return PlaceRecordSet(cx, result, aliased, handle, key, nullptr, nullptr, stamp,
                          std::move(taken));
  }();
  return Finish(result, aliased, s);
}

}  // namespace nx::query
