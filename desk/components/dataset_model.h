#pragma once
// TNxDataSetModel: a table model over a dataset, for grids. One row per
// row of the result, one column per field; the display text is the
// field's text (empty for NULL), the header the field's name.
//
// Rows are read through the dataset's window (itemAt), so a grid scrolling
// over a large result moves the window like the dataset's own navigation.
// The current row's text comes from the dataset's active buffer, so a
// pending edit shows at once.
//
// setData edits a cell: the dataset moves to that row (posting or
// cancelling a pending edit of another row), goes into Edit and sets the
// field from the text; the change is written only when the dataset posts
// (submit() posts, revert() cancels).
//
// The model follows the dataset: opening, closing, requery, insert, delete
// and post reset it; a change of the current record's values emits
// dataChanged for that row; currentRowChanged(row) tells views which row is
// current (-1 for none).
//
// Thread rules: the GUI thread.

#include <QAbstractTableModel>
#include <QPointer>

#include "desk/components/nx_dataset.h"

namespace nx::desk {

class TNxDataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TNxDataSetModel(TNxDataSet* ds, QObject* parent = nullptr);
  TNxDataSet* dataSet() const { return m_ds; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 public slots:
  bool submit() override;
  void revert() override;

 signals:
  void currentRowChanged(int row);

 private:
  void onDataEvent(int kind);
  QPointer<TNxDataSet> m_ds;
  int m_rows = 0;
  int m_columns = 0;
  int m_current = -1;
};

}  // namespace nx::desk
