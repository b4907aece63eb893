// Message boxes as windows on an X display. Compiled as GBK, like the
// module's texts.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "telmar/exception.h"
#include "telmar/msgbox.h"

namespace {

using desktop_test::FromGbk;

// One message-box call and the window it should produce. A null caption means the title must be
// the executable's file name, and closingKey is what the answerer presses once its checks are
// done.
struct BoxCase {
  const char* name;
  std::function<int()> show;
  const char* caption;  // GBK; none: the program's name
  const char* text;     // GBK
  QMessageBox::Icon icon;
  int closingKey;
};
// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }

class DesktopBox : public ::testing::TestWithParam<BoxCase> {
 protected:
  // A new host window is started for every case, and each box must be parented to it.
  void SetUp() override { m_host = desktop_test::StartHost(); }
  QWidget* m_host = nullptr;
};

TEST_P(DesktopBox, ShowsCaptionTextAndIconUntilClosed) {
  const BoxCase& box = GetParam();
  // This runs while the box is on screen, so every check comes before the key press that closes
  // it.
  desktop_test::ModalAnswerer answerer({[this, &box](QWidget* window) {
    auto* shown = qobject_cast<QMessageBox*>(window);
    ASSERT_NE(shown, nullptr);
    const QString program = QFileInfo(QApplication::applicationFilePath()).fileName();
    EXPECT_EQ(shown->windowTitle(), box.caption ? FromGbk(box.caption) : program);
    EXPECT_EQ(shown->text(), FromGbk(box.text));
    EXPECT_EQ(shown->icon(), box.icon);
    EXPECT_EQ(shown->parentWidget(), m_host);
    ASSERT_EQ(shown->buttons().size(), 1);
    // With the single button focused, both Return and Escape close the box. That is why every case
    // expects IDOK, whichever key it uses.
    EXPECT_EQ(QApplication::focusWidget(), shown->buttons().front());
    desktop_test::SaveScreenshot(window, std::string("box-") + box.name);
    desktop_test::PressKey(window, box.closingKey);
  }});
  // show() returns only after the box has closed, and exactly one window must have appeared.
  EXPECT_EQ(box.show(), IDOK);
  EXPECT_EQ(answerer.Seen().size(), 1u);
}

// Goes through the exception's own reporting path. Its case expects no caption and no icon.
int ReportPlatformError() {
  CPlatformException error("数据库连接失败");
  return error.ReportError();
}

// The style codes pair as 16 and 0x10 with Critical, 48 and 0x30 with Warning, and 0 or no style
// with NoIcon. Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DesktopBox,
    ::testing::Values(BoxCase{"AfxStop", [] { return AfxMessageBox("此卡已被冻结!", 16); }, nullptr, "此卡已被冻结!",
                              QMessageBox::Critical, Qt::Key_Return},
                      BoxCase{"AfxWarning", [] { return AfxMessageBox("余额不足!", 48); }, nullptr, "余额不足!",
                              QMessageBox::Warning, Qt::Key_Escape},
                      BoxCase{"AfxPlain", [] { return AfxMessageBox("卡内余额: 100.50"); }, nullptr, "卡内余额: 100.50",
                              QMessageBox::NoIcon, Qt::Key_Return},
                      BoxCase{"NoticeWarning", [] { return MessageBoxA(nullptr, "密码错误!", "提示", 0x30); }, "提示",
                              "密码错误!", QMessageBox::Warning, Qt::Key_Return},
                      BoxCase{"ErrorNoticeStop", [] { return MessageBoxA(nullptr, "撤销失败!", "错误提示", 0x10); },
                              "错误提示", "撤销失败!", QMessageBox::Critical, Qt::Key_Escape},
                      BoxCase{"NoticePlain", [] { return MessageBoxA(nullptr, "记帐成功", "提示", 0); }, "提示",
                              "记帐成功", QMessageBox::NoIcon, Qt::Key_Return},
                      BoxCase{"ReportError", ReportPlatformError, nullptr, "数据库连接失败", QMessageBox::NoIcon,
                              Qt::Key_Return}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
