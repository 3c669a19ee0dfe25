/*
 * Computes one sum, average, maximum or minimum of a key over a record set's members and writes it
 * to the caller's buffer. Every value goes either to a NumericSum or to an Extreme. For key 0 the
 * values are the bitmap's set bits; for any other key they stream unordered from ForEachKeyValue.
 */
#include "engine/query/group/key_aggregates.h"

#include <cstring>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/group/aggregate.h"
#include "engine/query/group/key_values.h"

namespace nx::query {

Status AggregateOfKey(Context& cx, void* source, int key, void* out, KeyAggregate what) {
  NX_ASSIGN_OR_RETURN(MemberSource src, LoadMembers(cx, source));
  if (out == nullptr) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, src.handle, &src.stamp));
  NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, key));
  NX_RETURN_IF_ERROR(CheckReadableKey(v, k));
  const bool numeric = what == KeyAggregate::kSum || what == KeyAggregate::kAverage;
  if (numeric && !IsSummable(k)) return Status(Code::kInvalidOperandType);

  NumericSum sum(k);
  Extreme extreme(k, what == KeyAggregate::kMaximum);
  auto add = [&](std::span<const uint8_t> x) -> Status {
    if (numeric) return sum.Add(x);
    extreme.Add(x);
    return Status::Ok();
  };
  if (k.number == 0) {
    uint8_t recno[3];
    for (size_t byte = 0; byte < src.members.size(); ++byte) {
      if (src.members[byte] == 0) continue;
      for (uint32_t bit = 0; bit < 8; ++bit) {
        if (!((src.members[byte] >> bit) & 1)) continue;
        // Bit b of byte i is record i*8+b, stored as three little-endian bytes: byte 2, bit 3
        // gives record 19.
        StoreLe24(recno, static_cast<uint32_t>(byte * 8 + bit));
        NX_RETURN_IF_ERROR(add(recno));
      }
    }
  } else {
    NX_RETURN_IF_ERROR(ForEachKeyValue(cx, v, k, src.members, false, add));
  }

  auto* o = static_cast<uint8_t*>(out);
  // The answer is built zeroed and copied out only after every step has succeeded, so an empty
  // Extreme leaves zero bytes and a failure writes nothing.
  std::vector<uint8_t> answer(numeric ? SumWidth(k) : k.length, 0);
  if (what == KeyAggregate::kSum) {
    NX_RETURN_IF_ERROR(sum.WriteSum(answer.data()));
  } else if (what == KeyAggregate::kAverage) {
    NX_RETURN_IF_ERROR(sum.WriteAverage(answer.data()));
  } else if (!extreme.empty()) {
    std::memcpy(answer.data(), extreme.value().data(), answer.size());
  }
  std::memcpy(o, answer.data(), answer.size());
  return Status::Ok();
}

}  // namespace nx::query
