// The account dialog as a window on an X display, over the host's window.
// Compiled as GBK, like the module's texts.
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <functional>

#include "desktop_session.h"
#include "telmar/extmodule.h"
#include "ui/ShowDlg.h"
#include "ui_log_fixture.h"

namespace {

using desktop_test::FromGbk;
using desktop_test::ModalAnswerer;
using Action = std::function<void(QWidget*)>;

// Every test gets its own host window, and the dialog must be a modal child of it.
class DesktopDialog : public ::testing::Test {
 protected:
  void SetUp() override { m_host = desktop_test::StartHost(); }

  // Runs the account dialog of this type on the sample account; `action`
  // answers it once it is on the screen.
  static int RunAccountDialog(const char* type, const Action& action) {
    // The answerer must be in place before DoModal, which blocks until the dialog closes. Each run
    // expects exactly one window.
    ModalAnswerer answerer({action});
    CShowDlg dialog;
    // The type string selects the sample account, and with it the window title, as the title cases
    // show.
    dialog.m_Info = SampleAccount(type);
    const int result = dialog.DoModal();
    EXPECT_EQ(answerer.Seen().size(), 1u);
    return result;
  }

  QWidget* m_host = nullptr;
};

// Controls are named item<index>, counted from zero, while messages count from one, so index 0 is
// reported as "control 1".
QWidget* Control(QWidget* dialog, int index) {
  QWidget* control = dialog->findChild<QWidget*>(QString("item%1").arg(index));
  EXPECT_NE(control, nullptr) << "control " << index + 1;
  return control;
}

// The text that a control shows: a caption, a label or a box's text.
QString ShownText(QWidget* control) {
  // Any other widget class gives "?", so the text comparison fails visibly.
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  return "?";
}

// What the sample account puts into each box, by control id.
QString SampleText(const ACCTINFO& info, int id) {
  // Only the ids 1000 to 1006 carry sample data; any other id gives an empty string.
  switch (id) {
    case 1000:
      return FromGbk(info.Name);
    case 1001:
      return FromGbk(info.Addr);
    case 1002:
      return FromGbk(info.Balance);
    case 1003:
      return FromGbk(info.Limit);
    case 1004:
      return FromGbk(info.Phone);
    case 1005:
      return FromGbk(info.DisCode);
    case 1006:
      return FromGbk(info.Remark);
    default:
      return QString();
  }
}

// Dialog units in pixels: a quarter of the font's average Latin letter
// width (in whole pixels, as the dialog manager keeps it) across, an eighth
// of its height down.
struct Scale {
  // The average letter width is the advance of all 52 letters divided by 52 and rounded. For
  // example, 364 px gives 7.
  explicit Scale(const QFont& font) {
    const QFontMetrics metrics(font);
    letterWidth = std::round(metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0);
    height = metrics.height();
  }
  double letterWidth;
  double height;
};

void ExpectWithinAPixel(const QRect& actual, const DialogItemTemplate& item, const Scale& scale) {
  // A dialog unit is letterWidth/4 across and height/8 down. For example, x = 10 with letterWidth
  // 7 gives 17.5 px, so a shown x of 17 or 18 passes.
  const double expected[] = {item.x * scale.letterWidth / 4, item.y * scale.height / 8, item.cx * scale.letterWidth / 4,
                             item.cy * scale.height / 8};
  const int shown[] = {actual.x(), actual.y(), actual.width(), actual.height()};
  for (int i = 0; i < 4; ++i) EXPECT_LE(std::abs(shown[i] - expected[i]), 1.0) << "coordinate " << i;
}

void ExpectTemplateLayout(QWidget* dialog) {
  const DialogTemplate* dialogTemplate = telmar::FindDialogTemplate(CShowDlg::IDD);
  ASSERT_NE(dialogTemplate, nullptr);
  EXPECT_EQ(QFontInfo(dialog->font()).family(), "WenQuanYi Micro Hei");
  EXPECT_EQ(dialog->font().pointSize(), 10);
  const Scale scale(dialog->font());
  // With letterWidth 7 the expected width is 191 × 7 / 4 = 334.25. With height 17 the expected
  // height is 132 × 17 / 8 = 280.5.
  EXPECT_LE(std::abs(dialog->width() - 191 * scale.letterWidth / 4), 1.0);
  EXPECT_LE(std::abs(dialog->height() - 132 * scale.height / 8), 1.0);
  const ACCTINFO sample = SampleAccount("4");
  // This relies on item<i> following the template's item order.
  for (int i = 0; i < dialogTemplate->itemCount; ++i) {
    SCOPED_TRACE("control " + std::to_string(i + 1));
    const DialogItemTemplate& item = dialogTemplate->items[i];
    QWidget* control = Control(dialog, i);
    ASSERT_NE(control, nullptr);
    ExpectWithinAPixel(control->geometry(), item, scale);
    EXPECT_TRUE(control->isVisible());
    const bool edit = item.controlClass == DialogControlClass::Edit;
    // Edit controls show the sample account's field for their id, while every other control shows
    // the template's text.
    EXPECT_EQ(ShownText(control), edit ? SampleText(sample, item.id) : FromGbk(item.text));
    // Boxes are disabled and all other controls enabled, and a control is a QLineEdit exactly when
    // the template calls it an edit.
    EXPECT_EQ(control->isEnabled(), !edit);
    EXPECT_EQ(qobject_cast<QLineEdit*>(control) != nullptr, edit);
  }
  // Index 12, reported as control 13, must be a group box.
  EXPECT_NE(qobject_cast<QGroupBox*>(Control(dialog, 12)), nullptr);
}

TEST_F(DesktopDialog, LaysOutTemplate129InPixelsWithTheFocusOnOk) {
  const int result = RunAccountDialog("4", [this](QWidget* dialog) {
    ExpectTemplateLayout(dialog);
    auto* ok = qobject_cast<QPushButton*>(Control(dialog, 0));
    ASSERT_NE(ok, nullptr);
    // OK being the default is what lets Return close the dialog with IDOK.
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), ok);
    EXPECT_EQ(dialog->parentWidget(), m_host);
    EXPECT_TRUE(dialog->isModal());
    desktop_test::PressKey(dialog, Qt::Key_Return);
  });
  EXPECT_EQ(result, IDOK);
}

