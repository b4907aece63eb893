// The desktop interface where no display can be opened: the dialog is not
// created, no PIN is asked for, a box still reaches someone, and Qt does not
// end the process.
#include <cstdlib>

#include "telmar/desktop_ui.h"
#include "telmar/diagnostics.h"
#include "telmar/msgbox.h"
#include "ui/ShowDlg.h"
#include "ui_log_fixture.h"

namespace {

using DesktopWithoutDisplay = UiLogTest;

TEST_F(DesktopWithoutDisplay, DialogAnswersMinusOnePinIsRefusedAndBoxGoesToStandardError) {
  unsetenv("DISPLAY");
  telmar::SetUiLog(LogPath());
  telmar::SetUserInterface(std::unique_ptr<telmar::UserInterface>(TelmarNewDesktopUserInterface()));
  CShowDlg dialog;
  dialog.m_Info = SampleAccount("4");
  EXPECT_EQ(dialog.DoModal(), -1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "密码错误!", "提示", 0x30), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), u8"[提示] 密码错误!\n");
  char pin[16];
  EXPECT_EQ(telmar::KeyInPin("请输入密码", pin, sizeof pin), 0);

  const std::vector<nlohmann::json> records = LogRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["answer"], "none");
  EXPECT_EQ(records[1]["caption"], u8"提示");
  EXPECT_EQ(records[2]["answer"], "refused");
}

}  // namespace
