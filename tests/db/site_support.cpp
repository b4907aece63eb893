/*
 * Support for the database tests: runs shell commands and the site tool with stdout and stderr
 * captured together, manages temporary directories, and writes the text of the posting and
 * cancellation procedure calls. Connection is the common interface through which SqliteConnection
 * and PgConnection run statements and read rows, with NULL kept as an empty optional. SiteFixture
 * creates a site through the site tool, opens a connection to it, opens an admin connection on
 * first use, and has the tool destroy the site when the fixture goes away.
 */
#include "site_support.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telmar_test {

namespace fs = std::filesystem;

// Values outside the three logins give an empty name.
const char* loginName(Login login) {
  switch (login) {
    case Login::SA:
      return "SA";
    case Login::sa:
      return "sa";
    case Login::Admin:
      return "telmar_admin";
  }
  return "";
}

// Stderr is merged into the captured output, which is read until end of file. A command ended by a
// signal gets exit code -1. Only a failure to start the shell throws.
CommandResult runCommand(const std::string& commandLine) {
  FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + commandLine);
  std::string output;
  std::array<char, 4096> buffer{};
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  const int status = pclose(pipe);
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {exitCode, output};
}

// Each single quote becomes '\'' inside single quotes. For example, it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CommandResult runSiteTool(const std::string& arguments) {
  return runCommand(shellQuoted(TELMAR_SITE_TOOL) + " " + arguments);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "telmar-db-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, which is why the pattern is a modifiable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // 0711 lets other users pass through the directory without listing it.
  chmod(path_.c_str(), 0711);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Removal errors are ignored, so a destructor never throws.
  fs::remove_all(path_, ignored);
}

// ---------------------------------------------------------------- statements

std::string transId(const std::string& cardText, const std::string& amountText) {
  // The same text serves as a posting's argument and as the key a cancellation looks up. For
  // example, 2002 and 30.00 give "2002,30.00,".
  return cardText + "," + amountText + ",";
}

static std::string commonArguments(const std::string& cardText, const std::string& amountText,
                                   const std::string& operatorName, const std::string& dateText) {
  // atoi drops leading zeros, so card 000123 is passed as 123, while the transaction id keeps
  // "000123".
  return std::to_string(std::atoi(cardText.c_str())) + ",'" + dateText + "',101," + amountText + ",'" +
         transId(cardText, amountText) + "','" + operatorName + "',1,0,0";
}

ProcedureCall posting(const std::string& cardText, const std::string& amountText, const std::string& operatorName,
                      const std::string& dateText) {
  return {"zorYkt", commonArguments(cardText, amountText, operatorName, dateText)};
}

ProcedureCall vekPosting(const std::string& cardText, const std::string& amountText, const std::string& transCode,
                         const std::string& station) {
  return {"vekYkt", commonArguments(cardText, amountText, "OP1", "2024-05-01") + "," + transCode + "," + station};
}

// Only the transaction id differs between cancellations; the other arguments are fixed.
ProcedureCall cancellation(const std::string& transId) { return {"zorYkt", "1,'1',1,1,'" + transId + "','ss',1,1,0"}; }

std::string statementFor(DbKind kind, const ProcedureCall& call) {
  // On SQLite a call is written as an INSERT into a relation named after the procedure, with the
  // same arguments.
  if (kind == DbKind::Sqlite) return "INSERT INTO " + call.procedure + " VALUES (" + call.arguments + ")";
  return "CALL " + call.procedure + "(" + call.arguments + ")";
}

// ---------------------------------------------------------------- connections

std::optional<std::string> Connection::text(const std::string& sql) {
  // The first cell of the first row. The result is empty when there are no rows, no columns, or
  // the cell is NULL.
  const auto all = rows(sql);
  if (all.empty() || all.front().empty()) return std::nullopt;
  return all.front().front();
}

long long Connection::integer(const std::string& sql) {
  const auto value = text(sql);
  if (!value) throw std::runtime_error("no value: " + sql);
  // stoll throws when the value is not a number.
  return std::stoll(*value);
}

// Rows are joined by commas and cells by |, with NULL written as null. For example, rows {1, NULL}
// and {2, x} give "1|null,2|x".
std::string Connection::list(const std::string& sql) {
  std::string joined;
  for (const auto& row : rows(sql)) {
    if (!joined.empty()) joined += ',';
    for (size_t i = 0; i < row.size(); ++i) joined += (i ? "|" : "") + row[i].value_or("null");
  }
  return joined;
}

std::string Connection::moneyState() {
  // Each line is prefixed with a letter for its table and sorted, so two snapshots compare equal
  // only if no balance, Surplus or cancel flag has changed.
  return list(
      "SELECT 'S' || CardID || '=' || Surplus AS line FROM SavingsCard"
      " UNION ALL SELECT 'G' || Acct || '=' || Balance FROM GstProfile"
      " UNION ALL SELECT 'R' || Acct || '=' || Balance FROM GrpProfile"
      " UNION ALL SELECT 'T' || Acct || '=' || Balance FROM Tamain"
      " UNION ALL SELECT 'P' || PayNo || '=' || cancel FROM yktpaydetail"
      " ORDER BY 1");
}

