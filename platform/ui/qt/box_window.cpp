#include "box_window.h"

#include <QMessageBox>
#include <QPushButton>

#include "qt_session.h"

namespace telmar::desktop {
namespace {

constexpr UINT kIconMask = 0xF0;

// The icon is chosen by the type's or flags' icon bits, as by the system.
QMessageBox::Icon IconFor(UINT type) {
  switch (type & kIconMask) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The class library captions its own boxes with the program's name.
QString CaptionFor(const MessageBoxRequest& request) {
  if (request.kind == BoxKind::MessageBoxA) return FromGbk(request.caption);
  return ProgramName();
}

}  // namespace

int RunBoxWindow(const MessageBoxRequest& request) {
  QMessageBox box(IconFor(request.type), CaptionFor(request), FromGbk(request.text), QMessageBox::NoButton,
                  HostWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);
  // The boxes of this system have the one button, which Enter and Esc press;
  // it is labelled as on the operators' Chinese desktops.
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  return IDOK;
}

}  // namespace telmar::desktop
