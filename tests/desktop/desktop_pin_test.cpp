// The PIN entry as a window on an X display, keyed in through the X server
// as from the keyboard. Compiled as GBK, like the module's texts.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "desktop_session.h"
#include "telmar/ui.h"

namespace {

using desktop_test::FromGbk;
using Action = std::function<void(QWidget*)>;

const char kPrompt[] = "请输入密码";
const char kTypedPin[] = "4711";

QLineEdit* Field(QWidget* window) {
  auto* field = window->findChild<QLineEdit*>();
  EXPECT_NE(field, nullptr);
  return field;
}

QPushButton* Button(QWidget* window, const char* gbkText) {
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->text() == FromGbk(gbkText)) return button;
  }
  ADD_FAILURE() << "no such button";
  return nullptr;
}

// Types the PIN as the holder would and waits until the field has it.
void TypePin(QWidget* window) {
  desktop_test::TypeOnDisplay({"type", kTypedPin});
  QLineEdit* field = Field(window);
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([field] { return field->text() == kTypedPin; }));
}

// Ends the entry with `action` and waits until the window has gone.
void CloseWith(QWidget* window, const Action& action) {
  action(window);
  EXPECT_TRUE(QTest::qWaitFor([window] { return !window->isVisible(); })) << "the window stays open";
}

Action Keys(const char* key) {
  return [key](QWidget*) { desktop_test::TypeOnDisplay({"key", key}); };
}

Action Click(const char* gbkButtonText) {
  return [gbkButtonText](QWidget* window) { QTest::mouseClick(Button(window, gbkButtonText), Qt::LeftButton); };
}

// Keys the PIN into a buffer of `size` bytes, `answer` acting on the
// window; the result and what the buffer then holds.
std::pair<int, std::string> KeyInPinAnswered(std::size_t size, const Action& answer) {
  desktop_test::ModalAnswerer answerer({answer});
  std::vector<char> pin(size, 'x');
  const int given = telmar::KeyInPin(kPrompt, pin.data(), pin.size());
  EXPECT_EQ(answerer.Seen().size(), 1u);
  return {given, std::string(pin.data(), ::strnlen(pin.data(), pin.size()))};
}

class DesktopPin : public ::testing::Test {
 protected:
  void SetUp() override { m_host = desktop_test::StartHost(); }
  QWidget* m_host = nullptr;
};

// Over the host's window, captioned as the class library's own windows, the
// prompt above a field that has the focus and shows no digit of what is
// typed; OK is the default button.
TEST_F(DesktopPin, AsksOverTheHostWithTheFieldMasked) {
  const auto [given, pin] = KeyInPinAnswered(16, [this](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), QFileInfo(QApplication::applicationFilePath()).fileName());
    EXPECT_EQ(window->parentWidget(), m_host);
    EXPECT_TRUE(window->isModal());
    auto* label = window->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), FromGbk(kPrompt));
    QLineEdit* field = Field(window);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(QApplication::focusWidget(), field);
    QPushButton* ok = Button(window, "确定");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());

    TypePin(window);
    EXPECT_EQ(field->displayText().size(), 4);
    EXPECT_FALSE(field->displayText().contains(QRegularExpression(QStringLiteral("[0-9]"))));
    desktop_test::SaveScreenshot(window, "pin-entry");
    CloseWith(window, Keys("Return"));
  });
  EXPECT_EQ(given, 1);
  EXPECT_EQ(pin, kTypedPin);
}

struct Outcome {
  const char* name;
  std::size_t size;
  Action close;
  int given;
  const char* pin;
};
void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

class DesktopPinOutcome : public DesktopPin, public ::testing::WithParamInterface<Outcome> {};

TEST_P(DesktopPinOutcome, ReachesTheCaller) {
  const Outcome& outcome = GetParam();
  const auto [given, pin] = KeyInPinAnswered(outcome.size, [&outcome](QWidget* window) {
    TypePin(window);
    CloseWith(window, outcome.close);
  });
  EXPECT_EQ(given, outcome.given);
  EXPECT_EQ(pin, outcome.pin);
}

// A PIN is given by OK or Enter and refused by Cancel, Esc and the close
// box; one too long for the buffer is refused, not cut.
INSTANTIATE_TEST_SUITE_P(Answers, DesktopPinOutcome,
                         ::testing::Values(Outcome{"Enter", 16, Keys("Return"), 1, kTypedPin},
                                           Outcome{"OkButton", 16, Click("确定"), 1, kTypedPin},
                                           Outcome{"FitsExactly", 5, Keys("Return"), 1, kTypedPin},
                                           Outcome{"Esc", 16, Keys("Escape"), 0, ""},
                                           Outcome{"CancelButton", 16, Click("取消"), 0, ""},
                                           Outcome{"CloseBox", 16, desktop_test::PressCloseBox, 0, ""},
                                           Outcome{"TooLong", 4, Keys("Return"), 0, ""}),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

}  // namespace
