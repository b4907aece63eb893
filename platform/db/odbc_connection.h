// One connection to a data source, on the process's ODBC environment. This
// header keeps the unixODBC types out, so the class-library side can use it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/odbc_error.h"
#include "db/result_snapshot.h"
#include "telmar/database_dialect.h"

namespace telmar {

class OdbcConnection {
 public:
  // Connects without a prompt. nullptr when the data source is not defined,
  // with the driver manager's diagnostics in `notFound`; any other failure
  // raises OdbcError.
  static std::unique_ptr<OdbcConnection> Open(const std::string& connectString, std::optional<OdbcError>& notFound);

  // Rolls back whatever is open, resets the session as its database needs
  // (SessionResetStatement), and disconnects, so that a pooled connection
  // goes back clean. Errors are ignored: there is nobody left to tell.
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Runs a statement and steps through all its results, so that an error
  // raised late in a batch or procedure is reported, not dropped.
  void Execute(const std::string& statement, unsigned long queryTimeoutSeconds);
  // Runs a statement and reads its first result whole.
  std::unique_ptr<ResultSnapshot> Query(const std::string& statement, unsigned long queryTimeoutSeconds);

  // Decided from SQL_DBMS_NAME when the connection was made.
  DatabaseKind Kind() const { return m_kind; }

 private:
  struct Handle;
  explicit OdbcConnection(std::unique_ptr<Handle> handle);
  void ResetSession() noexcept;

  std::unique_ptr<Handle> m_handle;
  DatabaseKind m_kind = DatabaseKind::Other;
};

}  // namespace telmar