// The boxes take neither the focus nor a selection: clicks leave the focus
// on OK, and Tab goes between the two buttons only.
TEST_F(DesktopDialog, BoxesCannotBeFocusedOrSelected) {
  const int result = RunAccountDialog("1", [](QWidget* dialog) {
    QWidget* ok = Control(dialog, 0);
    // A double-click followed by a click would select the text of a line edit that accepted focus.
    for (int i : {7, 8, 16}) {
      auto* box = qobject_cast<QLineEdit*>(Control(dialog, i));
      ASSERT_NE(box, nullptr);
      QTest::mouseDClick(box, Qt::LeftButton);
      QTest::mouseClick(box, Qt::LeftButton);
      EXPECT_FALSE(box->hasSelectedText()) << "control " << i + 1;
      EXPECT_EQ(QApplication::focusWidget(), ok) << "control " << i + 1;
    }
    // Tab visits only the two buttons, so two presses bring the focus back to OK.
    desktop_test::PressKey(dialog, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Control(dialog, 1));
    desktop_test::PressKey(dialog, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    desktop_test::PressKey(dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
}

struct Outcome {
  const char* name;
  Action answer;
  int result;
};
void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

// Combines the fixture's host window with a parameter for each way of answering.
class DesktopDialogOutcome : public DesktopDialog, public ::testing::WithParamInterface<Outcome> {};

TEST_P(DesktopDialogOutcome, ReachesTheCaller) {
  EXPECT_EQ(RunAccountDialog("2", GetParam().answer), GetParam().result);
}

// The close box counts as a cancel, like Escape and the second button.
INSTANTIATE_TEST_SUITE_P(
    Answers, DesktopDialogOutcome,
    ::testing::Values(Outcome{"Enter", [](QWidget* d) { desktop_test::PressKey(d, Qt::Key_Return); }, IDOK},
                      Outcome{"Esc", [](QWidget* d) { desktop_test::PressKey(d, Qt::Key_Escape); }, IDCANCEL},
                      Outcome{"CloseBox", [](QWidget* d) { desktop_test::PressCloseBox(d); }, IDCANCEL},
                      Outcome{"OkButton", [](QWidget* d) { QTest::mouseClick(Control(d, 0), Qt::LeftButton); }, IDOK},
                      Outcome{"CancelButton", [](QWidget* d) { QTest::mouseClick(Control(d, 1), Qt::LeftButton); },
                              IDCANCEL}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

struct TitleCase {
  const char* showType;
  const char* title;  // GBK
};
// A failing case prints as, for example, "ShowType 9".
void PrintTo(const TitleCase& titleCase, std::ostream* out) { *out << "ShowType " << titleCase.showType; }

class DesktopDialogTitle : public DesktopDialog, public ::testing::WithParamInterface<TitleCase> {};

// Each account type's window, with its screenshot.
TEST_P(DesktopDialogTitle, ReplacesTheTemplateCaption) {
  const int result = RunAccountDialog(GetParam().showType, [this](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), FromGbk(GetParam().title));
    desktop_test::SaveScreenshot(dialog, std::string("dialog-type") + GetParam().showType);
    desktop_test::PressKey(dialog, Qt::Key_Return);
  });
  EXPECT_EQ(result, IDOK);
}

// Type "9" expects an empty title instead of the template's caption. Test names come out as Type1
// through Type9.
INSTANTIATE_TEST_SUITE_P(Types, DesktopDialogTitle,
                         ::testing::Values(TitleCase{"1", "客人信息浏览"}, TitleCase{"2", "团体客人信息浏览"},
                                           TitleCase{"3", "特殊帐户浏览"}, TitleCase{"4", "应收帐户信息浏览"},
                                           TitleCase{"9", ""}),
                         [](const ::testing::TestParamInfo<TitleCase>& info) {
                           return std::string("Type") + info.param.showType;
                         });

}  // namespace
