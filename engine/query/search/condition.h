#pragma once
// Key search conditions: the CONDITION codes, the preparation of search
// values, and the test of one value.
//
// Codes (low 5 bits of the byte): 0 EMPTY_COND (refused), 1 BETWEEN A<x<B,
// 2 EQUAL, 3 GREAT, 4 GREAT_EQUAL, 5 IN_RANGE A<=x<=B, 6 LESS, 7 LESS_EQUAL,
// 8 NOT_BETWEEN x<=A or x>=B, 9 NOT_EQUAL, 10 NOT_GREAT x<=A, 11 NOT_IN_RANGE
// x<A or x>B, 12 NOT_LESS x>=A, 13 WILDCARD, 14 WILDCASE (both upper-cased),
// 15 the caller's predicate A(value, B); 16..31 refused.
//
// Values: a text key (char field, all-char group, substring) takes a
// zero-terminated text, copied into a key-length buffer and padded with
// blanks after its end; other keys take key-length bytes as stored; key 0 a
// record number (low 24 bits). Predicate arguments pass unchanged.
//
// Thread rules: pure functions, except that the predicate calls the caller.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/query/index/key_info.h"
#include "engine/query/search/wildcard.h"

namespace nx::query {

enum Condition : uint8_t {
  kEmptyCond = 0,
  kBetween = 1,
  kEqual = 2,
  kGreat = 3,
  kGreatEqual = 4,
  kInRange = 5,
  kLess = 6,
  kLessEqual = 7,
  kNotBetween = 8,
  kNotEqual = 9,
  kNotGreat = 10,
  kNotInRange = 11,
  kNotLess = 12,
  kWildcard = 13,
  kWildcase = 14,
  kPredicate = 15,
};

// The caller's predicate: nonzero takes the value.
using KeyPredicate = int32_t (*)(const void* value, const void* argument);

struct PreparedCondition {
  uint8_t code = 0;
  std::vector<uint8_t> a, b;  // key-length values
  std::vector<Alternative> alternatives;
  bool upper = false;          // WILDCASE
  bool ansi = false;           // the table's case function
  KeyPredicate predicate = nullptr;
  const void* argument = nullptr;
  bool empty = false;          // B below A: nothing can match

  bool two_values() const {
    return code == kBetween || code == kInRange || code == kNotBetween || code == kNotInRange;
  }
  bool pattern() const { return code == kWildcard || code == kWildcase; }
};

// Checks and prepares a condition for |key|: -49, -50, -38, -61.
StatusOr<PreparedCondition> PrepareCondition(const KeyInfo& key, uint8_t code, const void* a,
                                             const void* b, bool ansi_table);

// True when |x| (key.length bytes) satisfies the condition.
bool TestValue(const KeyInfo& key, const PreparedCondition& c, std::span<const uint8_t> x);

// Upper-cases a value by the table's case function.
void UpperCase(std::span<uint8_t> v, bool ansi);

}  // namespace nx::query
