// payment_bench: whole member-card payments (read card 2001, post, check,
// cancel) in one process that loads the plug-in once, as a cashier program
// does; or the statements of such a payment replayed straight on unixODBC.
//
//   payment_bench SITE MODE CYCLES FIRST_CENTS
//
// MODE is "plugin", "floor" (the statements on one connection, the least a
// payment can cost) or "per-step" (a connection opened and closed around
// each statement, as the plug-in asks for them). Every cycle posts an
// amount of its own, FIRST_CENTS + cycle, so no two share an identifier.
// Prints one line of JSON: the median and the 90th percentile of a cycle in
// microseconds, and the resident set size after the first tenth of the
// cycles and at the end.
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_payments.h"
#include "telmar/database_dialect.h"
#include "telmar/diagnostics.h"
#include "telmar/site.h"
#include "telmar/ui.h"

namespace {

using Clock = std::chrono::steady_clock;
// The amount of the captured payment, replaced by each cycle's own amount.
const char* const kCapturedAmount = "149.99";

std::string AmountText(long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
  return text;
}

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---------------------------------------------------------------- replay

struct Step {
  std::string connect;    // as the driver manager got it
  std::string statement;  // as the database got it
};

std::vector<Step> ReadSteps(const std::string& sqlLog) {
  std::vector<Step> steps;
  std::ifstream log(sqlLog);
  std::string connect;
  for (std::string line; std::getline(log, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry.contains("connect")) connect = entry["connect"];
    if (entry.contains("sql")) steps.push_back(Step{connect, entry["sql"]});
  }
  return steps;
}

void Check(SQLRETURN rc, SQLSMALLINT kind, SQLHANDLE handle, const std::string& what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  SQLCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(kind, handle, 1, state, &native, message, sizeof message, &length);
  throw std::runtime_error(what + ": " + reinterpret_cast<char*>(state) + " " + reinterpret_cast<char*>(message));
}

class BareConnection {
 public:
  BareConnection(SQLHENV environment, const std::string& connect) {
    SQLAllocHandle(SQL_HANDLE_DBC, environment, &m_dbc);
    Check(
        SQLDriverConnect(m_dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, m_dbc, connect);
    char name[64] = {};
    SQLGetInfo(m_dbc, SQL_DBMS_NAME, name, sizeof name, nullptr);
    m_kind = telmar::KindOfDbms(name);
  }
  ~BareConnection() {
    SQLDisconnect(m_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
  }

  // Runs the statement and reads every value of every row as text, as the
  // plug-in's snapshots do.
  void Run(const std::string& statement) {
    const std::string sql = telmar::AdaptProcedureCall(m_kind, statement);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt);
    Check(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, stmt, sql);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    while (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
      for (SQLUSMALLINT column = 1; column <= columns; ++column) {
        char value[512];
        SQLLEN length = 0;
        SQLGetData(stmt, column, SQL_C_CHAR, value, sizeof value, &length);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }

 private:
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  telmar::DatabaseKind m_kind = telmar::DatabaseKind::Other;
};

std::string WithAmount(std::string text, const std::string& amount) {
  const std::string marker = kCapturedAmount;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + amount.size())) {
    text.replace(at, marker.size(), amount);
  }
  return text;
}

class Replay {
 public:
  Replay(std::vector<Step> steps, bool connectionPerStep) : m_steps(std::move(steps)), m_perStep(connectionPerStep) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_environment);
    SQLSetEnvAttr(m_environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    // The hotel data source: on every site both data sources are the same
    // database, which is what makes one connection enough.
    if (!m_perStep) m_one = std::make_unique<BareConnection>(m_environment, "DSN=TELMARdb;UID=SA;PWD=");
  }
  ~Replay() {
    m_one.reset();
    SQLFreeHandle(SQL_HANDLE_ENV, m_environment);
  }

  void Pay(const std::string& amount) {
    for (const Step& step : m_steps) {
      if (m_perStep) {
        BareConnection(m_environment, step.connect).Run(WithAmount(step.statement, amount));
      } else {
        m_one->Run(WithAmount(step.statement, amount));
      }
    }
  }

 private:
  std::vector<Step> m_steps;
  bool m_perStep;
  SQLHENV m_environment = SQL_NULL_HENV;
  std::unique_ptr<BareConnection> m_one;
};

// ---------------------------------------------------------------- main

long Percentile(std::vector<long> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

template <typename Payments>
nlohmann::json Measure(Payments& payments, long cycles, long firstCents) {
  std::vector<long> micros;
  long residentAfterWarmUp = 0;
  for (long cycle = 0; cycle < cycles; ++cycle) {
    const auto start = Clock::now();
    payments.Pay(AmountText(firstCents + cycle));
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (cycle == cycles / 10) residentAfterWarmUp = ResidentKilobytes();
  }
  return {{"cycles", cycles},
          {"median_us", Percentile(micros, 0.5)},
          {"p90_us", Percentile(micros, 0.9)},
          {"rss_kb_after_tenth", residentAfterWarmUp},
          {"rss_kb_end", ResidentKilobytes()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: payment_bench SITE plugin|floor|per-step CYCLES FIRST_CENTS\n";
    return 2;
  }
  const std::string mode = argv[2];
  const long cycles = std::atol(argv[3]);
  const long firstCents = std::atol(argv[4]);
  try {
    telmar::SetSiteDirectory(argv[1]);
    setenv("YKT_CARD", "0:TELMAR:2001", 1);
    setenv("YKT_PIN", "4444", 1);
    telmar::SetUserInterface(telmar::MakeScriptUserInterface(std::vector<std::string>(cycles + 1, "ok")));
    PluginPayments plugin(PluginBesideProgram());
    nlohmann::json result;
    if (mode == "plugin") {
      result = Measure(plugin, cycles, firstCents);
    } else {
      // One payment through the plug-in tells the statements to replay.
      const std::string log = "/tmp/payment_bench_" + std::to_string(getpid()) + ".jsonl";
      telmar::SetSqlLog(log);
      plugin.Pay(kCapturedAmount);
      telmar::SetSqlLog("");
      Replay replay(ReadSteps(log), mode == "per-step");
      std::remove(log.c_str());
      result = Measure(replay, cycles, firstCents);
    }
    result["mode"] = mode;
    std::cout << result.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "payment_bench: " << e.what() << std::endl;
    return 1;
  }
}
