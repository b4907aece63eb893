// The desktop realisation of the user interface.
#include "telmar/desktop_ui.h"

#include <cstdio>

#include "box_window.h"
#include "qt_session.h"
#include "template_dialog.h"
#include "ui/ui_log.h"

namespace telmar::desktop {
namespace {

// Without a display the text still reaches someone: on standard error.
void WriteBoxToStandardError(const MessageBoxRequest& request) {
  const QString caption = request.kind == BoxKind::MessageBoxA ? FromGbk(request.caption) : ProgramName();
  std::fprintf(stderr, "[%s] %s\n", caption.toStdString().c_str(), FromGbk(request.text).toStdString().c_str());
}

class DesktopUserInterface : public UserInterface {
 public:
  explicit DesktopUserInterface(const std::string& logPath) : m_log(logPath) {}

  int ShowMessageBox(const MessageBoxRequest& request) override {
    m_log.LogBox(request);
    if (!HaveApplication()) {
      WriteBoxToStandardError(request);
      return IDOK;
    }
    return RunBoxWindow(request);
  }

  int RunModalDialog(const DialogView& view) override {
    const int result = HaveApplication() ? RunTemplateDialog(view) : -1;
    m_log.LogDialog(view, result);
    return result;
  }

 private:
  UiLog m_log;
};

}  // namespace
}  // namespace telmar::desktop

telmar::UserInterface* TelmarNewDesktopUserInterface(const char* logPath) {
  return new telmar::desktop::DesktopUserInterface(logPath ? logPath : "");
}
