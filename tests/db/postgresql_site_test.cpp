// telmar-site on PostgreSQL: a site with a server of its own (one private
// cluster for the whole lifecycle: initdb is slow), stations joining a
// server, and the PostgreSQL schema kept equal to the SQLite one.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "kind_test.h"
#include "site_support.h"

namespace telmar_test {
namespace {

namespace fs = std::filesystem;

// Builds "telmar-site <command> <quoted site> <rest>". `rest` is passed as it is, so callers quote
// their own arguments.
CommandResult siteCommand(const std::string& command, const fs::path& site, const std::string& rest = "") {
  return runSiteTool(command + " " + shellQuoted(site.string()) + (rest.empty() ? "" : " " + rest));
}

// Runs a statement through `telmar-site sql`. A non-zero exit is recorded as a failure, but the
// output is still returned; rows come as "a|b" lines.
std::string sqlOutput(const fs::path& site, const std::string& statement) {
  const CommandResult result = siteCommand("sql", site, shellQuoted(statement));
  EXPECT_EQ(result.exitCode, 0) << statement << "\n" << result.output;
  return result.output;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PostgresqlServerSite, LivesThroughCreateStopStartStationsAndDestroy) {
  TempDir temp;
  const fs::path server = temp.path() / "srv";

  // This only runs as root, because the server runs as the postgres user. A 0700 folder owned by
  // root cannot be entered by that user, so create must refuse and leave nothing behind.
  if (geteuid() == 0) {
    // The server runs as the postgres user, who must reach its folders.
    const fs::path closed = temp.path() / "closed";
    fs::create_directory(closed);
    chmod(closed.c_str(), 0700);
    const CommandResult refused = siteCommand("create", closed / "srv", "--db postgresql");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_TRUE(contains(refused.output, "cannot enter " + closed.string())) << refused.output;
    EXPECT_FALSE(fs::exists(closed / "srv"));
  }

  const CommandResult created = siteCommand("create", server, "--db postgresql");
  ASSERT_EQ(created.exitCode, 0) << created.output;
  EXPECT_TRUE(contains(created.output, "telmar-site stop " + server.string())) << created.output;

  // server=${SITE} marks a site that runs its own server; the placeholder is expanded when the
  // file is read.
  EXPECT_EQ(readFile(server / "site.ini"), "[site]\ndb=postgresql\nserver=${SITE}\ndatabase=telmar\nstations=90\n");
  const std::string odbcIni = readFile(server / "odbc.ini");
  // Each section's body runs from its header to the next blank line. If no blank line follows,
  // find returns npos and substr takes the rest of the file.
  for (const char* dsn : {"[TELMARykt]\n", "[TELMARdb]\n"}) {
    const size_t section = odbcIni.find(dsn);
    ASSERT_NE(section, std::string::npos) << odbcIni;
    const std::string body = odbcIni.substr(section, odbcIni.find("\n\n", section) - section);
    // "\nDatabase=telmar" has no trailing newline, so it checks only that the value starts with
    // telmar.
    for (const char* line :
         {"\nDriver=PostgreSQL Unicode\n", "\nServername=${SITE}/run\n", "\nPort=5432\n", "\nDatabase=telmar"})
      EXPECT_TRUE(contains(body, line)) << line << " in\n" << body;
  }
  const std::string odbcinst = readFile(server / "odbcinst.ini");
  // rfind(..., 0) == 0 is a starts-with check: the pooling block must come first, followed by the
  // driver section.
  EXPECT_EQ(odbcinst.rfind("[ODBC]\nPooling=Yes\nBusyWait=20\n\n[PostgreSQL Unicode]\n", 0), 0u) << odbcinst;
  EXPECT_TRUE(contains(odbcinst, "\nCPTimeout=60\n")) << odbcinst;
  EXPECT_TRUE(contains(odbcinst, "/psqlodbcw.so\n")) << odbcinst;

  // No TCP port; only local connections; the data belong to an owner role
  // that the stations' logins are not members of.
  EXPECT_EQ(sqlOutput(server, "SELECT current_setting('listen_addresses') || '/' || current_setting('port')"),
            "/5432\n");
  EXPECT_EQ(sqlOutput(server, "SELECT DISTINCT tableowner FROM pg_tables WHERE schemaname = 'public'"),
            "telmar_owner\n");
  // Both logins are members of telmar_station and can log in; "t" is PostgreSQL's true.
  EXPECT_EQ(sqlOutput(server,
                      "SELECT r.rolname, r.rolcanlogin FROM pg_roles r"
                      " JOIN pg_auth_members m ON m.member = r.oid"
                      " JOIN pg_roles g ON g.oid = m.roleid AND g.rolname = 'telmar_station'"
                      " ORDER BY r.rolname"),
            "SA|t\nsa|t\n");
  // A sample site has four cards.
  EXPECT_EQ(sqlOutput(server, "SELECT count(*) FROM SavingsCard"), "4\n");
  EXPECT_EQ(siteCommand("check", server).exitCode, 0);

  // A second create on the same folder is refused with exit 1 and suggests destroy.
  const CommandResult again = siteCommand("create", server, "--db postgresql");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(contains(again.output, "telmar-site destroy " + server.string())) << again.output;

  // A station joins the server's database telmar; the server stays its site's.
  const fs::path station = temp.path() / "st";
  // A station made with --server points its DSNs at the server's socket folder and stores the
  // server's path in site.ini.
  const CommandResult joined = siteCommand("create", station, "--db postgresql --server " + shellQuoted(server));
  ASSERT_EQ(joined.exitCode, 0) << joined.output;
  EXPECT_TRUE(contains(readFile(station / "odbc.ini"), "\nServername=" + server.string() + "/run\n"));
  EXPECT_TRUE(contains(readFile(station / "site.ini"), "\nserver=" + server.string() + "\ndatabase=telmar\n"));
  // The station posts 12.00 to card 2002, which holds 300.00. Seeing 288.00 on the server shows
  // that both use the same database.
  ASSERT_EQ(sqlOutput(station, statementFor(DbKind::Postgresql, posting("2002", "12.00"))), "");
  EXPECT_EQ(sqlOutput(server, "SELECT Surplus FROM SavingsCard WHERE CardID = '2002'"), "288.00\n");
  // On a station, start and stop succeed without acting and name the site that owns the server.
  for (const char* command : {"start", "stop"}) {
    const CommandResult result = siteCommand(command, station);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(contains(result.output, "belongs to the site " + server.string())) << result.output;
  }
  // Destroying the station removes its folder but leaves the server's data, so the card still
  // shows 288.00.
  EXPECT_EQ(siteCommand("destroy", station).exitCode, 0);
  EXPECT_FALSE(fs::exists(station));
  EXPECT_EQ(sqlOutput(server, "SELECT Surplus FROM SavingsCard WHERE CardID = '2002'"), "288.00\n");

  // Stop and start, each idempotent.
  EXPECT_TRUE(contains(siteCommand("start", server).output, "already running"));
  EXPECT_TRUE(contains(siteCommand("stop", server).output, "stopped the server"));
  EXPECT_TRUE(contains(siteCommand("stop", server).output, "not running"));
  // While the server is stopped, `sql` fails and `check` exits 3 rather than 1, saying it could
  // not check.
  EXPECT_NE(siteCommand("sql", server, "'SELECT 1'").exitCode, 0);
  const CommandResult unchecked = siteCommand("check", server);
  EXPECT_EQ(unchecked.exitCode, 3) << unchecked.output;
  EXPECT_TRUE(contains(unchecked.output, "could not check " + server.string())) << unchecked.output;
  EXPECT_TRUE(contains(siteCommand("start", server).output, "started the server"));
  EXPECT_EQ(sqlOutput(server, "SELECT Surplus FROM SavingsCard WHERE CardID = '2002'"), "288.00\n");

  // A server that was killed leaves its postmaster.pid behind: start
  // starts it again rather than taking it for running.
  const std::string pidFile = (server / "pgdata" / "postmaster.pid").string();
  // The first line of postmaster.pid is the server's PID. SIGKILL gives the server no chance to
  // remove the file.
  ASSERT_EQ(runCommand("kill -KILL $(head -n 1 " + shellQuoted(pidFile) + ")").exitCode, 0);
  ASSERT_TRUE(fs::exists(pidFile));
  const CommandResult restarted = siteCommand("start", server);
  EXPECT_EQ(restarted.exitCode, 0) << restarted.output;
  EXPECT_TRUE(contains(restarted.output, "started the server")) << restarted.output;
  EXPECT_EQ(sqlOutput(server, "SELECT Surplus FROM SavingsCard WHERE CardID = '2002'"), "288.00\n");

  // A postmaster.pid naming a live process that is no server: start says
  // so and fails instead of calling it running.
  siteCommand("stop", server);
  const std::string owner = geteuid() == 0 ? "runuser -u postgres -- " : "";
  // `echo $!` prints the PID of the background sleep followed by a newline. That output then
  // becomes the first line of the forged pid file, and the data folder the second.
  const CommandResult sleeper = runCommand(owner + "sh -c 'sleep 60 >/dev/null 2>&1 & echo $!'");
  ASSERT_EQ(sleeper.exitCode, 0) << sleeper.output;
  std::ofstream(pidFile) << sleeper.output << (server / "pgdata").string() << "\n";
  const CommandResult fooled = siteCommand("start", server);
  EXPECT_EQ(fooled.exitCode, 1) << fooled.output;
  EXPECT_TRUE(contains(fooled.output, "does not accept connections")) << fooled.output;
  // Ends the sleeper and removes the forged file so that start can bring the real server up.
  runCommand("kill " + sleeper.output);
  fs::remove(pidFile);
  EXPECT_TRUE(contains(siteCommand("start", server).output, "started the server"));

  // A stopped server is destroyed as well as a running one.
  siteCommand("stop", server);
  const CommandResult destroyed = siteCommand("destroy", server);
  EXPECT_EQ(destroyed.exitCode, 0) << destroyed.output;
  EXPECT_FALSE(fs::exists(server));
}

// A site left by an interrupted create, holding only pgdata and a minimal site.ini, must still be
// removed completely by destroy.
TEST(PostgresqlServerSite, DestroyRemovesWhatAnInterruptedCreateLeft) {
  TempDir temp;
  const fs::path site = temp.path() / "half";
  fs::create_directories(site / "pgdata");
  std::ofstream(site / "site.ini") << "[site]\ndb=postgresql\n";

  const CommandResult result = siteCommand("destroy", site);

  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(fs::exists(site));
}

// A 100-character folder name under the temporary folder makes the server's socket path exceed the
// 107 bytes a Unix socket path may hold, so create refuses and makes nothing.
TEST(PostgresqlServerSite, RefusesASocketPathBeyondTheUnixLimit) {
  TempDir temp;
  const fs::path site = temp.path() / std::string(100, 'd');

  const CommandResult result = siteCommand("create", site, "--db postgresql");

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(contains(result.output, "longer than 107 bytes")) << result.output;
  EXPECT_FALSE(fs::exists(site));
}

// A folder without a site.ini is refused, and its files are left untouched.
TEST(SiteDestroy, RefusesAFolderThatIsNotASite) {
  TempDir temp;
  std::ofstream(temp.path() / "notes.txt") << "keep";

  const CommandResult result = siteCommand("destroy", temp.path());

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(contains(result.output, "not a site")) << result.output;
  EXPECT_EQ(readFile(temp.path() / "notes.txt"), "keep");
}

// databasesNamed counts the databases of that name on the shared test server.
class PostgresqlStationTest : public KindTest {
 protected:
  static std::string databasesNamed(const std::string& name) {
    return sqlOutput(TestPgServer(), "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'");
  }
};

// The database name carries the process ID so that concurrent runs do not collide. --no-sample
// leaves no cards, and --pooling off writes Pooling=No.
TEST_F(PostgresqlStationTest, MakesItsOwnDatabaseAndDropsItOnDestroy) {
  TempDir temp;
  const std::string database = "station_" + std::to_string(getpid());
  const fs::path station = temp.path() / "st";

  const CommandResult created = siteCommand(
      "create", station,
      "--db postgresql --no-sample --pooling off --server " + shellQuoted(TestPgServer()) + " --database " + database);
  ASSERT_EQ(created.exitCode, 0) << created.output;
  EXPECT_EQ(databasesNamed(database), "1\n");
  EXPECT_EQ(sqlOutput(station, "SELECT current_database(), (SELECT count(*) FROM SavingsCard)"), database + "|0\n");
  EXPECT_EQ(readFile(station / "odbcinst.ini").rfind("[ODBC]\nPooling=No\nBusyWait=20\n", 0), 0u);

  EXPECT_EQ(siteCommand("destroy", station).exitCode, 0);
  EXPECT_EQ(databasesNamed(database), "0\n");
}

// A SQLite site and a plain folder are both refused. The same target path can be reused because
// each refusal must leave it absent.
TEST_F(PostgresqlStationTest, RefusesAServerThatIsNotAServerSite) {
  TempDir temp;
  SiteFixture sqliteSite;
  for (const fs::path& notServer : {sqliteSite.dir(), temp.path()}) {
    const CommandResult result =
        siteCommand("create", temp.path() / "st", "--db postgresql --server " + shellQuoted(notServer));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(contains(result.output, "--server " + notServer.string())) << result.output;
    EXPECT_FALSE(fs::exists(temp.path() / "st"));
  }
}

// A server the hotel already runs (here: the test server, reached as its
// administrator): roles where missing, the database with its schema and
// privileges, and no server of the site's own.
TEST_F(PostgresqlStationTest, SetsUpADatabaseOnAServerGivenAnAdministratorsConnection) {
  // The administrator connection reaches the test server through its socket folder as the postgres
  // user.
  TempDir temp;
  const std::string database = "hotel_" + std::to_string(getpid());
  const fs::path site = temp.path() / "hotel";
  const std::string admin = shellQuoted("host=" + TestPgServer() + "/run port=5432 user=postgres");

  const CommandResult created =
      siteCommand("create", site, "--db postgresql --admin " + admin + " --database " + database);
  ASSERT_EQ(created.exitCode, 0) << created.output;
  // With --admin no pgdata is made, because the site uses an existing server.
  EXPECT_FALSE(fs::exists(site / "pgdata"));
  EXPECT_TRUE(contains(readFile(site / "odbc.ini"),
                       "\nServername=" + TestPgServer() + "/run\nPort=5432\nDatabase=" + database + "\n"));
  EXPECT_EQ(sqlOutput(site,
                      "SELECT DISTINCT tableowner FROM pg_tables WHERE schemaname = 'public';"
                      " SELECT count(*) FROM SavingsCard"),
            "telmar_owner\n4\n");
  // Creating a second site on the same database is refused, and the database is still there
  // exactly once.
  const CommandResult again =
      siteCommand("create", temp.path() / "again", "--db postgresql --admin " + admin + " --database " + database);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(contains(again.output, "exists already")) << again.output;
  EXPECT_EQ(databasesNamed(database), "1\n");

  // Connecting as sa directly: a posting succeeds, but a plain UPDATE of a balance is denied, so a
  // station changes money only through the calls.
  PGconn* station = PQconnectdb(("host=" + TestPgServer() + "/run port=5432 user=sa dbname=" + database).c_str());
  ASSERT_EQ(PQstatus(station), CONNECTION_OK) << PQerrorMessage(station);
  PGresult* posted = PQexec(station, statementFor(DbKind::Postgresql, posting("2002", "12.00")).c_str());
  EXPECT_EQ(PQresultStatus(posted), PGRES_COMMAND_OK) << PQresultErrorMessage(posted);
  PQclear(posted);
  PGresult* raised = PQexec(station, "UPDATE SavingsCard SET Surplus = 1000");
  EXPECT_TRUE(contains(PQresultErrorMessage(raised), "permission denied")) << PQresultErrorMessage(raised);
  PQclear(raised);
  PQfinish(station);
  EXPECT_EQ(siteCommand("check", site).exitCode, 0);

  // Destroy drops the site's database from the server.
  EXPECT_EQ(siteCommand("destroy", site).exitCode, 0);
  EXPECT_EQ(databasesNamed(database), "0\n");
}

// ---------------------------------------------------------------- schema drift

// What a column holds, as both editions should agree on it.
struct ColumnShape {
  std::string name;  // lower case: PostgreSQL folds unquoted names
  std::string kind;  // integer, text, money or time
  bool notNull;
  std::string defaultValue;  // without quotes and casts; "none" when there is none

