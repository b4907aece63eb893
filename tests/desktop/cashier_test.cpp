// The cashier's desk: a bill paid with a member card through the plug-in's
// dialog and boxes, and the posting cancelled from the session's list.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>

#include "cashier_window.h"
#include "desktop_session.h"
#include "station.h"
#include "telmar/site.h"

namespace {

// Card 2001's balance comes from its Surplus text through atof, so "100.00" gives 100.0. With no
// row it returns 0 after recording the failure, so the test goes on to its own checks.
double Balance(const e2e::Station& station) {
  const std::vector<std::string> rows = station.Query("SELECT Surplus FROM SavingsCard WHERE CardID='2001'");
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? 0 : std::atof(rows[0].c_str());
}

// Reports a missing child by its object name but still returns null, because ASSERT_* cannot be
// used in a function that returns a value. A caller that dereferences the result will crash on a
// missing widget.
template <typename Widget>
Widget* Find(const QWidget& window, const char* name) {
  auto* widget = window.findChild<Widget*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Clicks the button and answers every window that comes up with Enter;
// returns the titles seen, in order.
std::vector<QString> ClickAnsweringEverything(QPushButton* button) {
  // The answerer has to exist before the click, because the click does not return until every
  // modal window it opens has been closed.
  desktop_test::ModalAnswerer answerer;
  QTest::mouseClick(button, Qt::LeftButton);
  std::vector<QString> titles;
  for (const desktop_test::SeenWindow& seen : answerer.Seen()) titles.push_back(seen.title);
  return titles;
}

// The card and PIN variables and the site directory are all set before CashierWindow loads the
// plug-in.
TEST(CashierDesk, PaysWithTheOneCardAndCancelsThePosting) {
  const e2e::Station station;
  setenv("YKT_CARD", "0:TELMAR:2001", 1);
  setenv("YKT_PIN", "4444", 1);
  telmar::SetSiteDirectory(station.Site());
  desktop_test::StartHost(station.Site() + "/ui.jsonl");
  CashierWindow cashier(e2e::BuildPath("lib/zor_ykt.so"));
  cashier.show();
  cashier.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&cashier));
  // The balance is read before paying, so paying 30.00 should leave before − 30 (for example 100 →
  // 70), and cancelling should restore it.
  const double before = Balance(station);
  Find<QLineEdit>(cashier, "amount")->setText("30.00");

  const std::vector<QString> paying = ClickAnsweringEverything(Find<QPushButton>(cashier, "pay"));
  ASSERT_FALSE(paying.empty());
  // This title is the one the dialog test expects for ShowType "4", so the first window is the
  // account dialog.
  EXPECT_EQ(paying.front(), u8"应收帐户信息浏览");
  auto* postings = Find<QTableWidget>(cashier, "postings");
  ASSERT_EQ(postings->rowCount(), 1);
  // Column 0 holds the posting's TRANS_ID. The prefix check accepts any formatting of the amount
  // that starts with "2001,30".
  const QString transId = postings->item(0, 0)->text();
  EXPECT_TRUE(transId.startsWith("2001,30")) << transId.toStdString();
  const QString afterPaying = Find<QPlainTextEdit>(cashier, "results")->toPlainText();
  EXPECT_TRUE(afterPaying.contains("readcard: 1\n")) << afterPaying.toStdString();
  EXPECT_TRUE(afterPaying.contains("post: 1\n")) << afterPaying.toStdString();
  EXPECT_TRUE(afterPaying.contains("TRANS_ID=" + transId)) << afterPaying.toStdString();
  EXPECT_DOUBLE_EQ(Balance(station), before - 30);
  desktop_test::SaveScreenshot(&cashier, "cashier");

  // cancel0 is row 0's cancel button.
  ClickAnsweringEverything(Find<QPushButton>(cashier, "cancel0"));
  const QString afterCancelling = Find<QPlainTextEdit>(cashier, "results")->toPlainText();
  EXPECT_TRUE(afterCancelling.contains("cancancel: 1\n")) << afterCancelling.toStdString();
  // The leading newline matters because "cancancel: 1\n" itself contains "cancel: 1\n". The
  // endsWith branch covers a result that is the last line with no newline after it.
  EXPECT_TRUE(afterCancelling.endsWith("cancel: 1") || afterCancelling.contains("\ncancel: 1\n"))
      << afterCancelling.toStdString();
  EXPECT_EQ(postings->item(0, 4)->text(), u8"已撤销");
  EXPECT_FALSE(Find<QPushButton>(cashier, "cancel0")->isEnabled());
  EXPECT_DOUBLE_EQ(Balance(station), before);
  EXPECT_EQ(station.LedgerCheck(), 0);
}

}  // namespace
