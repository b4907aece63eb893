// The simulated reader's PIN pad on the desktop: a small window of its own,
// loaded by the reader only when there is neither a terminal nor YKT_PIN.
// A reader driver stays independent of the system's libraries, so this
// links Qt alone.
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <clocale>
#include <cerrno>
#include <cstring>
#include <string>
#include <xcb/xcb.h>

namespace {

// Qt ends the process when it cannot reach the X server, so ask first.
bool DisplayCanBeOpened() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

// The host's application, or one that lives as long as the process; the
// host's locale survives Qt's taking the environment's.
bool HaveApplication() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance() || !DisplayCanBeOpened()) return false;
  const std::string hostLocale = std::setlocale(LC_ALL, nullptr);
  static int argc = 1;
  static char* argv[] = {program_invocation_name, nullptr};
  static QApplication* const application = new QApplication(argc, argv);
  application->setQuitOnLastWindowClosed(false);
  std::setlocale(LC_ALL, hostLocale.c_str());
  return true;
}

}  // namespace

// Shows the prompt (UTF-8) and a hidden entry; 1 with the PIN keyed in and
// confirmed, 0 when refused or when no window can be shown.
extern "C" __attribute__((visibility("default"))) int AskPinInWindow(const char* prompt, char* pin, std::size_t size) {
  if (!pin || size == 0 || !HaveApplication()) return 0;
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(QStringLiteral("读卡器"));
  dialog.setLabelText(QString::fromUtf8(prompt ? prompt : ""));
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setOkButtonText(QStringLiteral("确定"));
  dialog.setCancelButtonText(QStringLiteral("取消"));
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return 0;
  const std::string keyed = dialog.textValue().toStdString();
  if (keyed.size() >= size) return 0;
  std::memcpy(pin, keyed.c_str(), keyed.size() + 1);
  return 1;
}
