// Bitmap members against a walk bit by bit: counts, summaries of a part of a
// bitmap, and windows of a bitmap (testing, stepping to the next and the
// previous member, adding and removing members beyond the window's ends).
#include "engine/query/search/member_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace nx::query {
namespace {

using Bitmap = std::vector<uint8_t>;

bool Bit(const Bitmap& bm, int64_t r) {
  return r >= 0 && static_cast<size_t>(r) / 8 < bm.size() &&
         ((bm[static_cast<size_t>(r) / 8] >> (r % 8)) & 1) != 0;
}

Bitmap RandomBitmap(std::mt19937& rng, size_t bytes, int density) {
  Bitmap bm(bytes, 0);
  for (size_t r = 0; r < bytes * 8; ++r)
    if (static_cast<int>(rng() % 256) < density) bm[r / 8] |= static_cast<uint8_t>(1u << (r % 8));
  return bm;
}

// Bytes outside [lo, hi) cleared.
Bitmap Part(Bitmap bm, size_t lo, size_t hi) {
  for (size_t i = 0; i < bm.size(); ++i)
    if (i < lo || i >= hi) bm[i] = 0;
  return bm;
}

// What a window of |full| (its members are those of |full|, which holds
// nothing outside the window) must answer, record number by record number.
void ExpectWindowIs(const MemberWindow& w, const Bitmap& full, const char* what) {
  const int64_t bits = static_cast<int64_t>(full.size()) * 8;
  uint64_t count = 0;
  uint32_t first = 0, last = 0;
  for (int64_t r = 0; r < bits; ++r) {
    if (!Bit(full, r)) continue;
    ++count;
    if (first == 0 && count == 1) first = static_cast<uint32_t>(r);
    last = static_cast<uint32_t>(r);
  }
  MemberSummary m = w.Summary();
  EXPECT_EQ(m.count, count) << what;
  if (count > 0) {
    EXPECT_EQ(m.first, first) << what;
    EXPECT_EQ(m.last, last) << what;
  }
  for (int64_t r = -1; r < bits + 20; ++r) {
    if (r >= 0) {
      EXPECT_EQ(w.Test(static_cast<uint64_t>(r)), Bit(full, r)) << what << " " << r;
      uint32_t next = 0;
      for (int64_t q = r; q < bits; ++q)
        if (Bit(full, q)) {
          next = static_cast<uint32_t>(q);
          break;
        }
      EXPECT_EQ(w.Next(static_cast<uint64_t>(r)), next) << what << " " << r;
    }
    uint32_t prev = 0;
    for (int64_t q = std::min(r, bits - 1); q > 0; --q)
      if (Bit(full, q)) {
        prev = static_cast<uint32_t>(q);
        break;
      }
    EXPECT_EQ(w.Prev(r), prev) << what << " " << r;
  }
}

TEST(MemberBitsTest, CountsAndSummariesOfAPartMatchABitByBitCount) {
  std::mt19937 rng(5);
  for (size_t bytes : {1u, 7u, 8u, 9u, 16u, 17u, 100u}) {
    for (int density : {0, 1, 8, 128, 256}) {
      const Bitmap bm = RandomBitmap(rng, bytes, density);
      for (size_t lo = 0; lo <= bytes; lo += std::max<size_t>(1, bytes / 5)) {
        for (size_t hi : {lo, lo + 1, lo + 9, bytes, bytes + 3}) {
          uint64_t count = 0;
          int64_t first = -1, last = -1;
          for (size_t r = lo * 8; r < std::min(hi, bytes) * 8; ++r) {
            if (!Bit(bm, static_cast<int64_t>(r))) continue;
            ++count;
            if (first < 0) first = static_cast<int64_t>(r);
            last = static_cast<int64_t>(r);
          }
          MemberSummary m = SummarizeMembers(bm, lo, hi);
          EXPECT_EQ(m.count, count) << bytes << " " << lo << " " << hi;
          EXPECT_EQ(m.first, first < 0 ? 0u : static_cast<uint32_t>(first));
          EXPECT_EQ(m.last, last < 0 ? 0u : static_cast<uint32_t>(last));
        }
      }
      uint64_t all = 0;
      for (size_t r = 0; r < bytes * 8; ++r) all += Bit(bm, static_cast<int64_t>(r)) ? 1 : 0;
      EXPECT_EQ(CountMembers(bm.data(), bm.size()), all);
    }
  }
}

TEST(MemberBitsTest, AWindowAnswersAsTheWholeBitmapWould) {
  std::mt19937 rng(9);
  for (size_t bytes : {1u, 8u, 9u, 17u, 40u}) {
    for (int density : {0, 2, 40, 256}) {
      const Bitmap bm = RandomBitmap(rng, bytes, density);
      MemberWindow whole;
      whole.AssignWhole(bm);
      ExpectWindowIs(whole, bm, "whole");
      for (size_t lo : {size_t{0}, size_t{1}, bytes / 2, bytes - 1}) {
        for (size_t hi : {lo + 1, bytes / 2 + 1, bytes}) {
          MemberWindow w;
          w.Assign(bm, lo, hi);
          ExpectWindowIs(w, Part(bm, lo, hi), "part");
        }
      }
    }
  }
}

TEST(MemberBitsTest, MembersSetAndClearedBeyondAWindowsEndsAreKept) {
  // Each case: the window's part of a 20-byte bitmap, then records changed.
  struct Change {
    uint32_t r;
    bool on;
  };
  struct Case {
    size_t lo, hi;
    std::vector<Change> changes;
  } cases[] = {
      {8, 9, {{3, true}}},                           // before the window
      {8, 9, {{150, true}}},                         // after it
      {8, 9, {{3, true}, {150, true}, {3, false}}},  // both, one cleared again
      {0, 0, {{77, true}}},                          // an empty window
      {8, 12, {{70, false}, {200, false}}},          // clearing, also outside
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    Bitmap full = Part(RandomBitmap(rng, 30, 100), c.lo, c.hi);
    MemberWindow w;
    w.Assign(full, c.lo, c.hi);
    for (const Change& ch : c.changes) {
      w.Set(ch.r, ch.on);
      uint8_t mask = static_cast<uint8_t>(1u << (ch.r % 8));
      full[ch.r / 8] = static_cast<uint8_t>(ch.on ? full[ch.r / 8] | mask : full[ch.r / 8] & ~mask);
    }
    ExpectWindowIs(w, full, "changed");
  }
}

}  // namespace
}  // namespace nx::query
