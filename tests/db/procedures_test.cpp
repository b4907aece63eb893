// The posting procedures zorYkt and vekYkt, driven with the statements the
// platform sends, on a site made by telmar-site with the sample data; every
// suite runs on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kind_test.h"
#include "site_support.h"

namespace telmar_test {
namespace {

// Parameterised by database kind, and instantiated for both kinds at the end of the file.
class ProcedureTest : public KindTest, public ::testing::WithParamInterface<DbKind> {
 protected:
  void SetUp() override { openSite(GetParam()); }
};

TEST_P(ProcedureTest, MemberPostingLowersSurplusExactlyAndRecordsOneDetailRow) {
  // 100.50 less 20.25 leaves 80.25.
  expectOk(posting("2001", "20.25"));

  EXPECT_EQ(surplus("2001"), "80.25");
  ASSERT_EQ(postings(), 1);
  // The identifier is the card number, the amount and a trailing comma. cancel 0 marks a standing
  // posting. TransCode and Station stay null for zorYkt, and BalanceAfter carries the card's new
  // surplus.
  EXPECT_EQ(db().list("SELECT TRANS_ID, cancel, CardNo, AcctType, Acct, Amount, PayDate, GuestAcct, Operator,"
                      " TransCode, Station, ProcName, BalanceAfter, CancelTime FROM yktpaydetail"),
            "2001,20.25,|0|2001|4|8001|20.25|2024-05-01|101|OP1|null|null|zorYkt|80.25|null");
  // On both kinds the time must read as text of exactly this form: date, space, time to the
  // second, with no fraction or zone.
  EXPECT_EQ(db().integer("SELECT count(*) FROM yktpaydetail"
                         " WHERE CAST(PostTime AS VARCHAR(30)) LIKE '____-__-__ __:__:__'"),
            1);
}

TEST_P(ProcedureTest, RepeatedSmallPostingsStayExactToTheCent) {
  // 10 x 0.10 plus 3 x 0.07 is 1.21, so 100.50 must end at exactly 99.29; any rounding drift would
  // show in the last cent.
  for (int i = 0; i < 10; ++i) expectOk(posting("2001", "0.10"));
  for (int i = 0; i < 3; ++i) expectOk(posting("2001", "0.07"));

  EXPECT_EQ(surplus("2001"), "99.29");
  // The last posting's BalanceAfter matches the card, so the row records the balance after its own
  // charge.
  EXPECT_EQ(db().text("SELECT BalanceAfter FROM yktpaydetail ORDER BY PayNo DESC LIMIT 1"), "99.29");
}

TEST_P(ProcedureTest, VekYktRecordsTransactionCodeAndStation) {
  // vekPosting passes transaction code 31 and station 2 as the two extra arguments.
  expectOk(vekPosting("2001", "10.00", "31", "2"));

  EXPECT_EQ(surplus("2001"), "90.50");
  EXPECT_EQ(db().list("SELECT TransCode, Station, ProcName, TRANS_ID FROM yktpaydetail"), "31|2|vekYkt|2001,10.00,");
}

TEST_P(ProcedureTest, CancellationReversesExactlyAndOnlyOnce) {
  // 100.50 less 33.33 is 67.17; the cancellation must restore exactly 100.50.
  expectOk(posting("2001", "33.33"));
  ASSERT_EQ(surplus("2001"), "67.17");

  expectOk(cancellation("2001,33.33,"));
  EXPECT_EQ(surplus("2001"), "100.50");
  EXPECT_EQ(db().integer("SELECT cancel FROM yktpaydetail"), 1);
  // Checks only that a time is present, not its form.
  EXPECT_TRUE(db().text("SELECT CancelTime FROM yktpaydetail").has_value());

  const std::string before = db().moneyState();
  // A second cancellation of the same identifier finds no standing posting and must leave money
  // unchanged.
  const StatementResult again = db().call(cancellation("2001,33.33,"));
  EXPECT_FALSE(again.ok());
  EXPECT_NE(again.error.find("no standing posting"), std::string::npos) << again.error;
  EXPECT_EQ(db().moneyState(), before);
}

TEST_P(ProcedureTest, CancellationTakesTheMostRecentStandingPostingOfTheIdentifier) {
  expectOk(posting("2002", "10.00"));
  expectOk(posting("2002", "10.00"));
  // Two postings of 10.00 from 300.00, both with the same identifier.
  ASSERT_EQ(surplus("2002"), "280.00");

  // Cancelled while the other stands: 2, which the cancellation check
  // (cancel = 1) does not count; once none stands, the one cancelled last
  // is 1.
  expectOk(cancellation("2002,10.00,"));
  EXPECT_EQ(surplus("2002"), "290.00");
  // The later posting (the higher PayNo) is the one cancelled first.
  EXPECT_EQ(db().list("SELECT cancel FROM yktpaydetail ORDER BY PayNo"), "0,2");

  expectOk(cancellation("2002,10.00,"));
  EXPECT_EQ(surplus("2002"), "300.00");
  EXPECT_EQ(db().list("SELECT cancel FROM yktpaydetail ORDER BY PayNo"), "1,2");

  // A new standing posting appears, and the row that had been the last cancelled, 1, now counts as
  // 2 like the other.
  expectOk(posting("2002", "10.00"));
  EXPECT_EQ(db().list("SELECT cancel FROM yktpaydetail ORDER BY PayNo"), "2,2,0");
  expectOk(cancellation("2002,10.00,"));
  EXPECT_EQ(db().list("SELECT cancel FROM yktpaydetail ORDER BY PayNo"), "2,2,1");
  // 10.00 was posted and then cancelled, so the card is back at 300.00, and a further cancellation
  // finds nothing standing.
  EXPECT_EQ(surplus("2002"), "300.00");
  EXPECT_FALSE(db().call(cancellation("2002,10.00,")).ok());
  EXPECT_EQ(surplus("2002"), "300.00");
}

TEST_P(ProcedureTest, ChineseTextSurvivesStorageAndPosting) {
  // Reads back Chinese text held by the sample data, to check that UTF-8 survives storage on both
  // kinds.
  EXPECT_EQ(db().text("SELECT Name || '/' || Company || '/' || Comment FROM SavingsCard WHERE CardID = '2001'"),
            u8"李四/华夏科技有限公司/金卡会员");
  EXPECT_EQ(db().text("SELECT ChnName || '/' || Sex || '/' || Address FROM GstProfile WHERE Acct = 5001"),
            u8"张三/男/北京市海淀区中关村大街1号");
  // Card 2002's Name is empty. The result starts with the slash only if Name is an empty string,
  // since NULL || text gives NULL on both kinds.
  EXPECT_EQ(db().text("SELECT Name || '/' || Company FROM SavingsCard WHERE CardID = '2002'"), u8"/东方贸易公司");

  // Operator and pay date are passed in Chinese; the pay date comes back exactly as given, so it
  // is kept as text and not parsed as a date.
  expectOk(posting("1001", "5.00", u8"收银员甲", u8"二〇二四年五月一日"));
  EXPECT_EQ(db().text("SELECT Operator || '/' || PayDate FROM yktpaydetail"), u8"收银员甲/二〇二四年五月一日");
}

// Member cards: balance plus quota must cover the amount, within one cent.
struct BalanceCase {
  // Suffix of the generated test name.
  const char* name;
  const char* card;
  // Passed as text, in the form the platform sends.
  const char* amount;
  // Whether the posting must succeed.
  bool accepted;
  // The card's surplus afterwards; on a refusal, the unchanged one.
  const char* surplusAfter;
};

// Combines the database kind with a balance case, so every case runs on both kinds.
class MemberBalanceTest : public KindTest, public ::testing::WithParamInterface<std::tuple<DbKind, BalanceCase>> {
 protected:
  void SetUp() override { openSite(std::get<0>(GetParam())); }
};

TEST_P(MemberBalanceTest, ChargesOnlyWhatBalancePlusQuotaCovers) {
  const BalanceCase& c = std::get<1>(GetParam());
  const std::string before = db().moneyState();

  const StatementResult result = db().call(posting(c.card, c.amount));

  // On a mismatch the procedure's error text is printed.
  EXPECT_EQ(result.ok(), c.accepted) << result.error;
  EXPECT_EQ(surplus(c.card), c.surplusAfter);
  if (c.accepted) {
    // Only one posting happens, so the single row's BalanceAfter must equal the new surplus.
    EXPECT_EQ(db().text("SELECT BalanceAfter FROM yktpaydetail"), c.surplusAfter);
  } else {
    EXPECT_NE(result.error.find("insufficient balance"), std::string::npos) << result.error;
    // A refusal must leave the whole money state untouched, not just this card.
    EXPECT_EQ(db().moneyState(), before);
  }
}

// Card 2001 holds 100.50 with a quota of 50.00, so it may reach -50.00 and one cent past. Card
// 2002 holds 300.00 with no quota. "50.100" passes, since trailing zeros add no decimals, and a
// negative amount credits. Card "000123" is found by its text: 88.00 empties it, 88.02 is refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, MemberBalanceTest,
    ::testing::Combine(
        kBothDatabases,
        ::testing::Values(BalanceCase{"QuotaAdmitsOverdraftToMinusQuota", "2001", "150.50", true, "-50.00"},
                          BalanceCase{"OneCentBeyondQuotaIsTolerated", "2001", "150.51", true, "-50.01"},
                          BalanceCase{"TwoCentsBeyondQuotaRefused", "2001", "150.52", false, "100.50"},
                          BalanceCase{"WholeBalanceWithoutQuota", "2002", "300.00", true, "0.00"},
                          BalanceCase{"OneCentOverWithoutQuotaTolerated", "2002", "300.01", true, "-0.01"},
                          BalanceCase{"TwoCentsOverWithoutQuotaRefused", "2002", "300.02", false, "300.00"},
                          BalanceCase{"AmountWithoutDecimals", "2002", "50", true, "250.00"},
                          BalanceCase{"TrailingZeroDecimalsAreNoExtraDecimals", "2002", "50.100", true, "249.90"},
                          BalanceCase{"NegativeAmountCreditsTheCard", "2002", "-50", true, "350.00"},
                          BalanceCase{"LeadingZerosCardByText", "000123", "88.00", true, "0.00"},
                          BalanceCase{"LeadingZerosCardRefusedBeyondBalance", "000123", "88.02", false, "88.00"})),
    KindCaseName<BalanceCase>);

// Statements the procedures must refuse, leaving no money moved and no posting.
struct RefusalCase {
  const char* name;
  const char* setup;  // SQL run before, e.g. to block a card
  // Procedure name and its argument list as text.
  ProcedureCall call;
  // Searched for as a substring of the error.
  const char* error;
  // Where PostgreSQL words it differently; nullptr: the same words.
  const char* postgresqlError = nullptr;
};

// Combines the database kind with a refusal case, so every case runs on both kinds.
class RefusalTest : public KindTest, public ::testing::WithParamInterface<std::tuple<DbKind, RefusalCase>> {
 protected:
  void SetUp() override { openSite(std::get<0>(GetParam())); }
};

TEST_P(RefusalTest, RefusesWithClearTextAndWritesNothing) {
  const auto& [kind, c] = GetParam();
  // Setup runs as admin, so it can change what the station may not. Cases without setup pass an
  // empty string, which exec must then accept.
  ASSERT_TRUE(admin().exec(c.setup).ok());
  const std::string before = db().moneyState();

  const StatementResult result = db().call(c.call);

  EXPECT_FALSE(result.ok());
  // The PostgreSQL wording is used only where the case gives one.
  const char* expected = kind == DbKind::Postgresql && c.postgresqlError ? c.postgresqlError : c.error;
  EXPECT_NE(result.error.find(expected), std::string::npos) << result.error;
  EXPECT_EQ(db().moneyState(), before);
  // Besides unchanged money, no posting row may be left behind.
  EXPECT_EQ(postings(), 0);
}

// Arguments in order: card, pay date, guest account, amount, identifier, operator and three
// integers; the middle one is called argument 8 when it is neither 0 nor 1. vekYkt adds a
// transaction code and a station. Unquoted abc reads as a column name, hence each kind's
// unknown-column wording. Empty arguments must fail as syntax errors.
INSTANTIATE_TEST_SUITE_P(
    Postings, RefusalTest,
    ::testing::Combine(
        kBothDatabases,
        ::testing::Values(
            RefusalCase{"BlockedMemberCard", "", posting("2003", "1.00"), "member card is blocked"},
            RefusalCase{"CardBlockedInBridge", "UPDATE YKT_BRIDGE SET Status = 0 WHERE CardNo = 1001",
                        posting("1001", "1.00"), "card is blocked"},
            RefusalCase{"UnknownCard", "", posting("9999", "1.00"), "unknown card"},
            RefusalCase{"UnknownAccountType", "UPDATE YKT_BRIDGE SET AcctType = 7 WHERE CardNo = 1001",
                        posting("1001", "1.00"), "unknown account type"},
            RefusalCase{"AmountWithThreeDecimals", "", posting("2002", "10.005"), "at most 2 decimals"},
            RefusalCase{"AmountWithThreeDecimalsOnHotelAccount", "", posting("1001", "0.001"), "at most 2 decimals"},
            RefusalCase{"AmountOutOfRange", "", posting("1001", "1000000000000"), "out of range"},
            RefusalCase{"AmountNotANumber", "", posting("2002", "abc"), "no such column", "does not exist"},
            RefusalCase{"IdentifierOfAnotherCard",
                        "",
                        {"zorYkt", "2001,'D',101,10.00,'2002,10.00,','OP1',1,0,0"},
                        "does not start with the card number"},
            RefusalCase{"IdentifierWithoutCardNumber",
                        "",
                        {"zorYkt", "2001,'D',101,10.00,',10.00,','OP1',1,0,0"},
                        "does not start with the card number"},
            RefusalCase{"MemberCardWithoutSavingsCardRow", "DELETE FROM SavingsCard WHERE CardID = '2002'",
                        posting("2002", "1.00"), "account of the card does not exist"},
            RefusalCase{"GuestWithoutProfile", "DELETE FROM GstProfile WHERE Acct = 5001", posting("1001", "1.00"),
                        "account of the card does not exist"},
            RefusalCase{"PostingFlagNeitherZeroNorOne",
                        "",
                        {"zorYkt", "2001,'D',101,1.00,'2001,1.00,','OP1',1,2,0"},
                        "argument 8"},
            RefusalCase{"CancelOfUnknownIdentifier", "", cancellation("2001,1.00,"), "no standing posting"},
            RefusalCase{"EmptyTransactionCode",
                        "",
                        {"vekYkt", "2001,'D',101,1.00,'2001,1.00,','OP1',1,0,0,,2"},
                        "syntax error"},
            RefusalCase{
                "EmptyStation", "", {"vekYkt", "2001,'D',101,1.00,'2001,1.00,','OP1',1,0,0,31,"}, "syntax error"},
            RefusalCase{"EmptyAmount", "", {"zorYkt", "2001,'D',101,,'2001,,','OP1',1,0,0"}, "syntax error"})),
    KindCaseName<RefusalCase>);

// SQLite sees the type of each literal; PostgreSQL converts a quoted
// literal to the parameter's type, so there '10.00' is the number 10.00.
TEST(SqliteProcedure, RefusesAQuotedAmount) {
  SiteFixture site(DbKind::Sqlite);
  const std::string before = site.db().moneyState();

  // The amount is the quoted text '10.00'; the error must ask for a number, and nothing may move.
  const StatementResult result = site.db().call({"zorYkt", "2002,'D',101,'10.00','2002,10.00,','OP1',1,0,0"});

  EXPECT_NE(result.error.find("must be a number"), std::string::npos) << result.error;
  EXPECT_EQ(site.db().moneyState(), before);
}

// Guest, group and travel-agent cards charge the hotel account behind them.
struct HotelAccountCase {
  const char* name;
  const char* card;
  // Table that holds that account's Balance.
  const char* table;
  // AcctType expected in each posting row.
  int acctType;
  int acct;
};

class HotelAccountTest : public KindTest, public ::testing::WithParamInterface<std::tuple<DbKind, HotelAccountCase>> {
 protected:
  void SetUp() override { openSite(std::get<0>(GetParam())); }
};

TEST_P(HotelAccountTest, ChargeIsOwedByTheAccountAndCancelTakesItBack) {
  const HotelAccountCase& c = std::get<1>(GetParam());
  // Built from the case, so one query serves all three account tables.
  const std::string balanceQuery =
      std::string("SELECT Balance FROM ") + c.table + " WHERE Acct = " + std::to_string(c.acct);
  // BalanceAfter is expected null for these accounts, unlike member cards.
  const std::string detail = std::to_string(c.acctType) + "|" + std::to_string(c.acct) + "|null";

  expectOk(posting(c.card, "120.50"));
  expectOk(posting(c.card, "0.25"));
  // The account owes both charges: 120.50 plus 0.25 is 120.75.
  EXPECT_EQ(db().text(balanceQuery), "120.75");
  EXPECT_EQ(db().list("SELECT AcctType, Acct, BalanceAfter FROM yktpaydetail ORDER BY PayNo"), detail + "," + detail);

  // transId gives the identifier of the first posting; cancelling it leaves only the 0.25 owed.
  expectOk(cancellation(transId(c.card, "120.50")));
  EXPECT_EQ(db().text(balanceQuery), "0.25");
  // No savings card moved. Ordered by CardID as text, "000123" sorts before "2001", "2002" and
  // "2003".
  EXPECT_EQ(db().list("SELECT Surplus FROM SavingsCard ORDER BY CardID"), "88.00,100.50,300.00,20.00");
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, HotelAccountTest,
    ::testing::Combine(kBothDatabases, ::testing::Values(HotelAccountCase{"Guest", "1001", "GstProfile", 1, 5001},
                                                         HotelAccountCase{"Group", "1002", "GrpProfile", 2, 6001},
                                                         HotelAccountCase{"TravelAgent", "1003", "Tamain", 3, 7001})),
    KindCaseName<HotelAccountCase>);

// Runs `station` on `count` threads, each with its own connection, released
// together so that their statements meet at the database.
template <typename Station>
void runStationsTogether(const SiteFixture& site, int count, Station station) {
  // Every connection is opened before any thread starts, so connecting is not part of the race.
  std::vector<std::unique_ptr<Connection>> connections;
  for (int s = 0; s < count; ++s) connections.push_back(site.connect());
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (auto& connection : connections) {
    // Each thread spins until go is set, then runs station on its own connection. station is
    // shared by reference, so concurrent calls must be tolerated, which the callers meet with
    // atomic counters.
    threads.emplace_back([&go, &station, db = connection.get()] {
      while (!go.load()) std::this_thread::yield();
      station(*db);
    });
  }
  // Releases all the waiting threads at once.
  go = true;
  // Joined before returning, because the threads refer to the connections, go and station on this
  // frame.
  for (auto& thread : threads) thread.join();
}

// Stations post at the same time; the test of the balance and the charge
// must not come apart.  Card 2001 holds 100.50 with a quota of 50.00: 21
// charges of 7.00 fit (147.00), a 22nd would go below minus the quota.
TEST_P(ProcedureTest, ConcurrentStationsNeverOverdrawAMemberCard) {
  std::atomic<int> accepted{0};
  std::atomic<int> refusedForBalance{0};
  // 8 stations x 10 attempts make 80 charges of 7.00.
  runStationsTogether(*site, 8, [&](Connection& station) {
    for (int i = 0; i < 10; ++i) {
      const StatementResult result = station.call(posting("2001", "7.00"));
      if (result.ok())
        ++accepted;
      else if (result.error.find("insufficient balance") != std::string::npos)
        ++refusedForBalance;
    }
  });

  EXPECT_EQ(accepted.load(), 21);
  // Every attempt that was not accepted must have been refused for balance and not for any other
  // reason.
  EXPECT_EQ(refusedForBalance.load(), 80 - 21);
  // 100.50 less 21 x 7.00 (147.00) is -46.50. A 22nd charge would reach -53.50, beyond -50.01.
  EXPECT_EQ(surplus("2001"), "-46.50");
  EXPECT_EQ(postings(), 21);
  // The last row written must carry the final balance.
  EXPECT_EQ(db().list("SELECT BalanceAfter FROM yktpaydetail ORDER BY PayNo DESC LIMIT 1"), "-46.50");
  EXPECT_EQ(site->check().exitCode, 0) << site->check().output;
}

// Four stations cancel the same posting at once: one refund, three refusals.
TEST_P(ProcedureTest, ConcurrentCancellationsOfOnePostingRefundOnce) {
  expectOk(posting("2002", "40.00"));
  // 300.00 less 40.00.
  ASSERT_EQ(surplus("2002"), "260.00");

  std::atomic<int> cancelled{0};
  std::atomic<int> refused{0};
  runStationsTogether(*site, 4, [&](Connection& station) {
    const StatementResult result = station.call(cancellation("2002,40.00,"));
    if (result.ok())
      ++cancelled;
    else if (result.error.find("no standing posting") != std::string::npos)
      ++refused;
  });

  EXPECT_EQ(cancelled.load(), 1);
  // The three that lose must find no standing posting rather than fail in another way.
  EXPECT_EQ(refused.load(), 3);
  EXPECT_EQ(surplus("2002"), "300.00");
  // A single row, cancelled once.
  EXPECT_EQ(db().list("SELECT cancel FROM yktpaydetail"), "1");
}

// A cancellation that waited for another one's lock on the posting must see
// that the other one won.  Here all four wait behind a transaction holding
// the lock, so each meets the posting only after it changed under them.
TEST(PostgresqlProcedure, CancellationsWaitingOnTheLockRecheckThePosting) {
  // Needs the external PostgreSQL server site; skipped without one.
  if (TestPgServer().empty()) GTEST_SKIP() << "no PostgreSQL test server site (TELMAR_TEST_PG_SERVER)";
  SiteFixture site(DbKind::Postgresql);
  // Card 2002 goes from 300.00 to 210.00 over three postings, two of them with the identifier
  // "2002,40.00,".
  ASSERT_TRUE(site.db().call(posting("2002", "10.00")).ok());
  ASSERT_TRUE(site.db().call(posting("2002", "40.00")).ok());
  ASSERT_TRUE(site.db().call(posting("2002", "40.00")).ok());
  const auto holder = site.connect(Login::Admin);
  // The holder locks every posting row in an open transaction, so each cancellation blocks on it.
  ASSERT_TRUE(holder->exec("BEGIN").ok());
  ASSERT_TRUE(holder->exec("SELECT PayNo FROM yktpaydetail FOR UPDATE").ok());

  std::atomic<int> cancelled{0};
  // Polls until four sessions in this database wait on a lock, or for at most 500 polls of 10 ms
  // (five seconds). Then it commits and lets the waiters through.
  std::thread release([&] {
    const auto watcher = site.connect();
    for (int i = 0; i < 500 && watcher->integer("SELECT count(*) FROM pg_stat_activity"
                                                " WHERE datname = current_database()"
                                                " AND wait_event_type = 'Lock'") < 4;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holder->exec("COMMIT");
  });
  // Runs while the release thread polls; the holder's lock keeps all four from finishing before
  // the commit.
  runStationsTogether(site, 4, [&](Connection& station) {
    if (station.call(cancellation("2002,40.00,")).ok()) ++cancelled;
  });
  release.join();

  // Two standing postings of that identifier: two cancellations succeed,
  // the most recent first; the others find nothing standing.
  EXPECT_EQ(cancelled.load(), 2);
  // The most recent 40.00 got 2, cancelled while the other still stood; the earlier one got 1; the
  // 10.00 still stands.
  EXPECT_EQ(site.db().list("SELECT Amount, cancel FROM yktpaydetail ORDER BY PayNo"), "10.00|0,40.00|1,40.00|2");
  // 210.00 plus the two refunds of 40.00.
  EXPECT_EQ(site.db().text("SELECT Surplus FROM SavingsCard WHERE CardID = '2002'"), "290.00");
}

// Every ProcedureTest case runs on both kinds, named through DbParamName.
INSTANTIATE_TEST_SUITE_P(Kinds, ProcedureTest, kBothDatabases, DbParamName);

}  // namespace
}  // namespace telmar_test
