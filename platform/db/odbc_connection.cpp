#include "db/odbc_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "db/odbc_diagnostics.h"
#include "db/odbc_result_reader.h"
#include "db/odbc_text.h"
#include "db/schema_version.h"

namespace telmar {

// One statement handle serves the connection's statements in turn: psqlODBC
// spends more on making one than on running a short query. It is made on
// first use and closed after each statement; after a failure it is made
// anew rather than trusted in whatever state the driver left it.
struct OdbcConnection::Handle {
  ConnectionHandle connection;
  StatementHandle statement;

  const StatementHandle& Statement();
  void DropStatement() noexcept { statement = StatementHandle(); }
};

namespace {

template <SQLSMALLINT Kind, SQLSMALLINT ParentKind>
OdbcHandle<Kind> AllocateHandle(const OdbcHandle<ParentKind>& parent) {
  SQLHANDLE handle = SQL_NULL_HANDLE;
  CheckOdbc(SQLAllocHandle(Kind, parent.get(), &handle), parent);
  return OdbcHandle<Kind>(handle);
}

// Drivers that cannot limit a statement's time say so with 01S02 (value
// changed) or HYC00 (not implemented); the statement then runs without limit.
void SetStatementTimeAttribute(const StatementHandle& statement, unsigned long seconds) {
  const SQLRETURN rc = SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                                       reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(seconds)), 0);
  if (SQL_SUCCEEDED(rc)) return;
  const Diagnostics diagnostics = ReadDiagnostics(statement);
  if (HasState(diagnostics, "01S02") || HasState(diagnostics, "HYC00")) return;
  throw MakeOdbcError(rc, diagnostics);
}

// SQL_NO_DATA from the execution (a change that touched no row) is success.
void ExecuteDirect(const StatementHandle& handle, const std::string& statement) {
  std::vector<SQLWCHAR> wideStatement = ToSqlWide(statement);
  const SQLRETURN rc = SQLExecDirectW(handle.get(), wideStatement.data(), SQL_NTS);
  if (rc != SQL_NO_DATA) CheckOdbc(rc, handle);
}

void StepThroughResults(const StatementHandle& executed) {
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(executed.get());
    if (rc == SQL_NO_DATA) return;
    CheckOdbc(rc, executed);
  }
}

std::string DbmsNameOf(const ConnectionHandle& connection) {
  SQLWCHAR name[256] = {};
  SQLSMALLINT length = 0;
  CheckOdbc(SQLGetInfoW(connection.get(), SQL_DBMS_NAME, name, sizeof name, &length), connection);
  return FromSqlWide(name, sizeof name / sizeof name[0] - 1);
}

// Class 08 is the standard's "connection exception"; PostgreSQL ends a
// session it shuts down or restarts with 57P01 to 57P03, which psqlODBC
// passes on as they are. After such a report psqlODBC marks the connection
// dead, which covers the reports that carry another state. 25006
// (read_only_sql_transaction) is a session on a cluster's node that is no
// longer the primary: it wrote nothing, and its connection is as good as
// lost, since the primary is elsewhere now.
bool ReportsLostConnection(const OdbcError& error) {
  for (const std::string& state : error.states) {
    if (state.compare(0, 2, "08") == 0 || state.compare(0, 4, "57P0") == 0 || state == "25006") return true;
  }
  return false;
}

bool DriverSaysDead(const ConnectionHandle& connection) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttrW(connection.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

std::string MillisecondsText(unsigned long seconds) {
  return std::to_string(static_cast<unsigned long long>(seconds) * 1000);
}

// The server notices within this time that a station went away, and
// abandons its statement instead of committing it for nobody.
constexpr const char* kClientCheckMilliseconds = "1000";

// psqlODBC keeps a statement's time limit by sending SET statement_timeout
// before and after the statement, two round trips each time. The session's
// settings do the same job: the limit and the watch for a station that went
// away, sent together when the session is new or reset or the limit changes.
void SetSessionLimits(const StatementHandle& statement, DatabaseKind kind, std::optional<unsigned long>& sessionLimit,
                      unsigned long seconds) {
  if (kind != DatabaseKind::PostgreSql) {
    SetStatementTimeAttribute(statement, seconds);
    return;
  }
  if (sessionLimit == seconds) return;
  ExecuteDirect(statement, "SELECT set_config('statement_timeout', '" + MillisecondsText(seconds) +
                               "', false), set_config('client_connection_check_interval', '" +
                               kClientCheckMilliseconds + "', false)");
  SQLFreeStmt(statement.get(), SQL_CLOSE);
  sessionLimit = seconds;
}

std::atomic<long long> g_serverBusyWaitMs{20000};

// PostgreSQL turns a connection away with 53300 when every slot is taken and
// 57P03 while it starts or stops; psqlODBC reports both as 08001 with the
// server's text, so the text tells them (the site's servers speak English,
// lc_messages C). A cluster whose nodes are all standbys for the moment
// (its primary died and another is being promoted) is busy the same way:
// libpq says so of each node it tried for one that takes writes.
bool ServerTurnedAway(const OdbcError& error) {
  for (const std::string& state : error.states) {
    if (state == "53300" || state == "57P03" || state == "57P01") return true;
  }
  // A server that dies while a connection is being made (a cluster's
  // primary at the moment its machine fails) ends it without a word.
  for (const char* text :
       {"too many clients already", "remaining connection slots are reserved", "the database system is starting up",
        "the database system is shutting down", "the database system is not yet accepting connections",
        "the database system is in recovery mode", "session is read-only", "server is in hot standby mode",
        "server closed the connection unexpectedly", "SSL SYSCALL error",
        "SSL connection has been closed unexpectedly"}) {
    if (error.error.find(text) != std::string::npos) return true;
  }
  return false;
}

// Stations that were turned away together come back spread out: each waits
// a random part of a growing step. The step stops growing at half a second:
// a cluster takes writes again within a second or two of its promotion.
std::chrono::milliseconds NextPause(int attempt) {
  static std::mutex mutex;
  static std::minstd_rand random(static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<long long>(getpid())));
  const long step = std::min(100L << std::min(attempt, 3), 500L);
  std::lock_guard<std::mutex> lock(mutex);
  return std::chrono::milliseconds(step / 2 + static_cast<long>(random() % static_cast<unsigned long>(step / 2 + 1)));
}

}  // namespace

