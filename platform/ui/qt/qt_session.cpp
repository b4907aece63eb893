#include "qt_session.h"

#include <clocale>
#include <cerrno>
#include <string>

#include <QApplication>
#include <xcb/xcb.h>

#include "telmar/encoding.h"

namespace telmar::desktop {
namespace {

// Qt ends the process when it cannot reach the X server, so ask first. A
// host that chose another platform plug-in is trusted to have its display.
bool DisplayCanBeOpened() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb")) return true;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

// Qt adopts the environment's locale; the module parses amounts with atof
// and keeps the host's conventions, so they are put back.
void MakeOwnApplication() {
  const std::string hostLocale = std::setlocale(LC_ALL, nullptr);
  static int argc = 1;
  static char* argv[] = {program_invocation_name, nullptr};
  // Kept for the life of the process: Qt allows one application per process.
  static QApplication* const application = new QApplication(argc, argv);
  application->setQuitOnLastWindowClosed(false);
  std::setlocale(LC_ALL, hostLocale.c_str());
}

}  // namespace

bool HaveApplication() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance() || !DisplayCanBeOpened()) return false;
  MakeOwnApplication();
  return true;
}

QWidget* HostWindow() { return QApplication::activeWindow(); }

QString ProgramName() { return QCoreApplication::applicationName(); }

QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8Lossy(gbk)); }

}  // namespace telmar::desktop
