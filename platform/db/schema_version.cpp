/*
 * Checks the schema version a one-card database records against the one this build was compiled
 * for, and turns a mismatch into an operator error in Chinese and English. The caller runs
 * SchemaVersionQuery and passes its answer to RequireSchemaVersion; if the read itself fails, it
 * passes the failure to RequireVersionRecord first, which throws only when the version table is
 * missing. Each mismatch names the remedy: upgrading the site for an older or unrecorded version,
 * or a newer station for a newer one.
 */
#include "db/schema_version.h"

#include "db/odbc_diagnostics.h"

namespace telmar {
namespace {

const std::string kSpoken = std::to_string(TELMAR_SCHEMA_VERSION);

OdbcError Mismatch(const std::string& recorded, const OdbcError& cause) {
  // An empty recorded version counts as older, so the remedy is the site upgrade. Callers pass
  // only text that IsVersionNumber accepted, so stol cannot throw here.
  const bool older = recorded.empty() || std::stol(recorded) < TELMAR_SCHEMA_VERSION;
  const std::string found = recorded.empty() ? "没有记录结构版本 (由早期版本建立)" : "的结构版本为 " + recorded;
  const std::string remedy =
      older ? "请系统管理员先用 telmar-site upgrade 升级站点数据库。" : "请为本工作站安装与数据库相同或更新的版本。";
  return WithOperatorText(
      cause, "一卡通数据库" + found + ", 本工作站需要版本 " + kSpoken + ": " + remedy + "本次操作没有执行。",
      "the one-card database's schema version is " + (recorded.empty() ? "unrecorded" : recorded) +
          ", this station speaks " + kSpoken + (older ? ": run telmar-site upgrade" : "") + "; nothing was done");
}

bool IsVersionNumber(const std::string& text) {
  // At most 8 digits, so the value always fits in a long for stol in Mismatch.
  return !text.empty() && text.size() < 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string SchemaVersionQuery() { return "SELECT Version FROM TelmarSchema WHERE Id = 1"; }

void RequireSchemaVersion(const std::optional<std::string>& recorded) {
  // A missing answer (nullopt) never equals the version, so it falls through as "none".
  if (recorded == kSpoken) return;
  const std::string text = recorded.value_or("");
  // A null or non-numeric value is reported as no version, which Mismatch treats as older.
  const std::string shown = IsVersionNumber(text) ? text : std::string();
  throw Mismatch(shown,
                 OdbcError(-1, "TelmarSchema records version " + (shown.empty() ? "none" : shown), std::string()));
}

// PostgreSQL says 42P01 (undefined table); the SQLite driver passes on
// SQLite's own text under a general state.
void RequireVersionRecord(const OdbcError& readFailure) {
  // PostgreSQL reports the missing table by its SQLSTATE; any other state falls through to the
  // SQLite text check.
  for (const std::string& state : readFailure.states) {
    if (state == "42P01") throw Mismatch(std::string(), readFailure);
  }
  if (readFailure.error.find("no such table: TelmarSchema") != std::string::npos) {
    throw Mismatch(std::string(), readFailure);
  }
}

}  // namespace telmar
