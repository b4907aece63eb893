// How statements and connection strings written for a Transact-SQL server
// are handed to the databases this platform runs on. Pure functions on GBK
// text, so they can be checked without a database.
#pragma once

#include <string>

#include "telmar/wintypes.h"

namespace telmar {

// The databases this platform knows apart. Decided once per connection from
// SQL_DBMS_NAME; every difference between them switches on this value, here.
enum class DatabaseKind { Other, Sqlite, PostgreSql };

// "SQLite" and "PostgreSQL" (as the drivers report SQL_DBMS_NAME); anything
// else is Other, which is taken to speak Transact-SQL.
AFX_EXT_CLASS DatabaseKind KindOfDbms(const std::string& dbmsName);

// "Exec <name> <arguments>" (any letter case of Exec, blanks around the
// statement allowed) becomes:
//   Sqlite:     INSERT INTO <name> VALUES (<arguments>)
//               (the procedure is a view with an INSTEAD OF INSERT trigger)
//   PostgreSql: CALL <name>(<arguments>)
// The arguments are passed on unchanged, empty positions included, so a
// malformed call still fails at the database. Every other statement, and
// every statement for Other, is returned unchanged.
AFX_EXT_CLASS std::string AdaptProcedureCall(DatabaseKind kind, const std::string& statement);

// What a connection that goes back for reuse must send so that the next user
// finds nothing of this one's session (temporary tables, settings, prepared
// statements, locks); empty when rolling back is enough.
AFX_EXT_CLASS std::string SessionResetStatement(DatabaseKind kind);

// The connection string without a leading "ODBC;", which only marks it as an
// ODBC connection string and means nothing to the driver manager.
AFX_EXT_CLASS std::string WithoutOdbcMarker(const std::string& connectString);

// The value of the DSN keyword (any letter case) as written, or "".
AFX_EXT_CLASS std::string DataSourceName(const std::string& connectString);

}  // namespace telmar