  // Every field takes part, so a difference in type, nullability or default shows up as well as a
  // rename.
  bool operator==(const ColumnShape& other) const {
    return name == other.name && kind == other.kind && notNull == other.notNull && defaultValue == other.defaultValue;
  }
};

std::ostream& operator<<(std::ostream& out, const ColumnShape& c) {
  return out << c.name << ':' << c.kind << (c.notNull ? ":not null" : ":null") << ":default " << c.defaultValue;
}

using Schema = std::map<std::string, std::vector<ColumnShape>>;

// Each character goes through unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// '0.00' -> 0.00, ''::character varying -> (empty), NULL -> none.
std::string plainDefault(const std::optional<std::string>& value) {
  if (!value) return "none";
  // Cuts at the first "::" cast, then strips one pair of surrounding quotes. For example,
  // "'0.00'::numeric" becomes "'0.00'" and then "0.00".
  std::string text = value->substr(0, value->find("::"));
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') text = text.substr(1, text.size() - 2);
  return text;
}

// SQLite keeps money as text; these are its money columns (db/README.md).
bool isSqliteMoneyColumn(const std::string& name) {
  // Thirteen names, matched by column name alone in whatever table they appear.
  static const char* const money[] = {"amountdebit", "amountcredit",  "surplus",     "foregift",  "quota",
                                      "lastamount1", "largestamount", "lastamount2", "memberfee", "opening",
                                      "amount",      "balanceafter",  "balance"};
  return std::find(std::begin(money), std::end(money), name) != std::end(money);
}

// YktCaller is SQLite's alone: the caller of the call under way, which the
// platform writes there in the call's transaction and PostgreSQL reads from
// the call's own text.
Schema sqliteSchema(Connection& db) {
  // Reads every table except SQLite's own and YktCaller, with columns in declaration order. A
  // primary-key column counts as not null, as PostgreSQL treats its primary keys.
  Schema schema;
  for (const auto& table : db.rows("SELECT name FROM sqlite_master WHERE type = 'table'"
                                   " AND name NOT LIKE 'sqlite_%' AND name <> 'YktCaller'")) {
    auto& columns = schema[lowered(*table[0])];
    for (const auto& c : db.rows("SELECT name, type, \"notnull\" OR pk > 0, dflt_value FROM pragma_table_info('" +
                                 *table[0] + "') ORDER BY cid")) {
      const std::string name = lowered(*c[0]), type = *c[1];
      // The declared type decides the kind: INTEGER is integer and DATETIME is time. Any other
      // column is money if its name is in the list and text otherwise; Surplus, for example,
      // becomes money.
      const std::string kind = type == "INTEGER"           ? "integer"
                               : type == "DATETIME"        ? "time"
                               : isSqliteMoneyColumn(name) ? "money"
                                                           : "text";
      columns.push_back({name, kind, *c[2] == "1", plainDefault(c[3])});
    }
  }
  return schema;
}

// Reads the public base tables only (the join drops views), with columns in ordinal order. The
// names are already lower case from PostgreSQL's folding.
Schema postgresqlSchema(Connection& db) {
  Schema schema;
  for (const auto& c : db.rows("SELECT c.table_name, c.column_name, c.data_type, c.is_nullable, c.column_default"
                               "  FROM information_schema.columns c"
                               "  JOIN information_schema.tables t USING (table_schema, table_name)"
                               " WHERE c.table_schema = 'public' AND t.table_type = 'BASE TABLE'"
                               " ORDER BY c.table_name, c.ordinal_position")) {
    const std::string type = *c[2];
    // A type outside the four becomes "unexpected <type>", which can never equal a SQLite kind and
    // names the type in the failure message.
    const std::string kind = type == "integer"                 ? "integer"
                             : type == "numeric"               ? "money"
                             : type.rfind("timestamp", 0) == 0 ? "time"
                             : type == "character varying"     ? "text"
                                                               : "unexpected " + type;
    schema[*c[0]].push_back({*c[1], kind, *c[3] == "NO", plainDefault(c[4])});
  }
  return schema;
}

// Both sites are made with --no-sample. Each of the 14 SQLite tables must exist on PostgreSQL with
// an identical column list; the final size check catches extra PostgreSQL tables.
TEST_F(PostgresqlStationTest, SchemaHasTheSqliteTablesAndColumnsInTheSameOrder) {
  SiteFixture sqliteSite(DbKind::Sqlite, "--no-sample");
  SiteFixture postgresqlSite(DbKind::Postgresql, "--no-sample");

  const Schema sqlite = sqliteSchema(sqliteSite.db());
  // The PostgreSQL side is read through the administrator connection.
  const Schema postgresql = postgresqlSchema(postgresqlSite.admin());

  ASSERT_EQ(sqlite.size(), 14u);
  EXPECT_EQ(sqlite.at("savingscard").size(), 58u);
  for (const auto& [table, columns] : sqlite) {
    ASSERT_EQ(postgresql.count(table), 1u) << table;
    EXPECT_EQ(postgresql.at(table), columns) << table;
  }
  EXPECT_EQ(postgresql.size(), sqlite.size());
}

}  // namespace
}  // namespace telmar_test
