// A desktop host for the tests: its own Qt application and main window, the
// desktop user interface installed, and ways to answer the modal windows
// that the code under test opens, from inside their event loops.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace desktop_test {

// Makes the application (once per process) and shows an active host
// window; installs the desktop user interface with a log at `uiLogPath`.
QWidget* StartHost(const std::string& uiLogPath = "");

// What the operator saw in a modal window.
struct SeenWindow {
  QString title;
  QString text;  // a box's text; empty for a dialog
};

// Runs `action` on each modal window once it is on the screen and active,
// in order: the first action on the first window, and so on. Windows
// beyond the actions are answered with Enter; a window that an action left
// open fails the test and is closed. An action may wait for events. Lives
// until destroyed.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::vector<std::function<void(QWidget*)>> actions = {});
  ~ModalAnswerer();
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  const std::vector<SeenWindow>& Seen() const { return m_seen; }

 private:
  void Poll();

  std::vector<std::function<void(QWidget*)>> m_actions;
  std::vector<SeenWindow> m_seen;
  QPointer<QWidget> m_answered;
  class QTimer* m_timer;
};

// The keys and the close box as the operator uses them.
void PressKey(QWidget* window, int key);
// Asks the window to close, as the window manager's close box does.
void PressCloseBox(QWidget* window);
// Keys from the keyboard through the X server to the window with the focus:
// xdotool's arguments, e.g. {"type", "4711"} or {"key", "Return"}. They reach
// the application once it next reads events.
void TypeOnDisplay(const QStringList& xdotoolArguments);

// Saves a picture of the window under the build's test-artifacts folder.
void SaveScreenshot(QWidget* window, const std::string& name);

// Module texts are GBK; Qt's are Unicode.
QString FromGbk(const char* gbk);

}  // namespace desktop_test