namespace {

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(const fs::path& file) {
    // Without a create flag, a missing database file is an error. The handle is closed even on
    // failure.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string error = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file.string() + ": " + error);
    }
    // The sites' data sources wait this long for another station's write.
    sqlite3_busy_timeout(db_, 10000);
  }
  ~SqliteConnection() override { sqlite3_close(db_); }

  DbKind kind() const override { return DbKind::Sqlite; }

  StatementResult exec(const std::string& sql) override {
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    // The message is copied before sqlite3_free releases it.
    StatementResult result{code == SQLITE_OK, message != nullptr ? message : ""};
    sqlite3_free(message);
    return result;
  }

  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql) override {
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in sql is prepared; every value comes back as text unless it is
    // NULL.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("bad query: ") + sqlite3_errmsg(db_) + ": " + sql);
    std::vector<std::vector<std::optional<std::string>>> result;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      auto& row = result.emplace_back();
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (sqlite3_column_type(statement, i) == SQLITE_NULL)
          row.emplace_back();
        else
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
      }
    }
    sqlite3_finalize(statement);
    // A step that stops with an error rather than reaching the end throws, after the statement is
    // finalized.
    if (step != SQLITE_DONE) throw std::runtime_error("query failed: " + sql);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

class PgConnection : public Connection {
 public:
  PgConnection(const std::string& server, const std::string& database, const std::string& user) {
    const std::string conninfo = "host=" + server + "/run port=5432 user=" + user + " dbname=" + database;
    pg_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(pg_) != CONNECTION_OK) {
      const std::string error = PQerrorMessage(pg_);
      PQfinish(pg_);
      throw std::runtime_error("cannot connect (" + conninfo + "): " + error);
    }
    // Rows then come back encoded as UTF-8.
    PQsetClientEncoding(pg_, "UTF8");
  }
  ~PgConnection() override { PQfinish(pg_); }

  DbKind kind() const override { return DbKind::Postgresql; }

  StatementResult exec(const std::string& sql) override {
    PGresult* result = PQexec(pg_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // An empty query counts as success, and on success the error message is empty.
    const bool succeeded = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
    StatementResult outcome{succeeded, PQresultErrorMessage(result)};
    PQclear(result);
    return outcome;
  }

  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql) override {
    PGresult* result = PQexec(pg_, sql.c_str());
    // Only statements that return rows are accepted here; anything else throws with the server's
    // message.
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      const std::string error = PQresultErrorMessage(result);
      PQclear(result);
      throw std::runtime_error("query failed: " + error + ": " + sql);
    }
    std::vector<std::vector<std::optional<std::string>>> all(PQntuples(result));
    for (int r = 0; r < PQntuples(result); ++r)
      for (int c = 0; c < PQnfields(result); ++c)
        all[r].push_back(PQgetisnull(result, r, c) ? std::nullopt
                                                   : std::optional<std::string>(PQgetvalue(result, r, c)));
    PQclear(result);
    return all;
  }

 private:
  PGconn* pg_ = nullptr;
};

// A database name no other test process uses at the same time.
std::string freshDatabaseName() {
  static std::atomic<int> counter{0};
  // The process id separates concurrent test processes, and the counter separates sites within one
  // process.
  return "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

}  // namespace

// ---------------------------------------------------------------- sites

SiteFixture::SiteFixture(DbKind kind, const std::string& createOptions) : kind_(kind), site_(temp_.path() / "site") {
  // PostgreSQL sites get their own fresh database on the test server; createOptions are appended
  // to the create command as they are. If creation fails, the constructor throws with the tool's
  // output.
  std::string arguments = "create " + shellQuoted(site_.string()) + " --db " + KindName(kind);
  if (kind == DbKind::Postgresql) {
    database_ = freshDatabaseName();
    arguments += " --server " + shellQuoted(TestPgServer()) + " --database " + database_;
  }
  const CommandResult created = runSiteTool(arguments + " " + createOptions);
  if (created.exitCode != 0) throw std::runtime_error("telmar-site create failed: " + created.output);
  db_ = connect();
}

SiteFixture::~SiteFixture() {
  // Both connections are closed before the tool destroys the site, so none stays open on it. The
  // tool's result is ignored.
  db_.reset();
  admin_.reset();
  runSiteTool("destroy " + shellQuoted(site_.string()));
}

std::unique_ptr<Connection> SiteFixture::connect(Login login) const {
  // Each call opens a new connection; on SQLite the login is not used.
  if (kind_ == DbKind::Sqlite) return std::make_unique<SqliteConnection>(site_ / "telmar.db");
  return std::make_unique<PgConnection>(TestPgServer(), database_, loginName(login));
}

Connection& SiteFixture::admin() {
  // Opened on first use and kept for the fixture's lifetime.
  if (!admin_) admin_ = connect(Login::Admin);
  return *admin_;
}

CommandResult SiteFixture::check() const { return runSiteTool("check " + shellQuoted(site_.string())); }

CommandResult SiteFixture::sql(const std::string& statement) const {
  // The statement is quoted as a single argument to the tool.
  return runSiteTool("sql " + shellQuoted(site_.string()) + " " + shellQuoted(statement));
}

}  // namespace telmar_test
