// Switches, words, stream strings, properties by name and binary settings.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QSettings>
#include <QTemporaryDir>

#include "desk/components/cmd_words.h"
#include "desk/components/prop_by_name.h"
#include "desk/components/settings_binary.h"
#include "desk/components/stream_strings.h"

namespace nx::desk {
namespace {

TEST(CmdSwitchTest, LeadCharactersCaseAndIndex) {
  // Index 0 holds the program name; the other arguments carry different lead characters and cases.
  const QStringList args = {"garagedesk", "/db:x", "-Debug", "DEBUG", "U:kate"};
  struct Case {
    const char* name;
    const char* lead;
    bool ignoreCase;
    bool found;
    int index;
  } cases[] = {
      {"debug", "-/", true, true, 2},  {"debug", "-/", false, false, 0},
      {"EBUG", "", false, true, 3},    {"db:x", "/", false, true, 1},
      {":kate", "U", false, true, 4},  {"garagedesk", "", true, false, 0},
  };
  // Per the cases: a match strips one lead character, and an empty lead accepts any first
  // character, so "EBUG" matches "DEBUG" at 3. "debug" matches "-Debug" at 2 only without case. A
  // miss sets index to 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int index = -1;
    EXPECT_EQ(FindCmdSwitch(args, QString::fromUtf8(c.name), QString::fromUtf8(c.lead),
                            c.ignoreCase, index),
              c.found);
    EXPECT_EQ(index, c.index);
  }
}

TEST(NextWordTest, SkipsDelimitersAndStopsAfterTheWord) {
  // The words are Cyrillic, so the cursor counts QChar units, not bytes.
  const QString text = QStringLiteral(",, один,два ;три;;");
  qsizetype cursor = 0;
  QStringList words;
  for (QStringView w = NextWord(text, cursor, u", ;"); !w.isNull();
       w = NextWord(text, cursor, u", ;")) {
    words << w.toString();
    EXPECT_TRUE(cursor == text.size() || QStringView(u", ;").contains(text[cursor]));
  }
  EXPECT_EQ(words, (QStringList{"один", "два", "три"}));
  EXPECT_EQ(cursor, text.size());
}

TEST(StreamStringsTest, LayoutsAndShortStreams) {
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  // Per the checks below, a short string is a length byte followed by its bytes. The 300-byte
  // string is stored with length 255, and reading it yields 255 bytes.
  ASSERT_TRUE(WriteSStr(buffer, "abc"));
  ASSERT_TRUE(WriteSStr(buffer, QByteArray(300, 'z')));
  // A four-byte little-endian length followed by its bytes, the layout ReadLStr reads.
  buffer.write(QByteArray::fromHex("03000000") + "xyz");
  // The four-byte length counts characters, not bytes: 2 characters, 4 bytes of UTF-16.
  buffer.write(QByteArray::fromHex("0200000041002a04"));  // "A", "Ъ"
  EXPECT_EQ(buffer.data().left(4), QByteArray::fromHex("03616263"));
  EXPECT_EQ(static_cast<uint8_t>(buffer.data()[4]), 255);
  buffer.seek(0);
  QByteArray bytes;
  QString text;
  ASSERT_TRUE(ReadSStr(buffer, bytes));
  EXPECT_EQ(bytes, "abc");
  ASSERT_TRUE(ReadSStr(buffer, bytes));
  EXPECT_EQ(bytes, QByteArray(255, 'z'));
  ASSERT_TRUE(ReadLStr(buffer, bytes));
  EXPECT_EQ(bytes, "xyz");
  ASSERT_TRUE(ReadWStr(buffer, text));
  EXPECT_EQ(text, QStringLiteral("AЪ"));
  // The buffer is exhausted, so a further read fails.
  EXPECT_FALSE(ReadSStr(buffer, bytes));

  QBuffer lying;
  // The length claims far more bytes than the two that follow. ReadLStr fails and leaves bytes
  // empty, and ReadWStr on the same bytes fails too.
  lying.setData(QByteArray::fromHex("ffffff7f") + "ab");
  lying.open(QIODevice::ReadOnly);
  EXPECT_FALSE(ReadLStr(lying, bytes));
  EXPECT_TRUE(bytes.isEmpty());
  lying.seek(0);
  EXPECT_FALSE(ReadWStr(lying, text));
  QBuffer negative;
  // A length with the sign bit set is rejected.
  negative.setData(QByteArray::fromHex("feffffff"));
  negative.open(QIODevice::ReadOnly);
  EXPECT_FALSE(ReadLStr(negative, bytes));
}

// Covers property kinds: plain values, an enum, a read-only property, and a string list the setter
// rejects by type.
class Sample : public QObject {
  Q_OBJECT
  Q_PROPERTY(int Count MEMBER m_count)
  Q_PROPERTY(double Price MEMBER m_price)
  Q_PROPERTY(QString Caption MEMBER m_caption)
  Q_PROPERTY(Mode Kind MEMBER m_kind)
  Q_PROPERTY(QString Fixed READ fixed)
  Q_PROPERTY(QStringList Lines MEMBER m_lines)

