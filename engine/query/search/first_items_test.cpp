// The flat hashes of first items and of records against plain maps, through
// long runs of sets and erasures that make probe chains wrap around the
// table and close up after every erasure.
#include "engine/query/search/first_items.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace nx::query {
namespace {

struct Deref {
  std::string_view operator()(const std::string* s) const { return *s; }
};

TEST(FirstItemsTest, AgreesWithAMapThroughSetsAndErasures) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    // Values live in a map whose nodes do not move, as the set's items do not.
    // Two items of each value, so that a value's item is also replaced.
    std::map<std::string, int> values, twins;
    for (int i = 0; i < 600; ++i) {
      values.emplace("v" + std::to_string(i), i);
      twins.emplace("v" + std::to_string(i), i);
    }
    std::map<std::string, const std::string*> model;
    FirstItems<const std::string*, Deref> hash;
    for (int step = 0; step < 20000; ++step) {
      auto it = std::next(values.begin(), static_cast<long>(rng() % values.size()));
      const std::string* item = rng() % 2 ? &it->first : &twins.find(it->first)->first;
      if (rng() % 3 != 0) {
        hash.Set(*item, item);
        model[*item] = item;
      } else {
        hash.Erase(*item);
        model.erase(*item);
      }
      ASSERT_EQ(hash.size(), model.size()) << "seed " << seed << " step " << step;
      if (step % 97 == 0) {
        for (const auto& [v, n] : values) {
          const std::string* const* got = hash.Find(v);
          auto want = model.find(v);
          ASSERT_EQ(got != nullptr, want != model.end()) << v << " seed " << seed;
          if (got != nullptr) {
            EXPECT_EQ(*got, want->second) << v;
          }
        }
      }
    }
    EXPECT_EQ(hash.Find("absent"), nullptr);
  }
}

TEST(FirstItemsTest, RecordIndexAgreesWithAMap) {
  std::mt19937 rng(4);
  std::vector<int> entries(3000);
  std::map<uint32_t, int*> model;
  RecordIndex<int> index;
  for (int step = 0; step < 40000; ++step) {
    // Dense runs and scattered numbers, as records added and modified are.
    const uint32_t r = step % 2 ? 1 + rng() % 3000 : 1 + (rng() % 40) * 75;
    if (rng() % 3 != 0) {
      int* e = &entries[rng() % entries.size()];
      index.Set(r, e);
      model[r] = e;
    } else {
      index.Erase(r);
      model.erase(r);
    }
    ASSERT_EQ(index.size(), model.size()) << step;
    if (step % 211 == 0) {
      for (uint32_t q = 1; q <= 3001; ++q) {
        auto want = model.find(q);
        ASSERT_EQ(index.Find(q), want == model.end() ? nullptr : want->second) << q;
      }
    }
  }
}

}  // namespace
}  // namespace nx::query
