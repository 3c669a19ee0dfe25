/*
 * Turns a caller's condition code and raw search values into a PreparedCondition once, then tests
 * each key value against it. PrepareCondition checks the code and values, copies them into
 * key-length buffers, upper-cases and parses WILDCASE patterns, and flags ranges whose upper bound
 * lies below the lower. TestValue only reads that result, deciding each value through CompareKeys,
 * MatchAlternative or the caller's predicate.
 */
#include "engine/query/search/condition.h"

#include <cstring>

#include "engine/os/code_page.h"

namespace nx::query {

namespace {

// Text values stop at their zero terminator or at key.length, whichever comes first, and the rest
// stays blank; other keys copy exactly key.length bytes, so |p| must hold that many.
std::vector<uint8_t> ValueOf(const KeyInfo& key, const void* p) {
  std::vector<uint8_t> v(key.length, key.is_text() ? ' ' : 0);
  const auto* src = static_cast<const uint8_t*>(p);
  if (key.is_text()) {
    for (uint32_t i = 0; i < key.length && src[i] != 0; ++i) v[i] = src[i];
  } else {
    std::memcpy(v.data(), src, key.length);
  }
  return v;
}

}  // namespace

void UpperCase(std::span<uint8_t> v, bool ansi) {
  for (uint8_t& c : v) c = ansi ? os::UpperAnsi(c) : OemUpper(c);
}

StatusOr<PreparedCondition> PrepareCondition(const KeyInfo& key, uint8_t code, const void* a,
                                             const void* b, bool ansi_table) {
  PreparedCondition c;
  // Only the low five bits count: 0x2B becomes 11, NOT_IN_RANGE.
  c.code = code & 0x1F;
  c.ansi = ansi_table;
  if (c.code == kEmptyCond || c.code > kPredicate) return Status(Code::kInvalidSearchOperation);
  // Patterns skip this limit because they are parsed into alternatives, not copied as key values.
  if (key.length > kMaxKeyLength && !c.pattern()) return Status(Code::kKeyElementTooLong);
  if (a == nullptr) return Status(Code::kInvalidSearchThreshold);
  if (c.two_values() && b == nullptr) return Status(Code::kInvalidSearchThreshold);
  if (c.code == kPredicate) {
    // A carries the function and B its argument; neither is copied or length-checked.
    c.predicate = reinterpret_cast<KeyPredicate>(const_cast<void*>(a));
    c.argument = b;
    return c;
  }
  if (c.pattern()) {
    if (!key.is_text()) return Status(Code::kKeyNotSymbolic);
    std::string pat(static_cast<const char*>(a));
    if (pat.empty()) return Status(Code::kInvalidSearchThreshold);
    c.upper = c.code == kWildcase;
    // Upper-casing the pattern here matches TestValue, which upper-cases a copy of each tested
    // value by the same table function.
    if (c.upper) {
      for (char& ch : pat) {
        uint8_t u = static_cast<uint8_t>(ch);
        ch = static_cast<char>(ansi_table ? os::UpperAnsi(u) : OemUpper(u));
      }
    }
    c.alternatives = ParsePattern(pat, key.length);
    return c;
  }
  c.a = ValueOf(key, a);
  if (c.two_values()) {
    c.b = ValueOf(key, b);
    // With B below A, as in IN_RANGE with A=5 and B=3, no value can satisfy the condition.
    if (CompareKeys(key, c.b, c.a) < 0) c.empty = true;
  }
  return c;
}

bool TestValue(const KeyInfo& key, const PreparedCondition& c, std::span<const uint8_t> x) {
  auto cmp = [&](const std::vector<uint8_t>& v) { return CompareKeys(key, x, v); };
  switch (c.code) {
    case kBetween: return cmp(c.a) > 0 && cmp(c.b) < 0;
    case kEqual: return cmp(c.a) == 0;
    case kGreat: return cmp(c.a) > 0;
    case kGreatEqual:
    case kNotLess: return cmp(c.a) >= 0;
    case kInRange: return cmp(c.a) >= 0 && cmp(c.b) <= 0;
    case kLess: return cmp(c.a) < 0;
    case kLessEqual:
    case kNotGreat: return cmp(c.a) <= 0;
    case kNotBetween: return cmp(c.a) <= 0 || cmp(c.b) >= 0;
    case kNotEqual: return cmp(c.a) != 0;
    case kNotInRange: return cmp(c.a) < 0 || cmp(c.b) > 0;
    case kWildcard:
    case kWildcase: {
      std::vector<uint8_t> v(x.begin(), x.end());
      if (c.upper) UpperCase(v, c.ansi);
      for (const Alternative& alt : c.alternatives)
        if (MatchAlternative(alt, v)) return true;
      return false;
    }
    case kPredicate: return c.predicate(x.data(), c.argument) != 0;
    default: return false;
  }
}

}  // namespace nx::query
