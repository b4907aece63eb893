/*
 * Keeps the caller each thread last named and turns it into text that travels with a procedure
 * call: a closing comment for PostgreSQL, a row write for SQLite. Each value is cut to its
 * column's width in characters and sent as hexadecimal digits. SqliteText wraps those digits in a
 * blob literal that is cast back to text.
 */
#include "db/caller.h"

#include <filesystem>

#include "db/hex.h"
#include "telmar/caller.h"
#include "telmar/encoding.h"
#include "telmar/site.h"

namespace telmar {
namespace {

// Per thread, so each step sees only the caller its own thread set; a thread that never called
// SetThreadCaller reads two empty strings.
thread_local Caller t_caller;

// The widths, in characters, of the yktpaydetail columns that keep them.
constexpr std::size_t kHostTextWidth = 30;
constexpr std::size_t kStationNameWidth = 64;

bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Counts only lead bytes, skipping continuation bytes. Example with characters = 2 and "aé b": 'a'
// makes seen 1, the é lead byte makes it 2, its continuation byte is skipped, and at the blank
// seen == 2, so "aé" is returned. Shorter text comes back whole.
std::string FirstCharacters(const std::string& utf8, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    if (IsUtf8Continuation(static_cast<unsigned char>(utf8[at]))) continue;
    if (seen == characters) return utf8.substr(0, at);
    ++seen;
  }
  return utf8;
}

std::string HostTextDigits(const std::string& gbk) {
  return HexDigits(FirstCharacters(GbkToUtf8Lossy(gbk), kHostTextWidth));
}

// A site folder's name is the file system's text: UTF-8.
std::string StationNameDigits() {
  const std::string folder = std::filesystem::path(SiteDirectory()).filename().string();
  return HexDigits(FirstCharacters(folder, kStationNameWidth));
}

// The value enters the statement only as blob digits that SQLite casts back to text, never as
// quoted text.
std::string SqliteText(const std::string& digits) { return "CAST(X'" + digits + "' AS TEXT)"; }

}  // namespace

void SetThreadCaller(const std::string& stationId, const std::string& operatorName) {
  t_caller = Caller{stationId, operatorName};
}

Caller ThreadCaller() { return t_caller; }

std::string CallTaggedWithCaller(const std::string& call, const Caller& caller) {
  return call + " /*telmar-caller:" + HostTextDigits(caller.stationId) + "." + HostTextDigits(caller.operatorName) +
         "*/";
}

// Id is fixed at 1, so every statement writes the same row, replacing what is there.
std::string CallerRowStatement(const Caller& caller) {
  return "INSERT OR REPLACE INTO YktCaller (Id, StationName, StationId, Operator) VALUES (1, " +
         SqliteText(StationNameDigits()) + ", " + SqliteText(HostTextDigits(caller.stationId)) + ", " +
         SqliteText(HostTextDigits(caller.operatorName)) + ")";
}

}  // namespace telmar
