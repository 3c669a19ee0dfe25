/*
 * Binds fixed-width binary rows from a database cursor to typed fields and runs a dataset's life
 * cycle over them. Opening preprocesses a script into a cursor, navigation reads rows on demand,
 * and edit, insert and delete write changes back through a generated script or a separate update
 * object. TNxField decodes and encodes one column inside a row buffer, using a null marker per
 * element type. TNxDataSet keeps the current row in m_buffer, and between HoldCurrent and
 * ReleaseCurrent also a pre-change snapshot in m_heldCopy and record handles in m_handles. Detail
 * datasets follow a master through its dataEvent signal, while TCustomNxQuery caches rows in a
 * TSqlBuffer window and TNxUpdateSQL runs one TNxStoredProc per update kind, copying handles back
 * to the served dataset.
 */
#include "desk/components/nx_dataset.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "desk/components/code_page_text.h"
#include "desk/components/component_messages.h"
#include "desk/components/debug_hook.h"
#include "desk/components/macros_list.h"
#include "desk/components/message_box_seam.h"
#include "desk/components/sql_literals.h"

namespace nx::desk {
namespace {

const QDate kDayZero(1899, 12, 31);  // day 1 is 1 January 1900
// The generated modification when no field changed: it names no record.
constexpr char kNothingChangedScript[] = " retcode(0);";

// Reads a T from bytes at any alignment through memcpy, which avoids alignment faults and aliasing
// rules; bytes are taken in host byte order, and store writes them back the same way.
template <typename T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void store(char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

[[noreturn]] void raiseText(const QString& text) { throw ENxDbError(text); }

// Decides by the variant's stored type, not its content: a QString holding "5" counts as not
// numeric, so a text retcode gets no message and retcodeNumber treats it as kScriptNoRetCode.
bool isNumeric(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char: case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- TNxField ---------------------------------------------------------------------

QVariant TNxField::valueIn(const QByteArray& item) const {
  // Decodes the field's slice of a row buffer. Each element type reserves one bit pattern as its
  // null marker, and a field that does not fit inside the buffer reads as null, as after a close
  // empties it.
  const int off = m_def.offset, w = m_def.width;
  if (off < 0 || w <= 0 || off + w > item.size()) return QVariant();
  const char* p = item.constData() + off;
  switch (m_def.elementType) {
    case 0: {
      // A first byte of 255 marks a null string; otherwise the text ends at the first zero byte or
      // at the field width, and trailing spaces are trimmed before oemToText converts it.
      if (uint8_t(p[0]) == 255) return QVariant();
      size_t n = strnlen(p, size_t(w));
      while (n > 0 && p[n - 1] == ' ') --n;
      return oemToText(std::string_view(p, n));
    }
    case 1:
      // Byte fields keep their null marker in the last byte, matching writeTo, so a leading 255 is
      // ordinary data here.
      if (uint8_t(p[w - 1]) == 255) return QVariant();
      return QByteArray(p, w);
    case 2:
      if (uint8_t(p[0]) == 255) return QVariant();
      return int(uint8_t(p[0]));
    case 3:
      // Type 3 is either one byte, with 255 as null, or a signed 16-bit value whose null marker is
      // 0x8000, the smallest int16.
      if (w == 1) return uint8_t(p[0]) == 255 ? QVariant() : QVariant(int(uint8_t(p[0])));
      if (load<uint16_t>(p) == 0x8000) return QVariant();
      return int(load<int16_t>(p));
    case 4:
      if (load<uint16_t>(p) == 0xFFFF) return QVariant();
      return int(load<uint16_t>(p));
    case 5: {
      // Dates are a 16-bit day count from kDayZero with both 0 and 0xFFFF read as null; for
      // example 366 gives 1 January 1901, as 1900 has 365 days.
      uint16_t day = load<uint16_t>(p);
      if (day == 0 || day == 0xFFFF) return QVariant();
      return kDayZero.addDays(day);
    }
    case 6: case 7: case 8: {
      // A three-byte field is read little-endian into 24 bits whatever its type, with 0xFFFFFF as
      // null.
      if (w == 3) {
        uint32_t v = uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 |
                     uint32_t(uint8_t(p[2])) << 16;
        return v == 0xFFFFFF ? QVariant() : QVariant(int(v));
      }
      uint32_t u = load<uint32_t>(p);
      // In four bytes type 6 keeps only the low 24 bits, type 7 is signed with 0x80000000 as null,
      // and type 8 is unsigned and returned as qlonglong, so values above INT_MAX stay positive.
      if (m_def.elementType == 6) {
        u &= 0xFFFFFF;
        return u == 0xFFFFFF ? QVariant() : QVariant(int(u));
      }
      if (m_def.elementType == 7) return u == 0x80000000u ? QVariant() : QVariant(int(int32_t(u)));
      return u == 0xFFFFFFFFu ? QVariant() : QVariant(qlonglong(u));
    }
    case 9: {
      // Type 9 narrower than 8 bytes is a float whose null marker is the bit pattern 0x80000000;
      // at 8 bytes or wider it is read as a double like types 10 and 11.
      if (w < 8) {
        if (load<uint32_t>(p) == 0x80000000u) return QVariant();
        return double(load<float>(p));
      }
      [[fallthrough]];
    }
    case 10: case 11: {
      // A double needs 8 bytes, so a narrower field reads as null; 0x8000000000000000 is also the
      // bit pattern of -0.0.
      if (w < 8) return QVariant();
      if (load<uint64_t>(p) == 0x8000000000000000ull) return QVariant();
      return load<double>(p);
    }
    default:
      return QVariant();
  }
}

void TNxField::writeTo(QByteArray& item, const QVariant& v) const {
  // Encodes v into the field's slice in place, the reverse of valueIn; a field that would run past
  // the buffer is left unwritten.
  const int off = m_def.offset, w = m_def.width;
  if (off < 0 || w <= 0 || off + w > item.size()) return;
  char* p = item.data() + off;
  // An empty QString counts as null just like an invalid variant, so clearing a text in an editor
  // stores the type's null marker.
  const bool null = v.isNull() || (v.metaType().id() == QMetaType::QString && v.toString().isEmpty());
  switch (m_def.elementType) {
    case 0: {
      // Text longer than the width is cut to it; shorter text has every byte after it zeroed, so
      // valueIn's strnlen finds where it ends.
      std::memset(p, ' ', size_t(w));
      QByteArray oem = textToOem(v.toString());
      std::memcpy(p, oem.constData(), size_t(std::min<qsizetype>(oem.size(), w)));
      if (oem.size() < w) p[w - 1] = 0;
      if (oem.size() < w) std::memset(p + oem.size(), 0, size_t(w - oem.size()));
      return;
    }
    case 1: {
      // Zeroing first pads a shorter byte array with zeros and lets a null leave only the 255
      // marker in the last byte, where valueIn looks for it.
      std::memset(p, 0, size_t(w));
      if (null) {
        p[w - 1] = char(255);
        return;
      }
      QByteArray b = v.toByteArray();
      std::memcpy(p, b.constData(), size_t(std::min<qsizetype>(b.size(), w)));
      return;
    }
    // Only the low byte is kept; setValue has already limited values to 0..254, so a stored value
    // cannot collide with the 255 null marker.
    case 2: p[0] = null ? char(255) : char(uint8_t(v.toInt())); return;
    case 3:
      if (w == 1) {
        p[0] = null ? char(255) : char(uint8_t(v.toInt()));
        return;
      }
      store<uint16_t>(p, null ? 0x8000 : uint16_t(int16_t(v.toInt())));
      return;
    case 4: store<uint16_t>(p, null ? 0xFFFF : uint16_t(v.toInt())); return;
    case 5: {
      int64_t day = 0;
      // A QDate becomes days since kDayZero and any other value is taken as a day count; null, or
      // a day at or before kDayZero, stores 0, which valueIn reads back as null.
      if (!null) day = v.metaType().id() == QMetaType::QDate ? kDayZero.daysTo(v.toDate())
                                                             : int64_t(v.toDouble());
      store<uint16_t>(p, day <= 0 ? 0 : uint16_t(day));
      return;
    }
    case 6: case 7: case 8: {
      // Each four-byte type starts from its own null marker, which a non-null value then replaces;
      // a three-byte field keeps only the low three bytes of either.
      uint32_t u = m_def.elementType == 6 ? 0xFFFFFF
                   : m_def.elementType == 7 ? 0x80000000u : 0xFFFFFFFFu;
      if (!null) u = uint32_t(v.toLongLong());
      if (w == 3) {
        p[0] = char(u & 0xFF), p[1] = char((u >> 8) & 0xFF), p[2] = char((u >> 16) & 0xFF);
      } else {
        store<uint32_t>(p, u);
      }
      return;
    }
    case 9:
      if (w < 8) {
        if (null) store<uint32_t>(p, 0x80000000u);
        else store<float>(p, float(v.toDouble()));
        return;
      }
      [[fallthrough]];
    case 10: case 11:
      if (w < 8) return;
      // Storing -0.0 would write the null bit pattern, so a value comparing equal to 0 is stored
      // as +0.0 and reads back as 0, not null.
      if (null) store<uint64_t>(p, 0x8000000000000000ull);
      else store<double>(p, v.toDouble() == 0 ? 0.0 : v.toDouble());
      return;
    default:
      return;
  }
}

// Reads the current row buffer, which in Edit or Insert state holds the values being typed.
QVariant TNxField::value() const { return valueIn(m_ds->m_buffer); }

// In Edit state the snapshot HoldCurrent took before the change is read, so update scripts can see
// the value as it was; otherwise, or with no snapshot, this is the current value.
QVariant TNxField::oldValue() const {
  if (m_ds->State() == TDataSetState::dsEdit && !m_ds->m_heldCopy.isEmpty())
    return valueIn(m_ds->m_heldCopy);
  return value();
}

// Formats the way setAsString and RowByValue parse back: dates as dd.MM.yyyy, floats with up to 15
// significant digits, bytes as lowercase hex; null gives an empty string.
QString TNxField::textOf(const QVariant& v, TFieldType type) {
  if (v.isNull()) return QString();
  switch (type) {
    case TFieldType::ftDate: return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case TFieldType::ftFloat: return QString::number(v.toDouble(), 'g', 15);
    case TFieldType::ftBytes: return QString::fromLatin1(v.toByteArray().toHex());
    default: return v.toString();
  }
}

QString TNxField::asString() const { return textOf(value(), DataType()); }

void TNxField::setValue(const QVariant& v) {
  // Writes are allowed in Edit, Insert and CalcFields state; in CalcFields the buffer changes
  // without marking the record modified or emitting kRecordChanged.
  TDataSetState s = m_ds->State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert &&
      s != TDataSetState::dsCalcFields)
    raiseText(QStringLiteral("Dataset not in edit or insert mode"));
  if (ReadOnly) raiseText(QStringLiteral("Field '%1' cannot be modified").arg(FieldName()));
  QVariant value = v;
  // One-byte unsigned fields accept only 0..254 because 255 is their null marker; a value of 255
  // or -1 is refused here instead of silently reading back as null.
  if (!v.isNull() && (m_def.elementType == 2 || (m_def.elementType == 3 && m_def.width == 1))) {
    int n = v.toInt();
    if (n < 0 || n > 254)
      raiseText(QStringLiteral("'%1' is not a valid value for field '%2'. The allowed range is 0 to 254")
                    .arg(n).arg(FieldName()));
  }
  // Only days 1..65534 fit in 16 bits beside the 0xFFFF marker; for a number the check counts from
  // one less, and a day at or before kDayZero turns into null.
  if (DataType() == TFieldType::ftDate && !v.isNull()) {
    int64_t day = v.metaType().id() == QMetaType::QDate ? kDayZero.daysTo(v.toDate())
                                                        : int64_t(v.toDouble()) - 1;
    if (day > 65534)
      NxDataError(QString::fromUtf8(kDateTooLateFormat), {QString::fromUtf8(kLastDateText)});
    if (day <= 0) value = QVariant();
  }
  writeTo(m_ds->m_buffer, value);
  if (s != TDataSetState::dsCalcFields) m_ds->fieldChanged();
}

void TNxField::setAsString(const QString& text) {
  // Blank or whitespace-only text clears the field for every type; a string field then gets the
  // text as typed, spaces included, while other types parse the trimmed copy.
  QString t = text.trimmed();
  if (t.isEmpty()) {
    setValue(QVariant());
    return;
  }
  bool ok = true;
  switch (DataType()) {
    case TFieldType::ftString: setValue(text); return;
    case TFieldType::ftBytes: setValue(QByteArray::fromHex(text.toLatin1())); return;
    case TFieldType::ftFloat: {
      // Decimal commas and spaces are accepted: "1 234,5" becomes "1234.5" and then 1234.5.
      double d = QString(t).replace(u',', u'.').remove(u' ').toDouble(&ok);
      if (!ok) raiseText(QStringLiteral("'%1' is not a valid floating point value").arg(text));
      setValue(d);
      return;
    }
    case TFieldType::ftDate: {
      QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
      setValue(d.isValid() ? QVariant(d) : QVariant());  // a text that does not convert clears
      return;
    }
    default: {
      // Every other type, including byte-sized and 16-bit ones, is parsed as a 64-bit integer;
      // range limits are left to setValue and writeTo.
      qlonglong n = t.toLongLong(&ok);
      if (!ok) raiseText(QStringLiteral("'%1' is not a valid integer value").arg(text));
      setValue(n);
      return;
    }
  }
}

// ---- TNxDataSet ---------------------------------------------------------------------

TNxDataSet::TNxDataSet(const QString& name, QObject* parent) : QObject(parent) {
  setObjectName(name);
}

// Releases any record hold and closes while the database is still reachable; errors are printed
// rather than thrown, because a destructor must not throw. The update object and database are then
// unlinked so neither keeps a pointer to this object.
TNxDataSet::~TNxDataSet() {
  try {
    ReleaseCurrent();
    if (Active()) doClose();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  if (m_updateObject != nullptr && m_updateObject->DataSet() == this)
    m_updateObject->setDataSet(nullptr);
  if (m_db != nullptr) m_db->UnRegisterDataSet(this);
  m_db = nullptr;
}

void TNxDataSet::setState(TDataSetState s) {
  // Emits kStateChanged only on a real change, so repeating the current state is silent.
  if (s == m_state) return;
  m_state = s;
  emit dataEvent(kStateChanged);
}

void TNxDataSet::fieldChanged() {
  // m_modified decides in CheckBrowseMode whether a pending edit is posted or cancelled.
  m_modified = true;
  emit dataEvent(kRecordChanged);
}

void TNxDataSet::setDataBase(TNxDataBase* db) {
  // Moves registration from the old database to the new one; with AutoActive set and the new
  // database already connected, the dataset opens at once.
  if (db == m_db) return;
  if (m_db != nullptr) m_db->UnRegisterDataSet(this);
  m_db = db;
  if (db == nullptr) return;
  db->RegisterDataSet(this);
  if (m_autoActive && db->active()) Open();
}

void TNxDataSet::setAutoActive(bool on) {
  m_autoActive = on;
  if (on && m_db != nullptr && m_db->active() && !Active()) Open();
}

void TNxDataSet::setScript(const QStringList& lines) {
  // A new script closes the dataset, since its cursor and fields belong to the old text.
  // Parameters are extracted again with macros left unexpanded, as the callback finds none, and
  // each parameter whose name survives keeps its value, data type and parameter type.
  if (Active()) Close();
  m_script = lines;
  SqlParams old = m_params;
  m_params.clear();
  TSqlParser parser(name(), &m_params, nullptr, [](const QString&, QString&) { return false; });
  parser.setParamsInMacro(ParamsInMacro);
  parser.ExtractParams(lines.join(u'\n'));
  for (qsizetype i = 0; i < m_params.size(); ++i) {
    if (const SqlParam* p = old.findParam(m_params.at(i).name)) {
      m_params[i].value = p->value;
      m_params[i].dataType = p->dataType;
      m_params[i].paramType = p->paramType;
    }
  }
}

SqlParam* TNxDataSet::ParamByName(const QString& name) {
  // Unlike findParam this never returns null: a missing name throws.
  SqlParam* p = m_params.findParam(name);
  if (p == nullptr) raiseText(QStringLiteral("Parameter '%1' not found").arg(name));
  return p;
}

void TNxDataSet::setRefreshDelay(int ms) {
  // The delay is stored even without a master, but a timer exists only after setDataSource ran
  // with a positive delay; a negative delay becomes interval 0, which RefreshParams treats as no
  // delay.
  m_refreshDelay = ms;
  if (m_timer) m_timer->setInterval(std::max(ms, 0));
}

void TNxDataSet::setDataSource(TNxDataSet* master) {
  // Walks up the master chain; if A is B's master, setting B as A's master finds A itself at B's
  // master and is refused.
  for (TNxDataSet* m = master; m != nullptr; m = m->m_master) {
    if (m == this) NxDataError(componentMessage(_erCycledReference));
  }
  // The old master's connection is cut and any pending delayed refresh dropped with the timer
  // before the new link is made.
  if (m_masterConnection) disconnect(m_masterConnection);
  m_master = master;
  m_timer.reset();
  if (master == nullptr) return;
  m_masterConnection = connect(master, &TNxDataSet::dataEvent, this, &TNxDataSet::onMasterEvent);
  // With a positive delay a single-shot timer is created; each master event restarts it, so a
  // burst of scrolls gives one refresh after the last one.
  if (m_refreshDelay > 0) {
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->setInterval(m_refreshDelay);
    connect(m_timer.get(), &QTimer::timeout, this, [this] {
      // The timer runs from the event loop, where an exception has no caller to reach: EAbort is
      // dropped silently and other errors are printed.
      try {
        refreshFromMaster();
      } catch (const EAbort&) {
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
    });
  }
}

void TNxDataSet::onMasterEvent(int kind) {
  // Only activation, scrolling and a changed result in the master refresh parameters;
  // kStateChanged and kRecordChanged, as from typing in a master field, do not.
  if (kind == kActiveChanged || kind == kScrolled || kind == kDataSetChanged) RefreshParams();
}

void TNxDataSet::RefreshParams() {
  // An open detail with a positive interval defers the refresh; a closed one, or one without a
  // timer, refreshes at once so an opening master is followed immediately.
  if (Active() && m_timer && m_timer->interval() > 0) {
    m_timer->start();
    return;
  }
  refreshFromMaster();
}

void TNxDataSet::refreshFromMaster() {
  // Stops a pending timer so a direct refresh is not repeated later. A closed detail refreshes
  // only with AutoActive set; it requeries while the master is open, and an AutoActive detail
  // closes when the master has closed.
  if (m_timer) m_timer->stop();
  if (!Active() && !m_autoActive) return;
  fire(OnRefreshDelay);
  if (m_master != nullptr && m_master->Active()) {
    Requery();
  } else if (m_autoActive) {
    Close();
  }
}

void TNxDataSet::SetParamsFromCursor() {
  // Every parameter not starting with '!' must name a master field, compared without case, or the
  // call throws; a null master value falls back to the field's DefaultExpression, and field types
  // other than string, float and date become integer.
  if (m_master == nullptr) return;
  for (qsizetype i = 0; i < m_params.size(); ++i) {
    SqlParam& p = m_params[i];
    if (p.name.startsWith(u'!')) continue;
    TNxField* f = m_master->FindField(p.name);
    if (f == nullptr) raiseText(QStringLiteral("Field '%1' not found").arg(p.name));
    QVariant v = f->value();
    if (v.isNull()) v = f->DefaultExpression;
    p.value = v;
    switch (f->DataType()) {
      case TFieldType::ftString: p.dataType = FieldType::kString; break;
      case TFieldType::ftFloat: p.dataType = FieldType::kFloat; break;
      case TFieldType::ftDate: p.dataType = FieldType::kDate; break;
      default: p.dataType = FieldType::kInteger; break;
    }
  }
}

void TNxDataSet::setUpdateObject(TNxUpdateSQL* u) {
  // The old update object is detached only if it still serves this dataset, so moving an object to
  // another dataset does not cut that link.
  if (m_updateObject != nullptr && m_updateObject != u && m_updateObject->DataSet() == this)
    m_updateObject->setDataSet(nullptr);
  m_updateObject = u;
  if (u != nullptr) u->setDataSet(this);
}

bool TNxDataSet::CanModify() const {
  // Cursor kinds 0 and 4 are editable directly; kinds 3 and 6 need both a MainAlias and an update
  // object; every other kind is read-only.
  if (ReadOnly || !Active()) return false;
  int k = m_cursor.kind;
  if (k == 0 || k == 4) return true;
  if (k == 3 || k == 6) return !MainAlias.isEmpty() && m_updateObject != nullptr;
  return false;
}

void TNxDataSet::CheckConnect() {
  if (m_db == nullptr) NxDataError(componentMessage(_erNotDataBase), {name()});
  if (!m_db->active()) NxDataError(componentMessage(_erBaseNotActive), {name()});
}

void TNxDataSet::setActive(bool on) {
  // Opening or closing an already open or closed dataset does nothing.
  if (on == Active()) return;
  if (on) doOpen();
  else doClose();
}

void TNxDataSet::doOpen() {
  // A cursor left from an earlier run is freed before a new one is evaluated.
  fire(BeforeOpen);
  CheckConnect();
  if (m_cursor.cursor >= 0) m_db->FreeCursor(m_cursor);
  // m_fullOpening makes RecreateCursor report a missing database or empty script instead of
  // closing quietly; on failure the flag is reset and any cursor freed before the exception goes
  // on.
  m_fullOpening = true;
  m_current = -1;
  try {
    RecreateCursor(true);
  } catch (...) {
    m_fullOpening = false;
    if (m_cursor.cursor >= 0 && m_db != nullptr) m_db->FreeCursor(m_cursor);
    throw;
  }
  m_fullOpening = false;
  // A cursor that was not created, or of kind -1, ends the open here: no fields are built, the
  // state stays as it was, and only AfterRunSql fires.
  if (m_cursor.cursor < 0 || m_cursor.kind == -1) {
    if (m_cursor.cursor >= 0) m_db->FreeCursor(m_cursor);
    m_cursor.kind = -1;
    fire(AfterRunSql);
    return;
  }
  createFields();
  fire(OnFieldsCreated);
  // Server versions 1 to 999 turn DoLockRecord off, so HoldCurrent takes no record lock there.
  if (m_db->serverVersion() >= 1 && m_db->serverVersion() <= 999) DoLockRecord = false;
  // windowOpened runs before the first row is read, so a query's row cache is ready for
  // loadCurrent.
  windowOpened();
  // An empty result keeps the current index at -1 with both BOF and EOF true.
  m_current = m_cursor.count > 0 ? 0 : -1;
  m_bof = true;
  m_eof = m_cursor.count == 0;
  setState(TDataSetState::dsBrowse);
  loadCurrent();
  emit dataEvent(kActiveChanged);
  fire(AfterOpen);
  fire(AfterRunSql);
  fire(AfterScroll);
}

void TNxDataSet::doClose() {
  // A pending edit is cancelled with m_closing set, so Cancel does not reload a row from a cursor
  // about to be freed; a failed cancel stops the close.
  if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) {
    m_closing = true;
    try {
      Cancel();
    } catch (...) {
      m_closing = false;
      throw;
    }
    m_closing = false;
  }
  fire(BeforeClose);
  // A failed release is ignored so that the cursors are always freed and the state reaches
  // Inactive.
  try {
    ReleaseCurrent();
  } catch (...) {
  }
  windowClosed();
  if (m_db != nullptr) {
    if (m_cursor.cursor >= 0) m_db->FreeCursor(m_cursor);
    if (m_marked.cursor >= 0) m_db->FreeCursor(m_marked);
  }
  m_cursor.kind = -1;
  m_cursor.count = 0;
  m_fields.clear();
  m_current = -1;
  m_bof = m_eof = true;
  m_buffer.clear();
  // Row marks are numbered by row and mean nothing for the next result, so they are discarded.
  m_marks.reset();
  setState(TDataSetState::dsInactive);
  emit dataEvent(kActiveChanged);
  fire(AfterClose);
}

QString TNxDataSet::GetCalculateName(int index) const {
  // Index -1 gives "!" when CalcFieldsOnly is set, else an empty name; other indexes use
  // CalcNames, and one past its end, say 5, gives "calc_5".
  if (index == -1) return CalcFieldsOnly ? QStringLiteral("!") : QString();
  if (index >= 0 && index < CalcNames.size()) return CalcNames[index];
  return QStringLiteral("calc_%1").arg(index);
}

QString TNxDataSet::preprocess(const QString& text, ErrMsgList* messages, bool updateScript) {
  QString source = text;
  // Update scripts run for a served dataset get their own debug codes, so the hook can tell them
  // from dataset scripts.
  const int before = updateScript ? kDebugUpdateScript : kDebugDatasetScript;
  const int after = updateScript ? kDebugUpdateParsed : kDebugDatasetParsed;
  QString debugName = (parent() != nullptr ? parent()->objectName() : QString()) + u'.' + name();
  // With debugging on the hook sees the source before and the parsed text after; a refused Send
  // aborts the run.
  if (Debugging() && !Send(before, debugName, source)) Abort();
  // A macro is resolved by the OnGetMacro handler first, then MacrosList, then the database, whose
  // GetMacro always counts as found; body starts as the macro name and is replaced by the text.
  TSqlParser parser(name(), &m_params, messages, [this](const QString& macro, QString& body) {
    body = macro;
    bool found = false;
    if (OnGetMacro) OnGetMacro(m_db, body, found);
    if (!found && MacrosList != nullptr) found = MacrosList->MacroByName(body);
    if (!found && m_db != nullptr) {
      m_db->GetMacro(body);
      found = true;
    }
    return found;
  });
  parser.setParamsInMacro(ParamsInMacro);
  QString result;
  parser.Parce(source, Debugging(), result);
  if (Debugging() && !Send(after, debugName, result)) Abort();
  return result;
}

void TNxDataSet::takeCodes() {
  // Without an active database nothing is read, so the codes of the previous run remain.
  if (m_db == nullptr || !m_db->active()) return;
  m_db->ReadRetCode(m_retcode);
  m_lastNx = m_db->GetNxError();
  m_lastSql = m_db->GetSqlError();
}

void TNxDataSet::showRetcodeMessage() {
  // Shows the first message whose code equals a numeric retcode and whose text is not empty; at
  // most one box appears.
  if (!isNumeric(m_retcode)) return;
  for (const ErrMsg& m : m_messages) {
    if (m.code == m_retcode.toInt() && !m.text.isEmpty()) {
      showMessageBox(MessageKind::kError, QStringLiteral("ОШИБКА"), m.text);
      return;
    }
  }
}

void TNxDataSet::CheckException(const EDatabaseError& e) {
  // Must be called inside a catch block, as RecreateCursor and ExecNoSelect do: a bare throw below
  // rethrows the exception being handled.
  QString text;
  if (isNumeric(m_retcode)) {
    for (const ErrMsg& m : m_messages) {
      if (m.code == m_retcode.toInt()) {
        text = m.text;
        m_handled = true;
        break;
      }
    }
  }
  // rmAlwais raises every error, rmSmart only one without a matching message; any other mode never
  // raises.
  bool raise = RaiseMode == TRaiseMode::rmAlwais ||
               (RaiseMode == TRaiseMode::rmSmart && !m_handled);
  if (raise) {
    if (text.isEmpty()) throw;
    const auto* db = dynamic_cast<const ENxDbError*>(&e);
    // The rethrown error keeps the engine's codes and help context and appends the matched text
    // after a carriage return.
    throw ENxDbError(db ? db->nxCode() : 0, db ? db->sqlCode() : 0, e.message() + u'\r' + text,
                     e.helpContext());
  }
  // When not raised, a matching message is shown and the error goes no further; without matching
  // text it is dropped silently.
  if (!text.isEmpty()) showMessageBox(MessageKind::kError, QStringLiteral("ОШИБКА"), text);
}

void TNxDataSet::RecreateCursor(bool withDefs) {
  // Without a database or script a full open throws, while a requery just closes.
  if (m_db == nullptr) {
    if (m_fullOpening) NxDataError(componentMessage(_erNotDataBase), {name()});
    Close();
    return;
  }
  // A pending edit is cancelled because the row buffer is about to be replaced.
  if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) Cancel();
  if (m_script.join(QString()).trimmed().isEmpty()) {
    if (m_fullOpening) NxDataError(componentMessage(_erEmptyScript), {name()});
    Close();
    return;
  }
  // A master that cannot supply a parameter leaves kind -1 without an error, so the open or
  // requery ends quietly.
  if (m_master != nullptr) {
    try {
      SetParamsFromCursor();
    } catch (const ENxDbError&) {
      m_cursor.kind = -1;
      return;
    }
  }
  if (!m_db->active()) m_db->Connect();
  m_messages.clear();
  // With m_served set this dataset runs an update script for another, so update debug codes are
  // used and ComplexEval gets the served dataset as target.
  QString text = preprocess(m_script.join(u'\n'), &m_messages, m_served != nullptr);
  m_messages.append(m_db->messages());
  // The marked cursor was built from the old result's rows, so it is freed.
  if (m_marked.cursor >= 0) m_db->FreeCursor(m_marked);
  // m_handled is reset so CheckException decides this run afresh.
  m_handled = false;
  m_working = true;
  TNxDataSet* target = m_served != nullptr ? m_served : this;
  // Definitions are refreshed only on a full open; a requery keeps the existing fields and their
  // offsets.
  try {
    m_db->ComplexEval(m_cursor, text, target, [this](int i) { return GetCalculateName(i); },
                      m_aliases, &m_messages, withDefs ? &m_defs : nullptr);
  } catch (const EDatabaseError& e) {
    m_working = false;
    // Codes are read before CheckException so a message can be matched; the cursor is marked
    // invalid, and if CheckException does not rethrow, the call returns normally with kind -1.
    takeCodes();
    m_cursor.kind = -1;
    m_current = -1;
    CheckException(e);
    return;
  }
  m_working = false;
  takeCodes();
  showRetcodeMessage();
  if (m_cursor.kind == -1) m_current = -1;
}

void TNxDataSet::createFields() {
  // One field per definition, in definition order; the index passed is its position.
  m_fields.clear();
  for (qsizetype i = 0; i < m_defs.size(); ++i)
    m_fields.append(std::make_shared<TNxField>(this, int(i), m_defs[i]));
}

TNxField* TNxDataSet::FindField(const QString& name) const {
  // Linear search ignoring case; the first match wins if two names differ only by case.
  for (const auto& f : m_fields)
    if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
  return nullptr;
}

TNxField* TNxDataSet::FieldByName(const QString& name) const {
  TNxField* f = FindField(name);
  if (f == nullptr) raiseText(QStringLiteral("%1: Field '%2' not found").arg(this->name(), name));
  return f;
}

bool TNxDataSet::readItem(int32_t index, QByteArray& out) {
  // Reads one whole row by index; a short read counts as failure so a partly filled row is never
  // used.
  if (index < 0 || index >= m_cursor.count || m_cursor.itemLength <= 0) return false;
  out = QByteArray(m_cursor.itemLength, 0);
  return m_db->SeekRead(m_cursor, index, m_cursor.itemLength, out.data()) >= m_cursor.itemLength;
}

QByteArray TNxDataSet::itemAt(int32_t index) {
  if (!Active() || index < 0 || index >= m_cursor.count) return QByteArray();
  // In Edit state the current row comes from the edit buffer, so searches and marks see the typed
  // values; an Insert buffer is not in the result, so its index reads the stored row.
  if (index == m_current && (m_state == TDataSetState::dsEdit)) return m_buffer;
  QByteArray out;
  if (!readItem(index, out)) return QByteArray();
  return out;
}

void TNxDataSet::loadCurrent() {
  // A freshly loaded row is never modified; if it cannot be read, a zeroed buffer of row length
  // keeps field reads in bounds, with dates reading null and numbers 0.
  m_modified = false;
  if (m_current >= 0 && m_current < m_cursor.count && readItem(m_current, m_buffer)) {
    emit dataEvent(kRecordChanged);
    return;
  }
  m_buffer = QByteArray(std::max(m_cursor.itemLength, 0), 0);
  emit dataEvent(kRecordChanged);
}

void TNxDataSet::InternalRefresh() {
  // Dropping cached rows first makes later reads see the changed result; then the index is
  // clamped, so with 5 rows an index of 7 becomes 4, BOF false and EOF true.
  invalidateWindow();
  if (m_cursor.count <= 0) m_current = -1;
  else m_current = std::clamp(m_current, 0, m_cursor.count - 1);
  m_bof = m_current <= 0;
  m_eof = m_current < 0 || m_current >= m_cursor.count - 1;
  if (m_state == TDataSetState::dsBrowse) loadCurrent();
  emit dataEvent(kDataSetChanged);
}

void TNxDataSet::CheckBrowseMode() {
  // A changed record is posted and an untouched one cancelled, so an empty insert leaves no row
  // behind.
  if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) {
    if (m_modified) Post();
    else Cancel();
  }
}

void TNxDataSet::moveTo(int32_t index) {
  // Fires no scroll callbacks; each caller brackets it with BeforeScroll and AfterScroll.
  m_current = index;
  loadCurrent();
  emit dataEvent(kScrolled);
}

void TNxDataSet::First() {
  if (!Active()) return;
  CheckBrowseMode();
  fire(BeforeScroll);
  m_bof = true;
  // An empty result gives index -1 with BOF and EOF both true.
  m_eof = m_cursor.count == 0;
  moveTo(m_cursor.count > 0 ? 0 : -1);
  fire(AfterScroll);
}

void TNxDataSet::Last() {
  if (!Active()) return;
  CheckBrowseMode();
  fire(BeforeScroll);
  m_eof = true;
  m_bof = m_cursor.count == 0;
  moveTo(m_cursor.count - 1);
  fire(AfterScroll);
}

int TNxDataSet::MoveBy(int n) {
  if (!Active()) return 0;
  CheckBrowseMode();
  // Zero returns before any scroll callback fires; the result is the distance actually moved, so
  // from row 2 of 5, n = 10 stops at row 4, sets EOF and returns 2.
  if (n == 0) return 0;
  fire(BeforeScroll);
  int32_t count = m_cursor.count;
  int32_t start = m_current;
  int32_t target = m_current + n;
  if (count == 0) {
    m_bof = m_eof = true;
    target = -1;
  } else if (target >= count) {
    target = count - 1;
    m_eof = true;
    m_bof = false;
  } else if (target < 0) {
    target = 0;
    m_bof = true;
    m_eof = false;
  } else {
    m_bof = m_eof = false;
  }
  // At an edge no row is reloaded, but AfterScroll still fires.
  if (target != start) moveTo(target);
  fire(AfterScroll);
  return target - start;
}

void TNxDataSet::setRecNo(int32_t n) {
  if (!Active() || m_cursor.count == 0) return;
  CheckBrowseMode();
  // Record numbers are 1-based and clamped: with 5 rows, 0 goes to the first row and 9 to the
  // last; the current row itself fires no callbacks.
  int32_t target = std::clamp(n - 1, 0, m_cursor.count - 1);
  if (target == m_current) return;
  fire(BeforeScroll);
  m_bof = target == 0;
  m_eof = target == m_cursor.count - 1;
  moveTo(target);
  fire(AfterScroll);
}

QByteArray TNxDataSet::GetBookmark() const {
  // A bookmark is the 4-byte row index in host byte order, so it stays valid only until rows are
  // inserted, deleted or reordered.
  QByteArray b(4, 0);
  store<int32_t>(b.data(), m_current);
  return b;
}

void TNxDataSet::GotoBookmark(const QByteArray& bookmark) {
  if (bookmark.size() != 4) return;
  // Bytes of any other size are ignored; the stored 0-based index is turned into setRecNo's
  // 1-based number.
  setRecNo(load<int32_t>(bookmark.constData()) + 1);
}

// ---- Main table, records and holds ----------------------------------------------

int TNxDataSet::AliasIndex(const QString& alias) const {
  // Case-insensitive; -1 when the alias is not in the result.
  for (qsizetype i = 0; i < m_aliases.size(); ++i)
    if (m_aliases[i].alias.compare(alias, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

QString TNxDataSet::GetMainTable() const {
  // A single-alias result needs no MainAlias; with several, MainAlias must be set and must be one
  // of them.
  if (m_aliases.size() == 1) return m_aliases[0].table;
  if (MainAlias.isEmpty()) NxDataError(componentMessage(_erNotMainAlias), {name()});
  int i = AliasIndex(MainAlias);
  if (i < 0) NxDataError(componentMessage(_erBadAlias), {MainAlias});
  return m_aliases[i].table;
}

int32_t TNxDataSet::GetAliasRecNo(const QString& alias) {
  QString a = alias;
  // An empty alias, or the main alias, uses the main record number.
  if (a.isEmpty() || a.compare(MainAlias, Qt::CaseInsensitive) == 0) return GetMainRecNo();
  int i = AliasIndex(a);
  if (i < 0) NxDataError(componentMessage(_erBadAlias), {a});
  if (TNxField* f = FindField(a + QStringLiteral(".recno"))) {
    // An "alias.recno" column gives the number directly, read from the snapshot in Edit state so a
    // typed change cannot alter which record is meant.
    QVariant v = f->valueIn(m_state == TDataSetState::dsEdit ? m_heldCopy : m_buffer);
    if (!v.isNull()) return v.toInt();
  }
  // Handles are read from a copy so m_handles is left as it is; when they do not reach alias i,
  // GetResult fetches the row's handles, and h.value(i) gives 0 if still missing.
  QList<uint32_t> h = m_handles;
  if (h.size() <= i) m_db->GetResult(m_cursor, m_current, h);
  return m_db->RecNoFromHandle(m_db->THandleByName(m_aliases[i].table), h.value(i));
}

int32_t TNxDataSet::GetMainRecNo() {
  QString table = GetMainTable();
  QString alias = m_aliases.size() == 1 ? m_aliases[0].alias : MainAlias;
  // A plain "recno" column is preferred over "alias.recno"; a null value falls through to the
  // handle lookup.
  TNxField* f = FindField(QStringLiteral("recno"));
  if (f == nullptr) f = FindField(alias + QStringLiteral(".recno"));
  if (Active() && f != nullptr) {
    QVariant v = f->valueIn(m_state == TDataSetState::dsEdit ? m_heldCopy : m_buffer);
    if (!v.isNull()) return v.toInt();
  }
  QList<uint32_t> h = m_handles;
  int i = std::max(AliasIndex(alias), 0);
  // 0xFFFFFFFF is the unfilled marker HoldCurrent places in every slot, so it also triggers a
  // fresh GetResult.
  if (h.size() <= i || h.value(i) == 0xFFFFFFFFu) m_db->GetResult(m_cursor, m_current, h);
  return m_db->RecNoFromHandle(m_db->THandleByName(table), h.value(i));
}

void TNxDataSet::HoldCurrent(TUpdateKind kind) {
  // Snapshots the row and prepares one handle slot per alias, at least one, all unfilled, before
  // asking the database for the row's handles.
  m_heldCopy = m_buffer;
  m_handles = QList<uint32_t>(std::max<qsizetype>(m_aliases.size(), 1), 0xFFFFFFFFu);
  try {
    if (m_current >= 0 && m_current < m_cursor.count) {
      QList<uint32_t> h;
      m_db->GetResult(m_cursor, m_current, h);
      for (qsizetype i = 0; i < h.size() && i < m_handles.size(); ++i) m_handles[i] = h[i];
    }
    // Only an edit with DoLockRecord locks: below server version 1200 by holding the main record
    // by number, from 1200 through CursorEdit.
    if (kind == TUpdateKind::kModify && DoLockRecord) {
      if (m_db->serverVersion() < 1200) {
        int32_t recno = GetMainRecNo();
        m_db->GetHoldRec(m_db->THandleByName(GetMainTable()), recno, nullptr);
      } else {
        m_db->CursorEdit();
      }
      m_held = true;
    }
  } catch (const ENxDbError& e) {
    // On failure the snapshot and handles are dropped; codes -3100, -3046, -2043, nx -46 and -64
    // are reported with component messages, others rethrown as they are.
    m_heldCopy.clear();
    m_handles.clear();
    const int32_t nx = e.nxCode(), sql = e.sqlCode();
    if (sql == -3100) NxDataError(componentMessage(_erLockedTwise), {name()});
    if (sql == -3046 || sql == -2043 || nx == -46)
      NxDataError(componentMessage(_erRecordLocked), {name()});
    if (sql == -64) NxDataError(componentMessage(_erNoForUpdate), {name()});
    throw;
  }
}

void TNxDataSet::ReleaseCurrent() {
  // A database release happens only when HoldCurrent locked the record; handles are always
  // dropped.
  bool wasHeld = m_held;
  m_held = false;
  QByteArray copy = m_heldCopy;
  if (wasHeld && m_db != nullptr) {
    try {
      int32_t table = m_db->THandleByName(GetMainTable());
      // The main record is found through the handle in the main alias's slot, or slot 0 when
      // MainAlias is not among the aliases.
      int32_t recno = m_db->RecNoFromHandle(table, m_handles.value(std::max(AliasIndex(m_aliases.size() == 1 ? m_aliases[0].alias : MainAlias), 0)));
      m_db->ReleaseRec(table, recno);
    } catch (...) {
      m_handles.clear();
      m_heldCopy.clear();
      if (Active()) doClose();
      throw;
    }
  }
  m_handles.clear();
  // In Insert state the snapshot is kept for InsCopy; doPost and Cancel clear it themselves.
  if (m_state != TDataSetState::dsInsert) m_heldCopy.clear();
}

// ---- Edit, insert, post, cancel, delete ------------------------------------------

void TNxDataSet::doEdit() {
  // A second Edit, or Edit during Insert, does nothing.
  if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) return;
  if (!Active()) raiseText(QStringLiteral("Cannot perform this operation on a closed dataset"));
  if (!CanModify()) raiseText(QStringLiteral("Cannot modify a read-only dataset"));
  // Editing an empty result starts an insertion instead.
  if (m_cursor.count == 0) {
    Insert();
    return;
  }
  fire(BeforeEdit);
  try {
    HoldCurrent(TUpdateKind::kModify);
  } catch (const ENxError& e) {
    // Error -45 while holding is handled as a row that no longer exists: it is removed from the
    // result, the index steps back one row, and the removal is reported.
    if (e.nxCode() != -45) throw;
    QList<uint32_t> h;
    m_db->GetResult(m_cursor, m_current, h);
    m_db->DeleteResult(m_cursor, m_current, h);
    if (m_current > 0) --m_current;
    InternalRefresh();
    NxDataError(componentMessage(_erAlreadyDeleted), {name()});
  }
  setState(TDataSetState::dsEdit);
  fire(AfterEdit);
}

void TNxDataSet::Insert() {
  // Any pending edit is posted or cancelled first, so at most one change is open at a time.
  if (!Active()) raiseText(QStringLiteral("Cannot perform this operation on a closed dataset"));
  CheckBrowseMode();
  if (!CanModify()) raiseText(QStringLiteral("Cannot modify a read-only dataset"));
  fire(BeforeInsert);
  fire(BeforeScroll);
  // Kind kInsert takes no lock; it keeps the current row as m_heldCopy for InsCopy and fills the
  // handle slots.
  HoldCurrent(TUpdateKind::kInsert);
  m_buffer = QByteArray(std::max(m_cursor.itemLength, 0), 0);
  for (const auto& f : m_fields) {
    if (f->DataType() == TFieldType::ftString) f->writeTo(m_buffer, QString());
    // String fields are first written empty, then any DefaultExpression overwrites its field.
    if (!f->DefaultExpression.isNull()) f->writeTo(m_buffer, f->DefaultExpression);
  }
  // Left unmodified, so leaving the row without typing cancels rather than posts it.
  m_modified = false;
  setState(TDataSetState::dsInsert);
  emit dataEvent(kRecordChanged);
  fire(OnNewRecord);
  fire(AfterInsert);
  fire(AfterScroll);
}

void TNxDataSet::InsCopy() {
  // AfterInsert is held back during Insert and fired once after the copy, so handlers see the
  // copied values; it is restored even when Insert fails.
  Notify after = std::move(AfterInsert);
  AfterInsert = nullptr;
  try {
    Insert();
  } catch (...) {
    AfterInsert = std::move(after);
    throw;
  }
  AfterInsert = std::move(after);
  // The previous row is copied only when its size matches the new buffer; auto-increment fields
  // keep their fresh value.
  if (!m_heldCopy.isEmpty() && m_heldCopy.size() == m_buffer.size()) {
    for (const auto& f : m_fields)
      if (f->DataType() != TFieldType::ftAutoInc) f->writeTo(m_buffer, f->valueIn(m_heldCopy));
    m_modified = true;
  }
  emit dataEvent(kRecordChanged);
  fire(AfterInsert);
}

void TNxDataSet::doPost() {
  // Outside Edit and Insert, Post does nothing.
  if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert) return;
  fire(BeforePost);
  TDataSetState before = m_state;
  if (before == TDataSetState::dsEdit) {
    int32_t rc = ExecModify(TUpdateKind::kModify);
    // With at most one alias the single handle slot takes the value ExecModify returns, and
    // UpdateResult then rewrites the result row from the handles.
    if (m_aliases.size() <= 1) {
      if (m_handles.isEmpty()) m_handles.append(0);
      m_handles[0] = uint32_t(rc);
    }
    m_db->UpdateResult(m_cursor, m_current, m_handles);
  } else {
    int32_t rc = ExecModify(TUpdateKind::kInsert);
    if (m_aliases.size() <= 1) {
      // With several aliases and an update object, the handles ExecSQL copied from the update
      // query's row are used unchanged.
      m_handles = {uint32_t(rc)};
    } else if (m_updateObject == nullptr) {
      // A generated insertion names the main table's new record.
      int i = std::max(AliasIndex(MainAlias), 0);
      if (m_handles.size() <= i) m_handles.resize(i + 1, 0xFFFFFFFFu);
      m_handles[i] = uint32_t(rc);
    }
    // Kind 0 appends the new row at the end, other kinds insert at the current row: with 10 rows
    // and current 3, kind 0 gives position 10 and kind 4 gives 3.
    int32_t pos = m_cursor.kind != 0 ? std::max(m_current, 0) : m_cursor.count;
    m_db->InsertResult(m_cursor, pos, m_handles);
    m_current = pos;
  }
  // The state is still Insert here, so ReleaseCurrent keeps the snapshot and it is cleared
  // explicitly.
  ReleaseCurrent();
  m_heldCopy.clear();
  m_modified = false;
  setState(TDataSetState::dsBrowse);
  InternalRefresh();
  fire(AfterPost);
  if (AfterPostEx) AfterPostEx(this, before);
}

void TNxDataSet::Cancel() {
  // Outside Edit and Insert, Cancel does nothing.
  if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert) return;
  fire(BeforeCancel);
  TDataSetState before = m_state;
  try {
    ReleaseCurrent();
  } catch (...) {
    m_heldCopy.clear();
    throw;
  }
  m_heldCopy.clear();
  setState(TDataSetState::dsBrowse);
  // During close no row is reloaded from a cursor about to be freed.
  if (!m_closing) loadCurrent();
  fire(AfterCancel);
  if (AfterCancelEx) AfterCancelEx(this, before);
}

void TNxDataSet::doDelete() {
  if (!Active()) raiseText(QStringLiteral("Cannot perform this operation on a closed dataset"));
  // Deleting an unsaved insertion just cancels it.
  if (m_state == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (m_cursor.count == 0) raiseText(QStringLiteral("Cannot perform this operation on an empty dataset"));
  if (!CanModify()) raiseText(QStringLiteral("Cannot modify a read-only dataset"));
  CheckBrowseMode();
  fire(BeforeDelete);
  fire(BeforeScroll);
  // kDelete takes no lock; it only fills the snapshot and the handles DeleteResult needs.
  HoldCurrent(TUpdateKind::kDelete);
  try {
    ExecModify(TUpdateKind::kDelete);
    if (Active()) {
      m_db->DeleteResult(m_cursor, m_current, m_handles);
      // After deleting the last of 5 rows at index 4, the result has 4 rows and the index moves to
      // 3.
      if (m_current >= m_cursor.count) m_current = m_cursor.count - 1;
    }
  } catch (...) {
    // On failure the hold is released quietly and the rows refreshed before the error goes on.
    try {
      ReleaseCurrent();
    } catch (...) {
    }
    if (Active()) InternalRefresh();
    throw;
  }
  ReleaseCurrent();
  InternalRefresh();
  fire(AfterDelete);
  fire(AfterScroll);
}

int32_t TNxDataSet::retcodeNumber(TUpdateKind kind) const {
  // A retcode beyond int32 is clamped; a positive retcode is valid only for an insertion, so 5
  // means a new record number after an insert but kScriptBadRetCode after a modify or delete.
  if (!isNumeric(m_retcode)) return kScriptNoRetCode;
  double d = m_retcode.toDouble();
  int32_t n = d > 2147483647.0 ? INT32_MAX : d < -2147483648.0 ? INT32_MIN : int32_t(d);
  if (kind != TUpdateKind::kInsert && n > 0) return kScriptBadRetCode;
  return n;
}

int32_t TNxDataSet::ExecModify(TUpdateKind kind) {
  // Cursor kinds 3 and 6 and insertions skip the main record number, which is read here before any
  // hold is handed over.
  int32_t recno = 0;
  if (m_cursor.kind != 3 && m_cursor.kind != 6 && kind != TUpdateKind::kInsert)
    recno = GetMainRecNo();
  // The modification script holds the record itself while it changes it, and
  // the engine refuses a second hold of one user on one record: the edit's
  // hold is handed over to the script just before it runs. When the post
  // fails and the dataset stays in Edit, the hold is taken again (if nobody
  // else took the record meanwhile, which the next post then reports).
  const bool handOver = kind == TUpdateKind::kModify && m_held;
  if (handOver) {
    m_db->ReleaseRec(m_db->THandleByName(GetMainTable()), GetMainRecNo());
    m_held = false;
  }
  try {
    return runModification(kind, recno);
  } catch (...) {
    if (handOver && Active() && m_state == TDataSetState::dsEdit) {
      try {
        m_db->GetHoldRec(m_db->THandleByName(GetMainTable()), GetMainRecNo(), nullptr);
        m_held = true;
      } catch (...) {
      }
    }
    throw;
  }
}

int32_t TNxDataSet::runModification(TUpdateKind kind, int32_t recno) {
  // An update object runs the change itself; a handled error aborts quietly instead of reporting
  // again below.
  if (m_updateObject != nullptr) {
    m_updateObject->Apply(kind);
    if (m_updateObject->errorHandled()) Abort();
    m_retcode = m_updateObject->retcode();
  } else {
    QString script = GeneratedScript(kind);
    // With debugging on, a refused Send aborts before the generated script reaches the database.
    if (Debugging() && !Send(kDebugUpdateParsed, name(), script)) Abort();
    m_db->CallSql(script, m_retcode);
    // A generated modification or deletion names its one record by number
    // and answers retcode 0 whether or not the record is still there: when
    // another user deleted it since the row was read, the statement changes
    // nothing. That is reported as the record being gone, before the row is
    // patched, so an edit stays in Edit with the values typed.
    const bool namesRecord = kind != TUpdateKind::kInsert && script != QLatin1String(kNothingChangedScript);
    if (namesRecord && retcodeNumber(kind) == 0 && m_db->lastRecCount() == 0)
      NxDataError(componentMessage(_erAlreadyDeleted), {name()});
  }
  // A negative retcode is reported; the dataset is also closed unless the code lies in
  // -1999999999..-1000000000, so -5 closes it and -1500000000 does not.
  int32_t n = retcodeNumber(kind);
  if (n < 0) {
    if (n < -1999999999 || n > -1000000000) Close();
    NxSqlMasterError(n, kind, name());
  }
  // An insertion must return a new record number; retcode 0 is an error, and for cursor kind 4 the
  // number is turned into a cursor handle.
  if (kind == TUpdateKind::kInsert) {
    if (n == 0) NxSqlMasterError(0, kind, name());
    if (m_cursor.kind == 4) return m_db->HandleFromRecNo(m_cursor, m_db->THandleByName(GetMainTable()), n);
    return n;
  }
  // A modification on kind 4 returns the record's cursor handle; every other case returns the
  // record number taken before the change.
  if (kind == TUpdateKind::kModify && m_cursor.kind == 4)
    return m_db->HandleFromRecNo(m_cursor, m_db->THandleByName(GetMainTable()), recno);
  return recno;
}

QString TNxDataSet::GeneratedScript(TUpdateKind kind) {
  // A deletion names the main record by number and always returns 0.
  QString table = GetMainTable();
  if (kind == TUpdateKind::kDelete) {
    return QStringLiteral("fix %1; delete from %1 where recno = %2; retcode(long(0));")
        .arg(table)
        .arg(GetMainRecNo());
  }
  struct Taken {
    TNxField* field;
    QString column;
  };
  QList<Taken> taken;
  // Calculated, auto-increment, unknown and recno columns are skipped; with several aliases only
  // columns of MainAlias are written, their alias prefix removed.
  const bool several = m_aliases.size() >= 2;
  for (const auto& f : m_fields) {
    const TNxFieldDef& d = f->def();
    if (d.calculated || f->DataType() == TFieldType::ftAutoInc ||
        f->DataType() == TFieldType::ftUnknown)
      continue;
    QString alias, column = d.name;
    qsizetype dot = d.name.indexOf(u'.');
    if (dot >= 0) {
      alias = d.name.left(dot);
      column = d.name.mid(dot + 1);
    }
    if (column.compare(QStringLiteral("recno"), Qt::CaseInsensitive) == 0) continue;
    if (several && alias.compare(MainAlias, Qt::CaseInsensitive) != 0) continue;
    taken.append({f.get(), column});
  }
  // Null floats and integers become 0; string, byte and date literals are formatted by the SQL
  // literal helpers.
  auto literal = [](TNxField* f, const QVariant& v) -> QString {
    switch (f->DataType()) {
      case TFieldType::ftString: return StrToSQL(v.toString());
      case TFieldType::ftFloat: return v.isNull() ? QStringLiteral("0") : FloatStr(v.toDouble());
      case TFieldType::ftDate: return DateLiteral(v.toDate());
      case TFieldType::ftBytes: return StrToSQL(QString::fromLatin1(v.toByteArray()));
      default: return v.isNull() ? QStringLiteral("0") : QString::number(v.toLongLong());
    }
  };
  if (kind == TUpdateKind::kModify) {
    QString set;
    for (const Taken& t : taken) {
      QVariant now = t.field->valueIn(m_buffer);
      QVariant before = t.field->valueIn(m_heldCopy);
      // A column is written only if its value or its nullness differs from the snapshot, so a null
      // turning into 0 still counts as a change.
      if (now == before && now.isNull() == before.isNull()) continue;
      set += t.column + QStringLiteral(" = ") + literal(t.field, now) + QStringLiteral(", ");
    }
    if (set.isEmpty()) return QString::fromLatin1(kNothingChangedScript);
    // The last ", " loses its comma: changed a = 5 on table T with record 12 gives "fix T; update
    // T set a = 5  where recno = 12; retcode(0);".
    set[set.lastIndexOf(u',')] = u' ';
    return QStringLiteral("fix %1; update %1 set ").arg(table) + set +
           QStringLiteral("where recno = %1; retcode(0);").arg(GetMainRecNo());
  }
  // With no writable column the script returns 0, which runModification then reports as a failed
  // insertion.
  if (taken.isEmpty()) return QStringLiteral("retcode(0);");
  QString columns, values;
  for (const Taken& t : taken) {
    columns += t.column + QStringLiteral(", ");
    values += literal(t.field, t.field->valueIn(m_buffer)) + QStringLiteral(", ");
  }
  // Each list's last comma becomes a closing parenthesis: columns a, b with values 1, 2 on table T
  // give "fix T; insert into T (a, b) values(1, 2) ; retcode(recnu());".
  columns[columns.lastIndexOf(u',')] = u')';
  values[values.lastIndexOf(u',')] = u')';
  return QStringLiteral("fix %1; insert into %1 (").arg(table) + columns + QStringLiteral("values(") +
         values + QStringLiteral("; retcode(recnu());");
}

// ---- Requery, reorder, search ----------------------------------------------------------

void TNxDataSet::Requery() {
  // Without a cursor or while closed, a full reopen is done instead.
  if (m_cursor.cursor < 0 || !Active()) {
    Close();
    Open();
    return;
  }
  CheckBrowseMode();
  fire(BeforeRunSql);
  // Definitions and fields are kept, so the new result must have the same row layout.
  RecreateCursor(false);
  if (m_cursor.kind == -1) {
    Close();
  } else {
    // Marks refer to row numbers of the old result and are dropped.
    if (m_marks) m_marks.reset();
    InternalRefresh();
    emit dataEvent(kScrolled);
  }
  fire(AfterRunSql);
}

void TNxDataSet::Reorder(const QStringList& fields) {
  // Allowed only in Browse state. A leading '-' orders descending by negating the key: "-name"
  // with order key 3 sends -3; a field without a positive key is refused.
  if (m_state != TDataSetState::dsBrowse) NxDataError(componentMessage(_erNotInBrowseMode), {name()});
  QList<int32_t> keys;
  for (const QString& raw : fields) {
    QString n = raw.trimmed();
    bool descending = n.startsWith(u'-');
    if (descending) n = n.mid(1).trimmed();
    if (n.isEmpty()) NxDataError(componentMessage(_erEmptyOrderFieldName), {name()});
    TNxField* f = FindField(n);
    if (f == nullptr) NxDataError(componentMessage(_erOrderFieldNotFound), {name(), n});
    if (f->def().orderKey <= 0) NxDataError(componentMessage(_erNotOrderingField), {name(), n});
    keys.append(descending ? -f->def().orderKey : f->def().orderKey);
  }
  try {
    m_db->CursorOrder(m_cursor, keys);
  } catch (...) {
    Close();
    throw;
  }
  InternalRefresh();
}

int32_t TNxDataSet::RowByValue(TNxField* field, const QString& text) {
  if (field == nullptr || !Active()) return -1;
  const int32_t count = m_cursor.count;
  const auto* query = dynamic_cast<const TCustomNxQuery*>(this);
  // A plain dataset, or a query whose rows fit in one RecPerBuf window, is searched row by row
  // here; a larger query hands the search to the database.
  const bool walk = query == nullptr || count <= query->RecPerBuf();
  const bool isString = field->DataType() == TFieldType::ftString;
  if (walk) {
    double wanted = 0;
    // Numbers compare as doubles, with a decimal comma accepted; dates compare as day counts, and
    // an unparsable date becomes 0, which matches null dates.
    if (!isString) wanted = QString(text).replace(u',', u'.').toDouble();
    if (field->DataType() == TFieldType::ftDate) {
      QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
      wanted = d.isValid() ? double(kDayZero.daysTo(d)) : 0;
    }
    for (int32_t i = 0; i < count; ++i) {
      QVariant v = field->valueIn(itemAt(i));
      if (isString) {
        // Strings match by case-sensitive prefix; the result is a 1-based row number and -1 means
        // not found.
        if (v.toString().startsWith(text, Qt::CaseSensitive)) return i + 1;
      } else {
        double d = field->DataType() == TFieldType::ftDate
                       ? (v.isNull() ? 0.0 : double(kDayZero.daysTo(v.toDate())))
                       : v.toDouble();
        if (d == wanted) return i + 1;
      }
    }
    return -1;
  }
  // Beyond the window: the database searches the whole result.
  QByteArray probe(std::max(m_cursor.itemLength, 0), 0);
  // The probe is a zeroed row holding the search value at the field's offset.
  int32_t length = field->def().width;
  // For text the key is only as long as its encoded bytes, capped at the width, so the database
  // does a prefix search; other types use the full field width.
  if (isString) {
    QByteArray oem = textToOem(text);
    length = int32_t(oem.size());
    std::memcpy(probe.data() + field->def().offset, oem.constData(),
                size_t(std::min<qsizetype>(oem.size(), field->def().width)));
    length = std::min(length, field->def().width);
  } else {
    QVariant v = text;
    if (field->DataType() == TFieldType::ftDate) v = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    else if (field->DataType() == TFieldType::ftFloat) v = QString(text).replace(u',', u'.').toDouble();
    else v = text.toLongLong();
    field->writeTo(probe, v);
  }
  // The key is at least one byte, so empty text searches for one zero byte.
  QByteArray value = probe.mid(field->def().offset, std::max(length, 1));
  QByteArray item;
  int32_t index = m_db->FindRecordInCursor(m_cursor, field->def().offset, std::max(length, 1),
                                           item, value);
  if (index < 0) return -1;
  // The database's find is checked again: text must start with the search text, other types must
  // format like the probe, so a byte match of different meaning is rejected.
  QString found = TNxField::textOf(field->valueIn(item), field->DataType());
  if (isString ? !found.startsWith(text) : found != TNxField::textOf(field->valueIn(probe), field->DataType()))
    return -1;
  return index + 1;
}

bool TNxDataSet::Locate(const QString& fieldName, const QVariant& value, bool caseInsensitive,
                        bool partialKey) {
  // A null value or closed dataset finds nothing and does not move.
  if (value.isNull() || !Active()) return false;
  CheckBrowseMode();
  TNxField* f = FieldByName(fieldName);
  QString text = f->DataType() == TFieldType::ftDate && value.metaType().id() == QMetaType::QDate
                     ? value.toDate().toString(QStringLiteral("dd.MM.yyyy"))
                     : value.toString();
  int32_t row = RowByValue(f, text);
  // When nothing matches, the cursor is left on the last row.
  if (row <= 0) {
    Last();
    return false;
  }
  setRecNo(row);
  // A string search is a prefix search; unless partialKey is set, success also needs the whole
  // field to equal the text, ignoring case only when asked.
  if (f->DataType() == TFieldType::ftString && !partialKey) {
    return f->asString().compare(text, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
  }
  return true;
}

QVariant TNxDataSet::Lookup(const QString& keyField, const QVariant& value,
                            const QString& resultField) {
  // Moves the cursor to the found row, as Locate does.
  if (!Locate(keyField, value)) return QVariant();
  return FieldByName(resultField)->value();
}

// ---- Keeping result sets in step ---------------------------------------------------------

void TNxDataSet::UpdateElement(TNxDataSet* other, TUpdateKind kind) {
  // Copies the other dataset's current row into this result: both must be open on the same
  // database with the same cursor kind, and the other must have a current row.
  if (!Active() || other == nullptr || !other->Active())
    NxDataError(componentMessage(_erDataSetNotActive), {name()});
  int k = other->m_cursor.kind;
  if (k != 0 && k != 3 && k != 4 && k != 5 && k != 6) NxDataError(componentMessage(_erNoSelect));
  if (k != m_cursor.kind) NxDataError(componentMessage(_erDifferentTypeRes), {name(), other->name()});
  if (other->m_db != m_db) NxDataError(componentMessage(_erDifferentDataBases), {name(), other->name()});
  if (other->m_current < 0) NxDataError(componentMessage(_erSqlUpdateNotSelected), {other->name()});
  // An empty result can only receive an insertion.
  if (m_cursor.count == 0) kind = TUpdateKind::kInsert;
  // kDelete holds take no lock; they only fill both datasets' handles for the copy.
  HoldCurrent(TUpdateKind::kDelete);
  other->HoldCurrent(TUpdateKind::kDelete);
  // The guard releases both holds on every way out, errors included, and swallows release errors.
  struct Release {
    TNxDataSet* a;
    TNxDataSet* b;
    ~Release() {
      try {
        a->ReleaseCurrent();
        a->m_heldCopy.clear();
        b->ReleaseCurrent();
        b->m_heldCopy.clear();
      } catch (...) {
      }
    }
  } release{this, other};
  // Handles are matched by alias name, so the two results may list their aliases in different
  // orders, but each alias here must exist there.
  QList<uint32_t> h(std::max<qsizetype>(m_aliases.size(), 1), 0xFFFFFFFFu);
  for (qsizetype i = 0; i < m_aliases.size(); ++i) {
    int j = other->AliasIndex(m_aliases[i].alias);
    if (j < 0) NxDataError(componentMessage(_erDiffAliasesSqlUpdate), {name()});
    h[i] = other->m_handles.value(j);
  }
  // A result without aliases still passes the other's first handle.
  if (m_aliases.isEmpty()) h[0] = other->m_handles.value(0);
  if (kind == TUpdateKind::kModify) {
    m_db->UpdateResult(m_cursor, m_current, h);
  } else {
    // The copy goes in before the current row, or at row 0 when there is none.
    int32_t pos = std::max(RecNo() - 1, 0);
    m_db->InsertResult(m_cursor, pos, h);
    m_current = pos;
  }
  InternalRefresh();
}

void TNxDataSet::DeleteElement() {
  // Removes the current row from the result only; the records in the tables stay.
  if (!Active() || m_current < 0 || m_cursor.count == 0)
    NxDataError(componentMessage(_erNoRecords), {name()});
  QList<uint32_t> h;
  // Only kind 0 needs the row's handles to delete it; other kinds pass an empty list.
  if (m_cursor.kind == 0) m_db->GetResult(m_cursor, m_current, h);
  m_db->DeleteResult(m_cursor, m_current, h);
  InternalRefresh();
}

bool TNxDataSet::UserSendHandle(int code, const QString& text) {
  // Unhandled unless an OnUserSend handler sets the flag.
  bool handled = false;
  if (OnUserSend) OnUserSend(this, code, text, handled);
  return handled;
}

// ---- Row marks ------------------------------------------------------------------------------

void TNxDataSet::SetMarker(int32_t n, bool on) {
  // Rows are 1-based and bit n-1 holds row n; numbers below 1 are ignored, and the bit set is
  // created on first use.
  if (n < 1) return;
  if (!m_marks) m_marks = std::make_unique<TXBits>();
  m_marks->SetBit(n - 1, on);
}

bool TNxDataSet::GetMarker(int32_t n) const { return m_marks && n >= 1 && m_marks->GetBit(n - 1); }

void TNxDataSet::InvertMark(int32_t n) {
  if (n < 1) return;
  if (!m_marks) m_marks = std::make_unique<TXBits>();
  m_marks->NotBit(n - 1);
}

void TNxDataSet::InvertAll() {
  if (!m_marks) m_marks = std::make_unique<TXBits>();
  // Sizing to RecordCount first makes every row flip, not only those already marked.
  m_marks->SetSize(RecordCount());
  m_marks->Invert();
}

void TNxDataSet::MarkRows(int32_t first, int32_t last, bool on) {
  // Bounds may come in either order and are clamped to existing rows: (5, 2) with 3 rows marks
  // rows 2..3.
  if (first > last) std::swap(first, last);
  first = std::max(first, 1);
  last = std::min(last, RecordCount());
  if (first > last) return;
  if (!m_marks) m_marks = std::make_unique<TXBits>();
  if (m_marks->size() < last) m_marks->SetSize(last);
  m_marks->SetRange(first - 1, last - 1, on);
}

void TNxDataSet::SelectAll(bool on) {
  if (RecordCount() == 0) return;
  MarkRows(1, RecordCount(), on);
}

int32_t TNxDataSet::MarkCount() const { return m_marks ? m_marks->CountBits() : 0; }

int32_t TNxDataSet::FirstMarker() const {
  if (!m_marks) return -1;
  int32_t i = m_marks->FindBit(true, 0);
  return i < 0 ? -1 : i + 1;
}

int32_t TNxDataSet::NextMarker(int32_t n) const {
  if (!m_marks) return -1;
  // Searching from bit n starts at row n+1: with rows 2 and 5 marked, NextMarker(2) returns 5 and
  // NextMarker(5) returns -1.
  int32_t i = m_marks->FindBit(true, std::max(n, 0));
  return i < 0 ? -1 : i + 1;
}

void TNxDataSet::MakeMarkedCursor(const QString& alias) {
  // With several aliases the alias must be given; with one, an empty alias means that one.
  if (m_aliases.size() > 1 && alias.isEmpty())
    NxDataError(componentMessage(_erNoAliasForMarked), {name()});
  QString a = alias.isEmpty() && !m_aliases.isEmpty() ? m_aliases[0].alias : alias;
  int ai = AliasIndex(a);
  if (ai < 0) NxDataError(componentMessage(_erUnknownAliasForMarked), {name(), a});
  // The result must include "alias.recno", or plain "recno" when there is one alias.
  TNxField* f = FindField(a + QStringLiteral(".recno"));
  if (f == nullptr && m_aliases.size() == 1) f = FindField(QStringLiteral("recno"));
  if (f == nullptr) NxDataError(componentMessage(_erMustSelectRecno), {name()});
  QList<int32_t> recnos;
  // Without marks the current row alone is used; with no current row the list is empty.
  if (MarkCount() == 0) {
    if (m_current >= 0) recnos.append(f->valueIn(itemAt(m_current)).toInt());
  } else {
    for (int32_t n = FirstMarker(); n > 0 && n <= RecordCount(); n = NextMarker(n))
      recnos.append(f->valueIn(itemAt(n - 1)).toInt());
  }
  if (m_marked.cursor >= 0) m_db->FreeCursor(m_marked);
  // Builds a new cursor of the chosen alias's table from the collected record numbers, replacing
  // any earlier one.
  m_db->InsertResults(m_marked, m_aliases[ai].table, recnos);
}

void TNxDataSet::MarkedToDS(const QString& alias, TNxDataSet* ds) {
  // The target must have a "cursno" parameter; it receives the marked cursor's number and is
  // reopened to read it.
  MakeMarkedCursor(alias);
  SqlParam* p = ds->ParamByName(QStringLiteral("cursno"));
  p->value = m_marked.cursor;
  p->dataType = FieldType::kInteger;
  ds->Close();
  ds->Open();
}

// ---- TSqlBuffer and the query ----------------------------------------------------------------

void TSqlBuffer::open(int32_t capacity, int32_t itemLength, Reader reader) {
  // Allocates capacity rows of itemLength bytes and starts with no rows cached.
  m_capacity = capacity;
  m_itemLength = itemLength;
  m_buffer = QByteArray(qsizetype(capacity) * itemLength, 0);
  m_reader = std::move(reader);
  invalidate();
}

void TSqlBuffer::close() {
  m_buffer.clear();
  m_capacity = 0;
  invalidate();
}

const char* TSqlBuffer::item(int32_t a, int32_t count) {
  // Returns row a, clamped to count, from a window of cached rows, reading only rows not yet held.
  // With capacity 100, rows 0..99 cached and a request for 130, the window becomes 80..179: rows
  // 80..99 move to the front and only 100..179 are read.
  if (count <= 0 || m_capacity <= 0 || m_itemLength <= 0) return nullptr;
  a = std::clamp(a, 0, count - 1);
  const qsizetype L = m_itemLength;
  // A cache hit costs no read; the pointer stays valid until a call that moves the window.
  if (a >= m_first && a < m_last) {
    m_delivered = a;
    return m_buffer.constData() + (a - m_first) * L;
  }
  // A reader that calls back in gets null instead of a second, overlapping read.
  if (m_guard) return nullptr;
  const int32_t n = std::min(m_capacity, count);
  // The window centres on a and is pulled back at the end of the result, so it always holds
  // min(capacity, count) rows.
  int32_t start = std::max(a - m_capacity / 2, 0);
  if (start + n > count) start = count - n;
  const int32_t end = start + n;
  int32_t missFirst = start, missEnd = end;
  // memmove handles the overlap when the window moves either way; a window moving back keeps its
  // old head and reads the rows before it.
  if (m_last > m_first) {
    int32_t ob = std::max(start, m_first), oe = std::min(end, m_last);
    if (ob < oe) {
      std::memmove(m_buffer.data() + (ob - start) * L, m_buffer.constData() + (ob - m_first) * L,
                   size_t((oe - ob) * L));
      if (ob == start) missFirst = oe;
      else missEnd = ob;
    }
  }
  // The window is emptied before reading, so a failed or short read leaves no half-valid rows
  // cached.
  m_first = m_last = 0;
  if (missFirst < missEnd) {
    m_guard = true;
    int32_t got = 0;
    try {
      got = m_reader(missFirst, int32_t((missEnd - missFirst) * L),
                     m_buffer.data() + (missFirst - start) * L);
    } catch (...) {
      m_guard = false;
      throw;
    }
    m_guard = false;
    if (got < int32_t((missEnd - missFirst) * L)) return nullptr;
  }
  m_first = start;
  m_last = end;
  m_delivered = a;
  return m_buffer.constData() + (a - m_first) * L;
}

TCustomNxQuery::TCustomNxQuery(const QString& name, QObject* parent) : TNxDataSet(name, parent) {}

void TCustomNxQuery::setRecPerBuf(int32_t n) {
  if (Active()) NxDataError(componentMessage(_erDataSetIsActive), {name()});
  // Only while closed, since the window is sized on open; fewer than 10 rows per buffer is raised
  // to 10.
  m_recPerBuf = std::max(n, 10);
}

int32_t TCustomNxQuery::BlockRead(int32_t first, char* buffer, int32_t size) {
  return m_db->SeekRead(m_cursor, first, size, buffer);
}

void TCustomNxQuery::windowOpened() {
  // The window is capped at 65520 bytes and made even: rows of 1000 bytes allow 65, and 64 are
  // cached.
  int32_t per = m_recPerBuf;
  if (m_cursor.itemLength > 0 && 65520 / m_cursor.itemLength < per)
    per = 65520 / m_cursor.itemLength;
  m_recPerBuf = per;
  m_window.open(per & ~1, m_cursor.itemLength,
                [this](int32_t first, int32_t size, char* buffer) {
                  return BlockRead(first, buffer, size);
                });
}

// Every row read goes through the window instead of a direct SeekRead.
bool TCustomNxQuery::readItem(int32_t index, QByteArray& out) {
  if (index < 0 || index >= m_cursor.count) return false;
  const char* p = m_window.item(index, m_cursor.count);
  if (p == nullptr) return false;
  out = QByteArray(p, m_cursor.itemLength);
  return true;
}

// ---- TNxStoredProc ------------------------------------------------------------------------------

void TNxStoredProc::ExecNoSelect() {
  // Runs the script once for its effects: no result is kept, the temporary cursor is freed at
  // once, and the dataset is closed first.
  m_retcode = QVariant();
  CheckConnect();
  Close();
  fire(BeforeRunSql);
  if (DataSource() != nullptr) SetParamsFromCursor();
  m_messages.clear();
  QString text = preprocess(Script().join(u'\n'), &m_messages, m_served != nullptr);
  m_messages.append(m_db->messages());
  TNxCursor c;
  c.cursor = 0;
  m_handled = false;
  try {
    TNxAliasList aliases;
    int32_t r = m_db->ComplexEval(c, text, this, [this](int i) { return GetCalculateName(i); },
                                  aliases, &m_messages, nullptr);
    // On success the retcode is read only when ComplexEval returned 0.
    if (r == 0) m_db->ReadRetCode(m_retcode);
    m_lastNx = m_db->GetNxError();
    m_lastSql = m_db->GetSqlError();
    // The database is told not to raise before freeing the cursor, both on success and after an
    // error.
    m_db->NoRaise();
    m_db->FreeCursor(c);
  } catch (const EDatabaseError& e) {
    m_db->ReadRetCode(m_retcode);
    m_lastNx = m_db->GetNxError();
    m_lastSql = m_db->GetSqlError();
    try {
      m_db->NoRaise();
      m_db->FreeCursor(c);
    } catch (...) {
    }
    // Still inside the catch block, as CheckException's rethrow needs.
    CheckException(e);
  }
  showRetcodeMessage();
  fire(AfterRunSql);
}

// ---- TNxUpdateSQL ----------------------------------------------------------------------------------

TNxUpdateSQL::TNxUpdateSQL(const QString& name, QObject* parent) : QObject(parent) {
  setObjectName(name);
}

TNxUpdateSQL::~TNxUpdateSQL() {
  // Unlinks itself only if the dataset still points to this object.
  if (m_dataSet != nullptr && m_dataSet->UpdateObject() == this) m_dataSet->m_updateObject = nullptr;
}

void TNxUpdateSQL::setSQL(TUpdateKind kind, const QStringList& lines) {
  // An existing procedure gets the new text at once; its parameters are cleared first so setScript
  // carries no old values over. Each script is led by retcode(kScriptNoRetCode), so that value
  // stays when the user's lines set none.
  m_sql[int(kind)] = lines;
  if (auto& p = m_procs[int(kind)]) {
    p->Params().clear();
    p->setScript(QStringList{QStringLiteral("retcode(%1);").arg(kScriptNoRetCode)} + lines);
  }
}

TNxStoredProc* TNxUpdateSQL::Query(TUpdateKind kind) {
  // The procedure for a kind is created on first use, named by the kind's prefix and the served
  // dataset's name; on every call it takes the dataset's macro settings and database again.
  auto& p = m_procs[int(kind)];
  if (!p) {
    static const char* const prefix[] = {"edt", "ins", "del"};
    QString served = m_dataSet != nullptr ? m_dataSet->name() : QString();
    p = std::make_unique<TNxStoredProc>(
        QStringLiteral("%1_%2").arg(QString::fromLatin1(prefix[int(kind)]), served));
    p->ownedByUpdate = true;
    p->setServed(m_dataSet);
    p->setScript(QStringList{QStringLiteral("retcode(%1);").arg(kScriptNoRetCode)} +
                 m_sql[int(kind)]);
  }
  if (m_dataSet != nullptr) {
    p->setServed(m_dataSet);
    p->MacrosList = m_dataSet->MacrosList;
    p->ParamsInMacro = m_dataSet->ParamsInMacro;
    p->OnGetMacro = OnGetMacro;
    p->setDataBase(m_dataSet->DataBase());
  }
  return p.get();
}

void TNxUpdateSQL::SetParams(TUpdateKind kind) {
  // Each parameter is filled from the served dataset's current row; names starting with '!' are
  // left alone.
  TNxStoredProc* proc = Query(kind);
  SqlParams& params = proc->Params();
  for (qsizetype i = 0; i < params.size(); ++i) {
    SqlParam& p = params[i];
    QString n = p.name;
    if (n.startsWith(u'!')) continue;
    // An OLD_ prefix reads the pre-edit value: "OLD_o.price" looks up field "o.price" through
    // oldValue.
    bool old = n.startsWith(QStringLiteral("OLD_"), Qt::CaseInsensitive);
    if (old) n = n.mid(4);
    qsizetype dot = n.indexOf(u'.');
    QString alias = dot >= 0 ? n.left(dot) : QString();
    QString field = dot >= 0 ? n.mid(dot + 1) : n;
    // A recno parameter, with or without alias, takes the record number of that alias instead of a
    // field.
    if (field.compare(QStringLiteral("recno"), Qt::CaseInsensitive) == 0) {
      p.value = m_dataSet->GetAliasRecNo(alias);
      p.dataType = FieldType::kInteger;
      continue;
    }
    TNxField* f = m_dataSet->FindField(n);
    if (f == nullptr) NxDataError(componentMessage(_erNoParamField), {name(), p.name});
    p.value = old ? f->oldValue() : f->value();
    switch (f->DataType()) {
      case TFieldType::ftString: p.dataType = FieldType::kString; break;
      case TFieldType::ftFloat: p.dataType = FieldType::kFloat; break;
      case TFieldType::ftDate: p.dataType = FieldType::kDate; break;
      default: p.dataType = FieldType::kInteger; break;
    }
    // Null non-string values are sent as 0; a null string stays null.
    if (p.value.isNull() && f->DataType() != TFieldType::ftString) p.value = 0;
  }
  if (OnSetParams) OnSetParams(this, m_dataSet, kind);
}

void TNxUpdateSQL::ExecSQL(TUpdateKind kind) {
  // The procedure's retcode and error codes are copied to this object and the served dataset both
  // when Open fails and when it succeeds.
  TNxStoredProc* proc = Query(kind);
  auto copy = [&] {
    m_handled = proc->errorHandled();
    m_retcode = proc->retcode();
    m_dataSet->setRetcode(m_retcode);
    m_dataSet->setErrorCodes(proc->lastNxError(), proc->lastSqlError());
  };
  try {
    proc->Open();
  } catch (...) {
    copy();
    throw;
  }
  copy();
  const int k = m_dataSet->cursor().kind;
  // For cursor kinds 3 and 6, modifications and insertions must return the changed rows; a handled
  // error skips the checks.
  if (!m_handled && (k == 3 || k == 6) && kind != TUpdateKind::kDelete) {
    if (!proc->Active()) {
      NxDataError(componentMessage(_erSqlUpdateNotSelected), {name()});
    }
    const int32_t rows = proc->RecordCount();
    const bool insert = kind == TUpdateKind::kInsert;
    // No returned row with a positive insertion retcode becomes kScriptBadResultSelect; otherwise
    // zero rows, or more than one, only raise a warning box.
    if (rows == 0) {
      int32_t rc = m_retcode.toInt();
      if (insert && rc > 0) {
        m_retcode = kScriptBadResultSelect;
        m_dataSet->setRetcode(m_retcode);
      } else if (insert && rc == 0) {
        showMessageBox(MessageKind::kWarning, QString(), QStringLiteral("Не добавлено ни одной записи"));
      } else if (!insert) {
        showMessageBox(MessageKind::kWarning, QString(), QStringLiteral("Не изменено ни одной записи"));
      }
    } else if (rows > 1) {
      showMessageBox(MessageKind::kWarning, QString(),
                     insert ? QStringLiteral("Добавлено более одной записи")
                            : QStringLiteral("Изменено более одной записи"));
    }
    // The procedure's first row is held to read its handles, which are copied into the served
    // dataset by alias name; an alias missing there is an error.
    if (rows >= 1) {
      proc->HoldCurrent(TUpdateKind::kDelete);
      QList<uint32_t>& target = m_dataSet->handles();
      if (target.size() < m_dataSet->aliases().size())
        target = QList<uint32_t>(m_dataSet->aliases().size(), 0xFFFFFFFFu);
      for (qsizetype i = 0; i < m_dataSet->aliases().size(); ++i) {
        int j = proc->AliasIndex(m_dataSet->aliases()[i].alias);
        if (j < 0) {
          proc->ReleaseCurrent();
          NxDataError(componentMessage(_erDiffAliasesSqlUpdate), {name()});
        }
        target[i] = proc->handles().value(j);
      }
      proc->ReleaseCurrent();
    }
  }
  // Errors from OnExecuted are printed and not passed on, so the procedure is still closed.
  if (OnExecuted) {
    try {
      OnExecuted(this, m_dataSet, kind);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  proc->Close();
}

}  // namespace nx::desk
