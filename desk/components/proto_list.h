#pragma once
// TProtoList: a list of fixed-size items copied in and out by value, kept in
// one byte array, optionally sorted (CompareItems, virtual; bytes compared by
// default), with a duplicates mode for sorted adds. TCustomXList / TXList: a
// TProtoList of pointers. Errors raise EXList.
//
// Events: onChanging(position) before and onChanged after each change, not
// while an update (BeginUpdate ... EndUpdate) is open; EndUpdate of the
// outermost update fires onChanged once.

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>

namespace nx::desk {

class EXList : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Duplicates { kIgnore = 0, kAccept = 1, kError = 2 };

class TProtoList {
 public:
  TProtoList(qsizetype itemSize, qsizetype growBy = 16);
  virtual ~TProtoList() = default;

  qsizetype Count() const { return m_count; }
  qsizetype Capacity() const { return m_items.size() / m_itemSize; }
  void SetCapacity(qsizetype items);
  qsizetype ItemSize() const { return m_itemSize; }

  // Sorted: at the item's place (by the duplicates mode: an equal item already
  // there is ignored, accepted before the first equal one, or raises
  // "XList duplicate error"); unsorted: at the end. Gives the index.
  qsizetype Add(const void* item);
  // Raises "XList: can't insert if sorted" on a sorted list.
  void Insert(const void* item, qsizetype index);
  void Delete(qsizetype index);
  // Sorted: binary search, the first equal item when duplicates are accepted;
  // |index| is the match or the insertion place. Unsorted: linear search.
  bool Find(const void* item, qsizetype& index) const;
  void Get(qsizetype index, void* item) const;
  const void* At(qsizetype index) const;
  void ExchangeItems(qsizetype a, qsizetype b);
  void Sort();
  bool Sorted() const { return m_sorted; }
  void SetSorted(bool sorted);
  Duplicates DuplicatesMode() const { return m_duplicates; }
  void SetDuplicates(Duplicates mode) { m_duplicates = mode; }
  // Calls |callback| per item in order until it answers false; gives whether
  // all were visited.
  bool ForAll(const std::function<bool(const void* item, void* data)>& callback, void* data) const;
  void BeginUpdate() { ++m_updateDepth; }
  void EndUpdate();
  void Clear();

  std::function<void(qsizetype position)> onChanging;
  std::function<void()> onChanged;

 protected:
  virtual int CompareItems(const void* a, const void* b) const;

 private:
  char* slot(qsizetype index) { return m_items.data() + index * m_itemSize; }
  const char* slot(qsizetype index) const { return m_items.constData() + index * m_itemSize; }
  void check(qsizetype index, qsizetype limit) const;
  void insertAt(const void* item, qsizetype index);
  void changing(qsizetype position);
  void changed();
  void quickSort(qsizetype lo, qsizetype hi);

  qsizetype m_itemSize;
  qsizetype m_growBy;
  qsizetype m_count = 0;
  QByteArray m_items;
  bool m_sorted = false;
  Duplicates m_duplicates = Duplicates::kIgnore;
  int m_updateDepth = 0;
};

class TCustomXList : public TProtoList {
 public:
  explicit TCustomXList(qsizetype growBy = 16) : TProtoList(sizeof(void*), growBy) {}
  qsizetype Add(void* p) { return TProtoList::Add(&p); }
  void Insert(void* p, qsizetype index) { TProtoList::Insert(&p, index); }
  bool Find(void* p, qsizetype& index) const { return TProtoList::Find(&p, index); }
  void* Item(qsizetype index) const;
  // Deletes the item found; gives its index or -1.
  qsizetype Remove(void* p);

 protected:
  int CompareItems(const void* a, const void* b) const override;
};

class TXList : public TCustomXList {
 public:
  using TCustomXList::TCustomXList;
};

}  // namespace nx::desk
