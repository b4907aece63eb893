// The user interface of an operator at a terminal.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "telmar/ui.h"
#include "ui/tty/tty_render.h"
#include "ui/tty/tty_terminal.h"

namespace telmar {
namespace {

// What ends a box or a dialog; the other keys only type or move.
bool Answers(Key key) { return key == Key::Enter || key == Key::Escape || key == Key::Closed; }

// The PIN as it is keyed in, typed straight into the caller's buffer so that
// there is no copy of it to wipe. Keys beyond what the buffer holds are
// counted, not kept: the entry is then too long unless they are taken back.
class PinEntry {
 public:
  PinEntry(char* pin, std::size_t size) : m_pin(pin), m_size(size) {}

  void Type(char character) {
    if (Fits(m_keyed + 1)) m_pin[m_keyed] = character;
    ++m_keyed;
  }

  void TakeBack() {
    if (m_keyed == 0) return;
    --m_keyed;
    if (Fits(m_keyed + 1)) m_pin[m_keyed] = '\0';
  }

  std::size_t Keyed() const { return m_keyed; }

  // 1 with the PIN ended in the buffer; 0, the buffer wiped, when it is too
  // long.
  int Finish() {
    if (!Fits(m_keyed)) return Refuse();
    m_pin[m_keyed] = '\0';
    return 1;
  }

  int Refuse() {
    explicit_bzero(m_pin, m_size);
    return 0;
  }

 private:
  // Room for `length` characters and the terminating NUL.
  bool Fits(std::size_t length) const { return length < m_size; }

  char* m_pin;
  std::size_t m_size;
  std::size_t m_keyed = 0;
};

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
    while (!Answers(terminal->ReadKey().key)) {
    }
    return IDOK;
  }

  int RunModalDialog(const DialogView& view) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return AskOperator(view);
  }

  int AskPin(const std::string& prompt, char* pin, std::size_t size) override {
    if (!pin || size == 0) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (!terminal) return 0;
    ModalSession session(*terminal);
    PinEntry entry(pin, size);
    return KeyInOnTerminal(*terminal, prompt, entry);
  }

 private:
  // Enter accepts, Esc refuses, and so does a terminal that went away.
  static int AskOperator(const DialogView& view) {
    const std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (!terminal) return -1;
    ModalSession session(*terminal);
    terminal->Write(RenderDialog(view, terminal->Size()));
    for (;;) {
      const Key key = terminal->ReadKey().key;
      if (Answers(key)) return key == Key::Enter ? IDOK : IDCANCEL;
    }
  }

  // The field is drawn again after each key, with one star per character.
  static int KeyInOnTerminal(const Terminal& terminal, const std::string& prompt, PinEntry& entry) {
    for (;;) {
      terminal.Write(RenderPinEntry(prompt, entry.Keyed(), terminal.Size()));
      KeyPress press = terminal.ReadKey();
      switch (press.key) {
        case Key::Enter:
          return entry.Finish();
        case Key::Escape:
        case Key::Closed:
          return entry.Refuse();
        case Key::Backspace:
          entry.TakeBack();
          break;
        case Key::Character:
          entry.Type(press.character);
          explicit_bzero(&press, sizeof press);
          break;
        case Key::Other:
          break;
      }
    }
  }

  std::mutex m_mutex;  // one terminal, one box, dialog or PIN entry at a time
};

}  // namespace

std::unique_ptr<UserInterface> MakeTtyUserInterface() { return std::make_unique<TtyUserInterface>(); }

}  // namespace telmar
