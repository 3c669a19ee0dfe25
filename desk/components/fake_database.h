/*
 * Stands in for the database component with data a test puts in its public fields. ComplexEval
 * describes a cursor over |rows|, SeekRead copies packed rows out of them, and InsertResult and
 * DeleteResult edit |rows| and |recnos| in step. CallSql answers from the |retcodes| and
 * |recCounts| queues. Each call that changes something appends a line to |log|, so a test can
 * check the order of scripts, holds, releases and result edits.
 */
#pragma once
// A database component over an in-memory result, for the dataset tests: it
// records every window read, script and hold, and answers scripts with the
// retcodes a test queues.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "desk/components/nx_database.h"
#include "desk/components/nx_dataset.h"

namespace nx::desk::testing {

class FakeDataBase : public TNxDataBase {
 public:
  explicit FakeDataBase(const QString& name = QStringLiteral("FakeBase")) : TNxDataBase(name) {}
  ~FakeDataBase() override { releaseDataSets(); }

  // The result every evaluation gives.
  QList<TNxFieldDef> defs;
  TNxAliasList aliasList{{QStringLiteral("detal"), QStringLiteral("detal"), 3}};
  int32_t kind = 0;
  int32_t itemLength = 0;
  QList<QByteArray> rows;
  // Kept index-aligned with |rows| by InsertResult and DeleteResult; GetResult answers 0 for an
  // index past its end.
  QList<uint32_t> recnos;  // the record handle of each row
  QByteArray nextInsertRow;  // what InsertResult puts in
  // Records.
  std::vector<std::pair<int32_t, int32_t>> reads;  // (first item, items)
  QStringList evals, scripts, log;
  QList<QVariant> retcodes;  // answers of CallSql, oldest first (then 0)
  QList<int32_t> recCounts;  // records each CallSql changed, oldest first (then 1)
  QVariant evalRetcode;      // retcode after ComplexEval
  bool failEval = false;
  int32_t holdError = 0;     // NXHOLDRECORD's failure
  std::function<void(const QString&)> onScript;
  int32_t findCalls = 0;

  bool PrepareInit(TIniFileRec&) override { return true; }
  void InitSql(TIniFileRec&) override { log << QStringLiteral("init"); }
  void DoneSql() override { log << QStringLiteral("done"); }

