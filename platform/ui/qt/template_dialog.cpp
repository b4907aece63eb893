#include "template_dialog.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "qt_session.h"

namespace telmar::desktop {
namespace {

// Template fonts of the Windows dialog manager, by the face that Debian
// ships with the Chinese characters (fonts-wqy-microhei).
QFont DialogFont(const DialogTemplate& dialog) {
  const bool systemFont = !dialog.fontName || std::strcmp(dialog.fontName, "System") == 0;
  QFont font(systemFont ? QStringLiteral("WenQuanYi Micro Hei") : QString::fromLatin1(dialog.fontName));
  font.setPointSize(dialog.fontPoints > 0 ? dialog.fontPoints : 10);
  return font;
}

// MulDiv: the product scaled and rounded to the nearest integer.
int ScaleRounded(int value, int numerator, int denominator) {
  return (2 * value * numerator + denominator) / (2 * denominator);
}

// Dialog units: a quarter of the font's average character width across,
// an eighth of its height down, the average taken over the 52 Latin
// letters and rounded as the dialog manager does.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
  }
  int X(int units) const { return ScaleRounded(units, m_baseX, 4); }
  int Y(int units) const { return ScaleRounded(units, m_baseY, 8); }
  QRect Rect(const DialogItemTemplate& item) const { return QRect(X(item.x), Y(item.y), X(item.cx), Y(item.cy)); }

 private:
  int m_baseX = 0;
  int m_baseY = 0;
};

class TemplateDialog : public QDialog {
 public:
  TemplateDialog(const DialogView& view, QWidget* parent)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint) {
    const DialogTemplate& dialog = *view.dialogTemplate;
    setFont(DialogFont(dialog));
    const DialogUnits units(font());
    setFixedSize(units.X(dialog.cx), units.Y(dialog.cy));
    setWindowTitle(FromGbk(view.title));
    setWindowModality(Qt::ApplicationModal);
    for (int i = 0; i < dialog.itemCount; ++i) {
      m_controls.push_back(AddControl(dialog.items[i], view.itemTexts.at(static_cast<std::size_t>(i)), units));
      m_controls.back()->setObjectName(QStringLiteral("item%1").arg(i));
      m_controls.back()->setProperty("controlId", dialog.items[i].id);
    }
    StackInTemplateOrder();
    ChainTabStops();
    FocusFirstTabStop();
  }

 private:
  QWidget* AddControl(const DialogItemTemplate& item, const std::string& text, const DialogUnits& units) {
    QWidget* control = MakeControl(item, FromGbk(text));
    control->setGeometry(units.Rect(item));
    control->setEnabled((item.style & WS_DISABLED) == 0);
    control->setVisible((item.style & WS_VISIBLE) != 0);
    return control;
  }

  QWidget* MakeControl(const DialogItemTemplate& item, const QString& text) {
    switch (item.controlClass) {
      case DialogControlClass::Button:
        if ((item.style & 0xF) == BS_GROUPBOX) return new QGroupBox(text, this);
        return MakeButton(item, text);
      case DialogControlClass::Static:
        return MakeLabel(text);
      case DialogControlClass::Edit:
        return MakeEdit(item, text);
    }
    return nullptr;
  }

  // A push button ends the dialog with its own id, as EndDialog(id) does.
  QPushButton* MakeButton(const DialogItemTemplate& item, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setAutoDefault(true);
    button->setDefault((item.style & 0xF) == BS_DEFPUSHBUTTON);
    button->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    const int id = item.id;
    connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
    return button;
  }

  QLabel* MakeLabel(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
  }

  QLineEdit* MakeEdit(const DialogItemTemplate& item, const QString& text) {
    auto* edit = new QLineEdit(text, this);
    edit->setFrame((item.style & WS_BORDER) != 0);
    edit->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    edit->setCursorPosition(0);  // the start of a long text shows
    return edit;
  }

  // The first control of the template lies on top, as the dialog manager
  // stacks them: the group box stays behind the boxes it frames.
  void StackInTemplateOrder() {
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) (*it)->raise();
  }

  // Template order is tab order.
  void ChainTabStops() {
    QWidget* previous = nullptr;
    for (QWidget* control : m_controls) {
      if (control->focusPolicy() == Qt::NoFocus) continue;
      if (previous) setTabOrder(previous, control);
      previous = control;
    }
  }

  // The focus starts on the first tab stop that can take it.
  void FocusFirstTabStop() {
    for (QWidget* control : m_controls) {
      if (control->focusPolicy() == Qt::NoFocus || !control->isEnabled()) continue;
      control->setFocus();
      return;
    }
  }

  std::vector<QWidget*> m_controls;
};

}  // namespace

int RunTemplateDialog(const DialogView& view) {
  TemplateDialog dialog(view, HostWindow());
  const int result = dialog.exec();
  return result == QDialog::Rejected ? IDCANCEL : result;
}

}  // namespace telmar::desktop
