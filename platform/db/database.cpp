#include "telmar/database.h"

#include "core/station_log.h"
#include "db/caller.h"
#include "db/connection_cache.h"
#include "db/db_exception.h"
#include "db/odbc_connection.h"
#include "db/sql_log.h"
#include "db/write_outcome.h"
#include "telmar/database_dialect.h"

CDatabase::CDatabase() = default;

CDatabase::~CDatabase() { CDatabase::Close(); }

BOOL CDatabase::OpenEx(LPCSTR lpszConnectString, DWORD /*dwOptions*/) {
  Close();
  m_openFailure.reset();
  const std::string connectString = telmar::WithoutOdbcMarker(lpszConnectString ? lpszConnectString : "");
  std::optional<telmar::OdbcError> notFound;
  m_connection = telmar::RaisingDbException([&] { return telmar::TakeConnection(connectString, notFound, m_reused); });
  if (!m_connection) {
    m_openFailure.reset(telmar::NewDbException(*notFound));
    return FALSE;
  }
  m_strConnect = connectString;
  telmar::LogConnect(connectString);
  return TRUE;
}

void CDatabase::Close() {
  if (!m_connection) return;
  telmar::LogDisconnect(m_strConnect.str());
  telmar::GiveBackConnection(m_strConnect.str(), std::move(m_connection));
  m_reused = false;
}

BOOL CDatabase::IsOpen() const { return m_connection != nullptr; }

void CDatabase::SetQueryTimeout(DWORD dwSeconds) { m_queryTimeout = dwSeconds; }

void CDatabase::ExecuteSQL(LPCSTR lpszSQL) {
  OpenConnection();
  const std::string statement = lpszSQL ? lpszSQL : "";
  telmar::LogStatement(statement, telmar::DataSourceName(m_strConnect.str()));
  telmar::RaisingDbException([&] {
    const std::string adapted = telmar::AdaptProcedureCall(m_connection->Kind(), statement);
    if (adapted == statement) {
      m_connection->MarkSessionChanged();
      m_connection->Execute(statement, m_queryTimeout);
    } else {
      OnLiveConnection([&] { m_connection->RequireSchemaVersion(m_queryTimeout); });
      // The call goes with its caller (db/caller.h), which the database records.
      const telmar::Caller caller = telmar::ThreadCaller();
      if (m_connection->Kind() == telmar::DatabaseKind::PostgreSql) {
        RunCallOfCertainOutcome(telmar::CallTaggedWithCaller(adapted, caller));
      } else if (m_connection->Kind() == telmar::DatabaseKind::Sqlite) {
        m_connection->ExecuteAsOne({telmar::CallerRowStatement(caller), adapted}, m_queryTimeout);
      } else {
        m_connection->Execute(adapted, m_queryTimeout);
      }
    }
  });
}

// A procedure call moves money: when the connection breaks while it runs,
// whether it committed is asked, not guessed (db/write_outcome.h). A call
// that certainly never committed on a kept connection, which had most
// likely lost its server while it was kept, goes once more on a new one;
// the answer fenced the first request, so it can never commit later.
void CDatabase::RunCallOfCertainOutcome(const std::string& call) {
  const std::string request = telmar::NewRequestId();
  telmar::NoteRequestNumber(request);
  try {
    m_connection->Execute(telmar::CallTaggedWithRequest(call, request), m_queryTimeout);
  } catch (const telmar::OdbcError& error) {
    if (!m_connection->IsLost()) throw;
    switch (telmar::AskWriteOutcome(m_strConnect.str(), request)) {
      case telmar::WriteOutcome::Committed:
        return;
      case telmar::WriteOutcome::NotCommitted:
        if (!m_reused) throw;
        ReplaceLostConnection();
        m_connection->RequireSchemaVersion(m_queryTimeout);
        RunCallOfCertainOutcome(call);
        return;
      case telmar::WriteOutcome::Unknown:
        throw telmar::InDoubt(m_strConnect.str(), request, call, error);
    }
  }
}

std::unique_ptr<telmar::ResultSnapshot> CDatabase::Query(const std::string& statement) {
  OpenConnection();
  return telmar::RaisingDbException(
      [&] { return OnLiveConnection([&] { return m_connection->Query(statement, m_queryTimeout); }); });
}

// Runs `work`, which changes nothing when it fails, on the connection; when a
// kept connection turns out to have lost its server, runs it again on a new
// one, unnoticed by the step.
template <typename Work>
auto CDatabase::OnLiveConnection(Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const telmar::OdbcError&) {
    if (!m_reused || !m_connection->IsLost()) throw;
    ReplaceLostConnection();
    return work();
  }
}

// Every kept connection went to the server that went away: none is used
// again. The step goes on with a new connection, or fails as an open would.
void CDatabase::ReplaceLostConnection() {
  m_connection.reset();
  telmar::CloseKeptConnections();
  std::optional<telmar::OdbcError> notFound;
  m_connection = telmar::OdbcConnection::Open(m_strConnect.str(), notFound);
  m_reused = false;
  if (!m_connection) throw *notFound;
}

telmar::OdbcConnection& CDatabase::OpenConnection() const {
  if (!m_connection) telmar::ThrowDbError("the database is not open");
  return *m_connection;
}
