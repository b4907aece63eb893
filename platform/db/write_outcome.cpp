#include "db/write_outcome.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/line_log.h"
#include "db/hex.h"
#include "db/odbc_connection.h"
#include "db/odbc_diagnostics.h"
#include "db/odbc_error.h"
#include "telmar/encoding.h"
#include "telmar/site.h"

namespace telmar {
namespace {

// Pauses between the tries to reach the server again: about 4 s in all,
// which an operator waits for and a restarting server usually needs. A
// server that turns the connection away (a cluster between primaries) is
// waited for as any step waits for a busy server, once for all the tries.
const std::chrono::milliseconds kRetryPauses[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(250),
                                                  std::chrono::milliseconds(750), std::chrono::milliseconds(1000),
                                                  std::chrono::milliseconds(2000)};

std::optional<std::string> OutcomeOnce(const std::string& connectString, const std::string& requestId,
                                       OdbcConnection::Clock::time_point waitingSince) {
  std::optional<OdbcError> notFound;
  const std::unique_ptr<OdbcConnection> connection = OdbcConnection::Open(connectString, notFound, waitingSince);
  if (!connection) return std::nullopt;
  const std::unique_ptr<ResultSnapshot> answer =
      connection->Query("SELECT telmar_outcome.outcome_of('" + requestId + "') AS outcome", 0);
  if (answer->RowCount() == 0) return std::nullopt;
  return answer->At(0, 0);
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void Journal(const std::string& connectString, const std::string& requestId, const std::string& statement) {
  const std::string site = SiteDirectory();
  if (site.empty()) return;
  LineLog journal;
  journal.Redirect(site + "/in-doubt.jsonl", "journal of calls in doubt");
  journal.Append(nlohmann::ordered_json{{"request", requestId},
                                        {"time", LocalTimeText()},
                                        {"connect", GbkToUtf8Lossy(connectString)},
                                        {"statement", GbkToUtf8Lossy(statement)}}
                     .dump());
}

}  // namespace

// 128 bits from the kernel's generator, one system call; std::random_device
// probes the processor every time it is made, which costs more than a call.
std::string NewRequestId() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowOdbcError(std::string("no random request number: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  return HexDigits(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string CallTaggedWithRequest(const std::string& call, const std::string& requestId) {
  return call + " /*telmar-request:" + requestId + "*/";
}

WriteOutcome AskWriteOutcome(const std::string& connectString, const std::string& requestId) {
  const auto waitingSince = OdbcConnection::Clock::now();
  for (const std::chrono::milliseconds pause : kRetryPauses) {
    std::this_thread::sleep_for(pause);
    try {
      const std::optional<std::string> outcome = OutcomeOnce(connectString, requestId, waitingSince);
      if (outcome == std::optional<std::string>("done")) return WriteOutcome::Committed;
      if (outcome == std::optional<std::string>("void")) return WriteOutcome::NotCommitted;
    } catch (const OdbcError&) {
      // Not reachable yet: try again after the next pause.
    }
  }
  return WriteOutcome::Unknown;
}

OdbcError InDoubt(const std::string& connectString, const std::string& requestId, const std::string& statement,
                  const OdbcError& cause) noexcept {
  try {
    Journal(connectString, requestId, statement);
  } catch (...) {
    // The operator's message below still names the request.
  }
  return WithOperatorText(cause,
                          "与数据库的连接中断, 无法确认本笔一卡通交易是否已经完成: 款项可能已经记账。"
                          "请先核实, 不要直接重做! (请求号 " +
                              requestId + ")",
                          "one-card call in doubt, request " + requestId);
}

OdbcError NeverMade(const OdbcError& cause) {
  return WithOperatorText(cause, "与数据库的连接中断, 本笔一卡通交易没有执行, 可以重做。",
                          "the connection broke; the one-card call was not made");
}

}  // namespace telmar
