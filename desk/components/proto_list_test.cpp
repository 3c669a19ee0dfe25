// Sorted and unsorted lists of fixed-size items, in each duplicates mode.
#include "desk/components/proto_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace nx::desk {
namespace {

class IntList : public TProtoList {
 public:
  IntList() : TProtoList(sizeof(int), 2) {}
  qsizetype add(int v) { return Add(&v); }
  std::vector<int> items() const {
    std::vector<int> out;
    for (qsizetype i = 0; i < Count(); ++i) {
      int v = 0;
      Get(i, &v);
      out.push_back(v);
    }
    return out;
  }

 protected:
  int CompareItems(const void* a, const void* b) const override {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
};

TEST(ProtoListTest, SortedAddsFollowTheDuplicatesMode) {
  struct Case {
    Duplicates mode;
    std::vector<int> expected;
    bool raises;
  } cases[] = {
      {Duplicates::kIgnore, {1, 3, 5, 9}, false},
      {Duplicates::kAccept, {1, 3, 3, 5, 5, 9}, false},
      {Duplicates::kError, {1, 3, 5, 9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    IntList list;
    list.SetSorted(true);
    list.SetDuplicates(c.mode);
    bool raised = false;
    for (int v : {5, 3, 9, 1, 3, 5}) {
      try {
        list.add(v);
      } catch (const EXList& e) {
        raised = true;
        EXPECT_STREQ(e.what(), "XList duplicate error");
      }
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(list.items(), c.expected);
    qsizetype index = -1;
    int five = 5, four = 4;
    EXPECT_TRUE(list.Find(&five, index));
    EXPECT_EQ(list.items()[static_cast<size_t>(index)], 5);
    if (c.mode == Duplicates::kAccept) {
      EXPECT_EQ(index, 3);  // the first of the equal ones
    }
    EXPECT_FALSE(list.Find(&four, index));
    EXPECT_EQ(list.items()[static_cast<size_t>(index)], 5);  // the insertion place
    int two = 2;
    EXPECT_THROW(list.Insert(&two, 0), EXList);
  }
}

TEST(ProtoListTest, UnsortedListInsertsDeletesSortsAndReportsChanges) {
  IntList list;
  int changes = 0;
  std::vector<qsizetype> positions;
  list.onChanging = [&](qsizetype p) { positions.push_back(p); };
  list.onChanged = [&] { ++changes; };
  for (int v : {7, 2, 9, 2, 4, 8, 1}) list.add(v);
  int zero = 0;
  list.Insert(&zero, 0);
  EXPECT_EQ(list.items(), (std::vector<int>{0, 7, 2, 9, 2, 4, 8, 1}));
  EXPECT_GE(list.Capacity(), 8);
  qsizetype index = -1;
  int nine = 9;
  EXPECT_TRUE(list.Find(&nine, index));
  EXPECT_EQ(index, 3);
  list.Delete(3);
  EXPECT_THROW(list.Delete(7), EXList);
  EXPECT_THROW(list.Insert(&zero, 9), EXList);
  try {
    list.Delete(-1);
  } catch (const EXList& e) {
    EXPECT_STREQ(e.what(), "XList index error: -1");
  }
  EXPECT_EQ(changes, 9);
  EXPECT_EQ(positions.back(), 3);
  list.BeginUpdate();
  list.Sort();
  list.ExchangeItems(0, 6);
  list.EndUpdate();
  EXPECT_EQ(changes, 10);
  EXPECT_EQ(list.items(), (std::vector<int>{8, 1, 2, 2, 4, 7, 0}));
  int visited = 0;
  EXPECT_FALSE(list.ForAll(
      [&](const void* item, void*) {
        ++visited;
        return *static_cast<const int*>(item) != 2;
      },
      nullptr));
  EXPECT_EQ(visited, 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(ProtoListTest, SortHandlesManyEqualAndReversedItems) {
  IntList list;
  std::vector<int> expected;
  for (int i = 300; i > 0; --i) {
    list.add(i % 7);
    expected.push_back(i % 7);
  }
  std::sort(expected.begin(), expected.end());
  list.Sort();
  EXPECT_EQ(list.items(), expected);
}

TEST(XListTest, PointersAreFoundAndRemoved) {
  int a = 0, b = 0, c = 0;
  TXList list;
  list.SetSorted(true);
  list.Add(&c);
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_LT(list.Item(0), list.Item(1));
  EXPECT_GE(list.Remove(&b), 0);
  EXPECT_EQ(list.Remove(&b), -1);
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace nx::desk
