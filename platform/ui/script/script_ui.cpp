// The user interface of unattended runs and tests: answers are given in
// advance; what was shown is in the user-interface log.
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "telmar/ui.h"

namespace telmar {
namespace {

// Maps each scripted word to the dialog result it stands for. Any other word throws.
int ParseAnswer(const std::string& answer) {
  if (answer == "ok") return IDOK;
  if (answer == "cancel") return IDCANCEL;
  if (answer == "none") return -1;
  throw std::invalid_argument("unknown dialog answer \"" + answer + "\" (expected ok, cancel or none)");
}

std::vector<int> ParseAnswers(const std::vector<std::string>& answers) {
  std::vector<int> results;
  results.reserve(answers.size());
  for (const std::string& answer : answers) results.push_back(ParseAnswer(answer));
  return results;
}

class ScriptUserInterface : public UserInterface {
 public:
  // Answers are parsed here, so a bad script fails when the interface is made rather than at some
  // later dialog.
  ScriptUserInterface(const std::vector<std::string>& answers, std::vector<std::string> pins)
      : m_answers(ParseAnswers(answers)), m_pins(std::move(pins)) {}

  // Wipes the scripted PINs before their storage is freed.
  ~ScriptUserInterface() override {
    for (std::string& pin : m_pins) explicit_bzero(&pin[0], pin.size());
  }

  int ShowMessageBox(const MessageBoxRequest& /*request*/) override { return IDOK; }

  int RunModalDialog(const DialogView& /*view*/) override { return NextAnswer(); }

  int AskPin(const std::string& /*prompt*/, char* pin, std::size_t size) override {
    // The PIN counter is shared by every thread that asks, so it is guarded like the answer
    // counter.
    std::lock_guard<std::mutex> lock(m_mutex);
    // With the PINs used up, the holder is taken to have refused.
    if (m_nextPin == m_pins.size()) return 0;
    const std::string& keyed = m_pins[m_nextPin++];
    // A PIN needs size - 1 bytes or fewer to fit with its terminator: with size 5, "1234" fits and
    // "12345" is refused. A refused PIN is still used up.
    if (keyed.size() >= size) return 0;
    std::memcpy(pin, keyed.c_str(), keyed.size() + 1);
    return 1;
  }

 private:
  // With the script used up, the operator is taken to have refused.
  int NextAnswer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_next only ever advances, so each answer is given at most once.
    if (m_next == m_answers.size()) return IDCANCEL;
    return m_answers[m_next++];
  }

  // Holds results such as IDOK, IDCANCEL or -1, fixed at construction; m_next indexes the next
  // unused one.
  const std::vector<int> m_answers;
  std::size_t m_next = 0;
  std::vector<std::string> m_pins;
  // The index of the next unused PIN in m_pins.
  std::size_t m_nextPin = 0;
  std::mutex m_mutex;
};

}  // namespace

std::unique_ptr<UserInterface> MakeScriptUserInterface(std::vector<std::string> answers) {
  // With no PINs, every AskPin on this interface returns 0.
  return MakeScriptUserInterface(std::move(answers), {});
}

std::unique_ptr<UserInterface> MakeScriptUserInterface(std::vector<std::string> answers,
                                                       std::vector<std::string> pins) {
  return std::make_unique<ScriptUserInterface>(answers, std::move(pins));
}

}  // namespace telmar