  int32_t ComplexEval(TNxCursor& c, const QString& text, TNxDataSet*,
                      const std::function<QString(int)>&, TNxAliasList& aliases, ErrMsgList*,
                      QList<TNxFieldDef>* d) override {
    evals << text;
    // A new cursor id, the definitions and the aliases come only when the caller asks for field
    // definitions.
    if (d != nullptr) {
      CreateCursor(c);
      *d = defs;
      aliases = aliasList;
    }
    // Stored before the failure check, so ReadRetCode gives evalRetcode even after a failed
    // evaluation.
    m_retcode = evalRetcode;
    if (failEval) {
      // The cursor is left with kind -1 when the evaluation throws.
      c.kind = -1;
      throw ESqlError(-1040, QStringLiteral("Неизвестная встроенная функция"));
    }
    c.kind = kind;
    c.count = int32_t(rows.size());
    c.itemLength = itemLength;
    c.tables = int32_t(aliasList.size());
    return 0;
  }
  void CreateCursor(TNxCursor& c) override {
    c.clear();
    c.cursor = ++m_cursors;
  }
  void FreeCursor(TNxCursor& c) override { c.clear(); }
  int32_t SeekRead(TNxCursor&, int32_t first, int32_t size, void* buffer) override {
    // Example: itemLength 10 and size 100 ask for 10 rows; with 25 rows and first 20 only 5 are
    // copied and 50 bytes returned. An itemLength of 0 reads nothing.
    int32_t n = itemLength > 0 ? size / itemLength : 0;
    // Records the request, not what was copied.
    reads.emplace_back(first, n);
    char* out = static_cast<char*>(buffer);
    int32_t done = 0;
    for (int32_t i = first; i < first + n && i < rows.size(); ++i, ++done)
      std::memcpy(out + qsizetype(i - first) * itemLength, rows[i].constData(), size_t(itemLength));
    return done * itemLength;
  }
  void GetResult(TNxCursor&, int32_t index, QList<uint32_t>& handles) override {
    handles = {recnos.value(index)};
  }
  void UpdateResult(TNxCursor&, int32_t index, const QList<uint32_t>& h) override {
    log << QStringLiteral("updateResult %1 %2").arg(index).arg(h.value(0));
  }
  int32_t InsertResult(TNxCursor& c, int32_t index, const QList<uint32_t>& h) override {
    QStringList hs;
    for (uint32_t x : h) hs << QString::number(x);
    log << QStringLiteral("insertResult %1 %2").arg(index).arg(hs.join(u','));
    // With no nextInsertRow the new row is itemLength zero bytes; only the first handle goes into
    // |recnos|.
    rows.insert(index, nextInsertRow.isEmpty() ? QByteArray(itemLength, 0) : nextInsertRow);
    recnos.insert(index, h.value(0));
    c.count = int32_t(rows.size());
    return c.count;
  }
  int32_t DeleteResult(TNxCursor& c, int32_t index, const QList<uint32_t>& h) override {
    log << QStringLiteral("deleteResult %1 %2").arg(index).arg(h.value(0));
    rows.removeAt(index);
    recnos.removeAt(index);
    c.count = int32_t(rows.size());
    return c.count;
  }
  void GetHoldRec(int32_t table, int32_t recno, void*) override {
    // Throws before logging, so a failed hold leaves no "hold" line.
    if (holdError != 0) throw ENxError(holdError, QStringLiteral("hold failed"));
    log << QStringLiteral("hold %1 %2").arg(table).arg(recno);
  }
  void ReleaseRec(int32_t table, int32_t recno) override {
    log << QStringLiteral("release %1 %2").arg(table).arg(recno);
  }
  int32_t THandleByName(const QString&) override { return 7; }
  // The two conversions round-trip for record numbers below 2^24: 57 becomes 0x1000039 and masks
  // back to 57.
  int32_t RecNoFromHandle(int32_t, uint32_t handle) override { return int32_t(handle & 0xFFFFFF); }
  int32_t HandleFromRecNo(TNxCursor&, int32_t, int32_t recno) override {
    return recno | 0x1000000;
  }
  void CallSql(const QString& text, QVariant& retcode) override {
    scripts << text;
    log << QStringLiteral("script");
    // onScript runs before the answer is taken, so it can still queue a retcode for this very
    // call.
    if (onScript) onScript(text);
    retcode = retcodes.isEmpty() ? QVariant(0) : retcodes.takeFirst();
    m_retcode = retcode;
    setLastRecCount(recCounts.isEmpty() ? 1 : recCounts.takeFirst());
  }
  void ReadRetCode(QVariant& value) override { value = m_retcode; }
  int32_t FindRecordInCursor(TNxCursor&, int32_t offset, int32_t length, QByteArray& item,
                             const QByteArray& value) override {
    ++findCalls;
    for (qsizetype i = 0; i < rows.size(); ++i) {
      // Compares |length| bytes at |offset| of each row; the first match wins and its whole row
      // goes to |item|.
      if (std::memcmp(rows[i].constData() + offset, value.constData(), size_t(length)) == 0) {
        item = rows[i];
        return int32_t(i);
      }
    }
    return -1;
  }
  void InsertResults(TNxCursor& c, const QString& table, const QList<int32_t>& list) override {
    // Takes a new cursor id from the same counter as CreateCursor.
    c.cursor = ++m_cursors;
    QStringList n;
    for (int32_t r : list) n << QString::number(r);
    log << QStringLiteral("insertResults %1 %2").arg(table, n.join(u','));
  }
  int32_t CursorOrder(TNxCursor&, const QList<int32_t>& keys) override {
    log << QStringLiteral("order %1").arg(keys.size());
    return 0;
  }

 private:
  int32_t m_cursors = 0;
  QVariant m_retcode;
};

}  // namespace nx::desk::testing
