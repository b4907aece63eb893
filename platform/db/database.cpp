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
        if (!m_reused) throw telmar::NeverMade(error);
        ReplaceLostConnection(telmar::OdbcConnection::Clock::now());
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

// Runs `work`, which only reads and so changes nothing when it fails, on the
// connection. When the connection turns out to have lost its server (a
// kept one that lost it meanwhile, or a cluster's primary that died or
// stepped down under the step), runs it again on a new one, which finds
// the primary there is now, for as long as a busy server is waited for;
// after that the step fails with the server-busy message.
template <typename Work>
auto CDatabase::OnLiveConnection(Work work) -> decltype(work()) {
  const auto waitingSince = telmar::OdbcConnection::Clock::now();
  for (int attempt = 0;; ++attempt) {
    try {
      return work();
    } catch (const telmar::OdbcError& error) {
      if (!m_connection->IsLost()) throw;
      // A kept connection most likely lost its server while it was kept:
      // its first replacement is made at once.
      if (attempt > 0 || !m_reused) {
        if (telmar::OdbcConnection::Clock::now() >= telmar::OdbcConnection::BusyWaitEnd(waitingSince))
          throw telmar::OdbcConnection::ServerBusy(error, waitingSince);
        telmar::OdbcConnection::PauseBeforeNextTry(attempt, waitingSince);
      }
      ReplaceLostConnection(waitingSince);
    }
  }
}

// Every kept connection went to the server that went away: none is used
// again. The step goes on with a new connection, or fails as an open would.
void CDatabase::ReplaceLostConnection(telmar::OdbcConnection::Clock::time_point waitingSince) {
  m_connection.reset();
  telmar::CloseKeptConnections();
  std::optional<telmar::OdbcError> notFound;
  m_connection = telmar::OdbcConnection::Open(m_strConnect.str(), notFound, waitingSince);
  m_reused = false;
  if (!m_connection) throw *notFound;
}

telmar::OdbcConnection& CDatabase::OpenConnection() const {
  if (!m_connection) telmar::ThrowDbError("the database is not open");
  return *m_connection;
}
