// telmar-site status and metrics against sites made healthy and then broken
// one way at a time: each fault gives the verdict a monitor acts on and
// names its cause, and the metrics say the same to Prometheus' own checker.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "site_support.h"

namespace telmar_test {
namespace {

// The usual monitoring-plugin exit codes; siteStatus's exit code is the verdict.
constexpr int kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3;

CommandResult siteStatus(const std::filesystem::path& site) {
  return runSiteTool("status " + shellQuoted(site.string()));
}

// Waits for the verdict, which some faults reach only once the server acts.
CommandResult statusOnceItIs(const std::filesystem::path& site, int code) {
  CommandResult result = siteStatus(site);
  // Up to 60 retries half a second apart, about 30 seconds; the last result is returned even when
  // it never reached the code, for the caller's assertion to report.
  for (int tries = 0; tries < 60 && result.exitCode != code; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    result = siteStatus(site);
  }
  return result;
}

// One server site of its own, listening, made once for the suite.
class ServerStatusTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server site for the whole suite: dir_ is heap-held in a static so it lives from
    // SetUpTestSuite to TearDownTestSuite, where destroy --force runs before the directory goes.
    dir_ = new TempDir();
    port_ = FreeLoopbackPort();
    const CommandResult made = runSiteTool("create " + shellQuoted(site().string()) +
                                           " --db postgresql --stations 2 --listen 127.0.0.1:" + std::to_string(port_));
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  static void TearDownTestSuite() {
    runSiteTool("destroy " + shellQuoted(site().string()) + " --force");
    delete dir_;
  }
  static std::filesystem::path site() { return dir_->path() / "srv"; }
  static std::string psql(const std::string& sql) {
    // -h with a directory path makes libpq use the Unix socket in site/run; ON_ERROR_STOP makes a
    // failing statement give psql a non-zero exit.
    return "psql -X -q -At -v ON_ERROR_STOP=1 -h " + shellQuoted((site() / "run").string()) + " -p " +
           std::to_string(port_) + " -U postgres -d postgres -c " + shellQuoted(sql);
  }
  static void asSuperuser(const std::string& sql) {
    const CommandResult result = runCommand(psql(sql));
    // An ASSERT in a void helper returns only from the helper, not from its caller.
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
  void SetUp() override {
    // Every test shares the server, so a fault whose repair did not take shows up here, before the
    // next test starts.
    const CommandResult healthy = statusOnceItIs(site(), kOk);
    ASSERT_EQ(healthy.exitCode, kOk) << "the site must be healthy before each fault: " << healthy.output;
  }

  static TempDir* dir_;
  static int port_;
};
TempDir* ServerStatusTest::dir_ = nullptr;
int ServerStatusTest::port_ = 0;

struct Fault {
  const char* name;
  int code;
  // The check must appear as "<name> <VERDICT>"; metrics use its first word as the check label.
  const char* check;  // the check the line names
  const char* cause;  // words of the line that say why
  std::function<void(const std::filesystem::path&, const std::function<void(const std::string&)>&)> make;
  std::function<void(const std::filesystem::path&, const std::function<void(const std::string&)>&)> repair;
};

void appendSetting(const std::filesystem::path& site, const std::string& line) {
  std::ofstream(site / "site.ini", std::ios::app) << line << "\n";
}

void dropLastSetting(const std::filesystem::path& site) {
  std::string text = readFile(site / "site.ini");
  // rfind starts at size - 2 to skip the trailing newline, finding the newline that ends the line
  // before it. For "a\nb\n" it finds 1 and leaves "a\n"; a one-line file is emptied.
  text.erase(text.rfind('\n', text.size() - 2) + 1);
  std::ofstream(site / "site.ini", std::ios::trunc) << text;
}

const std::vector<Fault>& faults() {
  // Built once on first use and kept for the program's life, as testing::ValuesIn reads it.
  static const std::vector<Fault> all = {
      {"ArchivingFails", kCritical, "archiving CRITICAL", "archiving the WAL fails since",
       [](auto&, auto& sql) {
         // archive_command 'false' makes every archive attempt fail; the table write and
         // pg_switch_wal close a WAL segment, so one is due for archiving at once.
         sql("ALTER SYSTEM SET archive_command = 'false'");
         sql("SELECT pg_reload_conf()");
         sql("CREATE TABLE IF NOT EXISTS status_probe (x int); INSERT INTO status_probe VALUES (1)");
         sql("SELECT pg_switch_wal()");
       },
       [](auto&, auto& sql) {
         sql("ALTER SYSTEM RESET archive_command");
         sql("SELECT pg_reload_conf()");
       }},
      {"BackupTooOld", kCritical, "backup CRITICAL", "one is due every",
       [](auto& site, auto&) {
         // 0.0002 hours is 0.72 seconds; after the 2-second sleep the last backup is overdue.
         appendSetting(site, "backup_every_hours=0.0002");
         std::this_thread::sleep_for(std::chrono::seconds(2));
       },
       [](auto& site, auto&) { dropLastSetting(site); }},
      {"CertificateNearItsEnd", kWarning, "certificates WARNING", "the certificate of old-till runs out first, in 2",
       [](auto& site, auto&) {
         const std::string ca = shellQuoted((site / "ca").string());
         // Issues a 20-day certificate for old-till from the site's own CA, so it is the first to
         // run out.
         const CommandResult issued = runCommand(
             "cd " + ca +
             " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
             "/CN=old-till -keyout old.key -out old.csr 2>&1 && openssl ca -batch -config openssl.cnf -days 20 "
             "-in old.csr -out old.crt 2>&1");
         ASSERT_EQ(issued.exitCode, 0) << issued.output;
       },
       [](auto& site, auto&) {
         const CommandResult revoked = runSiteTool("revoke " + shellQuoted(site.string()) + " old-till");
         ASSERT_EQ(revoked.exitCode, 0) << revoked.output;
       }},
      {"ACallInDoubt", kWarning, "in_doubt WARNING", "1 calls whose outcome a station could not tell",
       [](auto& site, auto&) {
         // One line in in-doubt.jsonl makes one call whose outcome is unknown; resolve is the
         // repair.
         std::ofstream(site / "in-doubt.jsonl", std::ios::app)
             << R"json({"request": "0123456789abcdef0123456789abcdef", "time": "2026-12-13 10:00:00", )json"
             << R"json("statement": "CALL zorYkt(...)"})json"
             << "\n";
       },
       [](auto& site, auto&) {
         const CommandResult resolved = runSiteTool("resolve " + shellQuoted(site.string()));
         ASSERT_EQ(resolved.exitCode, 0) << resolved.output;
       }},
      {"ServerStopped", kCritical, "server CRITICAL", "is not running or takes no connections",
       [](auto& site, auto&) { runSiteTool("stop " + shellQuoted(site.string())); },
       [](auto& site, auto&) { runSiteTool("start " + shellQuoted(site.string())); }},
  };
  return all;
}

class ServerFaultTest : public ServerStatusTest, public testing::WithParamInterface<Fault> {};

TEST_P(ServerFaultTest, GivesItsCodeAndNamesItsCause) {
  const Fault& fault = GetParam();
  // Adapts asSuperuser to the std::function the fault expects.
  const auto sql = [](const std::string& statement) { asSuperuser(statement); };
  fault.make(site(), sql);
  const CommandResult found = statusOnceItIs(site(), fault.code);
  EXPECT_EQ(found.exitCode, fault.code) << found.output;
  EXPECT_NE(found.output.find(fault.check), std::string::npos) << found.output;
  EXPECT_NE(found.output.find(fault.cause), std::string::npos) << found.output;
  // A monitor scraping the metrics sees the same verdict, in a file the
  // exporter's own checker accepts.
  const std::string prom = (dir_->path() / "telmar.prom").string();
  const CommandResult written =
      runSiteTool("metrics " + shellQuoted(site().string()) + " --output " + shellQuoted(prom));
  ASSERT_EQ(written.exitCode, 0) << written.output;
  const CommandResult linted = runCommand("promtool check metrics < " + shellQuoted(prom));
  EXPECT_EQ(linted.exitCode, 0) << linted.output;
  // "archiving CRITICAL" gives the label "archiving"; the metric's value must equal the exit code.
  const std::string check = std::string(fault.check).substr(0, std::string(fault.check).find(' '));
  EXPECT_NE(readFile(prom).find("telmar_check_status{site=\"" + site().string() + "\",check=\"" + check + "\"} " +
                                std::to_string(fault.code)),
            std::string::npos)
      << readFile(prom);
  // Repair, then wait for OK, so the next test's SetUp finds a healthy site.
  fault.repair(site(), sql);
  EXPECT_EQ(statusOnceItIs(site(), kOk).exitCode, kOk) << "repaired, the site is healthy again";
}

INSTANTIATE_TEST_SUITE_P(Status, ServerFaultTest, testing::ValuesIn(faults()),
                         [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A server sized for two stations whose connections are all taken: the
// next till would wait or be refused.
TEST_F(ServerStatusTest, AServerWithEveryConnectionTakenIsCritical) {
  // Each connection is closed by PQfinish when held is destroyed at the end of the test.
  std::vector<std::unique_ptr<PGconn, decltype(&PQfinish)>> held;
  const std::string conninfo =
      "host=" + (site() / "run").string() + " port=" + std::to_string(port_) + " user=postgres dbname=postgres";
  // Superuser connections are opened until the server refuses one, at most 40; a server sized for
  // two stations stops well before that.
  for (int i = 0; i < 40; ++i) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) break;
    held.push_back(std::move(connection));
  }
  ASSERT_GE(held.size(), 5u) << "the server took too few connections to be a sized one";
  // One connection's room is left for the status check itself.
  held.pop_back();
  const CommandResult found = siteStatus(site());
  EXPECT_EQ(found.exitCode, kCritical) << found.output;
  EXPECT_NE(found.output.find("connections CRITICAL"), std::string::npos) << found.output;
}

TEST_F(ServerStatusTest, PaymentsAreCountedPerStationInTheMetrics) {
  // Run through the sql command, the posting is made as the admin login, so it is counted under
  // station telmar_admin.
  const CommandResult paid = runSiteTool("sql " + shellQuoted(site().string()) + " " +
                                         shellQuoted(statementFor(DbKind::Postgresql, posting("2001", "1.25"))));
  ASSERT_EQ(paid.exitCode, 0) << paid.output;
  const CommandResult figures = runSiteTool("metrics " + shellQuoted(site().string()));
  ASSERT_EQ(figures.exitCode, 0) << figures.output;
  EXPECT_NE(
      figures.output.find("telmar_station_payments_total{site=\"" + site().string() + "\",station=\"telmar_admin\"} 1"),
      std::string::npos)
      << figures.output;
}

// A restore drill that passed is reported with its age; past the site's
// policy it is a warning.
TEST_F(ServerStatusTest, TheLastRestoreDrillIsReportedAgainstThePolicy) {
  // restore --check records a passed drill, which status then reports as 0.0 days old.
  const CommandResult drilled = runSiteTool("restore " + shellQuoted(site().string()) + " --check");
  ASSERT_EQ(drilled.exitCode, 0) << drilled.output;
  CommandResult found = runSiteTool("status --json " + shellQuoted(site().string()));
  EXPECT_EQ(found.exitCode, kOk) << found.output;
  EXPECT_NE(found.output.find("the last restore drill passed 0.0 days ago"), std::string::npos) << found.output;
  // 0.00001 days is about 0.86 seconds, so after 2 seconds the drill is past due.
  appendSetting(site(), "drill_every_days=0.00001");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  found = siteStatus(site());
  // Dropped before the assertions, so a failed expectation still leaves site.ini as the later
  // tests need it.
  dropLastSetting(site());
  EXPECT_EQ(found.exitCode, kWarning) << found.output;
  EXPECT_NE(found.output.find("drill WARNING"), std::string::npos) << found.output;
}

// destroy keeps a server that still serves enrolled stations unless told
// --force, and names them.
TEST_F(ServerStatusTest, DestroyRefusesWhileAStationIsEnrolled) {
  const std::filesystem::path station = dir_->path() / "till9";
  const CommandResult enrolled =
      runSiteTool("enrol " + shellQuoted(site().string()) + " " + shellQuoted(station.string()) + " --name till9");
  ASSERT_EQ(enrolled.exitCode, 0) << enrolled.output;
  // Without --force destroy must exit 1, name till9 and keep the server's data directory.
  const CommandResult refused = runSiteTool("destroy " + shellQuoted(site().string()));
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("which would lose their server: till9"), std::string::npos) << refused.output;
  EXPECT_TRUE(std::filesystem::exists(site() / "pgdata"));
  // Revoking till9 leaves the shared server with no enrolled station for the tests after this one.
  EXPECT_EQ(runSiteTool("revoke " + shellQuoted(site().string()) + " till9").exitCode, 0);
}

TEST(SqliteStatusTest, AnOlderSchemaIsCriticalAndACallInDoubtAWarning) {
  TempDir dir;
  const std::filesystem::path site = dir.path() / "site";
  ASSERT_EQ(runSiteTool("create " + shellQuoted(site.string())).exitCode, 0);
  EXPECT_EQ(siteStatus(site).exitCode, kOk) << siteStatus(site).output;
  // One in-doubt line is enough for a WARNING on a SQLite site too.
  std::ofstream(site / "in-doubt.jsonl")
      << R"({"request": "0123456789abcdef0123456789abcdef", "time": "2026-12-13 10:00:00", "statement": "x"})"
      << "\n";
  CommandResult found = siteStatus(site);
  EXPECT_EQ(found.exitCode, kWarning) << found.output;
  // Lowering the stored schema version makes the schema check CRITICAL, and the JSON output lists
  // it as "schema" with code 2.
  ASSERT_EQ(runSiteTool("sql " + shellQuoted(site.string()) + " 'UPDATE TelmarSchema SET Version = 3'").exitCode, 0);
  found = runSiteTool("status --json " + shellQuoted(site.string()));
  EXPECT_EQ(found.exitCode, kCritical) << found.output;
  EXPECT_NE(found.output.find("\"name\": \"schema\",\n      \"code\": 2"), std::string::npos) << found.output;
}

TEST(StatusOfNoSiteTest, IsUnknown) {
  TempDir dir;
  // A path that does not exist gives UNKNOWN, not a verdict on a site.
  const CommandResult found = siteStatus(dir.path() / "missing");
  EXPECT_EQ(found.exitCode, kUnknown) << found.output;
  EXPECT_NE(found.output.find("is not a directory"), std::string::npos) << found.output;
}

}  // namespace
}  // namespace telmar_test
