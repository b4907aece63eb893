#include "odbc_site.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dbtest {
namespace {

using telmar_test::DbKind;

// Set once by OdbcSite::SetUp and read by DriverSection, DataSource and SiteFolder; it is empty
// until the environment has been set up.
std::string g_siteFolder;

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The platform writes each call's caller into YktCaller first.
std::vector<std::string> SqliteProcedure(const std::string& name) {
  // SQLite has no procedures, so a view with an INSTEAD OF INSERT trigger stands in and copies
  // each row into Calls. The drops come first, so a second call rebuilds the view and empties
  // Calls, while YktCaller is only created when absent and keeps its rows.
  return {"DROP VIEW IF EXISTS " + name,
          "DROP TABLE IF EXISTS Calls",
          "CREATE TABLE Calls (A TEXT, B TEXT, C TEXT)",
          "CREATE TABLE IF NOT EXISTS YktCaller (Id INTEGER PRIMARY KEY, StationName, StationId, Operator)",
          "CREATE VIEW " + name + " AS SELECT A, B, C FROM Calls",
          "CREATE TRIGGER " + name + "Call INSTEAD OF INSERT ON " + name +
              " BEGIN INSERT INTO Calls VALUES (NEW.A, NEW.B, NEW.C); END"};
}

std::vector<std::string> PostgresqlProcedure(const std::string& name) {
  return {"DROP PROCEDURE IF EXISTS " + name, "DROP TABLE IF EXISTS Calls",
          "CREATE TABLE Calls (A TEXT, B TEXT, C TEXT)",
          "CREATE PROCEDURE " + name + "(a text, b text, c text) LANGUAGE sql AS 'INSERT INTO Calls VALUES (a, b, c)'"};
}

// SQLite reads [dbo].[CardTable] as the table CardTable of a schema dbo that
// it does not know; to PostgreSQL the brackets are a syntax error.
const Quirks kSqlite{DbKind::Sqlite, "no such table", "State:HY000,Native:1,", "select hex(Name) as H from Guest",
                     "dbo",          SqliteProcedure};
const Quirks kPostgresql{DbKind::Postgresql, "does not exist",
                         "State:42P01,",     "select upper(encode(convert_to(Name, 'UTF8'), 'hex')) as H from Guest",
                         "syntax error",     PostgresqlProcedure};

// The driver of each database, and a data source whose driver is missing.
std::string DriverSection(const Quirks& quirks) {
  const std::string folder = "/usr/lib/x86_64-linux-gnu/odbc/";
  // DontDLClose keeps the driver loaded, so that leak reports can name it.
  const std::string driver = quirks.kind == DbKind::Sqlite
                                 ? "[SQLite3]\nDriver=" + folder + "libsqlite3odbc.so\n"
                                 : "[PostgreSQL Unicode]\nDriver=" + folder + "psqlodbcw.so\n";
  // Nothing ever writes no-such-driver.so into the fresh site folder, so a connect through the
  // BrokenDriver data source fails when the driver manager loads the library.
  return driver + "DontDLClose=1\n[Missing]\nDriver=" + g_siteFolder + "/no-such-driver.so\n";
}

// The process id keeps parallel test processes apart; for example, pid 4242 with "ykt" gives
// pdb4242_ykt.
std::string PostgresqlDatabase(const std::string& suffix) { return "pdb" + std::to_string(getpid()) + "_" + suffix; }

// -X skips the user's psqlrc and ON_ERROR_STOP=1 makes a failing statement give a nonzero exit.
// The SQL is wrapped in single quotes, so it must not contain one. The raw std::system status is
// returned, where zero means success.
int Psql(const std::string& login, const std::string& database, const std::string& sql) {
  const std::string command = "psql -X -q -v ON_ERROR_STOP=1 -h '" + telmar_test::TestPgServer() + "/run' -p 5432 -U " +
                              login + " -d " + database + " -c '" + sql + "' >/dev/null";
  return std::system(command.c_str());
}

// A database of its own, owned by SA; what SA or sa make there, the other
// may use too, as the one login of the module's that both spellings are.
void MakePostgresqlDatabase(const std::string& name) {
  // SA is quoted and so keeps its upper case, while unquoted sa folds to lower case: these are two
  // different roles. Each of the next two grants, run as one role, opens to the other role the
  // tables and routines that role creates.
  ASSERT_EQ(Psql("postgres", "postgres", "CREATE DATABASE " + name + " OWNER \"SA\""), 0);
  ASSERT_EQ(Psql("SA", name,
                 "GRANT ALL ON SCHEMA public TO sa; ALTER DEFAULT PRIVILEGES GRANT ALL ON TABLES TO sa;"
                 " ALTER DEFAULT PRIVILEGES GRANT ALL ON ROUTINES TO sa"),
            0);
  ASSERT_EQ(Psql("sa", name,
                 "ALTER DEFAULT PRIVILEGES GRANT ALL ON TABLES TO \"SA\";"
                 " ALTER DEFAULT PRIVILEGES GRANT ALL ON ROUTINES TO \"SA\""),
            0);
}

std::string DataSource(const std::string& name, const std::string& database) {
  if (DatabaseQuirks().kind == DbKind::Sqlite) {
    // Each SQLite database is a file in the site folder, for example <site>/ykt.db.
    return "[" + name + "]\nDriver=SQLite3\nDatabase=" + g_siteFolder + "/" + database + ".db\n";
  }
  return "[" + name + "]\nDriver=PostgreSQL Unicode\nServername=" + telmar_test::TestPgServer() +
         "/run\nPort=5432\nDatabase=" + PostgresqlDatabase(database) + "\n";
}

class OdbcSite : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/platform-db-XXXXXX";
    // mkdtemp rewrites the X's in the string's own buffer, so pattern then holds the real folder
    // name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    g_siteFolder = pattern;
    if (DatabaseQuirks().kind == DbKind::Postgresql) {
      for (const char* database : {"ykt", "hotel"}) MakePostgresqlDatabase(PostgresqlDatabase(database));
    }
    WriteFile(g_siteFolder + "/odbcinst.ini", DriverSection(DatabaseQuirks()));
    // Defines three data sources: the one-card database, the hotel database, and one whose driver
    // entry names the missing library.
    WriteFile(g_siteFolder + "/odbc.ini", DataSource("Telmarykt", "ykt") + DataSource("TELMARdb", "hotel") +
                                              "[BrokenDriver]\nDriver=Missing\nDatabase=" + g_siteFolder +
                                              "/broken.db\n");
    // Before the first ODBC call: the driver manager reads them once.
    setenv("ODBCSYSINI", g_siteFolder.c_str(), 1);
    // The last argument 1 overwrites any value already in the environment.
    setenv("ODBCINI", (g_siteFolder + "/odbc.ini").c_str(), 1);
  }

  // Return codes are ignored here, so the folder is removed even if a drop fails; WITH (FORCE)
  // ends sessions that are still connected, which would otherwise block the drop.
  void TearDown() override {
    if (DatabaseQuirks().kind == DbKind::Postgresql) {
      for (const char* database : {"ykt", "hotel"}) {
        Psql("postgres", "postgres", "DROP DATABASE IF EXISTS " + PostgresqlDatabase(database) + " WITH (FORCE)");
      }
    }
    std::filesystem::remove_all(g_siteFolder);
  }
};

}  // namespace

