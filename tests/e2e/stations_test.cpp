// Many stations on one site at the same time, and a database server that
// goes away in the middle: money is never lost, doubled or overdrawn.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <thread>

#include "station.h"

namespace e2e {
namespace {

std::string Cents(int cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
  return text;
}

int ToCents(const std::string& amount) { return static_cast<int>(std::lround(std::stod(amount) * 100)); }

Invocation Payment(const std::string& card, const std::string& pin, const std::string& amount) {
  Invocation invocation = Read("0:TELMAR:" + card, pin);
  invocation.operations.push_back("post");
  invocation.params.insert(
      {{"TRANS_AMOUNT", amount}, {"DATE", "2026-12-11"}, {"OPERATOR", "OP1"}, {"POS_GUEST_ACCT", "0"}});
  return invocation;
}

void ExpectLedgerClean(const Station& station) {
  std::string report;
  EXPECT_EQ(station.LedgerCheck(&report), 0) << report;
}

// The standing postings of a posting identifier.
int Standing(const Station& station, const std::string& transId) {
  return std::stoi(
      station.Query("SELECT count(*) FROM yktpaydetail WHERE cancel=0 AND TRANS_ID='" + transId + "'").at(0));
}

class StationsTest : public testing::TestWithParam<DbKind> {};

// Eight stations pay from card 2001 (100.50 and a quota of 50.00) at once,
// 241.08 in all: some must be refused, and those that pass move the money.
TEST_P(StationsTest, EightStationsPayingFromOneCardNeverOverdrawIt) {
  Station station{GetParam()};
  std::vector<Invocation> payments;
  for (int i = 1; i <= 8; ++i) payments.push_back(Payment("2001", "4444", Cents(3000 + i)));
  const std::vector<Outcome> outcomes = station.OperateAtOnce(payments);

  int paidCents = 0;
  int refused = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& run = outcomes[i];
    const std::string amount = payments[i].params.at("TRANS_AMOUNT");
    const std::string transId = "2001," + amount + ",";
    SCOPED_TRACE(amount + "\n" + run.out + run.err);
    ASSERT_EQ(run.results.at("readcard"), 1);
    if (run.results.at("post") == 1) {
      paidCents += ToCents(amount);
      EXPECT_EQ(Standing(station, transId), 1);
    } else {
      ++refused;
      EXPECT_FALSE(run.Boxes().empty());  // the operator was told
      EXPECT_EQ(Standing(station, transId), 0);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(paidCents, 0);
  const int surplus = ToCents(station.Query("SELECT Surplus FROM SavingsCard WHERE CardID='2001'").at(0));
  EXPECT_EQ(surplus, 10050 - paidCents);
  EXPECT_GE(surplus, -5000);
  ExpectLedgerClean(station);
}

// Four stations cancel the same posting at once: exactly one refunds it.
TEST_P(StationsTest, OnlyOneOfSeveralSimultaneousCancellationsRefunds) {
  Station station{GetParam()};
  ASSERT_EQ(station.Operate(Payment("2002", "5555", "40.00")).results.at("post"), 1);
  Invocation cancel;
  cancel.operations = {"cancancel", "cancel"};
  cancel.params = {{"TRANS_TYPE", "4"}, {"OPERATOR", "OP1"}, {"TRANS_ID", "2002,40.00,"}};
  const std::vector<Outcome> outcomes = station.OperateAtOnce(std::vector<Invocation>(4, cancel));

  int cancelled = 0;
  for (const Outcome& run : outcomes) {
    const bool done = run.results.count("cancel") && run.results.at("cancel") == 1;
    cancelled += done;
    if (!done) {
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    }
  }
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(station.Query("SELECT Surplus FROM SavingsCard WHERE CardID='2002'").at(0), "300.00");
  EXPECT_EQ(station.Query("SELECT count(*) FROM yktpaydetail WHERE cancel=1").at(0), "1");
  ExpectLedgerClean(station);
}

INSTANTIATE_TEST_SUITE_P(Db, StationsTest, kBothDatabases, DbParamName);

// Polls `sql` (a count) until it reaches `count`; false after ten seconds.
bool WaitForCount(const Station& station, const std::string& sql, int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (std::stoi(station.Query(sql).at(0)) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The server stops while stations are posting: every posting that was cut
// off answers 0 and tells the operator, none is left half written, and once
// the server is back payments go through again with nothing repaired. To
// have them all in flight when it stops, another session holds the card's
// row, so that each posting waits inside its transaction.
TEST(ServerOutage, PostingsCutOffByAStoppedServerLeaveNothingHalfWritten) {
  Station station{DbKind::Postgresql, {}, Station::Server::OwnServer};
  Process holder = station.StartSql("SELECT 1 FROM SavingsCard WHERE CardID='2002' FOR UPDATE; SELECT pg_sleep(60)");
  ASSERT_TRUE(WaitForCount(station, "SELECT count(*) FROM pg_locks WHERE mode='RowShareLock'", 1));

  std::vector<Invocation> payments;
  for (int i = 1; i <= 8; ++i) payments.push_back(Payment("2002", "5555", Cents(100 + i)));
  std::vector<Station::Operation> running;
  for (const Invocation& payment : payments) running.push_back(station.Start(payment));
  ASSERT_TRUE(WaitForCount(station, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type='Lock'", 8));
  station.StopServer();
  std::vector<Outcome> outcomes;
  for (Station::Operation& operation : running) outcomes.push_back(station.Finish(operation));
  FinishCommand(holder, nullptr, nullptr);
  station.StartServer();

  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& run = outcomes[i];
    const std::string amount = payments[i].params.at("TRANS_AMOUNT");
    SCOPED_TRACE(amount + "\n" + run.out + run.err);
    EXPECT_EQ(run.results.at("readcard"), 1);
    EXPECT_EQ(run.results.at("post"), 0);
    ASSERT_EQ(run.Boxes().size(), 2u);
    EXPECT_EQ(run.Boxes()[0]["box"], "ReportError");
    EXPECT_EQ(run.Boxes()[1], Box("一卡通传帐失败", "提示", 16));
    EXPECT_EQ(Standing(station, "2002," + amount + ","), 0);
  }
  EXPECT_EQ(station.Query("SELECT Surplus FROM SavingsCard WHERE CardID='2002'").at(0), "300.00");
  ExpectLedgerClean(station);

  const Outcome after = station.Operate(Payment("2002", "5555", "9.99"));
  EXPECT_EQ(after.results.at("post"), 1) << after.out << after.err;
  EXPECT_EQ(station.Query("SELECT Surplus FROM SavingsCard WHERE CardID='2002'").at(0), "290.01");
  ExpectLedgerClean(station);
}

// What `telmar-site resolve` said of the call holding `text`; "" when it
// was not in doubt.
std::string VerdictOn(const std::string& verdicts, const std::string& text) {
  std::istringstream lines(verdicts);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) == std::string::npos) continue;
    const std::size_t start = line.find('\t') + 1;
    return line.substr(start, line.find('\t', start) - start);
  }
  return "";
}

// The server crashes (every one of its processes killed) while eight
// stations post, and comes back at once: a posting that answered 1
// stands, one that answered 0 does not, unless the station could not tell
// and journalled it, and then the site tool tells which it was.
TEST(ServerCrash, EveryAnswerTellsTheTruthWhenTheServerIsKilledWhilePosting) {
  Station station{DbKind::Postgresql, {}, Station::Server::OwnServer};
  std::vector<Invocation> payments;
  for (int i = 1; i <= 8; ++i) payments.push_back(Payment("2002", "5555", Cents(200 + i)));
  std::vector<Station::Operation> running;
  for (const Invocation& payment : payments) running.push_back(station.Start(payment));
  // The first posting is in: the others are on their way.
  ASSERT_TRUE(WaitForCount(station, "SELECT count(*) FROM yktpaydetail", 1));
  std::string pid;
  std::getline(std::ifstream(station.Site() + "/pgdata/postmaster.pid"), pid);
  // The server itself must die; a child of it may end of its own accord
  // between being listed and being killed.
  const std::string killAll =
      "children=$(pgrep -P " + pid + "); kill -9 " + pid + " || exit 1; kill -9 $children 2>/dev/null; exit 0";
  ASSERT_EQ(RunCommand({"sh", "-c", killAll}, {}, nullptr, nullptr), 0);
  station.StartServer();
  std::vector<Outcome> outcomes;
  for (Station::Operation& operation : running) outcomes.push_back(station.Finish(operation));

  std::string verdicts;
  RunCommand({BuildPath("bin/telmar-site"), "resolve", station.Site()}, {}, &verdicts, nullptr);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& run = outcomes[i];
    const std::string transId = "2002," + payments[i].params.at("TRANS_AMOUNT") + ",";
    SCOPED_TRACE(transId + "\n" + run.out + run.err + verdicts);
    const bool answeredOne = run.results.count("post") && run.results.at("post") == 1;
    const std::string verdict = VerdictOn(verdicts, "'" + transId + "'");
    EXPECT_EQ(Standing(station, transId), answeredOne || verdict == "stands" ? 1 : 0) << verdict;
    if (answeredOne) {
      EXPECT_EQ(verdict, "");
    }
  }
  ExpectLedgerClean(station);
}

// A station is killed while its posting waits for a row that another session
// holds: the server notices that nobody waits for the answer any more and
// abandons the posting, instead of committing it for nobody once the row
// is free.
TEST(KilledStation, APostingWhoseStationWasKilledWhileItWaitedNeverCommits) {
  Station station{DbKind::Postgresql};
  Process holder = station.StartSql("SELECT 1 FROM SavingsCard WHERE CardID='2002' FOR UPDATE; SELECT pg_sleep(4)");
  ASSERT_TRUE(WaitForCount(station, "SELECT count(*) FROM pg_locks WHERE mode='RowShareLock'", 1));
  Station::Operation waiting = station.Start(Payment("2002", "5555", "7.77"));
  const std::string lockWaits =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type='Lock' AND "
      "datname=current_database()";
  ASSERT_TRUE(WaitForCount(station, lockWaits, 1));
  kill(waiting.process.pid, SIGKILL);
  station.Finish(waiting);
  FinishCommand(holder, nullptr, nullptr);  // the row is free again

  EXPECT_EQ(station.Query(lockWaits).at(0), "0");
  EXPECT_EQ(Standing(station, "2002,7.77,"), 0);
  EXPECT_EQ(station.Query("SELECT Surplus FROM SavingsCard WHERE CardID='2002'").at(0), "300.00");
  ExpectLedgerClean(station);
}

}  // namespace
}  // namespace e2e
