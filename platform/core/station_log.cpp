/*
 * Records one line for each station operation run on the calling thread. BeginStationOperation
 * starts a thread-local record; NoteBoxShown and NoteRequestNumber add to it only while it runs;
 * EndStationOperation turns it into an Entry whose texts are UTF-8, with the card number masked.
 * The entry goes to the systemd journal when its socket exists, and otherwise as a JSON line to
 * station.log in the site directory, which is rotated at a size cap under flock; a plain-text line
 * also goes to the optional copy log. Begin, the Note functions and End catch their own failures,
 * so logging cannot fail the operation.
 */
#include "core/station_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/line_log.h"
#include "db/write_outcome.h"
#include "telmar/diagnostics.h"
#include "telmar/encoding.h"
#include "telmar/site.h"
#include "telmar/station_log.h"

namespace telmar {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
constexpr const char* kSyslogIdentifier = "telmar-station";
constexpr const char* kLogFileName = "station.log";
// One mebibyte per file; with five older files kept, station.log and station.log.1 to .5 make at
// most six files.
constexpr long long kLogFileCap = 1 << 20;
constexpr int kOldLogFilesKept = 5;
constexpr std::size_t kCardDigitsShown = 4;
constexpr const char* kMessageSeparator = " | ";

using Clock = std::chrono::steady_clock;

// Kept per thread; while running is false, the Note functions do nothing.
struct RunningOperation {
  bool running = false;
  std::string name;
  Clock::time_point start;
  std::vector<std::string> messages;  // GBK
  std::string request;
};

thread_local RunningOperation t_operation;

// One operation's line, every text in UTF-8 and masked.
struct Entry {
  std::string operation;
  int result = 0;
  std::string station;
  std::string operatorName;
  std::string request;
  long long milliseconds = 0;
  std::string card;
  std::string message;
};

// Created on first use; until SetStationLogCopy redirects it, it has no file and Append writes
// nothing.
LineLog& TheCopy() {
  static LineLog copy;
  return copy;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  // The search resumes past the inserted text, so a replacement that contains the searched text
  // cannot loop; an empty search text would match everywhere, so it returns the text as it is.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// A database's error text comes in several indented lines; the log's line
// is one.
std::string OnOneLine(const std::string& text) {
  std::string line;
  bool breaking = false;
  for (const char ch : text) {
    if (ch == '\n' || ch == '\r') {
      breaking = true;
    } else if (breaking && (ch == ' ' || ch == '\t')) {
      continue;
    } else {
      if (breaking) line += ' ';
      breaking = false;
      line += ch;
    }
  }
  return line;
}

std::string JoinedMessages(const std::vector<std::string>& messages) {
  std::string joined;
  for (const std::string& message : messages) {
    if (!joined.empty()) joined += kMessageSeparator;
    // Lossy conversion puts U+FFFD in place of bytes that are not valid GBK instead of losing the
    // whole message.
    joined += OnOneLine(GbkToUtf8Lossy(message));
  }
  return joined;
}

// A call's request number when the operation made one; otherwise a number
// of its own, so that every line can be named.
std::string RequestOfOperation(const RunningOperation& operation) {
  if (!operation.request.empty()) return operation.request;
  // When no number can be made, the line still goes out, with an empty request.
  try {
    return NewRequestId();
  } catch (const std::exception&) {
    return "";
  }
}

Entry EntryOf(const RunningOperation& operation, int result, const std::string& stationId,
              const std::string& operatorName, const std::string& cardNumber) {
  Entry entry;
  entry.operation = operation.name;
  entry.result = result;
  entry.station = GbkToUtf8Lossy(stationId);
  entry.operatorName = GbkToUtf8Lossy(operatorName);
  entry.request = RequestOfOperation(operation);
  // steady_clock, so a change of wall-clock time during the operation does not distort the
  // duration.
  entry.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - operation.start).count();
  // The card is converted before masking, so the text searched for in the messages is in the same
  // encoding as they are; an empty card number replaces nothing.
  const std::string card = GbkToUtf8Lossy(cardNumber);
  entry.card = MaskedCardNumber(card);
  // A database's error text may quote a posting identifier, which begins
  // with the card's number.
  entry.message = ReplaceAll(JoinedMessages(operation.messages), card, entry.card);
  return entry;
}

std::string TextOf(const Entry& entry) {
  std::string text = entry.operation + " station " + entry.station;
  if (!entry.operatorName.empty()) text += " operator " + entry.operatorName;
  // Example: "X station 7: 0 in 35 ms", followed by ": " and the messages when there are any.
  text += ": " + std::to_string(entry.result) + " in " + std::to_string(entry.milliseconds) + " ms";
  if (!entry.message.empty()) text += ": " + entry.message;
  return text;
}

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long milliseconds =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03ldZ", milliseconds);
  return text;
}

std::string JsonLineOf(const Entry& entry) {
  // ordered_json keeps the keys in this order in the written line.
  return nlohmann::ordered_json{{"time", UtcNow()},
                                {"operation", entry.operation},
                                {"result", entry.result},
                                {"station", entry.station},
                                {"operator", entry.operatorName},
                                {"request", entry.request},
                                {"ms", entry.milliseconds},
                                {"card", entry.card},
                                {"message", entry.message}}
      .dump();
}

bool JournalIsThere() {
  struct stat status;
  // Only a socket at that path counts; without one, the entry goes to the site file.
  return ::stat(kJournalSocket, &status) == 0 && S_ISSOCK(status.st_mode);
}