// Any build value other than "postgresql" selects SQLite.
const Quirks& DatabaseQuirks() { return std::string(TELMAR_TEST_DB) == "postgresql" ? kPostgresql : kSqlite; }

std::string SiteFolder() { return g_siteFolder; }

DbFailure DbFailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (CDBException* e) {
    // The strings are copied out before Delete frees the exception. Exceptions of other types are
    // not caught here and pass on to the caller.
    DbFailure failure{e->m_strError.str(), e->m_strStateNativeOrigin.str()};
    e->Delete();
    return failure;
  }
  // The failure is non-fatal and the result is empty, so DbErrorOf then returns "" and the
  // callers' EXPECT_NE checks against "" also fail.
  ADD_FAILURE() << "no CDBException was raised";
  return DbFailure{};
}

void OneCardTest::Run(std::initializer_list<const char*> statements) {
  // Statements run in order, and the first one that throws stops the rest.
  for (const char* statement : statements) m_db.ExecuteSQL(statement);
}

void CreateProcedure(CDatabase& db, const char* name) {
  for (const std::string& statement : DatabaseQuirks().procedureStandIn(name)) db.ExecuteSQL(statement.c_str());
  RecordSchemaVersion(db, std::to_string(TELMAR_SCHEMA_VERSION).c_str());
}

void RecordSchemaVersion(CDatabase& db, const char* version) {
  // Dropping first leaves at most one version row however often this is called; with nullptr, no
  // table remains at all.
  db.ExecuteSQL("DROP TABLE IF EXISTS TelmarSchema");
  if (!version) return;
  db.ExecuteSQL("CREATE TABLE TelmarSchema (Id INTEGER PRIMARY KEY, Version INTEGER, Release VARCHAR(20))");
  // The version is pasted into the SQL unquoted, so it must be the text of a number.
  db.ExecuteSQL((std::string("INSERT INTO TelmarSchema VALUES (1, ") + version + ", 'test')").c_str());
}

}  // namespace dbtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dbtest::OdbcSite);
  return RUN_ALL_TESTS();
}
