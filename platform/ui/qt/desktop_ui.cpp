// The desktop realisation of the user interface.
#include "telmar/desktop_ui.h"

#include <cstdio>

#include "box_window.h"
#include "pin_window.h"
#include "qt_session.h"
#include "template_dialog.h"

namespace telmar::desktop {
namespace {

// Without a display the text still reaches someone: on standard error.
void WriteBoxToStandardError(const MessageBoxRequest& request) {
  // The caption follows the box window's rule: the caller's caption for MessageBoxA only,
  // otherwise the program's name.
  const QString caption = request.kind == BoxKind::MessageBoxA ? FromGbk(request.caption) : ProgramName();
  std::fprintf(stderr, "[%s] %s\n", caption.toStdString().c_str(), FromGbk(request.text).toStdString().c_str());
}

class DesktopUserInterface : public UserInterface {
 public:
  int ShowMessageBox(const MessageBoxRequest& request) override {
    // HaveApplication may create the process's own QApplication on first use. When it cannot, the
    // box goes to standard error and counts as acknowledged.
    if (!HaveApplication()) {
      WriteBoxToStandardError(request);
      return IDOK;
    }
    return RunBoxWindow(request);
  }

  // Without an application the dialog cannot be created, so the result is -1.
  int RunModalDialog(const DialogView& view) override { return HaveApplication() ? RunTemplateDialog(view) : -1; }

  int AskPin(const std::string& prompt, char* pin, std::size_t size) override {
    // A null or zero-sized buffer cannot hold even the terminator, so the PIN is refused before
    // any window opens.
    if (!pin || size == 0 || !HaveApplication()) return 0;
    return RunPinWindow(prompt, pin, size);
  }
};

}  // namespace
}  // namespace telmar::desktop

// The caller owns the returned object.
telmar::UserInterface* TelmarNewDesktopUserInterface() { return new telmar::desktop::DesktopUserInterface(); }
