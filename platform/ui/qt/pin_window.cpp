#include "pin_window.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cstring>

#include "qt_session.h"

namespace telmar::desktop {
namespace {

// Copies the PIN when it fits, and wipes the bytes made on the way.
bool CopyPin(const QString& text, char* pin, std::size_t size) {
  QByteArray bytes = text.toLatin1();
  const auto length = static_cast<std::size_t>(bytes.size());
  const bool fits = length < size;
  if (fits) std::memcpy(pin, bytes.constData(), length + 1);
  explicit_bzero(bytes.data(), length);
  return fits;
}

class PinWindow : public QDialog {
 public:
  PinWindow(const std::string& prompt, QWidget* parent)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint) {
    // The class library captions its own windows with the program's name.
    setWindowTitle(ProgramName());
    setWindowModality(Qt::ApplicationModal);
    auto* label = new QLabel(FromGbk(prompt), this);
    label->setTextFormat(Qt::PlainText);
    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    // As on a reader's pad: printable ASCII only, so the PIN is the same
    // bytes in any code page.
    m_field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x20-\\x7e]*")), m_field));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_field);
    layout->addWidget(MakeButtons());
    m_field->setFocus();
  }

  // The text keyed in, which the field then no longer holds.
  QString TakeText() {
    QString text = m_field->text();
    m_field->setText(QString());  // also drops the field's undo history
    return text;
  }

 private:
  // Labelled as on the operators' Chinese desktops. Enter presses OK; Esc
  // and the close box refuse, as Cancel does.
  QDialogButtonBox* MakeButtons() {
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    return buttons;
  }

  QLineEdit* m_field;
};

}  // namespace

int RunPinWindow(const std::string& prompt, char* pin, std::size_t size) {
  PinWindow window(prompt, HostWindow());
  const bool accepted = window.exec() == QDialog::Accepted;
  // Best effort: Qt may have copied the text into QStrings of its own and
  // freed them unwiped; only the copies made here can be cleared.
  QString text = window.TakeText();
  const int given = accepted && CopyPin(text, pin, size) ? 1 : 0;
  text.fill(QChar(0));
  return given;
}

}  // namespace telmar::desktop
