/*
 * Reads the diagnostic records that a failed ODBC call left on a handle and turns them into an
 * OdbcError. Each record's SQLSTATE and message come back as UTF-16 and are converted to GBK.
 * MakeOdbcError joins the messages one per line, writes one "State:...,Native:...,Origin:..." line
 * per record, and lists the states in order. WithOperatorText swaps the message for the operator's
 * text and keeps the cause's return code, origin lines and states.
 */
#include "db/odbc_diagnostics.h"

#include <string>

#include "db/odbc_text.h"
#include "telmar/encoding.h"

namespace telmar {
namespace {

// A driver in a loop of warnings must not keep us here.
constexpr SQLSMALLINT kMaxRecords = 32;

// The bracketed tags in front of a message ("[unixODBC][Driver Manager]")
// name the components the message passed through.
std::string OriginOf(const std::string& message) {
  // Example: "[unixODBC][Driver Manager]Data source not found" gives "[unixODBC][Driver Manager]".
  // A message that does not start with '[' gives "", and a '[' that is never closed ends the scan
  // at the last closed tag.
  std::size_t end = 0;
  while (end < message.size() && message[end] == '[') {
    const std::size_t close = message.find(']', end);
    if (close == std::string::npos) break;
    end = close + 1;
  }
  return message.substr(0, end);
}

bool ReadRecord(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT number, DiagnosticRecord& record) {
  SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
  std::vector<SQLWCHAR> text(512);
  SQLSMALLINT textLength = 0;
  SQLRETURN rc = SQLGetDiagRecW(kind, handle, number, state, &record.native, text.data(),
                                static_cast<SQLSMALLINT>(text.size()), &textLength);
  // A message longer than the buffer is cut off, and textLength reports its full length. The
  // buffer grows to that length plus the NUL, and the record is read again.
  if (rc == SQL_SUCCESS_WITH_INFO && textLength >= static_cast<SQLSMALLINT>(text.size())) {
    text.resize(static_cast<std::size_t>(textLength) + 1);
    rc = SQLGetDiagRecW(kind, handle, number, state, &record.native, text.data(), static_cast<SQLSMALLINT>(text.size()),
                        &textLength);
  }
  // Past the last record the driver returns SQL_NO_DATA, which ends ReadDiagnostics' loop.
  if (!SQL_SUCCEEDED(rc)) return false;
  record.state = FromSqlWide(state, SQL_SQLSTATE_SIZE);
  // size() - 1 leaves out the terminator's slot.
  record.message = FromSqlWide(text.data(), text.size() - 1);
  return true;
}

}  // namespace

Diagnostics ReadDiagnostics(SQLSMALLINT kind, SQLHANDLE handle) {
  Diagnostics diagnostics;
  for (SQLSMALLINT number = 1; number <= kMaxRecords; ++number) {
    DiagnosticRecord record;
    if (!ReadRecord(kind, handle, number, record)) break;
    diagnostics.push_back(std::move(record));
  }
  return diagnostics;
}

bool HasState(const Diagnostics& diagnostics, const char* state) {
  for (const DiagnosticRecord& record : diagnostics) {
    if (record.state == state) return true;
  }
  return false;
}

OdbcError MakeOdbcError(SQLRETURN rc, const Diagnostics& diagnostics) {
  std::string error;
  std::string stateNativeOrigin;
  for (const DiagnosticRecord& record : diagnostics) {
    if (!error.empty()) error += '\n';
    error += record.message;
    if (!stateNativeOrigin.empty()) stateNativeOrigin += '\n';
    stateNativeOrigin +=
        "State:" + record.state + ",Native:" + std::to_string(record.native) + ",Origin:" + OriginOf(record.message);
  }
  // A failure without records still tells something, e.g. "ODBC call failed with return code -1",
  // and its states stay empty.
  if (diagnostics.empty()) error = "ODBC call failed with return code " + std::to_string(rc);
  OdbcError made(rc, error, stateNativeOrigin);
  for (const DiagnosticRecord& record : diagnostics) made.states.push_back(record.state);
  return made;
}

OdbcError WithOperatorText(const OdbcError& cause, const std::string& utf8Text, const std::string& fallback) {
  std::string text;
  try {
    // When the text has no GBK form, the conversion throws and the fallback is used.
    text = Utf8ToGbk(utf8Text);
  } catch (...) {
    text = fallback;
  }
  OdbcError error(cause.retCode, text, cause.stateNativeOrigin);
  error.states = cause.states;
  return error;
}

}  // namespace telmar