 public:
  enum Mode { kOne, kTwo, kThree };
  Q_ENUM(Mode)
  QString fixed() const { return QStringLiteral("fixed"); }
  int m_count = 1;
  double m_price = 0;
  QString m_caption;
  Mode m_kind = kOne;
  QStringList m_lines;
};

TEST(PropByNameTest, ReadsAndWritesDeclaredPropertiesOnly) {
  Sample s;
  SetPropertyByName(s, QStringLiteral("Count"), 42);
  SetPropertyByName(s, QStringLiteral("Price"), 12.5);
  SetPropertyByName(s, QStringLiteral("Caption"), QStringLiteral("Заказ"));
  // The integer 2 becomes the enum value kThree.
  SetPropertyByName(s, QStringLiteral("Kind"), 2);
  EXPECT_EQ(s.m_count, 42);
  EXPECT_EQ(s.m_price, 12.5);
  EXPECT_EQ(s.m_caption, QStringLiteral("Заказ"));
  EXPECT_EQ(s.m_kind, Sample::kThree);
  EXPECT_EQ(GetPropertyByName(s, QStringLiteral("Fixed")).toString(), QStringLiteral("fixed"));
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"Missing", "PropByName(Missing): property not found"},
      {"Fixed", "PropByName(Fixed): property is ReadOnly"},
      {"Lines", "PropByName(Lines): Invalid property type"},
  };
  for (const Case& c : cases) {
    try {
      SetPropertyByName(s, QString::fromUtf8(c.name), 1);
      ADD_FAILURE() << c.name;
    } catch (const EPropertyError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  QStringList names;
  // The callback returns false once it holds three names, and the visit stops there. Order is the
  // declaration order, with the inherited objectName first.
  ForAllProps(
      s,
      [&](QObject&, const QMetaProperty& p, void*) {
        names << QString::fromLatin1(p.name());
        return names.size() < 3;
      },
      nullptr);
  EXPECT_EQ(names, (QStringList{"objectName", "Count", "Price"}));
  // Seven: objectName plus the six declared properties.
  EXPECT_EQ(FillPropInfos(Sample::staticMetaObject).size(), 7);
}

TEST(SettingsBinaryTest, BytesRoundTripAndMissingValuesReadNothing) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("desk.ini")), QSettings::IniFormat);
  const unsigned char data[] = {0, 1, 0xFE, 0xFF, 7};
  WriteBinary(settings, QStringLiteral("Grid"), QStringLiteral("Widths"), data, 5);
  settings.sync();
  QSettings reread(dir.filePath(QStringLiteral("desk.ini")), QSettings::IniFormat);
  unsigned char out[8] = {};
  // The result is the stored count, 5, even though the buffer allows 8.
  EXPECT_EQ(ReadBinary(reread, QStringLiteral("Grid"), QStringLiteral("Widths"), 8, out), 5);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 5),
            QByteArray(reinterpret_cast<const char*>(data), 5));
  // A limit of 2 returns 2, and a missing value returns 0.
  EXPECT_EQ(ReadBinary(reread, QStringLiteral("Grid"), QStringLiteral("Widths"), 2, out), 2);
  EXPECT_EQ(ReadBinary(reread, QStringLiteral("Grid"), QStringLiteral("None"), 8, out), 0);
}

}  // namespace
}  // namespace nx::desk

#include "misc_units_test.moc"
