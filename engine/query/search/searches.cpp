#include "engine/query/search/searches.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/base/byte_order.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/search.h"

namespace nx::query {

namespace {

struct Source {
  bool given = false;
  SabStamp stamp;
  const std::vector<uint8_t>* bitmap = nullptr;
};

// Finishes a result: on failure the record is zero with the code at offset 4.
Status Finish(void* result, Status s) {
  if (!s.ok() && result != nullptr) {
    Sab r(result);
    ClearSab(result);
    r.set_code(s.code());
  }
  return s;
}

bool AnsiTable(const OpenTable& t) { return t.schema.windows_charset; }

}  // namespace

Status SearchRecords(Context& cx, void* source, void* result, int handle, int key, uint8_t code,
                     const void* a, const void* b, bool sub) {
  if (result == nullptr) return Status::Ok();
  std::vector<uint8_t> keep;
  Status s = [&]() -> Status {
    Source src;
    if (source != nullptr) {
      Sab ss(source);
      if (ss.kind() == 0 || ss.content() == nullptr) return Status(Code::kSabNotResults);
      src.given = true;
      src.stamp = ss.stamp();
      if (sub && ss.kind() == kKindRecordSet && !ss.is_open()) {
        keep = ss.content()->bytes;  // the result may be the source itself
        src.bitmap = &keep;
      }
    }
    if (result != source) ClearSab(result);
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, src.given ? &src.stamp : nullptr));
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, key));
    NX_ASSIGN_OR_RETURN(PreparedCondition c, PrepareCondition(k, code, a, b, AnsiTable(*v.table)));
    NX_ASSIGN_OR_RETURN(auto bm, SearchBitmap(cx, v, k, c, src.bitmap ? &keep : nullptr));
    if (result == source) ClearSab(result);
    Sab(result).MakeRecordSet(static_cast<int16_t>(handle), static_cast<int16_t>(key), a, b,
                              v.stamp, std::move(bm));
    return Status::Ok();
  }();
  return Finish(result, s);
}

Status RecordsByKey(Context& cx, void* result, void* value_list) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  Status s = [&]() -> Status {
    if (value_list == nullptr) return Status(Code::kInvalidOperand);
    Sab list(value_list);
    if (list.kind() != kKindValueList) return Status(Code::kInvalidOperandType);
    if (list.content() == nullptr) return Status(Code::kSabNotResults);
    SabStamp stamp = list.stamp();
    int handle = list.table(), key = list.key();
    std::vector<uint8_t> items = list.content()->bytes;
    if (result != value_list) ClearSab(result);
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, key));
    if (k.number < 0 && k.kind != table::ElementKind::kField) return Status(Code::kNotAKey);
    std::vector<uint8_t> bm((stamp.highest + 8) / 8, 0);
    for (size_t at = 0; at + k.length <= items.size(); at += k.length) {
      PreparedCondition c;
      c.code = kEqual;
      c.a.assign(items.begin() + static_cast<long>(at), items.begin() + static_cast<long>(at + k.length));
      NX_ASSIGN_OR_RETURN(auto one, SearchBitmap(cx, v, k, c));
      for (size_t i = 0; i < bm.size(); ++i) bm[i] |= one[i];
    }
    if (result == value_list) ClearSab(result);
    Sab(result).MakeRecordSet(static_cast<int16_t>(handle), static_cast<int16_t>(key), nullptr,
                              nullptr, v.stamp, std::move(bm));
    return Status::Ok();
  }();
  return Finish(result, s);
}

Status RecordsForTwoKeys(Context& cx, void* result, void* source, int first_key, int second_key) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  Status s = [&]() -> Status {
    if (source == nullptr) return Status(Code::kInvalidOperand);
    Sab src(source);
    if (src.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
    if (src.content() == nullptr) return Status(Code::kSabNotResults);
    SabStamp stamp = src.stamp();
    int handle = src.table();
    std::vector<uint8_t> members = src.content()->bytes;
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
    const auto& schema = v.table->schema;
    NX_ASSIGN_OR_RETURN(KeyInfo k1, GetKeyInfo(schema, v.table->crypto_token, first_key));
    NX_ASSIGN_OR_RETURN(KeyInfo k2, GetKeyInfo(schema, v.table->crypto_token, second_key));
    for (const KeyInfo* k : {&k1, &k2})
      if (k->number < 0 && k->kind != table::ElementKind::kField) return Status(Code::kNotAKey);
    if (k2.has_index() && !v.table->indexes_valid) return Status(Code::kTableNotIndexed);
    if (k1.length != k2.length) return Status(Code::kIncompatibleKeys);
    std::set<std::vector<uint8_t>> values;
    NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t, std::span<const uint8_t> rec) {
      auto x = rec.subspan(k1.offset, k1.length);
      values.emplace(x.begin(), x.end());
      return Status::Ok();
    }));
    if (result != source) ClearSab(result);
    std::vector<uint8_t> bm((stamp.highest + 8) / 8, 0);
    for (const auto& x : values) {
      PreparedCondition c;
      c.code = kEqual;
      c.a = x;
      NX_ASSIGN_OR_RETURN(auto one, SearchBitmap(cx, v, k2, c));
      for (size_t i = 0; i < bm.size(); ++i) bm[i] |= one[i];
    }
    if (result == source) ClearSab(result);
    Sab(result).MakeRecordSet(static_cast<int16_t>(handle), static_cast<int16_t>(second_key),
                              nullptr, nullptr, v.stamp, std::move(bm));
    return Status::Ok();
  }();
  return Finish(result, s);
}

Status FilterRecords(Context& cx, void* result, void* source, const uint16_t* elements,
                     int count, FilterCallback callback, void* user) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  Status s = [&]() -> Status {
    if (source == nullptr) return Status(Code::kInvalidOperand);
    Sab src(source);
    if (src.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
    if (src.content() == nullptr) return Status(Code::kSabNotResults);
    SabStamp stamp = src.stamp();
    int handle = src.table(), key = src.key();
    std::vector<uint8_t> members = src.content()->bytes;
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
    if (result != source) ClearSab(result);
    else ClearSab(result);
    Sab(result).MakeRecordSet(static_cast<int16_t>(handle), static_cast<int16_t>(key), nullptr,
                              nullptr, stamp, std::move(taken));
    return Status::Ok();
  }();
  return Finish(result, s);
}

}  // namespace nx::query
