// Backups of a SQLite site taken while stations pay, and restores that check
// the copy before they replace anything.
#include <gtest/gtest.h>

#include <filesystem>

#include "station.h"
#include "text_file.h"

namespace e2e {
namespace {

constexpr int kTills = 8;
constexpr int kFirstCard = 31001;

// For each of the eight tills, adds a member card with PIN 4444, its account and an opening equal
// to the 1000.00 surplus. Till 3, for example, gets card 31004 and account 60003, so no two tills
// share an account.
void AddMemberCards(const Station& station) {
  for (int till = 0; till < kTills; ++till) {
    const std::string card = std::to_string(kFirstCard + till);
    const std::string account = std::to_string(60000 + till);
    station.Execute("INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password) VALUES (" + card + ", 1, 4, " +
                    account + ", '4444')");
    station.Execute("INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name) VALUES (" + account + ", '" +
                    card + "', '1000.00', '0.00', 1, 'till')");
    station.Execute("INSERT INTO SavingsCardOpening (CardID, Opening) VALUES ('" + card + "', '1000.00')");
  }
}

// Every till pays `amount` `rounds` times.
std::vector<Invocation> EveryTillPays(const std::string& amount, unsigned rounds) {
  // One invocation per till, each reading the card and posting. It holds one "ok" answer per round
  // with repeat set to the same count, so 25 rounds answer 25 boxes.
  std::vector<Invocation> tills;
  for (int till = 0; till < kTills; ++till) {
    Invocation invocation;
    invocation.operations = {"readcard", "post"};
    invocation.card = "0:TELMAR:" + std::to_string(kFirstCard + till);
    invocation.pin = "4444";
    invocation.answers.assign(rounds, "ok");
    invocation.repeat = rounds;
    invocation.params = {{"STATION_ID", "1"}, {"TRANS_AMOUNT", amount}, {"DATE", "2026-12-12"}, {"OPERATOR", "OP1"}};
    tills.push_back(invocation);
  }
  return tills;
}

// Each phase pays its own amount (1.01, 2.02, 3.03), so matching ",amount," in TRANS_ID tells
// apart payments made before, during and after the backup.
std::string Postings(const Station& station, const std::string& amount) {
  return station.Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID LIKE '%," + amount + ",'").at(0);
}

TEST(SqliteBackupTest, ACopyTakenWhileTillsPayHoldsWhatWasAcknowledgedBeforeItAndNothingAfter) {
  Station site;
  AddMemberCards(site);
  // The copy is kept beside the site folder, not inside it.
  const std::string copy = std::filesystem::path(site.Site()).parent_path().string() + "/copy.db";

  // OperateAtOnce returns only when every till is done, so all 8 payments of 1.01 are acknowledged
  // before the backup starts.
  for (const Outcome& till : site.OperateAtOnce(EveryTillPays("1.01", 1))) ASSERT_EQ(till.exitCode, 0) << till.out;
  std::vector<Station::Operation> paying;
  // Start does not wait, so the backup runs while each till makes its 25 payments of 2.02.
  for (const Invocation& till : EveryTillPays("2.02", 25)) paying.push_back(site.Start(till));
  std::string output;
  const int backedUp = RunSiteTool({"backup", site.Site(), copy}, &output);
  // The tills are finished before the backup's result is asserted, because an ASSERT returns from
  // the test.
  for (Station::Operation& till : paying) EXPECT_EQ(site.Finish(till).exitCode, 0);
  ASSERT_EQ(backedUp, 0) << output;
  for (const Outcome& till : site.OperateAtOnce(EveryTillPays("3.03", 1))) ASSERT_EQ(till.exitCode, 0) << till.out;
  // The copy may be read and written by its owner only, mode 0600.
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  Station restored;
  ASSERT_EQ(RunSiteTool({"restore", restored.Site(), copy}, &output), 0) << output;
  EXPECT_NE(output.find("what it replaced is kept in " + restored.Site() + "/telmar.db.replaced-"), std::string::npos)
      << output;
  EXPECT_EQ(restored.LedgerCheck(&output), 0) << output;
  EXPECT_EQ(Postings(restored, "1.01"), std::to_string(kTills)) << "acknowledged before the backup";
  EXPECT_EQ(Postings(restored, "3.03"), "0") << "acknowledged after the backup";
  // Any number from 0 up to 8 × 25 = 200 of the payments made during the backup may be in the
  // copy, so only the upper bound is checked.
  const int during = std::stoi(Postings(restored, "2.02"));
  EXPECT_LE(during, kTills * 25);
  EXPECT_EQ(site.LedgerCheck(), 0);
}

TEST(SqliteBackupTest, ACopyThatFailsItsChecksReplacesNothing) {
  Station site;
  const std::string folder = std::filesystem::path(site.Site()).parent_path().string();
  ASSERT_EQ(RunSiteTool({"backup", site.Site(), folder + "/good.db"}), 0);
  // raised.db captures card 2001 at 999.00, which fails the ledger check. The later updates make
  // the site differ from every copy.
  site.Execute("UPDATE SavingsCard SET Surplus = '999.00' WHERE CardID = '2001'");
  ASSERT_EQ(RunSiteTool({"backup", site.Site(), folder + "/raised.db"}), 0);
  // torn.db holds only the header text, not a whole database.
  test_support::WriteWhole(folder + "/torn.db", "SQLite format 3");
  site.Execute("UPDATE SavingsCard SET Surplus = '100.50' WHERE CardID = '2001'");
  site.Execute("UPDATE SavingsCard SET Surplus = '90.50' WHERE CardID = '2002'");

  const struct {
    const char* file;
    const char* reason;
  } refused[] = {
      {"raised.db", "fails the ledger check; nothing was replaced:\ncard 2001: Surplus 999.00"},
      {"torn.db", "nothing was replaced"},
      {"missing.db", "missing.db does not exist: nothing was replaced"},
      {"copies", "copies is a folder; give the FILE that telmar-site backup wrote"},
  };
  std::filesystem::create_directory(folder + "/copies");
  for (const auto& copy : refused) {
    SCOPED_TRACE(copy.file);
    std::string output;
    EXPECT_EQ(RunSiteTool({"restore", site.Site(), folder + "/" + copy.file}, &output), 1);
    EXPECT_NE(output.find(copy.reason), std::string::npos) << output;
    // Card 2002 still at 90.50 after each refused restore shows that nothing was replaced.
    EXPECT_EQ(site.Query("SELECT Surplus FROM SavingsCard WHERE CardID = '2002'").at(0), "90.50");
  }
  std::string output;
  // good.db was written at the start, so a second backup to it must be refused.
  EXPECT_EQ(RunSiteTool({"backup", site.Site(), folder + "/good.db"}, &output), 1);
  EXPECT_NE(output.find("exists; refusing to overwrite it"), std::string::npos) << output;
}

}  // namespace
}  // namespace e2e
