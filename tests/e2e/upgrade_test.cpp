// Sites made by earlier releases, with those releases' own site tool and
// scripts (tests/releases/<release>.tar.gz, taken from the repository as it
// stood at each release; from 0.3.0 on laid out as its build lays them out,
// the package and scripts in tools/share/telmar beside the launcher, with
// the release.py its build made), upgraded in place by this build's
// telmar-site.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "station.h"

namespace e2e {
namespace {

const char* const kReleases[] = {"v0.1.0", "v0.2.0", "v0.3.0"};
// The schema version this build's stations and tool speak, and a newer one.
const std::string kVersion = std::to_string(TELMAR_SCHEMA_VERSION);
const std::string kNewerVersion = std::to_string(TELMAR_SCHEMA_VERSION + 1);

// The release's telmar-site, unpacked once per test program.
std::string ReleaseTool(const std::string& release) {
  static std::map<std::string, std::string> unpacked;
  if (!unpacked.count(release)) {
    const std::string dir = testing::TempDir() + "telmar-" + release;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    std::string err;
    if (RunCommand({"tar", "xzf", std::string(TELMAR_RELEASES_DIR) + "/" + release + ".tar.gz", "-C", dir}, {}, nullptr,
                   &err) != 0) {
      throw std::runtime_error("unpacking " + release + ": " + err);
    }
    unpacked[release] = dir + "/" + release + "/tools/telmar-site/telmar-site";
  }
  return unpacked[release];
}

std::string ToolSql(const std::string& tool, const std::string& site, const std::string& statement) {
  std::string out, err;
  if (RunCommand({tool, "sql", site, statement}, {}, &out, &err) != 0) {
    throw std::runtime_error(tool + " sql failed: " + statement + ": " + err);
  }
  return out;
}

std::string ProcedureCall(DbKind kind, const std::string& arguments) {
  return kind == DbKind::Sqlite ? "INSERT INTO zorYkt VALUES (" + arguments + ")" : "CALL zorYkt(" + arguments + ")";
}

// What stations of the old release did: postings and cancellations of one
// identifier more than once (the cancellation marks changed convention), a
// posting that stands again after a cancellation, a credit, a guest card.
struct Call {
  const char* card;
  const char* amount;
  int cancel;
};
const Call kActivity[] = {{"2001", "10.00", 0}, {"2001", "10.00", 0}, {"2001", "10.00", 1}, {"2001", "10.00", 1},
                          {"2001", "20.00", 0}, {"2001", "20.00", 1}, {"2001", "20.00", 0}, {"2002", "5.50", 0},
                          {"1001", "30.00", 0}, {"1001", "30.00", 1}, {"2002", "-15.00", 0}};

void RunOldStations(const std::string& tool, const std::string& site, DbKind kind) {
  for (const Call& call : kActivity) {
    const std::string id = std::string(call.card) + "," + call.amount + ",";
    ToolSql(tool, site,
            ProcedureCall(kind, std::string(call.card) + ", '2026-12-01', 0, " + call.amount + ", '" + id +
                                    "', 'OP1', 1, " + std::to_string(call.cancel) + ", 0"));
  }
}

// Everything money: balances, every posting as written (its cancellation
// mark only as standing or not), and the cancellation check's answer for
// every identifier (whether a posting of it carries the mark 1).
std::string MoneyAndPostings(const std::string& tool, const std::string& site) {
  std::string all;
  for (const char* query :
       {"SELECT CardID, Surplus FROM SavingsCard ORDER BY CardID", "SELECT Acct, Balance FROM GstProfile ORDER BY Acct",
        "SELECT Acct, Balance FROM GrpProfile ORDER BY Acct", "SELECT Acct, Balance FROM Tamain ORDER BY Acct",
        "SELECT PayNo, TRANS_ID, CardNo, AcctType, Acct, Amount, PayDate, GuestAcct, Operator, ProcName, PostTime, "
        "BalanceAfter, CancelTime, CASE WHEN cancel = 0 THEN 'standing' ELSE 'cancelled' END "
        "FROM yktpaydetail ORDER BY PayNo",
        "SELECT TRANS_ID, max(CASE WHEN cancel = 1 THEN 'cannot cancel' ELSE 'can cancel' END) "
        "FROM yktpaydetail GROUP BY TRANS_ID ORDER BY TRANS_ID"}) {
    all += ToolSql(tool, site, query) + "--\n";
  }
  return all;
}

Invocation Pay(const std::string& card, const std::string& pin, const std::string& amount) {
  Invocation invocation = Read("0:TELMAR:" + card, pin);
  invocation.operations = {"readcard", "post"};
  invocation.params.insert({{"TRANS_AMOUNT", amount}, {"DATE", "2026-12-13"}, {"OPERATOR", "OP1"}});
  return invocation;
}

std::string BoxTexts(const Outcome& outcome) {
  std::string texts;
  for (const Json& box : outcome.Boxes()) texts += box.value("text", "") + "\n";
  return texts;
}

std::string Digits32(char digit) { return std::string(32, digit); }

class ReleaseUpgradeTest : public testing::TestWithParam<std::tuple<const char*, DbKind>> {
 protected:
  std::string Release() const { return std::get<0>(GetParam()); }
  DbKind Kind() const { return std::get<1>(GetParam()); }
};

TEST_P(ReleaseUpgradeTest, KeepsEveryBalanceAndPostingAndThenPaysCancelsAndResolvesLostAnswers) {
  const std::string oldTool = ReleaseTool(Release());
  const Station site(Kind(), {}, Station::Server::OwnServer, oldTool);
  RunOldStations(oldTool, site.Site(), Kind());
  const std::string before = MoneyAndPostings(oldTool, site.Site());

  const Outcome refused = site.Operate(Pay("2001", "4444", "1.00"));
  EXPECT_EQ(refused.results.at("post"), 0);
  EXPECT_NE(BoxTexts(refused).find("telmar-site upgrade"), std::string::npos) << BoxTexts(refused);

  std::string output;
  RunSiteTool({"check", site.Site()}, &output);
  EXPECT_NE(output.find("telmar-site upgrade"), std::string::npos) << "check does not name the upgrade: " << output;
  ASSERT_EQ(RunSiteTool({"upgrade", site.Site()}, &output), 0) << output;
  EXPECT_NE(output.find("to schema version " + kVersion), std::string::npos) << output;
  EXPECT_EQ(MoneyAndPostings(BuildPath("bin/telmar-site"), site.Site()), before);
  ASSERT_EQ(site.LedgerCheck(&output), 0) << output;
  EXPECT_NE(output.find("schema version " + kVersion + ", written by release"), std::string::npos) << output;
  EXPECT_EQ(site.Query("SELECT count(*) FROM yktpaydetail WHERE coalesce(StationName, StationId, CancelStationName, "
                       "CancelStationId, CancelOperator) IS NOT NULL"),
            std::vector<std::string>{"0"})
      << "postings made before the upgrade name nobody";

  ASSERT_EQ(RunSiteTool({"upgrade", site.Site()}, &output), 0) << output;
  EXPECT_NE(output.find("nothing to do"), std::string::npos) << output;
  EXPECT_EQ(MoneyAndPostings(BuildPath("bin/telmar-site"), site.Site()), before);

  const Outcome paid = site.Operate(Pay("2001", "4444", "7.00"));
  EXPECT_EQ(paid.results.at("post"), 1) << BoxTexts(paid);
  const Outcome cancelled = site.Operate(CheckAndCancel("2001,10.00,", "4"));
  EXPECT_EQ(cancelled.results.at("cancancel"), 0) << "both postings of 2001,10.00, were cancelled before";
  const Outcome undone = site.Operate(CheckAndCancel("2001,7.00,", "4"));
  EXPECT_EQ(undone.results.at("cancel"), 1) << BoxTexts(undone);
  EXPECT_EQ(site.Query("SELECT StationName, StationId, CancelStationName, CancelOperator FROM yktpaydetail "
                       "WHERE TRANS_ID = '2001,7.00,'"),
            std::vector<std::string>{site.RecordedStationName() + "|1|" + site.RecordedStationName() + "|OP1"});
  // Today's balances opened the office's ledger; the postings before it stay
  // in the card's statement.
  ASSERT_EQ(RunSiteTool({"card", "load", site.Site(), "2001", "5.00", "--tender", "cash"}, &output), 0) << output;
  ASSERT_EQ(RunSiteTool({"card", "statement", site.Site(), "2001"}, &output), 0) << output;
  EXPECT_NE(output.find("\tpayment\t-10.00\t"), std::string::npos) << output;
  EXPECT_NE(output.find("\tload\t+5.00\t"), std::string::npos) << output;
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;

  if (Kind() != DbKind::Postgresql) return;
  // A call whose answer was lost is asked about by its request: one named as
  // this release's stations name it, and one as 0.2.0's stations did.
  site.Execute(ProcedureCall(Kind(), "2002, '2026-12-13', 0, 3.00, '2002,3.00,', 'OP1', 1, 0, 0") +
               " /*telmar-request:" + Digits32('a') + "*/");
  site.Execute("SELECT set_config('telmar.request_id', '" + Digits32('b') + "', false); " +
               ProcedureCall(Kind(), "2002, '2026-12-13', 0, 4.00, '2002,4.00,', 'OP1', 1, 0, 0"));
  for (const auto& [request, outcome] :
       std::map<std::string, std::string>{{Digits32('a'), "done"}, {Digits32('b'), "done"}, {Digits32('c'), "void"}}) {
    EXPECT_EQ(site.Query("SELECT telmar_outcome.outcome_of('" + request + "')"), std::vector<std::string>{outcome})
        << request;
  }
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Tills of this release pay in a loop on a 0.2.0 site while it is upgraded
// under them (and restarted once, for archiving): every posting reported
// made is in the ledger and none reported failed is; before the upgrade
// they are refused with the words that name it.
TEST(UpgradeUnderPayingTills, EachPostingIsMadeOrPlainlyRefusedAndTheReportsMatchTheLedger) {
  constexpr unsigned kRounds = 300;
  const std::string oldTool = ReleaseTool("v0.2.0");
  const Station site(DbKind::Postgresql, {}, Station::Server::OwnServer, oldTool);
  Invocation till = Pay("2001", "4444", "0.10");
  till.answers.assign(kRounds, "ok");
  till.repeat = kRounds;
  till.keepGoing = true;
  std::vector<Station::Operation> tills;
  for (int i = 0; i < 4; ++i) tills.push_back(site.Start(till));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string output;
  ASSERT_EQ(RunSiteTool({"upgrade", site.Site()}, &output), 0) << output;

  std::size_t made = 0, refused = 0;
  for (Station::Operation& operation : tills) {
    const Outcome outcome = site.Finish(operation);
    made += Count(outcome.out, "post: 1");
    refused += Count(BoxTexts(outcome), "telmar-site upgrade");
    EXPECT_EQ(Count(outcome.out, "post: "), kRounds) << outcome.out;
  }
  EXPECT_GT(made, 0u) << "no till paid after the upgrade";
  EXPECT_GT(refused, 0u) << "the upgrade ran before any till tried to pay";
  EXPECT_EQ(site.Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID = '2001,0.10,'"),
            std::vector<std::string>{std::to_string(made)});
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
}

// A 0.2.0 site on a server the hotel runs (here: the test server, reached
// as its administrator) is upgraded through the connection in its site.ini.
TEST(UpgradeOnTheHotelsServer, BringsItsDatabaseToThisReleaseAndItPays) {
  const std::string admin = "host=" + telmar_test::TestPgServer() + "/run port=5432 user=postgres";
  const Station site(DbKind::Postgresql, {"--admin", admin, "--database", "hotel_" + std::to_string(getpid())},
                     Station::Server::OwnServer, ReleaseTool("v0.2.0"));
  std::string output;
  ASSERT_EQ(RunSiteTool({"upgrade", site.Site()}, &output), 0) << output;
  EXPECT_NE(output.find("from schema version 2 (release 0.2.0) to schema version " + kVersion), std::string::npos)
      << output;
  const Outcome paid = site.Operate(Pay("2001", "4444", "2.00"));
  EXPECT_EQ(paid.results.at("post"), 1) << BoxTexts(paid);
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
  EXPECT_NE(output.find("schema version " + kVersion + ", written by release"), std::string::npos) << output;
}

// What a site is made of, as far as stations and the money can tell:
// tables and columns, procedures, triggers and indexes, and on PostgreSQL
// who owns and may use each object.
std::string Structure(const Station& site) {
  if (site.Kind() == DbKind::Sqlite) {
    std::string all;
    for (const char* query :
         {"SELECT m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk FROM sqlite_master m "
          "JOIN pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid",
          "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('view', 'trigger') "
          "ORDER BY name",
          "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name", "PRAGMA journal_mode"}) {
      all += ToolSql(BuildPath("bin/telmar-site"), site.Site(), query) + "--\n";
    }
    return all;
  }
  std::string schema, err;
  EXPECT_EQ(RunCommand({"pg_dump", "--schema-only", "-h", site.Site() + "/run", "-U", "postgres", "telmar"}, {},
                       &schema, &err),
            0)
      << err;
  // pg_dump guards its output with a random key of each run's.
  std::string kept;
  std::istringstream lines(schema);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("\\restrict ", 0) != 0 && line.rfind("\\unrestrict ", 0) != 0) kept += line + "\n";
  }
  return kept + site.Query("SELECT datacl FROM pg_database WHERE datname = 'telmar'").at(0) + "\n" +
         ToolSql(BuildPath("bin/telmar-site"), site.Site(),
                 "SELECT r.rolname, r.rolcanlogin, r.rolconfig, array(SELECT g.rolname FROM pg_auth_members m "
                 "JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = r.oid ORDER BY 1) FROM pg_roles r "
                 "WHERE r.rolname IN ('SA', 'sa', 'telmar_station', 'telmar_owner', 'telmar_admin', 'telmar_office', "
                 "'telmar_office_adjust') ORDER BY 1");
}

TEST_P(ReleaseUpgradeTest, LeavesTheSchemaRightsAndTemplatesOfASiteMadeToday) {
  const Station upgraded(Kind(), {"--no-sample"}, Station::Server::OwnServer, ReleaseTool(Release()));
  ASSERT_EQ(RunSiteTool({"upgrade", upgraded.Site()}), 0);
  const Station fresh(Kind(), {"--no-sample"}, Station::Server::OwnServer);
  EXPECT_EQ(Structure(upgraded), Structure(fresh));
  if (Kind() != DbKind::Postgresql) return;
  // A database made from the upgraded server's templates is as today's.
  const Station made(DbKind::Postgresql, {"--server", upgraded.Site(), "--database", "later"},
                     Station::Server::OwnServer);
  std::string output;
  EXPECT_EQ(made.LedgerCheck(&output), 0) << output;
  EXPECT_NE(output.find("schema version " + kVersion), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleaseUpgradeTest, testing::Combine(testing::ValuesIn(kReleases), kBothDatabases),
                         [](const auto& info) {
                           std::string name =
                               std::string(std::get<0>(info.param)) + "_" + KindName(std::get<1>(info.param));
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

// A database of another schema version than the station's: the station
// refuses it with words that tell what to do, and posts nothing; the tool
// refuses to upgrade a newer one.
class OtherVersionTest : public testing::TestWithParam<DbKind> {};

TEST_P(OtherVersionTest, StationsRefuseItAndTheToolRefusesToTouchANewerOne) {
  const Station site(GetParam(), {}, Station::Server::OwnServer);
  struct Case {
    std::string version;
    std::string told;
  };
  for (const Case& c : {Case{"2", "telmar-site upgrade"}, Case{kNewerVersion, "结构版本为 " + kNewerVersion}}) {
    site.Execute("UPDATE TelmarSchema SET Version = " + c.version);
    const Outcome refused = site.Operate(Pay("2001", "4444", "1.00"));
    EXPECT_EQ(refused.results.at("post"), 0) << c.version;
    EXPECT_NE(BoxTexts(refused).find(c.told), std::string::npos) << BoxTexts(refused);
  }
  std::string output;
  EXPECT_EQ(RunSiteTool({"upgrade", site.Site()}, &output), 1);
  EXPECT_NE(output.find("newer than this telmar-site"), std::string::npos) << output;
  EXPECT_EQ(site.Query("SELECT count(*) FROM yktpaydetail"), std::vector<std::string>{"0"});

  site.Execute("UPDATE TelmarSchema SET Version = " + kVersion);
  const Outcome paid = site.Operate(Pay("2001", "4444", "1.00"));
  EXPECT_EQ(paid.results.at("post"), 1) << BoxTexts(paid);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherVersionTest, kBothDatabases,
                         [](const auto& info) { return KindName(info.param); });

}  // namespace
}  // namespace e2e
