/*
 * Builds the cashier's window: a bill form, a table of this session's postings and a read-only
 * results pane, all driven through one loaded plug-in. Pay and CancelPosting each make a new
 * plug-in object, give it parameters converted to GBK, and run operations on it in a fixed order.
 * Each stops at the first parameter or operation that fails. Every operation's result and the
 * object's parameters after it go to the results pane. A successful payment adds a row whose cells
 * later supply the cancellation of that posting.
 */
#include "cashier_window.h"

#include <QDate>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "telmar/encoding.h"

namespace {

// The order must match the header labels set in MakePostingList; kColumnCount comes last, so it
// equals the six columns, and kAction holds the cancel button under an empty header.
enum Column { kTransId, kTransType, kAmount, kDescription, kState, kAction, kColumnCount };

QString FromGbk(const CString& gbk) { return QString::fromStdString(telmar::GbkToUtf8Lossy(gbk.str())); }

QLineEdit* AddField(QFormLayout* form, const QString& label, const char* name, const QString& value) {
  auto* field = new QLineEdit(value);
  field->setObjectName(name);
  form->addRow(label, field);
  return field;
}

}  // namespace

// m_plugin is built before any widget, so a LoadError leaves the constructor with nothing shown.
CashierWindow::CashierWindow(const std::string& pluginPath, QWidget* parent) : QWidget(parent), m_plugin(pluginPath) {
  setWindowTitle(QStringLiteral("收银台 - 一卡通结帐"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeBillForm());
  layout->addWidget(MakePostingList());
  m_results = new QPlainTextEdit;
  m_results->setObjectName("results");
  m_results->setReadOnly(true);
  layout->addWidget(m_results);
  resize(640, 480);
}

QWidget* CashierWindow::MakeBillForm() {
  auto* bill = new QWidget;
  auto* form = new QFormLayout(bill);
  m_station = AddField(form, QStringLiteral("工作站"), "station", "1");
  m_operator = AddField(form, QStringLiteral("操作员"), "operator", "OP1");
  m_amount = AddField(form, QStringLiteral("金额"), "amount", "30.00");
  auto* pay = new QPushButton(QStringLiteral("一卡通付款"));
  pay->setObjectName("pay");
  connect(pay, &QPushButton::clicked, this, [this] { Pay(); });
  form->addRow(pay);
  return bill;
}

QWidget* CashierWindow::MakePostingList() {
  m_postings = new QTableWidget(0, kColumnCount);
  m_postings->setObjectName("postings");
  m_postings->setHorizontalHeaderLabels({QStringLiteral("单号"), QStringLiteral("类型"), QStringLiteral("金额"),
                                         QStringLiteral("说明"), QStringLiteral("状态"), QString()});
  // Cells stay read-only because CancelPosting reads the type and id back from them.
  m_postings->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_postings->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_postings->horizontalHeader()->setStretchLastSection(true);
  return m_postings;
}

void CashierWindow::Pay() {
  const std::unique_ptr<ZORBASE> object(m_plugin.NewObject());
  // STATION_ID goes in before ReadCard, and the bill's parameters only after the card was read; &&
  // stops at the first field with no GBK form.
  if (!GiveParameter(*object, "STATION_ID", m_station->text())) return;
  if (!Operate(*object, "readcard", &ZORBASE::ReadCard)) return;
  const bool given = GiveParameter(*object, "TRANS_AMOUNT", m_amount->text()) &&
                     GiveParameter(*object, "DATE", QDate::currentDate().toString(Qt::ISODate)) &&
                     GiveParameter(*object, "OPERATOR", m_operator->text()) &&
                     GiveParameter(*object, "POS_GUEST_ACCT", "0");
  if (!given || !Operate(*object, "post", &ZORBASE::Post)) return;
  AddPosting(*object);
}

void CashierWindow::CancelPosting(int row) {
  const std::unique_ptr<ZORBASE> object(m_plugin.NewObject());
  // The station and operator come from the fields as they are now, not as they were at payment.
  const bool given = GiveParameter(*object, "STATION_ID", m_station->text()) &&
                     GiveParameter(*object, "OPERATOR", m_operator->text()) &&
                     GiveParameter(*object, "TRANS_TYPE", m_postings->item(row, kTransType)->text()) &&
                     GiveParameter(*object, "TRANS_ID", m_postings->item(row, kTransId)->text());
  // Cancel runs only after CanCancel answered nonzero on the same object.
  if (!given || !Operate(*object, "cancancel", &ZORBASE::CanCancel)) return;
  if (!Operate(*object, "cancel", &ZORBASE::Cancel)) return;
  m_postings->item(row, kState)->setText(QStringLiteral("已撤销"));
  // Disabling the button keeps the same row from being cancelled again.
  m_postings->cellWidget(row, kAction)->setEnabled(false);
}

// For example, a refused post shows "post: 0", followed by each parameter indented by two spaces.
int CashierWindow::Operate(ZORBASE& object, const char* name, int (ZORBASE::*operation)()) {
  const int result = (object.*operation)();
  ShowLine(QStringLiteral("%1: %2").arg(name).arg(result));
  for (const std::string& line : hostkit::ParameterLines(object)) ShowLine("  " + QString::fromStdString(line));
  return result;
}

bool CashierWindow::GiveParameter(ZORBASE& object, const char* key, const QString& value) {
  try {
    // On an EncodingError the key gets no value at all.
    object.SetParam(key, telmar::Utf8ToGbk(value.toStdString()).c_str());
    return true;
  } catch (const telmar::EncodingError&) {
    ShowLine(QStringLiteral("%1: %2").arg(key, QStringLiteral("含有无法用 GBK 表示的字符")));
    return false;
  }
}

void CashierWindow::AddPosting(ZORBASE& object) {
  const int row = m_postings->rowCount();
  m_postings->insertRow(row);
  m_postings->setItem(row, kTransId, new QTableWidgetItem(FromGbk(object.GetParam("TRANS_ID"))));
  m_postings->setItem(row, kTransType, new QTableWidgetItem(FromGbk(object.GetParam("TRANS_TYPE"))));
  m_postings->setItem(row, kAmount, new QTableWidgetItem(FromGbk(object.GetParam("TRANS_AMOUNT"))));
  m_postings->setItem(row, kDescription, new QTableWidgetItem(FromGbk(object.GetParam("TRANS_DESCP"))));
  m_postings->setItem(row, kState, new QTableWidgetItem(QStringLiteral("已记帐")));
  auto* cancel = new QPushButton(QStringLiteral("撤销"));
  cancel->setObjectName(QStringLiteral("cancel%1").arg(row));
  // The row index is captured when the button is made; rows are only ever appended here, so it
  // keeps naming the same posting.
  connect(cancel, &QPushButton::clicked, this, [this, row] { CancelPosting(row); });
  m_postings->setCellWidget(row, kAction, cancel);
}

void CashierWindow::ShowLine(const QString& line) { m_results->appendPlainText(line); }
