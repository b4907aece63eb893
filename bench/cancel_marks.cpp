// What a posting and its cancellation cost when many cancelled postings
// share the identifier, against a fresh identifier, on SQLite and on
// PostgreSQL. Prints one Markdown table row per case.
//
//   bench_cancel_marks [PAIRS]     (default 21; PostgreSQL needs
//                                   TELMAR_TEST_PG_SERVER, a server site)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "site_support.h"

using namespace telmar_test;

namespace {

constexpr int kCancelledPostings = 10000;
const char* const kCard = "2002";  // member card, balance 300.00

// Rows as ten thousand postings of the identifier, each posted and then
// cancelled, would have left them: marked 1, nothing standing.
std::string cancelledPostingsSql(DbKind kind, const std::string& id, int count) {
    const std::string columns =
        "INSERT INTO yktpaydetail (TRANS_ID, cancel, CardNo, AcctType, Acct, Amount, PayDate, GuestAcct,"
        " Operator, ProcName, PostTime, BalanceAfter, CancelTime) ";
    const std::string values = "'" + id + "', 1, '" + kCard + "', 4, 8002, '5.00', 'D', 0, 'BENCH', 'zorYkt', ";
    if (kind == DbKind::Postgresql)
        return columns + "SELECT " + values +
               "'2026-12-01 10:00:00'::timestamp, 295.00, '2026-12-01 10:01:00'::timestamp"
               " FROM generate_series(1, " + std::to_string(count) + ")";
    return columns + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(count) + ") SELECT " + values +
           "'2026-12-01 10:00:00', '295.00', '2026-12-01 10:01:00' FROM n";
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

// `amountFor(i)` is the amount of the i-th pair; one warm-up pair first.
template <typename AmountFor>
double medianPair(Connection& db, int pairs, AmountFor amountFor) {
    timePair(db, amountFor(pairs));
    std::vector<double> times;
    for (int i = 0; i < pairs; ++i) times.push_back(timePair(db, amountFor(i)));
    return median(times);
}

std::string cents(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", value / 100, value % 100);
    return text;
}

void row(const char* kind, const char* identifier, double ms, double fresh) {
    std::printf("| %s | %s | %.1f | %.2f |\n", kind, identifier, ms, ms / fresh);
}

void benchKind(DbKind kind, int pairs) {
    SiteFixture site(kind);
    Connection& db = site.db();
    // Every pair of the fresh case has an identifier never used before.
    const double fresh = medianPair(db, pairs, [](int i) { return cents(101 + i); });
    row(kindName(kind), "fresh", fresh, fresh);

    const std::string loaded = transId(kCard, "5.00");
    runSql(db, cancelledPostingsSql(kind, loaded, kCancelledPostings));
    const double nothingStanding = medianPair(db, pairs, [](int) { return std::string("5.00"); });
    row(kindName(kind), "10,000 cancelled, none standing", nothingStanding, fresh);

    run(db, posting(kCard, "5.00"));
    const double oneStanding = medianPair(db, pairs, [](int) { return std::string("5.00"); });
    row(kindName(kind), "10,000 cancelled, one standing", oneStanding, fresh);
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::printf("| database | identifier | median post + cancel (ms) | against fresh |\n|---|---|---|---|\n");
    benchKind(DbKind::Sqlite, pairs);
    if (testPgServer().empty())
        std::fprintf(stderr, "PostgreSQL left out: TELMAR_TEST_PG_SERVER names no server site\n");
    else
        benchKind(DbKind::Postgresql, pairs);
    return 0;
}