void OdbcConnection::SetServerBusyWait(std::chrono::milliseconds wait) { g_serverBusyWaitMs = wait.count(); }

OdbcConnection::Clock::time_point OdbcConnection::BusyWaitEnd(Clock::time_point waitingSince) {
  return waitingSince + std::chrono::milliseconds(g_serverBusyWaitMs.load());
}

OdbcError OdbcConnection::ServerBusy(const OdbcError& cause, Clock::time_point waitingSince) {
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - waitingSince);
  return WithOperatorText(cause,
                          "数据库服务器忙 (连接已满, 或正在启动/关闭), 等待 " + std::to_string(waited.count()) +
                              " 秒后仍无法连接。本次操作没有执行, 请稍后再试。",
                          "the database server is busy; nothing was done");
}

void OdbcConnection::PauseBeforeNextTry(int attempt, Clock::time_point waitingSince) {
  const auto now = Clock::now();
  std::this_thread::sleep_for(std::min<Clock::duration>(NextPause(attempt), BusyWaitEnd(waitingSince) - now));
}

std::unique_ptr<OdbcConnection> OdbcConnection::Open(const std::string& connectString,
                                                     std::optional<OdbcError>& notFound,
                                                     Clock::time_point waitingSince) {
  for (int attempt = 0;; ++attempt) {
    try {
      return OpenOnce(connectString, notFound);
    } catch (const OdbcError& error) {
      if (!ServerTurnedAway(error)) throw;
      if (Clock::now() >= BusyWaitEnd(waitingSince)) throw ServerBusy(error, waitingSince);
      PauseBeforeNextTry(attempt, waitingSince);
    }
  }
}

const StatementHandle& OdbcConnection::Handle::Statement() {
  if (!statement.get()) statement = AllocateHandle<SQL_HANDLE_STMT>(connection);
  return statement;
}

std::unique_ptr<OdbcConnection> OdbcConnection::OpenOnce(const std::string& connectString,
                                                         std::optional<OdbcError>& notFound) {
  auto handle = std::make_unique<Handle>(Handle{AllocateHandle<SQL_HANDLE_DBC>(Environment()), StatementHandle()});
  std::vector<SQLWCHAR> wideConnect = ToSqlWide(connectString);
  const SQLRETURN rc = SQLDriverConnectW(handle->connection.get(), nullptr, wideConnect.data(), SQL_NTS, nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(rc)) {
    // Owned before the questions, so that a failed answer still disconnects.
    std::unique_ptr<OdbcConnection> connection(new OdbcConnection(std::move(handle)));
    connection->m_kind = KindOfDbms(DbmsNameOf(connection->m_handle->connection));
    if (connection->m_kind == DatabaseKind::Sqlite) connection->RememberDatabaseFile();
    return connection;
  }
  const Diagnostics diagnostics = ReadDiagnostics(handle->connection);
  // IM002 (data source name not found) is where a prompt would have asked
  // for the missing details; SQL_NO_DATA is a prompt that was cancelled.
  if (rc == SQL_NO_DATA || HasState(diagnostics, "IM002")) {
    notFound = MakeOdbcError(rc, diagnostics);
    return nullptr;
  }
  throw MakeOdbcError(rc, diagnostics);
}

