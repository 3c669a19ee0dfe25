/*
 * Presents a dataset as a Qt table model and mirrors its state in cached row, column and
 * current-row counts. The dataset's dataEvent signal drives onDataEvent, which compares fresh
 * counts with the cache to choose between a full reset, a one-row dataChanged, or nothing, and
 * then reports the current row. Reads go through the dataset, and edits go through its
 * Edit/Post/Cancel cycle.
 */
#include "desk/components/dataset_model.h"

#include <cstdio>

namespace nx::desk {

TNxDataSetModel::TNxDataSetModel(TNxDataSet* ds, QObject* parent)
    : QAbstractTableModel(parent), m_ds(ds) {
  // A null dataset leaves an empty model, and every method checks for it; the QPointer also
  // becomes null when the dataset is destroyed.
  if (ds != nullptr) {
    connect(ds, &TNxDataSet::dataEvent, this, &TNxDataSetModel::onDataEvent);
    m_rows = ds->RecordCount();
    m_columns = ds->FieldCount();
    // RecNo is 1-based, while model rows are 0-based; -1 means no current row.
    m_current = ds->Active() ? ds->RecNo() - 1 : -1;
  }
}

void TNxDataSetModel::onDataEvent(int kind) {
  if (m_ds == nullptr) return;
  // A closed dataset counts as zero rows and columns, with no current row.
  const int rows = m_ds->Active() ? m_ds->RecordCount() : 0;
  const int columns = m_ds->Active() ? m_ds->FieldCount() : 0;
  const int current = m_ds->Active() ? m_ds->RecNo() - 1 : -1;
  // Opening, closing and requery reset the model, and so does any change in row or column count,
  // such as after an insert or delete.
  if (kind == TNxDataSet::kActiveChanged || kind == TNxDataSet::kDataSetChanged ||
      rows != m_rows || columns != m_columns) {
    beginResetModel();
    m_rows = rows;
    m_columns = columns;
    endResetModel();
  } else if (kind == TNxDataSet::kRecordChanged && current >= 0 && current < m_rows) {
    // Covers the whole row; std::max keeps the last column at 0 when there are no fields, so the
    // index stays valid.
    emit dataChanged(index(current, 0), index(current, std::max(m_columns - 1, 0)));
  }
  // currentRowChanged is also emitted after every reset, even when the number is unchanged,
  // because views lose their selection on reset.
  if (current != m_current || kind == TNxDataSet::kActiveChanged ||
      kind == TNxDataSet::kDataSetChanged) {
    m_current = current;
    emit currentRowChanged(current);
  }
}

int TNxDataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows;
}

int TNxDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_columns;
}

QVariant TNxDataSetModel::data(const QModelIndex& index, int role) const {
  // A closed dataset shows nothing, although the cached counts are read as they stand.
  if (m_ds == nullptr || !index.isValid() || !m_ds->Active()) return QVariant();
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  TNxField* f = m_ds->Fields(index.column());
  if (f == nullptr) return QVariant();
  const bool current = index.row() == m_ds->RecNo() - 1;
  // The current row is read from the active buffer so that a pending edit shows; other rows come
  // through the dataset's window.
  QByteArray item = current ? m_ds->activeBuffer() : m_ds->itemAt(index.row());
  return TNxField::textOf(f->valueIn(item), f->DataType());
}

QVariant TNxDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  // Vertical headers number rows from 1: section 0 shows 1.
  if (orientation == Qt::Vertical) return section + 1;
  if (m_ds == nullptr) return QVariant();
  TNxField* f = m_ds->Fields(section);
  return f != nullptr ? QVariant(f->FieldName()) : QVariant();
}

Qt::ItemFlags TNxDataSetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags base = QAbstractTableModel::flags(index);
  if (m_ds == nullptr || !index.isValid()) return base;
  TNxField* f = m_ds->Fields(index.column());
  // A cell is editable only when the dataset can modify and the field is not read-only, not
  // calculated and not auto-increment.
  if (m_ds->CanModify() && f != nullptr && !f->ReadOnly && !f->def().calculated &&
      f->DataType() != TFieldType::ftAutoInc)
    base |= Qt::ItemIsEditable;
  return base;
}

bool TNxDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (m_ds == nullptr || !index.isValid() || role != Qt::EditRole) return false;
  TNxField* f = m_ds->Fields(index.column());
  if (f == nullptr) return false;
  try {
    // Moves the dataset to the edited row first; per the header, this posts or cancels a pending
    // edit of another row.
    if (m_ds->RecNo() - 1 != index.row()) m_ds->setRecNo(index.row() + 1);
    // Edit is entered only from browse, so a row already in edit or insert keeps its state.
    if (m_ds->State() == TDataSetState::dsBrowse) m_ds->Edit();
    // The value is only set in the record buffer; nothing is written until submit posts.
    f->setAsString(value.toString());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  emit dataChanged(index, index);
  return true;
}

// Posts the pending edit; a failure is printed and reported as false.
bool TNxDataSetModel::submit() {
  if (m_ds == nullptr) return false;
  try {
    m_ds->Post();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  return true;
}

// Drops the pending edit by cancelling the dataset.
void TNxDataSetModel::revert() {
  if (m_ds != nullptr) m_ds->Cancel();
}

}  // namespace nx::desk
