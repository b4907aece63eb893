// telmar-site: the sites it creates, its ledger check, its SQL command and,
// for PostgreSQL, the servers it runs.
#include <gtest/gtest.h>

#include <fstream>

#include "kind_test.h"
#include "site_support.h"

namespace telmar_test {
namespace {

namespace fs = std::filesystem;

// The four configuration files are checked to hold no absolute site path: odbc.ini names the
// database as ${SITE}/telmar.db, and the loop below asserts that the site directory's own string
// appears in none of them, so the directory can be moved without rewriting them.
TEST(SiteCreate, WritesRelocatableConfigurationForBothDataSources) {
  SiteFixture site;

  EXPECT_EQ(readFile(site.dir() / "ICCOM.ini"), "[YKT_CFG]\nDrive1=YKTCOM.dll\n");
  EXPECT_EQ(readFile(site.dir() / "site.ini"), "[site]\ndb=sqlite\n");
  const std::string odbcIni = readFile(site.dir() / "odbc.ini");
  for (const char* dsn : {"[TELMARykt]\n", "[TELMARdb]\n"}) {
    const size_t section = odbcIni.find(dsn);
    ASSERT_NE(section, std::string::npos) << dsn;
    // The body runs from the section header to the next blank line; for the last section find
    // gives npos, and npos - section is so large that substr simply stops at the end of the text.
    const std::string body = odbcIni.substr(section, odbcIni.find("\n\n", section) - section);
    EXPECT_NE(body.find("\nDriver=SQLite3\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\nDatabase=${SITE}/telmar.db\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\nTimeout=10000"), std::string::npos) << body;
  }
  for (const char* file : {"ICCOM.ini", "site.ini", "odbc.ini", "odbcinst.ini"})
    EXPECT_EQ(readFile(site.dir() / file).find(site.dir().string()), std::string::npos) << file;
}

TEST(SiteCreate, RegistersTheInstalledSqliteOdbcDriverByAbsolutePathKeepingConnections) {
  SiteFixture site;
  const std::string odbcinst = readFile(site.dir() / "odbcinst.ini");
  // rfind(prefix, 0) can only return 0, meaning the file starts with the prefix, so the pooling
  // section must come first and be followed directly by the [SQLite3] driver section.
  ASSERT_EQ(odbcinst.rfind("[ODBC]\nPooling=Yes\nBusyWait=20\n\n[SQLite3]\n", 0), 0u) << odbcinst;
  EXPECT_NE(odbcinst.find("\nCPTimeout=60\n"), std::string::npos) << odbcinst;
  const size_t key = odbcinst.find("\nDriver=");
  ASSERT_NE(key, std::string::npos) << odbcinst;
  // key points at the newline before "Driver=", and 8 is the length of "\nDriver=", so start is
  // the first character of the path, which runs to the next newline.
  const size_t start = key + 8;
  const fs::path driver = odbcinst.substr(start, odbcinst.find('\n', start) - start);
  EXPECT_TRUE(driver.is_absolute()) << driver;
  EXPECT_TRUE(fs::is_regular_file(driver)) << driver;
}

// Each command's help must exit 0, begin with its own usage line and list exit code 3; each
// command line in the second list must be rejected with exit 2.
TEST(SiteToolCommandLine, EveryCommandHasHelpAndAWrongCommandLineExitsTwo) {
  for (const char* command :
       {"create", "start", "stop", "check", "sql", "destroy", "enrol", "revoke", "stations", "renew-server"}) {
    const CommandResult help = runSiteTool(std::string(command) + " --help");
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_EQ(help.output.rfind(std::string("usage: telmar-site ") + command, 0), 0u) << help.output;
    EXPECT_NE(help.output.find("3  check only: could not check"), std::string::npos) << help.output;
  }
  for (const char* wrong : {"", "frobnicate", "create", "check", "create x --db oracle", "enrol srv st"})
    EXPECT_EQ(runSiteTool(wrong).exitCode, 2) << wrong;
}

// A failed create must exit 1 and leave the directory as it found it: the operator's file keeps
// its content and neither the database nor odbc.ini is written.
TEST(SiteCreate, RefusesADirectoryThatIsNotEmpty) {
  TempDir temp;
  const fs::path keep = temp.path() / "keep.txt";
  std::ofstream(keep) << "operator notes";

  const CommandResult result = runSiteTool("create " + shellQuoted(temp.path().string()));

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("not empty"), std::string::npos) << result.output;
  EXPECT_EQ(readFile(keep), "operator notes");
  EXPECT_FALSE(fs::exists(temp.path() / "telmar.db"));
  EXPECT_FALSE(fs::exists(temp.path() / "odbc.ini"));
}

TEST(SiteCreate, AcceptsAnExistingEmptyDirectory) {
  // TempDir has already made the directory, so create gets an existing, empty directory and must
  // accept it.
  TempDir temp;
  const CommandResult result = runSiteTool("create " + shellQuoted(temp.path().string()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "telmar.db"));
}

// Parameterised over DbKind and instantiated with kBothDatabases below, so each TEST_P runs once
// per database kind.
class SiteKindTest : public KindTest, public ::testing::WithParamInterface<DbKind> {};

TEST_P(SiteKindTest, WithoutSampleHasEmptyTablesButWorkingProcedures) {
  openSite(GetParam(), "--no-sample");

  for (const char* table : {"LOCAL_AGENT", "YKT_BRIDGE", "SavingsCard", "SavingsCardOpening", "CardDiscount",
                            "yktpaydetail", "GstProfile", "GrpProfile", "Tamain"})
    EXPECT_EQ(admin().integer(std::string("SELECT count(*) FROM ") + table), 0) << table;
  // On an empty site the posting procedure still runs and rejects card 2001 as unknown, and the
  // ledger check passes with nothing to check.
  const StatementResult result = db().call(posting("2001", "1.00"));
  EXPECT_NE(result.error.find("unknown card"), std::string::npos) << result.error;
  EXPECT_EQ(site->check().exitCode, 0);
}

TEST_P(SiteKindTest, SampleDataHoldsTheDocumentedCards) {
  openSite(GetParam());

  EXPECT_EQ(db().text("SELECT Agent FROM LOCAL_AGENT"), "TELMAR");
  // list joins columns with '|' and rows with ',', so "1001|1|1|5001|1234" is one YKT_BRIDGE row.
  EXPECT_EQ(db().list("SELECT * FROM YKT_BRIDGE ORDER BY CardNo"),
            "123|1|4|8004|7777,1001|1|1|5001|1234,1002|1|2|6001|2222,1003|1|3|7001|3333,"
            "1004|1|1|5002|8888,2001|1|4|8001|4444,2002|1|4|8002|5555,2003|1|4|8003|6666");
  // CardID is text: "000123" keeps its zeros and sorts before "2001".
  EXPECT_EQ(db().list("SELECT CardID, Surplus, Quota, Status, Time1, Time2 FROM SavingsCard ORDER BY CardID"),
            "000123|88.00|0.00|1|2024-04-01 08:00:00|1980-01-01 12:00:00,"
            "2001|100.50|50.00|1|2024-01-15 09:30:00|1980-01-01 12:00:00,"
            "2002|300.00|0.00|1|2024-02-01 10:00:00|1980-01-01 12:00:00,"
            "2003|20.00|0.00|0|2024-03-01 14:00:00|1980-01-01 12:00:00");
  EXPECT_EQ(db().list("SELECT * FROM CardDiscount ORDER BY CardNo, PosID"), "1001|1|GST05,1004|2|NOYKT,2001|1|VIP10");
  // OwnerType ends in an empty field, not "null", so the sample stores an empty string there
  // rather than NULL.
  EXPECT_EQ(db().list("SELECT AmountDebit, Foregift, MemberFee, OwnerType FROM SavingsCard WHERE CardID = '2002'"),
            "0.00|0.00|0.00|");
}

TEST_P(SiteKindTest, LedgerCheckPassesAfterPostingsAndCancellations) {
  openSite(GetParam());
  // Of the member-card postings, 150.51 and 299.99 are cancelled by their "card,amount,"
  // identifiers, leaving 0.10, 0.10, -12 and the 0.01 vek posting: the 4 standing postings
  // expected below. Card 1001 has no SavingsCard row, so its 45.00 is not among them.
  for (const ProcedureCall& call :
       {posting("2001", "150.51"), cancellation("2001,150.51,"), posting("2001", "0.10"), posting("2001", "0.10"),
        posting("2002", "299.99"), posting("000123", "-12"), posting("1001", "45.00"),
        vekPosting("2002", "0.01", "31", "2"), cancellation("2002,299.99,")})
    ASSERT_TRUE(db().call(call).ok()) << call.arguments;

  const CommandResult result = site->check();

  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Only the start is pinned; the release text after "written by release " may be anything.
  EXPECT_EQ(result.output.rfind("ledger OK: 4 member cards, 4 standing member-card postings, 0 office movements, 4 "
                                "hotel accounts\n"
                                "schema version " +
                                    std::to_string(TELMAR_SCHEMA_VERSION) + ", written by release ",
                                0),
            0u)
      << result.output;
}

// What the end-to-end tests read through `telmar-site sql` must not depend
// on the kind of database.
TEST_P(SiteKindTest, SqlCommandPrintsRowsTheSameWayForEitherKind) {
  openSite(GetParam());
  // Card 2001 starts at 100.50, so a 20.25 posting leaves Surplus and BalanceAfter at 80.25; Quota
  // stays 50.00.
  ASSERT_TRUE(db().call(posting("2001", "20.25")).ok());

  const CommandResult rows = site->sql(
      "SELECT CardID, Surplus, Quota, Time1, Name FROM SavingsCard WHERE CardID IN ('2001', '2002') ORDER BY CardID;"
      " SELECT TRANS_ID, Amount, BalanceAfter, TransCode, CancelTime FROM yktpaydetail");
  EXPECT_EQ(rows.exitCode, 0) << rows.output;
  // Rows of both statements come one per line; 2002's empty Name and the empty TransCode and
  // CancelTime fields show as nothing between the separators.
  EXPECT_EQ(rows.output,
            u8"2001|80.25|50.00|2024-01-15 09:30:00|李四\n"
            u8"2002|300.00|0.00|2024-02-01 10:00:00|\n"
            "2001,20.25,|20.25|80.25||\n");

  // statementFor makes the same call the platform would send; 500.00 is more than 2001's 80.25, so
  // the procedure's error must reach the output with exit 1.
  const CommandResult refused = site->sql(statementFor(GetParam(), posting("2001", "500.00")));
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("insufficient balance"), std::string::npos) << refused.output;
  // An SQL error from the database also gives exit 1.
  EXPECT_EQ(runSiteTool("sql " + shellQuoted(site->dir().string()) + " 'SELECT * FROM NoSuchTable'").exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SiteKindTest, kBothDatabases, DbParamName);

// name becomes the test name, tamper is run on the admin connection, and card is the one the check
// must name as "card <card>:".
struct TamperCase {
  const char* name;
  const char* tamper;
  const char* card;
};

class LedgerTamperTest : public KindTest, public ::testing::WithParamInterface<std::tuple<DbKind, TamperCase>> {};

TEST_P(LedgerTamperTest, FailsAndNamesTheCard) {
  const auto& [kind, c] = GetParam();
  openSite(kind);
  // The posting gives card 2001 a row in yktpaydetail, which the cancel tamper then marks.
  ASSERT_TRUE(db().call(posting("2001", "10.00")).ok());
  // Changed through admin(), the only login that may change data directly.
  ASSERT_TRUE(admin().exec(c.tamper).ok());

  const CommandResult result = site->check();

  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find(std::string("card ") + c.card + ":"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("ledger OK"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, LedgerTamperTest,
    ::testing::Combine(
        kBothDatabases,
        ::testing::Values(
            TamperCase{"SurplusOneCentShort", "UPDATE SavingsCard SET Surplus = '299.99' WHERE CardID = '2002'",
                       "2002"},
            TamperCase{"SurplusRaised", "UPDATE SavingsCard SET Surplus = '100.50' WHERE CardID = '2001'", "2001"},
            TamperCase{"PostingMarkedCancelledWithoutRefund", "UPDATE yktpaydetail SET cancel = 1", "2001"},
            TamperCase{"OpeningMissing", "DELETE FROM SavingsCardOpening WHERE CardID = '000123'", "000123"})),
    KindCaseName<TamperCase>);

// A database it cannot read is no verdict on the ledger: its own exit code.
TEST(LedgerCheck, SaysItCouldNotCheckALockedDatabase) {
  // SiteFixture defaults to a SQLite site.
  SiteFixture site;
  // In write-ahead-log mode readers pass a writer; a connection in
  // exclusive locking mode keeps everyone out until it closes.
  std::unique_ptr<Connection> holder = site.connect();
  // With locking_mode EXCLUSIVE the lock taken by BEGIN EXCLUSIVE is held until the connection
  // closes, so the check cannot read and must exit 3, naming the site and the lock.
  ASSERT_TRUE(holder->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE").ok());

  const CommandResult result = site.check();

  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_TRUE(result.output.find("could not check " + site.dir().string() + ": ") != std::string::npos &&
              result.output.find("locked") != std::string::npos)
      << result.output;
  // Closing the holder drops the lock; the check then passes, so exit 3 came from the lock and not
  // from the ledger.
  holder.reset();
  EXPECT_EQ(site.check().exitCode, 0);
}

// A member card and a hotel account whose balance was changed by hand,
// each named in the same words on either database.
TEST(LedgerCheck, NamesEveryAccountThatDisagreesInTheSameWordsForEitherKind) {
  struct Tampering {
    const char* statement;
    const char* line;
  };
  const Tampering cases[] = {
      {"UPDATE SavingsCard SET Surplus = '299.99' WHERE CardID = '2002'",
       "card 2002: Surplus 299.99, expected 299.90 (opening 300.00, office movements 0.00, less postings 0.10)"},
      {"UPDATE GstProfile SET Balance = '5.00' WHERE Acct = 5001",
       "guest account 5001: Balance 5.00, expected 0.00 (opening 0.00 plus postings 0.00)"},
  };
  for (DbKind kind : {DbKind::Sqlite, DbKind::Postgresql}) {
    for (const Tampering& tampering : cases) {
      // A new site for each kind and case, so one tampering never adds to another.
      SiteFixture site(kind);
      ASSERT_TRUE(site.db().call(posting("2002", "0.10")).ok());
      ASSERT_TRUE(site.admin().exec(tampering.statement).ok());
      const CommandResult result = site.check();
      EXPECT_EQ(result.exitCode, 1) << KindName(kind);
      // Only the first output line is compared, word for word.
      EXPECT_EQ(result.output.substr(0, result.output.find('\n')), tampering.line) << KindName(kind);
    }
  }
}

}  // namespace
}  // namespace telmar_test