OdbcConnection::OdbcConnection(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

OdbcConnection::~OdbcConnection() {
  m_handle->DropStatement();  // before the disconnect, which frees it in the driver
  SQLEndTran(SQL_HANDLE_DBC, m_handle->connection.get(), SQL_ROLLBACK);
  SQLDisconnect(m_handle->connection.get());
}

// Every statement goes through here: a failure that shows the server gone
// marks the connection, so that it is never handed out again.
template <typename Work>
auto OdbcConnection::Watching(Work work) -> decltype(work()) {
  m_lastUsed = Clock::now();
  try {
    return work();
  } catch (const OdbcError& error) {
    m_handle->DropStatement();
    if (ReportsLostConnection(error) || DriverSaysDead(m_handle->connection)) m_lost = true;
    throw;
  } catch (...) {
    m_handle->DropStatement();
    throw;
  }
}

void OdbcConnection::Execute(const std::string& statement, unsigned long queryTimeoutSeconds) {
  Watching([&] {
    const StatementHandle& handle = m_handle->Statement();
    SetSessionLimits(handle, m_kind, m_sessionTimeLimit, queryTimeoutSeconds);
    ExecuteDirect(handle, statement);
    StepThroughResults(handle);
    SQLFreeStmt(handle.get(), SQL_CLOSE);
  });
}

// A savepoint is a transaction of its own outside one, and a part of the
// one the step opened inside it.
void OdbcConnection::ExecuteAsOne(const std::vector<std::string>& statements, unsigned long queryTimeoutSeconds) {
  Execute("SAVEPOINT telmar_call", queryTimeoutSeconds);
  try {
    for (const std::string& statement : statements) Execute(statement, queryTimeoutSeconds);
    Execute("RELEASE telmar_call", queryTimeoutSeconds);
  } catch (...) {
    UndoSavepoint(queryTimeoutSeconds);
    throw;
  }
}

void OdbcConnection::UndoSavepoint(unsigned long queryTimeoutSeconds) noexcept {
  try {
    Execute("ROLLBACK TO telmar_call", queryTimeoutSeconds);
    Execute("RELEASE telmar_call", queryTimeoutSeconds);
  } catch (...) {
    // A session whose transaction is in an unknown state serves no other step.
    MarkSessionChanged();
  }
}

std::unique_ptr<ResultSnapshot> OdbcConnection::Query(const std::string& statement, unsigned long queryTimeoutSeconds) {
  return Watching([&] {
    const StatementHandle& handle = m_handle->Statement();
    SetSessionLimits(handle, m_kind, m_sessionTimeLimit, queryTimeoutSeconds);
    ExecuteDirect(handle, statement);
    std::unique_ptr<ResultSnapshot> result = ReadResult(handle);
    SQLFreeStmt(handle.get(), SQL_CLOSE);
    return result;
  });
}

void OdbcConnection::RequireSchemaVersion(unsigned long queryTimeoutSeconds) {
  if (m_schemaChecked) return;
  try {
    const std::unique_ptr<ResultSnapshot> version = Query(SchemaVersionQuery(), queryTimeoutSeconds);
    telmar::RequireSchemaVersion(version->RowCount() ? version->At(0, 0) : std::nullopt);
  } catch (const OdbcError& error) {
    if (m_lost) throw;
    m_refused = true;
    RequireVersionRecord(error);
    throw;
  }
  m_schemaChecked = true;
}

bool OdbcConnection::MakeCleanForReuse() noexcept {
  if (m_lost || m_refused) return false;
  const SQLHDBC connection = m_handle->connection.get();
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection, SQL_ROLLBACK))) return false;
  if (!m_sessionChanged) return true;
  const std::string reset = SessionResetStatement(m_kind);
  if (reset.empty()) return false;
  try {
    Execute(reset, m_sessionTimeLimit.value_or(0));
  } catch (...) {
    return false;
  }
  m_sessionChanged = false;
  m_sessionTimeLimit.reset();  // reset with the rest of the session
  return true;
}

void OdbcConnection::RememberDatabaseFile() {
  const std::unique_ptr<ResultSnapshot> files = Query("PRAGMA database_list", 0);
  const std::optional<std::size_t> name = files->FindColumn("name");
  const std::optional<std::size_t> file = files->FindColumn("file");
  if (!name || !file) return;
  for (std::size_t row = 0; row < files->RowCount(); ++row) {
    if (files->At(row, *name) != std::optional<std::string>("main")) continue;
    struct stat info;
    const std::string path = files->At(row, *file).value_or("");
    if (path.empty() || stat(path.c_str(), &info) != 0) return;
    m_databaseFile = FileIdentity{path, info.st_dev, info.st_ino};
  }
}

bool OdbcConnection::ReadsAReplacedFile() const {
  if (!m_databaseFile) return false;
  struct stat info;
  if (stat(m_databaseFile->path.c_str(), &info) != 0) return true;
  return info.st_dev != m_databaseFile->device || info.st_ino != m_databaseFile->inode;
}

}  // namespace telmar
