/*
 * Rewrites the module's "Exec name arguments" statements into each database's own form and reads
 * small facts from connection strings. ParseExec splits the statement once. AdaptProcedureCall
 * picks the form by DatabaseKind and returns unparsed statements, and any statement for an Other
 * database, unchanged.
 */
#include "telmar/database_dialect.h"

#include "db/connect_string.h"

#include <strings.h>

#include <algorithm>
#include <string_view>

namespace telmar {
namespace {

const char* const kBlanks = " \t\r\n\f\v";

bool IsBlank(char ch) { return std::string_view(kBlanks).find(ch) != std::string_view::npos; }

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  const std::size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && strncasecmp(text.data(), prefix, length) == 0;
}

struct ProcedureCall {
  std::string name;
  std::string arguments;
};

// Example: "  EXEC  pay_in 'a', 1 " trims to "EXEC  pay_in 'a', 1", and text[4] is a blank, giving
// name "pay_in" and arguments "'a', 1". "Execute x" fails because text[4] is 'u'. Text that is
// only "exec" fails the size check.
bool ParseExec(const std::string& statement, ProcedureCall& call) {
  const std::string text = TrimmedBlanks(statement);
  const std::size_t keyword = 4;  // "Exec"
  if (!StartsWithIgnoringCase(text, "exec") || text.size() <= keyword || !IsBlank(text[keyword])) return false;
  const std::size_t nameStart = text.find_first_not_of(kBlanks, keyword);
  const std::size_t nameEnd = std::min(text.find_first_of(kBlanks, nameStart), text.size());
  call.name = text.substr(nameStart, nameEnd - nameStart);
  const std::size_t argumentsStart = text.find_first_not_of(kBlanks, nameEnd);
  call.arguments = argumentsStart == std::string::npos ? std::string() : text.substr(argumentsStart);
  return true;
}

}  // namespace

DatabaseKind KindOfDbms(const std::string& dbmsName) {
  if (dbmsName == "SQLite") return DatabaseKind::Sqlite;
  if (dbmsName == "PostgreSQL") return DatabaseKind::PostgreSql;
  return DatabaseKind::Other;
}

std::string AdaptProcedureCall(DatabaseKind kind, const std::string& statement) {
  ProcedureCall call;
  if (!ParseExec(statement, call)) return statement;
  switch (kind) {
    case DatabaseKind::Sqlite:
      // Example: "Exec pay_in 'a', 1" becomes "INSERT INTO pay_in VALUES ('a', 1)" here and "CALL
      // pay_in('a', 1)" for PostgreSQL. The arguments are copied as written.
      return "INSERT INTO " + call.name + " VALUES (" + call.arguments + ")";
    case DatabaseKind::PostgreSql:
      return "CALL " + call.name + "(" + call.arguments + ")";
    case DatabaseKind::Other:
      break;
  }
  return statement;
}

std::string SessionResetStatement(DatabaseKind kind) {
  // A SQLite connection has no session state that outlives its transaction
  // beyond temporary tables, which the module never makes.
  return kind == DatabaseKind::PostgreSql ? "DISCARD ALL" : std::string();
}

std::string WithoutOdbcMarker(const std::string& connectString) {
  // 5 is the length of "ODBC;", which matches in any case.
  return StartsWithIgnoringCase(connectString, "ODBC;") ? connectString.substr(5) : connectString;
}

std::string DataSourceName(const std::string& connectString) {
  std::string name;
  bool found = false;
  // Only the first DSN attribute counts, with the key matched in any case. With no DSN attribute
  // the name stays empty.
  ForEachConnectAttribute(connectString, [&](const std::string& key, const std::string& value) {
    if (found || strcasecmp(key.c_str(), "DSN") != 0) return;
    name = value;
    found = true;
  });
  return name;
}

}  // namespace telmar