// sd_journal_sendv takes any bytes in a field, newlines included.
bool SendToJournal(const Entry& entry) {
  const std::vector<std::string> fields = {"MESSAGE=" + TextOf(entry),
                                           std::string("PRIORITY=") + (entry.result != 0 ? "6" : "4"),
                                           std::string("SYSLOG_IDENTIFIER=") + kSyslogIdentifier,
                                           "TELMAR_OPERATION=" + entry.operation,
                                           "TELMAR_RESULT=" + std::to_string(entry.result),
                                           "TELMAR_STATION=" + entry.station,
                                           "TELMAR_OPERATOR=" + entry.operatorName,
                                           "TELMAR_REQUEST=" + entry.request,
                                           "TELMAR_MS=" + std::to_string(entry.milliseconds),
                                           "TELMAR_CARD=" + entry.card,
                                           "TELMAR_MESSAGE=" + entry.message,
                                           "TELMAR_SITE=" + SiteDirectory()};
  std::vector<iovec> vector;
  // The iovecs point into the strings in fields, which stay alive until sd_journal_sendv has
  // returned.
  for (const std::string& field : fields) vector.push_back({const_cast<char*>(field.data()), field.size()});
  return sd_journal_sendv(vector.data(), static_cast<int>(vector.size())) >= 0;
}

void WriteToSiteFile(const Entry& entry) {
  const std::string site = SiteDirectory();
  // With no site directory set, a line the journal did not take is lost.
  if (site.empty()) return;
  AppendToRotatedFile(site + "/" + kLogFileName, JsonLineOf(entry) + "\n", kLogFileCap, kOldLogFilesKept);
}

void RotateFiles(const std::string& path, int kept) {
  // Renamed from the oldest down, .4 to .5 before .3 to .4, so only the oldest file, path.<kept>,
  // is overwritten; the live file then becomes .1 and the next open creates a new one.
  for (int older = kept - 1; older >= 1; --older) {
    ::rename((path + "." + std::to_string(older)).c_str(), (path + "." + std::to_string(older + 1)).c_str());
  }
  ::rename(path.c_str(), (path + ".1").c_str());
}

// Whether `fd` is still the file named `path`: another process may have
// moved it aside while this one waited for its turn.
bool StillNamed(int fd, const std::string& path) {
  struct stat held, named;
  // lstat, so a symbolic link placed at path does not count as the same file; identity is device
  // plus inode.
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

std::string MaskedCardNumber(const std::string& number) {
  // Example: 16 digits show the last 4 after 12 stars; 6 digits show 3; a single digit shows none;
  // an empty number stays empty.
  const std::size_t shown = std::min(kCardDigitsShown, number.size() / 2);
  return std::string(number.size() - shown, '*') + number.substr(number.size() - shown);
}

void AppendToRotatedFile(const std::string& path, const std::string& line, long long capBytes, int kept) noexcept {
  // A few turns at most: each lost one means another process rotated.
  for (int turn = 0; turn < 4; ++turn) {
    // O_NOFOLLOW makes the open fail on a symbolic link at path, and the line is then dropped;
    // O_APPEND with a single write keeps each line whole.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat status;
    // flock waits for the other processes; by the time the lock is held the file may already have
    // been renamed, and then StillNamed fails and the next turn reopens path.
    const bool mine = ::flock(fd, LOCK_EX) == 0 && StillNamed(fd, path) && ::fstat(fd, &status) == 0;
    // An empty file always takes the line, even one larger than the cap, so such a line cannot
    // rotate forever; with a 1048576-byte cap, a 1048500-byte file plus a 100-byte line rotates
    // first.
    if (mine && (status.st_size == 0 || status.st_size + static_cast<long long>(line.size()) <= capBytes)) {
      WriteFully(fd, line.data(), line.size());
      ::close(fd);
      return;
    }
    // Rotates while still holding the lock on the old file; if all four turns are lost, the line
    // is dropped.
    if (mine) RotateFiles(path, kept);
    ::close(fd);
  }
}

void NoteBoxShown(const std::string& text) noexcept {
  try {
    if (t_operation.running) t_operation.messages.push_back(text);
  } catch (...) {
  }
}

void NoteRequestNumber(const std::string& request) noexcept {
  try {
    if (t_operation.running) t_operation.request = request;
  } catch (...) {
  }
}

void BeginStationOperation(const char* operation) noexcept {
  try {
    // Beginning again discards any unfinished operation on this thread, together with its
    // messages.
    t_operation = RunningOperation{true, operation ? operation : "", Clock::now(), {}, {}};
  } catch (...) {
    // After a failed start, Notes are ignored and End writes nothing until the next Begin.
    t_operation.running = false;
  }
}

// Goes into the same message list as a box's text.
void NoteStationOperation(const std::string& text) noexcept { NoteBoxShown(text); }

void EndStationOperation(int result, const std::string& stationId, const std::string& operatorName,
                         const std::string& cardNumber) noexcept {
  if (!t_operation.running) return;
  try {
    const Entry entry = EntryOf(t_operation, result, stationId, operatorName, cardNumber);
    // Cleared before sending, so the record is reset even if sending throws.
    t_operation = RunningOperation{};
    // station.log is only a fallback: a line the journal accepts is not written there.
    if (!JournalIsThere() || !SendToJournal(entry)) WriteToSiteFile(entry);
    // The copy gets the plain text, not the JSON, whichever target took the entry.
    TheCopy().Append(TextOf(entry));
  } catch (...) {
    // A log must not fail a payment: the line is lost.
  }
  // Also reached when EntryOf throws, so a failed end still closes the operation.
  t_operation.running = false;
}

// Unlike the functions above, this can throw, with Redirect's std::runtime_error, when the file
// cannot be opened.
void SetStationLogCopy(const std::string& path) { TheCopy().Redirect(path, "station log copy"); }

}  // namespace telmar
