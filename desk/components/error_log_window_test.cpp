// The error log window behind LogError, ShowLog, LogClearErr and FreeLog.
#include "desk/components/error_log_window.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "desk/components/widget_seams.h"

namespace nx::desk {
namespace {

// Each test installs its own window backend and puts the earlier one back afterwards, so the
// process's log is left as it was.
class ErrorLogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { m_previous = setErrorLogBackend(&m_backend); }
  void TearDown() override {
    // FreeLog runs while this backend is still installed, so it deletes this test's window;
    // restoring first would send it to the previous backend.
    FreeLog();
    setErrorLogBackend(m_previous);
  }
  ErrorLogWindowBackend m_backend;
  ErrorLogBackend* m_previous = nullptr;
};

TEST_F(ErrorLogWindowTest, LogErrorCreatesTheWindowHiddenAndAppendsLines) {
  EXPECT_EQ(m_backend.window(), nullptr);
  LogError(QStringLiteral("первая ошибка"));
  LogError(QStringLiteral("second"));
  TErrorLog* window = m_backend.window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Error Log"));
  // The leading break comes from append, which puts one before every entry.
  EXPECT_EQ(window->memo()->toPlainText(), QStringLiteral("\nпервая ошибка\nsecond"));
  EXPECT_TRUE(window->memo()->font().fixedPitch());
  EXPECT_TRUE(window->memo()->isReadOnly());
}

TEST_F(ErrorLogWindowTest, ClearErrFreesOnlyAHiddenLog) {
  LogError(QStringLiteral("a"));
  // The window exists but was never shown, so clearing frees it; the shown one further on survives
  // the same call.
  LogClearErr();
  EXPECT_EQ(m_backend.window(), nullptr);

  LogError(QStringLiteral("b"));
  ShowLog(true);
  ASSERT_NE(m_backend.window(), nullptr);
  EXPECT_TRUE(m_backend.window()->isVisible());
  EXPECT_TRUE(m_backend.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  LogClearErr();
  ASSERT_NE(m_backend.window(), nullptr);
  ShowLog(false);
  EXPECT_FALSE(m_backend.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  FreeLog();
  EXPECT_EQ(m_backend.window(), nullptr);
}

TEST_F(ErrorLogWindowTest, ClosingTheWindowFreesIt) {
  LogError(QStringLiteral("a"));
  ShowLog(false);
  m_backend.window()->close();
  // WA_DeleteOnClose only posts a deferred delete; delivering it here destroys the window so the
  // QPointer reads null.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_backend.window(), nullptr);
  LogError(QStringLiteral("fresh"));
  // The new window starts empty: no text of the closed one carries over.
  EXPECT_EQ(m_backend.window()->memo()->toPlainText(), QStringLiteral("\nfresh"));
}

TEST(WidgetSeamsTest, InstallPutsTheWindowBehindTheLog) {
  installWidgetSeams();
  LogError(QStringLiteral("x"));
  // The installed backend is identified through dynamic_cast, since errorLogBackend gives only the
  // base reference.
  auto* backend = dynamic_cast<ErrorLogWindowBackend*>(&errorLogBackend());
  ASSERT_NE(backend, nullptr);
  EXPECT_NE(backend->window(), nullptr);
  uninstallWidgetSeams();
  EXPECT_EQ(dynamic_cast<ErrorLogWindowBackend*>(&errorLogBackend()), nullptr);
}

}  // namespace
}  // namespace nx::desk
