#include "desktop_session.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

#include "telmar/desktop_ui.h"
#include "telmar/diagnostics.h"
#include "telmar/encoding.h"

namespace desktop_test {
namespace {

QApplication& Application() {
  static int argc = 1;
  static char* argv[] = {program_invocation_name, nullptr};
  static QApplication* const application = new QApplication(argc, argv);
  return *application;
}

// The target of a key: the widget with the keyboard focus, as on a screen.
QWidget* KeyTarget(QWidget* window) {
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus->window() == window) return focus;
  return window->focusWidget() ? window->focusWidget() : window;
}

}  // namespace

QWidget* StartHost(const std::string& uiLogPath) {
  Application();
  telmar::SetUiLog(uiLogPath);
  telmar::SetUserInterface(std::unique_ptr<telmar::UserInterface>(TelmarNewDesktopUserInterface()));
  static QWidget* const host = new QWidget;
  host->setWindowTitle("host");
  host->resize(320, 200);
  host->show();
  host->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(host));
  return host;
}

ModalAnswerer::ModalAnswerer(std::vector<std::function<void(QWidget*)>> actions)
    : m_actions(std::move(actions)), m_timer(new QTimer) {
  QObject::connect(m_timer, &QTimer::timeout, [this] { Poll(); });
  m_timer->start(20);
}

ModalAnswerer::~ModalAnswerer() { delete m_timer; }

// A window counts once it can be seen and takes the keys.
void ModalAnswerer::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible() || !modal->isActiveWindow()) return;
  if (modal == m_answered) {
    ADD_FAILURE() << "a window is still open after its answer: " << modal->windowTitle().toStdString();
    modal->close();  // so that the test goes on instead of hanging
    return;
  }
  m_answered = modal;
  const auto* box = qobject_cast<QMessageBox*>(modal);
  m_seen.push_back({modal->windowTitle(), box ? box->text() : QString()});
  const std::size_t index = m_seen.size() - 1;
  if (index < m_actions.size()) {
    // An action that waits runs the event loop, and this poll must not come
    // back into it before it is done.
    m_timer->stop();
    m_actions[index](modal);
    m_timer->start();
  } else {
    PressKey(modal, Qt::Key_Return);
  }
}

void PressKey(QWidget* window, int key) { QTest::keyClick(KeyTarget(window), static_cast<Qt::Key>(key)); }

// The window system's close request, as the platform plug-in hands on the
// window manager's: a close of the native window.
void PressCloseBox(QWidget* window) {
  QPointer<QWidget> closing = window;
  ASSERT_NE(window->windowHandle(), nullptr);
  window->windowHandle()->close();
  EXPECT_TRUE(!closing || !closing->isVisible());
}

void TypeOnDisplay(const QStringList& xdotoolArguments) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), xdotoolArguments);
  ASSERT_TRUE(xdotool.waitForFinished()) << xdotoolArguments.join(' ').toStdString();
  EXPECT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

void SaveScreenshot(QWidget* window, const std::string& name) {
  const QString folder = QStringLiteral(TELMAR_TEST_ARTIFACTS);
  QDir().mkpath(folder);
  EXPECT_TRUE(window->grab().save(folder + "/" + QString::fromStdString(name) + ".png")) << name;
}

QString FromGbk(const char* gbk) { return QString::fromStdString(telmar::GbkToUtf8(gbk)); }

}  // namespace desktop_test
