#include "desk/components/proto_list.h"

#include <cstring>
#include <vector>

namespace nx::desk {

TProtoList::TProtoList(qsizetype itemSize, qsizetype growBy)
    : m_itemSize(itemSize > 0 ? itemSize : 1), m_growBy(growBy > 0 ? growBy : 16) {}

void TProtoList::check(qsizetype index, qsizetype limit) const {
  if (index < 0 || index >= limit) {
    throw EXList(QStringLiteral("XList index error: %1").arg(index).toStdString());
  }
}

void TProtoList::SetCapacity(qsizetype items) {
  if (items < m_count) items = m_count;
  m_items.resize(items * m_itemSize);
}

void TProtoList::changing(qsizetype position) {
  if (m_updateDepth == 0 && onChanging) onChanging(position);
}

void TProtoList::changed() {
  if (m_updateDepth == 0 && onChanged) onChanged();
}

void TProtoList::EndUpdate() {
  if (m_updateDepth > 0 && --m_updateDepth == 0) changed();
}

void TProtoList::insertAt(const void* item, qsizetype index) {
  changing(index);
  if (m_count == Capacity()) SetCapacity(Capacity() + m_growBy);
  std::memmove(slot(index + 1), slot(index), static_cast<size_t>((m_count - index) * m_itemSize));
  std::memcpy(slot(index), item, static_cast<size_t>(m_itemSize));
  ++m_count;
  changed();
}

qsizetype TProtoList::Add(const void* item) {
  if (!m_sorted) {
    insertAt(item, m_count);
    return m_count - 1;
  }
  qsizetype index = 0;
  if (Find(item, index)) {
    if (m_duplicates == Duplicates::kIgnore) return index;
    if (m_duplicates == Duplicates::kError) throw EXList("XList duplicate error");
  }
  insertAt(item, index);
  return index;
}

void TProtoList::Insert(const void* item, qsizetype index) {
  if (m_sorted) throw EXList("XList: can't insert if sorted");
  check(index, m_count + 1);
  insertAt(item, index);
}

void TProtoList::Delete(qsizetype index) {
  check(index, m_count);
  changing(index);
  --m_count;
  std::memmove(slot(index), slot(index + 1), static_cast<size_t>((m_count - index) * m_itemSize));
  changed();
}

bool TProtoList::Find(const void* item, qsizetype& index) const {
  if (!m_sorted) {
    for (qsizetype i = 0; i < m_count; ++i) {
      if (CompareItems(slot(i), item) == 0) {
        index = i;
        return true;
      }
    }
    index = m_count;
    return false;
  }
  bool found = false;
  qsizetype lo = 0, hi = m_count - 1;
  while (lo <= hi) {
    qsizetype mid = (lo + hi) / 2;
    int c = CompareItems(slot(mid), item);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (m_duplicates != Duplicates::kAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TProtoList::Get(qsizetype index, void* item) const {
  check(index, m_count);
  std::memcpy(item, slot(index), static_cast<size_t>(m_itemSize));
}

const void* TProtoList::At(qsizetype index) const {
  check(index, m_count);
  return slot(index);
}

void TProtoList::ExchangeItems(qsizetype a, qsizetype b) {
  check(a, m_count);
  check(b, m_count);
  changing(a);
  std::vector<char> tmp(static_cast<size_t>(m_itemSize));
  std::memcpy(tmp.data(), slot(a), tmp.size());
  std::memcpy(slot(a), slot(b), tmp.size());
  std::memcpy(slot(b), tmp.data(), tmp.size());
  changed();
}

void TProtoList::quickSort(qsizetype lo, qsizetype hi) {
  std::vector<char> pivot(static_cast<size_t>(m_itemSize));
  std::vector<char> tmp(pivot.size());
  while (lo < hi) {
    std::memcpy(pivot.data(), slot((lo + hi) / 2), pivot.size());
    qsizetype i = lo, j = hi;
    while (i <= j) {
      while (CompareItems(slot(i), pivot.data()) < 0) ++i;
      while (CompareItems(slot(j), pivot.data()) > 0) --j;
      if (i <= j) {
        std::memcpy(tmp.data(), slot(i), tmp.size());
        std::memcpy(slot(i), slot(j), tmp.size());
        std::memcpy(slot(j), tmp.data(), tmp.size());
        ++i;
        --j;
      }
    }
    // Recurse into the smaller side, loop on the larger.
    if (j - lo < hi - i) {
      quickSort(lo, j);
      lo = i;
    } else {
      quickSort(i, hi);
      hi = j;
    }
  }
}

void TProtoList::Sort() {
  if (m_count < 2) return;
  changing(0);
  quickSort(0, m_count - 1);
  changed();
}

void TProtoList::SetSorted(bool sorted) {
  if (sorted && !m_sorted) Sort();
  m_sorted = sorted;
}

bool TProtoList::ForAll(const std::function<bool(const void*, void*)>& callback, void* data) const {
  for (qsizetype i = 0; i < m_count; ++i) {
    if (!callback(slot(i), data)) return false;
  }
  return true;
}

void TProtoList::Clear() {
  changing(0);
  m_count = 0;
  m_items.clear();
  changed();
}

int TProtoList::CompareItems(const void* a, const void* b) const {
  return std::memcmp(a, b, static_cast<size_t>(m_itemSize));
}

void* TCustomXList::Item(qsizetype index) const {
  void* p = nullptr;
  Get(index, &p);
  return p;
}

qsizetype TCustomXList::Remove(void* p) {
  qsizetype index = 0;
  if (!Find(p, index)) return -1;
  Delete(index);
  return index;
}

int TCustomXList::CompareItems(const void* a, const void* b) const {
  void *pa = nullptr, *pb = nullptr;
  std::memcpy(&pa, a, sizeof pa);
  std::memcpy(&pb, b, sizeof pb);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

}  // namespace nx::desk
