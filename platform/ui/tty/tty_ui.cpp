// The user interface of an operator at a terminal.
#include <cstdio>
#include <mutex>

#include "telmar/ui.h"
#include "ui/tty/tty_render.h"
#include "ui/tty/tty_terminal.h"

namespace telmar {
namespace {

class TtyUserInterface : public UserInterface {
 public:
  // Without a terminal the text still reaches someone: on standard error.
  int ShowMessageBox(const MessageBoxRequest& request) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (!terminal) {
      std::fputs(PlainMessageBox(request).c_str(), stderr);
      return IDOK;
    }
    ModalSession session(*terminal);
    terminal->Write(RenderMessageBox(request, terminal->Size()));
    for (Key key = terminal->ReadKey(); key == Key::Other; key = terminal->ReadKey()) {
    }
    return IDOK;
  }

  int RunModalDialog(const DialogView& view) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return AskOperator(view);
  }

 private:
  // Enter accepts, Esc refuses, and so does a terminal that went away.
  static int AskOperator(const DialogView& view) {
    const std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (!terminal) return -1;
    ModalSession session(*terminal);
    terminal->Write(RenderDialog(view, terminal->Size()));
    for (;;) {
      switch (terminal->ReadKey()) {
        case Key::Enter:
          return IDOK;
        case Key::Escape:
        case Key::Closed:
          return IDCANCEL;
        case Key::Other:
          break;
      }
    }
  }

  std::mutex m_mutex;  // one terminal, one box or dialog at a time
};

}  // namespace

std::unique_ptr<UserInterface> MakeTtyUserInterface() { return std::make_unique<TtyUserInterface>(); }

}  // namespace telmar
