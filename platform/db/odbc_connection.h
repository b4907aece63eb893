// One connection to a data source, on the process's ODBC environment. This
// header keeps the unixODBC types out, so the class-library side can use it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/odbc_error.h"
#include "db/result_snapshot.h"
#include "telmar/database_dialect.h"

namespace telmar {

class OdbcConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects without a prompt. nullptr when the data source is not defined,
  // with the driver manager's diagnostics in `notFound`; any other failure
  // raises OdbcError. A server that turns the connection away because it is
  // full, starting up or shutting down is asked again, a little later each
  // time, until the server-busy wait is over; the error then says plainly
  // that the server is busy. Nothing was sent, so asking again is safe.
  // The wait is counted from `waitingSince`: a step that already waited
  // for a server waits no longer in all than a busy server is waited for.
  static std::unique_ptr<OdbcConnection> Open(const std::string& connectString, std::optional<OdbcError>& notFound,
                                              Clock::time_point waitingSince = Clock::now());
  // How long Open waits for a busy server (the site's [ODBC] BusyWait).
  static void SetServerBusyWait(std::chrono::milliseconds wait);
  // When a wait for a busy server that began at `waitingSince` is over.
  static Clock::time_point BusyWaitEnd(Clock::time_point waitingSince);
  // The operator's error once that wait is over: the server is busy and
  // nothing was done, without the driver's text.
  static OdbcError ServerBusy(const OdbcError& cause, Clock::time_point waitingSince);
  // A short random pause, longer with each try, never past the wait's end.
  static void PauseBeforeNextTry(int attempt, Clock::time_point waitingSince);

  // Rolls back whatever is open and disconnects. Errors are ignored: there
  // is nobody left to tell.
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Runs a statement and steps through all its results, so that an error
  // raised late in a batch or procedure is reported, not dropped.
  void Execute(const std::string& statement, unsigned long queryTimeoutSeconds);
  // Runs the statements as one: all of them take effect, or none.
  void ExecuteAsOne(const std::vector<std::string>& statements, unsigned long queryTimeoutSeconds);
  // Runs a statement and reads its first result whole.
  std::unique_ptr<ResultSnapshot> Query(const std::string& statement, unsigned long queryTimeoutSeconds);

  // Before a procedure call: the first time on this connection, reads the
  // schema version the database records (db/schema_version.h) and raises the
  // operator's error when it is not the one this platform speaks. A
  // connection so refused is never kept.
  void RequireSchemaVersion(unsigned long queryTimeoutSeconds);

  // Decided from SQL_DBMS_NAME when the connection was made.
  DatabaseKind Kind() const { return m_kind; }

  // What a connection cache needs to know before handing the connection to
  // the next step.
  // A failure showed that the server is gone from this connection.
  bool IsLost() const { return m_lost; }
  // Something other than a query or a procedure call ran: the session may
  // hold settings, temporary objects or an open transaction.
  void MarkSessionChanged() { m_sessionChanged = true; }
  // Rolls back an open transaction and, when the session was changed,
  // resets it (SessionResetStatement). False when it cannot be made clean:
  // then it must not be used again.
  bool MakeCleanForReuse() noexcept;
  // A SQLite connection whose database file was replaced (a restored copy
  // under the same name) still reads the old file.
  bool ReadsAReplacedFile() const;
  Clock::time_point LastUsed() const { return m_lastUsed; }

 private:
  struct Handle;
  struct FileIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  explicit OdbcConnection(std::unique_ptr<Handle> handle);
  static std::unique_ptr<OdbcConnection> OpenOnce(const std::string& connectString, std::optional<OdbcError>& notFound);
  template <typename Work>
  auto Watching(Work work) -> decltype(work());
  void UndoSavepoint(unsigned long queryTimeoutSeconds) noexcept;
  void RememberDatabaseFile();

  std::unique_ptr<Handle> m_handle;
  DatabaseKind m_kind = DatabaseKind::Other;
  bool m_lost = false;
  bool m_schemaChecked = false;
  bool m_refused = false;  // its database records another schema version
  bool m_sessionChanged = false;
  // PostgreSQL: the statement_timeout this session runs with, in seconds
  // (0: none); empty until the session's settings are made.
  std::optional<unsigned long> m_sessionTimeLimit;
  std::optional<FileIdentity> m_databaseFile;
  Clock::time_point m_lastUsed = Clock::now();
};

}  // namespace telmar
