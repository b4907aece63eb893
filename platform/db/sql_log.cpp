/*
 * Writes the statement log: one process-wide line log, redirected by SetSqlLog, gets a one-key or
 * two-key JSON record for each connect, disconnect and statement.
 */
#include "db/sql_log.h"

#include <nlohmann/json.hpp>

#include "core/line_log.h"
#include "telmar/diagnostics.h"
#include "telmar/encoding.h"

namespace telmar {
namespace {

// Built on first use, so every entry point shares one log.
LineLog& TheLog() {
  static LineLog log;
  return log;
}

}  // namespace

void SetSqlLog(const std::string& path) { TheLog().Redirect(path, "statement log"); }

void LogConnect(const std::string& connectString) noexcept {
  // Lossy conversion keeps a record for text with bytes that are not GBK instead of failing.
  TheLog().AppendRecord([&] { return nlohmann::ordered_json{{"connect", GbkToUtf8Lossy(connectString)}}; });
}

void LogDisconnect(const std::string& connectString) noexcept {
  TheLog().AppendRecord([&] { return nlohmann::ordered_json{{"disconnect", GbkToUtf8Lossy(connectString)}}; });
}

void LogStatement(const std::string& statement, const std::string& dataSource) noexcept {
  TheLog().AppendRecord([&] {
    // ordered_json keeps "sql" before "dsn" as written.
    return nlohmann::ordered_json{{"sql", GbkToUtf8Lossy(statement)}, {"dsn", GbkToUtf8Lossy(dataSource)}};
  });
}

}  // namespace telmar
