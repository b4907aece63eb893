// What a posting and its cancellation cost when many cancelled postings
// share the identifier, against a fresh identifier, on SQLite and on
// PostgreSQL. Prints one Markdown table row per case.
//
//   bench_cancel_marks [PAIRS]     (default 31; PostgreSQL needs
//                                   TELMAR_TEST_PG_SERVER, a server site)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "site_support.h"

using namespace telmar_test;

namespace {

constexpr int kCancelledPostings = 10000;
const char* const kCard = "2002";  // member card, balance 300.00

// Rows as `count` postings of `amount` to the card, each posted and then
// cancelled, would have left them: marked 1, nothing standing.
std::string cancelledPostingsSql(DbKind kind, const std::string& amount, int count) {
  const std::string columns =
      "INSERT INTO yktpaydetail (TRANS_ID, cancel, CardNo, AcctType, Acct, Amount, PayDate, GuestAcct,"
      " Operator, ProcName, PostTime, BalanceAfter, CancelTime) ";
  const std::string values =
      "'" + transId(kCard, amount) + "', 1, '" + kCard + "', 4, 8002, '" + amount + "', 'D', 0, 'BENCH', 'zorYkt', ";
  if (kind == DbKind::Postgresql)
    return columns + "SELECT " + values +
           "'2026-12-01 10:00:00'::timestamp, 295.00, '2026-12-01 10:01:00'::timestamp"
           " FROM generate_series(1, " +
           std::to_string(count) + ")";
  return columns + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") SELECT " + values + "'2026-12-01 10:00:00', '295.00', '2026-12-01 10:01:00' FROM n";
}

void run(Connection& db, const ProcedureCall& call) {
  const StatementResult result = db.call(call);
  if (!result.ok()) throw std::runtime_error(statementFor(db.kind(), call) + ": " + result.error);
}

void runSql(Connection& db, const std::string& sql) {
  const StatementResult result = db.exec(sql);
  if (!result.ok()) throw std::runtime_error(sql + ": " + result.error);
}

// Milliseconds of one posting of `amount` and the cancellation of it.
double timePair(Connection& db, const std::string& amount) {
  const auto start = std::chrono::steady_clock::now();
  run(db, posting(kCard, amount));
  run(db, cancellation(transId(kCard, amount)));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string cents(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", value / 100, value % 100);
  return text;
}

struct Case {
  const char* identifier;
  std::function<std::string(int)> amountFor;  // of the i-th pair
  std::vector<double> times;
};

// The cases take turns pair by pair, so that whatever else the machine is
// doing at a moment weighs on all of them alike.
void timeInTurns(Connection& db, int pairs, std::vector<Case>& cases) {
  for (Case& c : cases) timePair(db, c.amountFor(pairs));  // warm-up
  for (int i = 0; i < pairs; ++i)
    for (Case& c : cases) c.times.push_back(timePair(db, c.amountFor(i)));
}

void benchKind(DbKind kind, int pairs) {
  SiteFixture site(kind);
  Connection& db = site.db();
  // Each busy identifier has 10,000 cancelled postings of its own, written
  // by the administrator: stations may only call the procedures. They are
  // all marked 1, as an older site left them; the warm-up pair turns them
  // into what the procedures keep now.
  runSql(site.admin(), cancelledPostingsSql(kind, "6.00", kCancelledPostings));
  run(db, posting(kCard, "6.00"));
  runSql(site.admin(), cancelledPostingsSql(kind, "5.00", kCancelledPostings));

  std::vector<Case> cases = {
      // Every pair of the fresh case has an identifier never used before.
      {"fresh", [](int i) { return cents(101 + i); }, {}},
      {"10,000 cancelled, one standing", [](int) { return std::string("6.00"); }, {}},
      {"10,000 cancelled, none standing", [](int) { return std::string("5.00"); }, {}},
  };
  timeInTurns(db, pairs, cases);
  const double fresh = median(cases[0].times);
  for (const Case& c : cases) {
    const double ms = median(c.times);
    std::printf("| %s | %s | %.1f | %.1f | %.2f |\n", KindName(kind), c.identifier, ms,
                *std::min_element(c.times.begin(), c.times.end()), ms / fresh);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  std::printf(
      "| database | identifier | median post + cancel (ms) | fastest (ms) | median against fresh |\n"
      "|---|---|---|---|---|\n");
  benchKind(DbKind::Sqlite, pairs);
  if (TestPgServer().empty())
    std::fprintf(stderr, "PostgreSQL left out: TELMAR_TEST_PG_SERVER names no server site\n");
  else
    benchKind(DbKind::Postgresql, pairs);
  return 0;
}
