// Keystrokes and window activation against a real (virtual) X server: a
// window of this program is found by its caption and given the focus, then
// the keys typed into it are read back from the widget.
#include "desk/components/send_keys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QThread>
#include <QWindow>

#include "desk/components/key_script.h"

namespace nx::desk {
namespace {

// Runs the event loop until pred holds or the time (ms) passes.
template <typename Pred>
bool SpinUntil(Pred pred, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!pred() && !deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return pred();
}

TEST(SendKeys, TypesIntoTheActivatedWindow) {
  ASSERT_EQ(QApplication::platformName(), "xcb");
  QLineEdit edit;
  const QString caption = QString::fromUtf8("Заказ-наряд №1");
  edit.setWindowTitle(caption);
  int returns = 0;
  QObject::connect(&edit, &QLineEdit::returnPressed, [&] { ++returns; });
  edit.show();
  ASSERT_TRUE(SpinUntil([&] { return edit.isVisible() && edit.windowHandle()->isExposed(); }));

  EXPECT_FALSE(AppActivate(QString::fromUtf8("Нет такого окна")));
  ASSERT_TRUE(AppActivate(caption));
  ASSERT_TRUE(SpinUntil([&] { return edit.isActiveWindow(); }));

  // Shifted and unshifted letters, a modifier, named keys, Enter, a
  // character outside the layout and a brace, the last character included.
  SendKeys(QString::fromUtf8("Ab+c{LEFT}{BS}x{END}~ Ёж{{}"));
  const QString want = QString::fromUtf8("AxC Ёж{");
  EXPECT_TRUE(SpinUntil([&] { return edit.text() == want; })) << edit.text().toStdString();
  EXPECT_EQ(returns, 1);

  // A bad text sends nothing, not even the keys before the fault.
  EXPECT_THROW(SendKeys("zz{NOPE}"), EKeysError);
  SpinUntil([] { return false; }, 300);  // lets stray keys arrive
  EXPECT_EQ(edit.text(), want);
}

}  // namespace
}  // namespace nx::desk
