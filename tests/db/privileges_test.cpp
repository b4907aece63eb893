// Least privilege: what a station's logins (SA and sa) may do in a
// PostgreSQL site's database, and that the site's database and server are
// out of reach of every other local user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kind_test.h"
#include "site_support.h"

namespace telmar_test {
namespace {

namespace fs = std::filesystem;

// Substring test for error and command text. An empty part matches any text, so each refusal below
// must be non-empty to check anything.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A statement a station must not be able to run, and the words of the refusal.
struct ForbiddenCase {
  // Label streamed with each failed expectation, so a report names the case rather than the loop
  // step.
  const char* name;
  // Sent as one statement through the station's connection.
  const char* statement;
  // Only has to appear somewhere in the error text; it need not be the whole message.
  const char* refusal;
};

// The refusals are PostgreSQL's own wordings. "permission denied" is for a right that was not
// granted, "must be owner" for changing an object the station does not own, and the COPY text for
// running a program on the server. All entries go through one connection in turn, so a statement
// that succeeded could change what later ones meet.
const ForbiddenCase kForbidden[] = {
    {"RaiseABalance", "UPDATE SavingsCard SET Surplus = Surplus + 100 WHERE CardID = '2001'", "permission denied"},
    {"RaiseAnOpeningBalance", "UPDATE SavingsCardOpening SET Opening = Opening + 100", "permission denied"},
    {"ReadOpeningBalances", "SELECT * FROM SavingsCardOpening", "permission denied"},
    {"RepointACard", "UPDATE YKT_BRIDGE SET Acct = 8002 WHERE CardNo = 2001", "permission denied"},
    {"WriteAPosting",
     "INSERT INTO yktpaydetail (TRANS_ID, CardNo, AcctType, Acct, Amount, PayDate, GuestAcct, Operator, ProcName,"
     " PostTime) VALUES ('2001,1.00,', '2001', 4, 8001, 1.00, 'd', 1, 'o', 'zorYkt', now())",
     "permission denied"},
    {"DeletePostings", "DELETE FROM yktpaydetail", "permission denied"},
    {"TruncatePostings", "TRUNCATE yktpaydetail", "permission denied"},
    {"DropATable", "DROP TABLE SavingsCard", "must be owner"},
    {"AlterATable", "ALTER TABLE GstProfile ADD COLUMN Extra integer", "must be owner"},
    {"ReplaceThePostingProcedure",
     "CREATE OR REPLACE PROCEDURE zorYkt(cardno integer, paydate text, guestacct integer, amount numeric,"
     " transid text, operator text, arg7 integer, arg8 integer, arg9 integer) LANGUAGE sql AS 'SELECT 1'",
     "permission denied"},
    {"MakeThePostingProcedureRunAsTheCaller", "ALTER PROCEDURE zorYkt SECURITY INVOKER", "must be owner"},
    {"CallTheInnerProcedureNamingAnotherStation",
     "CALL ykt_post(2001, 'd', 1, -100, '2001,-100,', 'o', NULL, NULL, 'zorYkt', 'another station', '1')",
     "permission denied"},
    {"ChargeWithoutTheRules", "SELECT ykt_charge(4, '2001', 8001, -100)", "permission denied"},
    {"CreateATable", "CREATE TABLE Scratch (x integer)", "permission denied"},
    {"CreateATemporaryTable", "CREATE TEMP TABLE Scratch (x integer)", "permission denied"},
    {"CreateASchema", "CREATE SCHEMA scratch", "permission denied"},
    {"BecomeTheOwner", "SET ROLE telmar_owner", "permission denied"},
    {"RunAProgramOnTheServer", "COPY LOCAL_AGENT TO PROGRAM 'id'", "COPY to or from an external program"},
};

// Parameterised by the login, so each test runs once per login listed in the instantiation below.
class StationPrivilegeTest : public KindTest, public ::testing::WithParamInterface<Login> {
 protected:
  // Every login is tried against a PostgreSQL site; openSite sets up the site the tests then reach
  // as site.
  void SetUp() override { openSite(DbKind::Postgresql); }
};

TEST_P(StationPrivilegeTest, EveryForbiddenStatementIsRefusedAndChangesNothing) {
  const auto station = site->connect(GetParam());
  // Taken through admin rather than the station, so the comparison does not depend on what the
  // station may read.
  const std::string before = admin().moneyState();
  for (const ForbiddenCase& c : kForbidden) {
    const StatementResult result = station->exec(c.statement);
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(contains(result.error, c.refusal)) << c.name << ": " << result.error;
  }
  // One comparison after all the attempts: a statement that moved money would show here even if it
  // also reported an error.
  EXPECT_EQ(admin().moneyState(), before);
  // Counted as admin, because the station is refused reads of this table (ReadOpeningBalances);
  // the count must still be the fixed 4 the test expects.
  EXPECT_EQ(admin().integer("SELECT count(*) FROM SavingsCardOpening"), 4);
  // The site's own check must still pass after all the attempts.
  EXPECT_EQ(site->check().exitCode, 0);
}

// What the plug-in does: read the card, its bridge row and discount and the
// agent code, post through both procedures, look a posting up and cancel it.
TEST_P(StationPrivilegeTest, ThePluginsOperationsAllWork) {
  const auto station = site->connect(GetParam());
  // Each read the plug-in makes must be allowed to this login; a failing query is printed with the
  // failure.
  for (const char* read : {"SELECT * FROM LOCAL_AGENT", "SELECT * FROM YKT_BRIDGE WHERE CardNo = 2001",
                           "SELECT * FROM SavingsCard WHERE CardID = '2001'",
                           "SELECT Code FROM CardDiscount WHERE CardNo = '2001' AND PosID = 1",
                           "SELECT * FROM GstProfile", "SELECT * FROM GrpProfile", "SELECT * FROM Tamain"})
    EXPECT_TRUE(station->exec(read).ok()) << read;
  // Postings on cards 2001 and 2002 and on card 1001, through both procedures, then the
  // cancellation of the first one by its identifier "2001,10.00,".
  for (const ProcedureCall& call : {posting("2001", "10.00"), vekPosting("2002", "5.00", "31", "2"),
                                    posting("1001", "7.50"), cancellation("2001,10.00,")}) {
    const StatementResult result = station->call(call);
    EXPECT_TRUE(result.ok()) << call.arguments << "\n" << result.error;
  }
  // Read through the station, which must be able to see postings in order to look one up; exactly
  // one row with that identifier is marked cancelled.
  EXPECT_EQ(station->integer("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID = '2001,10.00,' AND cancel = 1"), 1);
  // 2001 is back at 100.50 because its 10.00 was cancelled; 2002 is 300.00 less the 5.00 that
  // stands.
  EXPECT_EQ(admin().list("SELECT CardID, Surplus FROM SavingsCard WHERE CardID IN ('2001', '2002') ORDER BY 1"),
            "2001|100.50,2002|295.00");
  EXPECT_EQ(site->check().exitCode, 0);
}

// Both logins, each instance named through loginName so a report shows which login failed.
INSTANTIATE_TEST_SUITE_P(Logins, StationPrivilegeTest, ::testing::Values(Login::SA, Login::sa),
                         [](const ::testing::TestParamInfo<Login>& info) { return loginName(info.param); });

// ---------------------------------------------------------------- other local users

// Runs a shell command as the unprivileged user nobody.
CommandResult asNobody(const std::string& command) {
  // The whole command is quoted into one sh -c argument, so redirections and quotes inside it run
  // in nobody's shell; runuser needs root, which SetUp checks.
  return runCommand("runuser -u nobody -- sh -c " + shellQuoted(command));
}

class OtherLocalUserTest : public ::testing::Test {
 protected:
  // Skips rather than fails where the test cannot switch users: when not running as root, or when
  // the system has no user nobody.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    if (runCommand("id nobody").exitCode != 0) GTEST_SKIP() << "no user nobody";
  }
};

TEST_F(OtherLocalUserTest, CannotReadTheSqliteDatabaseThatHoldsThePins) {
  SiteFixture site;
  struct stat folder {
  }, file{};
  ASSERT_EQ(stat(site.dir().c_str(), &folder), 0);
  ASSERT_EQ(stat((site.dir() / "telmar.db").c_str(), &file), 0);
  // Masking with 0777 keeps only the permission bits and drops the file type: the folder is
  // owner-only (0700) and the database owner read/write only (0600).
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // The folder above the site lets anybody through: only the site guards it.
  ASSERT_EQ(asNobody("test -x " + shellQuoted(site.dir().parent_path().string())).exitCode, 0);

  const std::string database = shellQuoted((site.dir() / "telmar.db").string());
  // Two ways in: reading the raw file and opening it with sqlite3. Each must fail. Its output must
  // also lack the searched text, in case something was printed before the failure.
  for (const std::string& attempt : {"cat " + database, "sqlite3 " + database + " 'SELECT Password FROM YKT_BRIDGE'"}) {
    const CommandResult result = asNobody(attempt);
    EXPECT_NE(result.exitCode, 0) << attempt;
    EXPECT_FALSE(contains(result.output, "4444")) << attempt << "\n" << result.output;
  }
}

// A group the site names shares the database with its members, and only them.
TEST_F(OtherLocalUserTest, AGroupTheSiteNamesSharesTheSqliteDatabase) {
  const CommandResult group = runCommand("id -gn nobody");
  ASSERT_EQ(group.exitCode, 0);
  // id prints the group name followed by a newline; only the first line is kept.
  const std::string nobodysGroup = group.output.substr(0, group.output.find('\n'));
  // A SQLite site whose database is shared, through the --group option, with nobody's primary
  // group.
  SiteFixture site(DbKind::Sqlite, "--group " + shellQuoted(nobodysGroup));
  struct stat file {};
  ASSERT_EQ(stat((site.dir() / "telmar.db").c_str(), &file), 0);
  // Group read and write (0660); other users still get nothing.
  EXPECT_EQ(file.st_mode & 0777, 0660u);

  const CommandResult read = asNobody("sqlite3 " + shellQuoted((site.dir() / "telmar.db").string()) +
                                      " 'SELECT Surplus FROM SavingsCard WHERE CardID = 2002'");
  EXPECT_EQ(read.exitCode, 0) << read.output;
  // Card 2002's surplus from the sample data, read as nobody through the group's rights.
  EXPECT_EQ(read.output, "300.00\n");
}

// The group's members reach a server's socket, as stations and nothing more.
TEST_F(OtherLocalUserTest, AGroupTheServerNamesConnectsAsAStationOnly) {
  TempDir temp;
  const fs::path server = temp.path() / "srv";
  // A server site without sample data, whose --group names nobody's primary group.
  const CommandResult created = runSiteTool("create " + shellQuoted(server.string()) +
                                            " --db postgresql --no-sample --group \"$(id -gn nobody)\"");
  ASSERT_EQ(created.exitCode, 0) << created.output;
  // Each login is paired with whether nobody, as a member of that group, may log in as it.
  for (const auto& [login, allowed] :
       {std::pair{"SA", true}, {"sa", true}, {"telmar_admin", false}, {"postgres", false}}) {
    // -X skips the user's psqlrc and -At prints the bare value. A -h that names a directory makes
    // psql use the Unix socket in it.
    const CommandResult result = asNobody("psql -X -At -h " + shellQuoted((server / "run").string()) +
                                          " -p 5432 -d telmar -U " + login + " -c 'SELECT current_user'");
    if (allowed) {
      // Connected, and the server reports the login itself as current_user.
      EXPECT_EQ(result.output, std::string(login) + "\n") << login;
    } else {
      EXPECT_NE(result.exitCode, 0) << login;
      // The refusal must come from peer authentication, so a missing socket or any other failure
      // does not pass as a refusal.
      EXPECT_TRUE(contains(result.output, "Peer authentication failed")) << login << "\n" << result.output;
    }
  }
  // Removes the server created above.
  runSiteTool("destroy " + shellQuoted(server.string()));
}

TEST_F(OtherLocalUserTest, CannotConnectThroughTheServersSocket) {
  // Needs an existing server site named by TELMAR_TEST_PG_SERVER; without one the test is skipped.
  if (TestPgServer().empty()) GTEST_SKIP() << "no PostgreSQL test server site (TELMAR_TEST_PG_SERVER)";
  // nobody can pass through the site folder itself, so the refusal below comes from further in,
  // not from this folder.
  ASSERT_EQ(asNobody("test -x " + shellQuoted(TestPgServer())).exitCode, 0);
  for (const char* login : {"postgres", "telmar_admin", "SA", "sa"}) {
    const CommandResult result = asNobody("psql -X -h " + shellQuoted(TestPgServer() + "/run") +
                                          " -p 5432 -d postgres -U " + login + " -c 'SELECT 1'");
    EXPECT_NE(result.exitCode, 0) << login;
    // The operating system's refusal on the socket, before PostgreSQL authenticates anyone,
    // expected for every login alike.
    EXPECT_TRUE(contains(result.output, "Permission denied")) << login << "\n" << result.output;
  }
}

}  // namespace
}  // namespace telmar_test
