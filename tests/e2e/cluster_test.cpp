// A cluster of three PostgreSQL nodes under Patroni and etcd on this
// machine (loopback addresses 127.0.0.2 to .4), with eight enrolled tills
// paying in a loop while the primary is killed, switched over or frozen:
// every payment a till was told succeeded stands on the new primary, none
// stands twice, and the node that lost its place comes back as a standby.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "station.h"
#include "text_file.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTills = 8;
constexpr int kFirstCard = 41001;
constexpr int kHealthySeconds = 180;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

int ParentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.find(')') == std::string::npos) return 0;  // gone meanwhile
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  std::string state;
  int parent = 0;
  rest >> state >> parent;
  return parent;
}

// `pid` and every process below it.
std::vector<int> ProcessTree(int pid) {
  std::vector<int> tree = {pid};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") == std::string::npos && ParentOf(std::stoi(name)) == tree[next])
        tree.push_back(std::stoi(name));
    }
  }
  return tree;
}

int FirstNumberIn(const std::string& path) {
  std::ifstream file(path);
  int number = 0;
  return (file >> number) ? number : 0;
}

class Cluster {
 public:
  Cluster() {
    std::string pattern = testing::TempDir() + "clusterXXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    chmod(pattern.c_str(), 0711);  // the nodes run as the server's OS user
    m_site = pattern + "/srv";
    Tool({"cluster", "create", m_site, "--failure-detection", "fast", "--backup-repo", pattern + "/repo", "--node",
          "n1=127.0.0.2", "--node", "n2=127.0.0.3", "--node", "n3=127.0.0.4"});
    for (const char* node : {"n1", "n2", "n3"}) Start(node);
    WaitUntilWhole();
  }
  ~Cluster() {
    RunSiteTool({"destroy", m_site, "--force"});
    fs::remove_all(fs::path(m_site).parent_path());
  }

  const std::string& Site() const { return m_site; }
  std::string Node(const std::string& name) const { return m_site + "/nodes/" + name; }
  // The cluster's name in etcd.
  std::string Scope() const {
    for (const std::string& line : Lines(test_support::ReadWhole(m_site + "/site.ini")))
      if (line.rfind("scope=", 0) == 0) return line.substr(6);
    return "";
  }
  void Start(const std::string& node) const { Tool({"cluster", "start", Node(node)}); }

  // Name -> role ("primary", "synchronous standby", "standby").
  std::map<std::string, std::string> Roles() const {
    std::map<std::string, std::string> roles;
    for (const std::string& line : Lines(Tool({"cluster", "status", m_site}))) {
      const std::vector<std::string> fields = Fields(line);
      roles[fields.at(0)] = fields.at(2);
    }
    return roles;
  }
  std::string Primary() const {
    for (const auto& [name, role] : Roles())
      if (role == "primary") return name;
    return "";
  }
  void WaitUntilWhole() const { Tool({"cluster", "status", m_site, "--wait", std::to_string(kHealthySeconds)}); }

  // etcd, Patroni and PostgreSQL of the node, all of them at once, as when
  // its machine dies: the parents are frozen first, so that no process
  // they start meanwhile escapes.
  void Signal(const std::string& node, int signal) const {
    std::vector<int> parents;
    for (const char* file : {"/run/etcd.pid", "/run/patroni.pid", "/pgdata/postmaster.pid"}) {
      const int pid = FirstNumberIn(Node(node) + file);
      if (pid > 0) parents.push_back(pid);
    }
    for (const int pid : parents) kill(pid, SIGSTOP);
    std::vector<int> pids;
    for (const int pid : parents) {
      const std::vector<int> tree = ProcessTree(pid);
      pids.insert(pids.end(), tree.begin(), tree.end());
    }
    for (const int pid : pids) kill(pid, SIGSTOP);
    for (const int pid : pids) kill(pid, signal);
  }

  // Patroni's REST API on n1, with n1's certificate: the answer's text.
  std::string Rest(const std::string& method, const std::string& endpoint, const std::string& body = "") const {
    const std::string internal = Node("n1") + "/internal/";
    std::vector<std::string> argv = {"curl",
                                     "-sS",
                                     "--cacert",
                                     internal + "ca.crt",
                                     "--cert",
                                     internal + "node.crt",
                                     "--key",
                                     internal + "node.key",
                                     "-X",
                                     method,
                                     "https://127.0.0.2:8008/" + endpoint};
    if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "-d", body});
    std::string out, err;
    RunCommand(argv, {}, &out, &err);
    return out + err;
  }

  std::vector<std::string> Query(const std::string& sql) const { return Lines(Tool({"sql", m_site, sql})); }
  // On the node itself (a standby too), as the superuser on its socket:
  // the rows, or psql's error.
  std::string NodeQuery(const std::string& node, const std::string& sql) const {
    std::string out, err;
    RunCommand({"psql", "-X", "-At", "-h", Node(node) + "/run", "-U", "postgres", "-d", "telmar", "-c", sql}, {}, &out,
               &err);
    return out + err;
  }

  std::string Tool(const std::vector<std::string>& arguments) const {
    std::string output;
    if (RunSiteTool(arguments, &output) != 0) throw std::runtime_error(arguments[0] + " failed: " + output);
    return output;
  }

 private:
  std::string m_site;
};

void AddMemberCards(const Cluster& cluster) {
  cluster.Query("INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password) SELECT " +
                std::to_string(kFirstCard) + " + g, 1, 4, 70000 + g, '4444' FROM generate_series(0, " +
                std::to_string(kTills - 1) + ") g");
  cluster.Query("INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name) SELECT 70000 + g, (" +
                std::to_string(kFirstCard) + " + g)::text, 100000.00, 0, 1, 'till' FROM generate_series(0, " +
                std::to_string(kTills - 1) + ") g");
  cluster.Query("INSERT INTO SavingsCardOpening (CardID, Opening) SELECT (" + std::to_string(kFirstCard) +
                " + g)::text, 100000.00 FROM generate_series(0, " + std::to_string(kTills - 1) + ") g");
}

Invocation Payments(int card, const std::string& amount, unsigned rounds) {
  Invocation invocation;
  invocation.operations = {"readcard", "post"};
  invocation.card = "0:TELMAR:" + std::to_string(card);
  invocation.pin = "4444";
  invocation.answers.assign(4 * rounds, "ok");
  invocation.repeat = rounds;
  invocation.keepGoing = true;
  invocation.timing = true;
  invocation.params = {{"STATION_ID", "1"}, {"TRANS_AMOUNT", amount}, {"DATE", "2026-12-12"}, {"OPERATOR", "OP1"}};
  return invocation;
}

// What one till did: payments it was told succeeded, card reads that
// failed, the longest a payment (card read and posting) took, and the boxes
// that showed what a driver said rather than the module's own words.
struct TillCount {
  int succeeded = 0;
  int failedReads = 0;
  long long slowestPaymentMs = 0;
  std::vector<std::string> driverTexts;
};

// What the driver and the server say, in English; the module speaks Chinese.
bool ShowsDriverText(const std::string& text) {
  static const std::regex driver("SSL|server|connection|ODBC|could not|FATAL|ERROR|terminat", std::regex::icase);
  return std::regex_search(text, driver);
}

// Adds one host process's rounds of card read and posting to `count`.
void Tally(const Outcome& round, TillCount& count) {
  count.succeeded += Count(round.out, "post: 1\n");
  count.failedReads += Count(round.out, "readcard: 0\n");
  static const std::regex timed(R"((readcard|post): \d in (\d+) ms)");
  long long paymentMs = 0;
  for (std::sregex_iterator at(round.err.begin(), round.err.end(), timed), end; at != end; ++at) {
    paymentMs = ((*at)[1] == "readcard" ? 0 : paymentMs) + std::stoll((*at)[2]);
    count.slowestPaymentMs = std::max(count.slowestPaymentMs, paymentMs);
  }
  for (const Json& box : round.Boxes()) {
    const std::string text = box["text"];
    if (ShowsDriverText(text)) count.driverTexts.push_back(text);
  }
}

// The eight tills pay `amount` in rounds of ten until `disrupt` has
// returned and one more round went through.
std::vector<TillCount> PayThrough(const std::vector<std::unique_ptr<Station>>& tills, const std::string& amount,
                                  const std::function<void()>& disrupt) {
  std::vector<TillCount> counts(kTills);
  std::atomic<bool> disrupted{false};
  std::vector<std::thread> paying;
  for (int till = 0; till < kTills; ++till) {
    paying.emplace_back([&, till] {
      bool after = false;
      while (!after) {
        after = disrupted;
        Tally(tills[till]->Operate(Payments(kFirstCard + till, amount, 10)), counts[till]);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::exception_ptr failed;
  try {
    disrupt();
  } catch (...) {
    failed = std::current_exception();
  }
  disrupted = true;
  for (std::thread& till : paying) till.join();
  if (failed) std::rethrow_exception(failed);
  return counts;
}

class ClusterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_cluster = new Cluster();
    AddMemberCards(*s_cluster);
    for (int till = 0; till < kTills; ++till)
      s_tills.push_back(Station::Enrolled(s_cluster->Site(), "till" + std::to_string(till + 1)));
  }
  static void TearDownTestSuite() {
    s_tills.clear();
    delete s_cluster;
    s_cluster = nullptr;
  }

  // Every payment a till was told succeeded stands, once; a payment in
  // doubt stands exactly when resolve says so; the ledger agrees.
  void ExpectEveryAcknowledgedPaymentStandsOnce(const std::vector<TillCount>& counts, const std::string& amount) {
    for (int till = 0; till < kTills; ++till) {
      std::string resolved;
      ASSERT_EQ(RunSiteTool({"resolve", s_tills[till]->Site()}, &resolved), 0) << resolved;
      const std::string card = std::to_string(kFirstCard + till);
      int stands = 0;
      for (const std::string& line : Lines(resolved))
        stands +=
            line.find("\tstands\t") != std::string::npos && line.find(card + "," + amount + ",") != std::string::npos;
      const std::string standing = s_cluster
                                       ->Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID = '" + card + "," +
                                               amount + ",' AND cancel = 0")
                                       .at(0);
      EXPECT_GT(counts[till].succeeded, 0) << "till " << till;
      // Each till's payments are recorded under its certificate's name.
      EXPECT_EQ(s_cluster
                    ->Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID = '" + card + "," + amount +
                            ",' AND StationName IS DISTINCT FROM 'till" + std::to_string(till + 1) + "'")
                    .at(0),
                "0")
          << "till " << till;
      EXPECT_EQ(std::stoi(standing), counts[till].succeeded + stands)
          << "till " << till << ": told succeeded " << counts[till].succeeded << ", in doubt and standing " << stands
          << "\n"
          << resolved;
    }
    std::string ledger;
    EXPECT_EQ(RunSiteTool({"check", s_cluster->Site()}, &ledger), 0) << ledger;
  }

  static Cluster* s_cluster;
  static std::vector<std::unique_ptr<Station>> s_tills;
};

Cluster* ClusterTest::s_cluster = nullptr;
std::vector<std::unique_ptr<Station>> ClusterTest::s_tills;

TEST_F(ClusterTest, TheCreatedClusterHasOnePrimaryAndASynchronousStandby) {
  std::map<std::string, std::string> roles = s_cluster->Roles();
  ASSERT_EQ(roles.size(), 3u);
  int primaries = 0, synchronous = 0;
  for (const auto& [name, role] : roles) {
    primaries += role == "primary";
    synchronous += role == "synchronous standby";
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(synchronous, 1);
  EXPECT_EQ(s_cluster->Query("SELECT Version FROM TelmarSchema WHERE Id = 1").at(0),
            std::to_string(TELMAR_SCHEMA_VERSION));
  const std::string upgraded = s_cluster->Tool({"upgrade", s_cluster->Site()});
  EXPECT_NE(upgraded.find("already"), std::string::npos) << upgraded;
  const std::string odbc = test_support::ReadWhole(s_tills[0]->Site() + "/odbc.ini");
  EXPECT_NE(odbc.find("\nServername=127.0.0.2,127.0.0.3,127.0.0.4\n"), std::string::npos) << odbc;
  EXPECT_NE(odbc.find("target_session_attrs=read-write"), std::string::npos) << odbc;
  EXPECT_NE(odbc.find("\nSSLMode=verify-full\n"), std::string::npos) << odbc;
}

// A cluster that holds the schema before this one (recorded stations, the
// card office's tables and the owner's right to see the stations taken
// away, as release 0.3.0 made it) is
// upgraded on its primary, the roles too, and records who pays again; its
// failure detection, which that release set slower, is brought up to date.
TEST_F(ClusterTest, AClusterOfTheSchemaBeforeIsUpgradedOnItsPrimary) {
  const std::string primary = s_cluster->Primary();
  ASSERT_FALSE(primary.empty());
  s_cluster->Rest("PATCH", "config", R"({"ttl": 10, "loop_wait": 2, "retry_timeout": 5})");
  ASSERT_NE(s_cluster->Rest("GET", "config").find(R"("ttl": 10)"), std::string::npos);
  s_cluster->NodeQuery(primary,
                       "ALTER TABLE yktpaydetail DROP COLUMN StationName, DROP COLUMN StationId, "
                       "DROP COLUMN CancelStationName, DROP COLUMN CancelStationId, DROP COLUMN CancelOperator; "
                       "DROP TABLE CardMovement, OfficeRequest, ProfileOpening; "
                       "DELETE FROM YktLimit WHERE Name = 'load'; "
                       "REVOKE pg_read_all_stats FROM telmar_owner; UPDATE TelmarSchema SET Version = 3");
  const std::string upgraded = s_cluster->Tool({"upgrade", s_cluster->Site()});
  EXPECT_NE(
      upgraded.find("from schema version 3 (release 0.3.0) to schema version " + std::to_string(TELMAR_SCHEMA_VERSION)),
      std::string::npos)
      << upgraded;
  EXPECT_NE(upgraded.find("failure detection: a lease of 5 s renewed every 1 s"), std::string::npos) << upgraded;
  // A node answers from what it read from etcd in its last round.
  std::string config;
  for (int attempt = 0; attempt < 20 && config.find(R"("ttl": 5)") == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    config = s_cluster->Rest("GET", "config");
  }
  EXPECT_NE(config.find(R"("ttl": 5)"), std::string::npos) << config;

  const Outcome paid = s_tills[0]->Operate(Payments(kFirstCard, "0.07", 1));
  EXPECT_EQ(Count(paid.out, "post: 1\n"), 1) << paid.out << paid.err;
  EXPECT_EQ(s_cluster->Query("SELECT StationName FROM yktpaydetail WHERE TRANS_ID = '" + std::to_string(kFirstCard) +
                             ",0.07,'"),
            std::vector<std::string>{"till1"});
}

// Every node lets in by the OS user on its socket or by certificate over
// TLS only: no rule trusts, asks for a password, or takes plain TCP.
TEST_F(ClusterTest, NoNodeHasARuleThatTrustsOrTakesAPassword) {
  const std::regex allowed(
      R"(local all all peer map=local|hostssl \S+ \S+ \S+ cert map=(stations|admin|nodes|office))");
  for (const char* node : {"n1", "n2", "n3"}) {
    int tcp = 0;
    for (const std::string& rule : Lines(test_support::ReadWhole(s_cluster->Node(node) + "/pgdata/pg_hba.conf"))) {
      if (rule[0] == '#') continue;
      EXPECT_TRUE(std::regex_match(rule, allowed)) << node << ": " << rule;
      tcp += rule.rfind("hostssl ", 0) == 0;
    }
    EXPECT_GT(tcp, 0) << node;
  }
}

// What happens to the primary while the tills pay: `act` at once, then a
// payment tried until one goes through, then `recover`.
struct Disruption {
  const char* name;
  const char* amount;  // of the tills' payments during this case
  std::function<void(const Cluster&, const std::string& primary)> act;
  std::function<void(const Cluster&, const std::string& primary)> recover;
  long long slowestPaymentMs = 0;  // the longest any till's payment may take; 0: not bounded
};

void PrintTo(const Disruption& disruption, std::ostream* out) { *out << disruption.name; }

class DisruptionTest : public ClusterTest, public testing::WithParamInterface<Disruption> {};

// No till is told a payment went through that does not stand, none pays
// twice, and the node that was primary serves again, as a standby.
TEST_P(DisruptionTest, TillsPayingThroughItLoseAndDoubleNothing) {
  const Disruption& disruption = GetParam();
  const std::string primary = s_cluster->Primary();
  ASSERT_FALSE(primary.empty());
  long long firstPaymentMs = -1;
  const std::vector<TillCount> counts = PayThrough(s_tills, disruption.amount, [&] {
    disruption.act(*s_cluster, primary);
    const auto start = Clock::now();
    // The time a till waits to take payments again (a step waits up to
    // BusyWait, 20 s, for a node that takes writes).
    for (int attempt = 0; attempt < 20 && firstPaymentMs < 0; ++attempt) {
      if (s_tills[0]->Operate(Payments(kFirstCard, "2.91", 1)).out.find("post: 1\n") != std::string::npos)
        firstPaymentMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    disruption.recover(*s_cluster, primary);
  });
  ASSERT_GE(firstPaymentMs, 0) << "no payment went through";
  RecordProperty("first_payment_ms", std::to_string(firstPaymentMs));
  long long slowestPaymentMs = 0;
  for (int till = 0; till < kTills; ++till) {
    // A card read that met the disruption waited for the new primary.
    EXPECT_EQ(counts[till].failedReads, 0) << "till " << till;
    EXPECT_EQ(counts[till].driverTexts, std::vector<std::string>{}) << "till " << till;
    slowestPaymentMs = std::max(slowestPaymentMs, counts[till].slowestPaymentMs);
  }
  RecordProperty("slowest_payment_ms", std::to_string(slowestPaymentMs));
  if (disruption.slowestPaymentMs) {
    EXPECT_LE(slowestPaymentMs, disruption.slowestPaymentMs);
  }
  s_cluster->WaitUntilWhole();
  EXPECT_NE(s_cluster->Roles().at(primary), "primary");
  ExpectEveryAcknowledgedPaymentStandsOnce(counts, disruption.amount);
}

void Nothing(const Cluster&, const std::string&) {}

void RenewCertificates(const Cluster& c, const std::string&) {
  std::vector<std::string> certificates = {c.Site() + "/admin/admin.crt", c.Site() + "/admin/rest.crt"};
  for (const char* node : {"n1", "n2", "n3"})
    for (const char* file : {"/tls/node.crt", "/internal/node.crt"}) certificates.push_back(c.Node(node) + file);
  std::vector<std::string> before;
  for (const std::string& file : certificates) before.push_back(test_support::ReadWhole(file));
  c.Tool({"renew-server", c.Site()});
  for (std::size_t i = 0; i < certificates.size(); ++i)
    EXPECT_NE(test_support::ReadWhole(certificates[i]), before[i]) << certificates[i] << " was not renewed";
  // Each node serves its new certificate.
  for (const auto& [node, address] :
       std::map<std::string, std::string>{{"n1", "127.0.0.2"}, {"n2", "127.0.0.3"}, {"n3", "127.0.0.4"}}) {
    std::string served, err;
    RunCommand({"openssl", "s_client", "-starttls", "postgres", "-connect", address + ":5432"}, {}, &served, &err);
    const std::string file = test_support::ReadWhole(c.Node(node) + "/tls/node.crt");
    const std::string pem = file.substr(file.find("-----BEGIN CERTIFICATE-----"));
    EXPECT_NE(served.find(pem), std::string::npos) << node << " serves another certificate:\n" << served << err;
  }
}

INSTANTIATE_TEST_SUITE_P(OfThePrimary, DisruptionTest,
                         testing::Values(
                             // The machine dies: every process at once.
                             Disruption{"KilledWithKill9", "2.01",
                                        [](const Cluster& c, const std::string& p) { c.Signal(p, SIGKILL); },
                                        [](const Cluster& c, const std::string& p) { c.Start(p); }},
                             // Planned: a till waits a few seconds at most for a payment
                             // (docs/performance.md has what it waits for).
                             Disruption{"SwitchedOver", "2.02",
                                        [](const Cluster& c, const std::string&) {
                                          c.Tool({"cluster", "switchover", c.Site()});
                                        },
                                        Nothing, 5000},
                             // Every node takes up new certificates: restarted in turn, the
                             // primary last after a switchover.
                             Disruption{"CertificatesRenewed", "2.04", RenewCertificates, Nothing},
                             // Frozen until its lease ran out and another node took over; thawed,
                             // its sessions' commits wait for a synchronous standby it no longer
                             // has, until Patroni demotes it and rewinds it onto the new primary.
                             Disruption{"FrozenUntilItsLeaseRanOut", "2.03",
                                        [](const Cluster& c, const std::string& p) { c.Signal(p, SIGSTOP); },
                                        [](const Cluster& c, const std::string& p) { c.Signal(p, SIGCONT); }}),
                         [](const testing::TestParamInfo<Disruption>& info) { return std::string(info.param.name); });

// A standby's machine dies with its disk; a new one takes its address:
// replace makes room for it in etcd, and it comes back as a standby
// copied from the primary, holding the payments made meanwhile.
TEST_F(ClusterTest, ADeadStandbyIsReplacedByAMachineWithAnEmptyDisk) {
  const std::string primary = s_cluster->Primary();
  const std::string dead = primary == "n3" ? "n2" : "n3";
  std::string refused;
  EXPECT_NE(RunSiteTool({"cluster", "replace", s_cluster->Site(), dead}, &refused), 0);
  EXPECT_NE(refused.find("is still in the cluster"), std::string::npos) << refused;

  s_cluster->Signal(dead, SIGKILL);
  for (const char* lost : {"/pgdata", "/etcd/member", "/run/etcd.pid", "/run/patroni.pid"})
    fs::remove_all(s_cluster->Node(dead) + lost);
  std::string replaced;
  for (const auto give_up = Clock::now() + std::chrono::seconds(60);
       RunSiteTool({"cluster", "replace", s_cluster->Site(), dead}, &replaced) != 0;) {
    ASSERT_NE(replaced.find("is still in the cluster"), std::string::npos) << replaced;
    ASSERT_LT(Clock::now(), give_up) << "its lease never ran out: " << replaced;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const Outcome meanwhile = s_tills[1]->Operate(Payments(kFirstCard + 1, "2.05", 3));
  EXPECT_EQ(Count(meanwhile.out, "post: 1\n"), 3) << meanwhile.out << meanwhile.err;

  s_cluster->Start(dead);
  s_cluster->WaitUntilWhole();
  EXPECT_NE(s_cluster->Roles().at(dead), "primary");
  EXPECT_EQ(s_cluster->NodeQuery(dead, "SELECT count(*) FROM yktpaydetail WHERE TRANS_ID = '" +
                                           std::to_string(kFirstCard + 1) + ",2.05,'"),
            "3\n");
}

// What a monitor sees: a whole cluster is OK from its site and from a node's
// folder; a stopped standby is a warning that names it.
TEST_F(ClusterTest, StatusSeesAWholeClusterAndAStoppedStandby) {
  std::string seen;
  EXPECT_NE(RunSiteTool({"status", s_cluster->Site()}, &seen), 0) << "a cluster without a backup is not OK";
  EXPECT_NE(seen.find("backup CRITICAL: no backup in the repository"), std::string::npos) << seen;
  s_cluster->Tool({"backup", s_cluster->Site(), "--full"});
  int verdict = -1;
  for (const auto give_up = Clock::now() + std::chrono::seconds(30); verdict != 0 && Clock::now() < give_up;)
    verdict = RunSiteTool({"status", s_cluster->Site()}, &seen);
  EXPECT_EQ(verdict, 0) << seen;
  const std::string primary = s_cluster->Primary();
  EXPECT_EQ(RunSiteTool({"status", s_cluster->Node(primary)}, &seen), 0) << seen;
  std::string stopped;
  for (const auto& [name, role] : s_cluster->Roles())
    if (role == "standby") stopped = name;
  ASSERT_FALSE(stopped.empty()) << "three nodes have one standby that is not synchronous";
  s_cluster->Tool({"cluster", "stop", s_cluster->Node(stopped)});
  for (const auto give_up = Clock::now() + std::chrono::seconds(60); verdict != 1 && Clock::now() < give_up;)
    verdict = RunSiteTool({"status", s_cluster->Site()}, &seen);
  EXPECT_EQ(verdict, 1) << seen;
  EXPECT_NE(seen.find("nodes WARNING: 2 of 3 nodes running; down: " + stopped), std::string::npos) << seen;
  s_cluster->Start(stopped);
  s_cluster->WaitUntilWhole();
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", std::gmtime(&now));
  return text;
}

// Backups go on from whichever node is primary, into one repository; a
// restore to a moment brings back exactly what was committed before it,
// on one node that the others then copy.
TEST_F(ClusterTest, ARestoreToAMomentKeepsWhatCameBeforeItOnEveryNode) {
  const Station& till = *s_tills[2];
  const int card = kFirstCard + 2;
  auto standing = [&](const char* amount) {
    return s_cluster
        ->Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID = '" + std::to_string(card) + "," + amount +
                ",' AND cancel = 0")
        .at(0);
  };
  s_cluster->Tool({"backup", s_cluster->Site(), "--full"});
  EXPECT_EQ(Count(till.Operate(Payments(card, "2.11", 3)).out, "post: 1\n"), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string moment = UtcNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Count(till.Operate(Payments(card, "2.12", 2)).out, "post: 1\n"), 2);
  // Archived from another primary from here on.
  s_cluster->Tool({"cluster", "switchover", s_cluster->Site()});
  s_cluster->WaitUntilWhole();
  EXPECT_EQ(Count(till.Operate(Payments(card, "2.13", 1)).out, "post: 1\n"), 1);
  // The repository is another machine's shared folder: nothing the nodes
  // put there can be read without the cluster's key, which stays private.
  int archived = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(s_cluster->Site()).parent_path() / "repo")) {
    if (!entry.is_regular_file() || entry.path().filename().string().rfind("0000", 0) != 0) continue;
    ++archived;
    EXPECT_EQ(test_support::ReadWhole(entry.path().string()).substr(0, 8), "Salted__") << entry.path();
  }
  EXPECT_GT(archived, 0);
  for (const std::string& key :
       {s_cluster->Site() + "/backup-cipher.key", s_cluster->Node("n1") + "/backup-cipher.key"}) {
    struct stat status {};
    ASSERT_EQ(stat(key.c_str(), &status), 0) << key;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << key;
  }
  const std::string listed = s_cluster->Tool({"backups", s_cluster->Site()});
  EXPECT_NE(listed.find("\tfull\t"), std::string::npos) << listed;
  EXPECT_NE(listed.find("restorable\tfrom "), std::string::npos) << listed;

  s_cluster->Tool({"restore", s_cluster->Site(), "--to", moment});
  s_cluster->WaitUntilWhole();
  EXPECT_EQ(standing("2.11"), "3");
  EXPECT_EQ(standing("2.12"), "0");
  EXPECT_EQ(standing("2.13"), "0");
  std::string ledger;
  EXPECT_EQ(RunSiteTool({"check", s_cluster->Site()}, &ledger), 0) << ledger;
  // The tills go on, and the standbys copied the restored primary.
  EXPECT_EQ(Count(till.Operate(Payments(card, "2.14", 2)).out, "post: 1\n"), 2);
  for (const char* node : {"n1", "n2", "n3"}) {
    if (node == s_cluster->Primary()) continue;
    const std::string counts =
        "SELECT count(*) FILTER (WHERE TRANS_ID LIKE '%,2.11,'), count(*) FILTER (WHERE "
        "TRANS_ID LIKE '%,2.14,') FROM yktpaydetail WHERE TRANS_ID LIKE '" +
        std::to_string(card) + ",%'";
    std::string found;
    for (int attempt = 0; attempt < 50 && found != "3|2\n"; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      found = s_cluster->NodeQuery(node, counts);
    }
    EXPECT_EQ(found, "3|2\n") << node;
  }
}

// Milliseconds a payment (card read and posting) takes, over `rounds`
// payments of one till in one host process.
double MillisecondsPerPayment(const Station& till, int card, unsigned rounds) {
  const auto start = Clock::now();
  const Outcome paid = till.Operate(Payments(card, "0.07", rounds));
  const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_EQ(Count(paid.out, "post: 1\n"), static_cast<int>(rounds)) << paid.out << paid.err;
  return elapsed / rounds;
}

// What the synchronous standby costs a payment: one till paying on the
// cluster and on a single server (TLS on loopback as well), in turns.
TEST_F(ClusterTest, APaymentIsMeasuredOnTheClusterAndOnASingleServer) {
  Station single(DbKind::Postgresql, {"--listen", "127.0.0.5:5432"}, Station::Server::OwnServer);
  const std::unique_ptr<Station> singleTill = Station::Enrolled(single.Site(), "bench");
  constexpr unsigned kRounds = 100;
  double cluster = 0, server = 0;
  for (int turn = 0; turn < 3; ++turn) {
    cluster += MillisecondsPerPayment(*s_tills[0], kFirstCard, kRounds) / 3;
    server += MillisecondsPerPayment(*singleTill, 2001, kRounds) / 3;
  }
  RecordProperty("cluster_ms_per_payment", std::to_string(cluster));
  RecordProperty("single_server_ms_per_payment", std::to_string(server));
  RecordProperty("ratio", std::to_string(cluster / server));
}

// What `station` gets from the node at `address` with its certificate:
// "1\n" when let in, else psql's error.
std::string StationLogin(const Station& station, const std::string& address) {
  const std::string& site = station.Site();
  std::string out, err;
  RunCommand({"psql", "-X", "-At", "-c", "SELECT 1",
              "host=" + address + " port=5432 dbname=telmar user=SA sslmode=verify-full sslcert=" + site +
                  "/station.crt sslkey=" + site + "/station.key sslrootcert=" + site + "/ca.crt"},
             {}, &out, &err);
  return out + err;
}

// A revoked station is refused by every node, standby or primary, while a
// valid one is let in by each. A node that revoke cannot write to (on
// another machine) installs the list that revoke published in etcd, and
// never an older one.
TEST_F(ClusterTest, ARevokedStationIsRefusedByEveryNode) {
  const std::unique_ptr<Station> lost = Station::Enrolled(s_cluster->Site(), "lost-till");
  const std::string before = test_support::ReadWhole(s_cluster->Node("n3") + "/tls/crl.pem");
  s_cluster->Tool({"revoke", s_cluster->Site(), "lost-till"});
  test_support::WriteWhole(s_cluster->Node("n3") + "/tls/crl.pem", before);
  s_cluster->Tool({"cluster", "reload", s_cluster->Node("n3")});
  ASSERT_EQ(StationLogin(*lost, "127.0.0.4"), "1\n");
  EXPECT_NE(s_cluster->Tool({"cluster", "sync-crl", s_cluster->Node("n3")}).find("installed revocation list"),
            std::string::npos);
  EXPECT_NE(s_cluster->Tool({"cluster", "sync-crl", s_cluster->Node("n3")}).find("up to date"), std::string::npos);

  std::string out, err;
  test_support::WriteWhole(s_cluster->Site() + "/old-crl.pem", before);
  ASSERT_EQ(RunCommand({"curl", "-sf", "--cacert", s_cluster->Site() + "/internal/ca/ca.crt", "--cert",
                        s_cluster->Site() + "/admin/rest.crt", "--key", s_cluster->Site() + "/admin/rest.key", "-X",
                        "PUT", "https://127.0.0.2:2379/v2/keys/telmar/" + s_cluster->Scope() + "/crl",
                        "--data-urlencode", "value@" + s_cluster->Site() + "/old-crl.pem"},
                       {}, &out, &err),
            0)
      << err;
  std::string refused;
  EXPECT_NE(RunSiteTool({"cluster", "sync-crl", s_cluster->Node("n3")}, &refused), 0);
  EXPECT_NE(refused.find("not newer"), std::string::npos) << refused;

  for (const auto& [node, address] :
       std::map<std::string, std::string>{{"n1", "127.0.0.2"}, {"n2", "127.0.0.3"}, {"n3", "127.0.0.4"}}) {
    EXPECT_NE(StationLogin(*lost, address).find("certificate revoked"), std::string::npos) << node;
    EXPECT_EQ(StationLogin(*s_tills[0], address), "1\n") << node;
  }
}

// Root runs the tool on the nodes' folders, which their account (postgres)
// may have filled with links and false pid files: nothing of root's
// outside them changes and no other process is signalled. Last: it stops,
// starts and renews nodes, and leaves the cluster whole.
TEST_F(ClusterTest, RootRunningTheToolReachesNothingThroughTheNodesFolders) {
  std::string out, err;
  EXPECT_EQ(
      RunCommand({"python3", TELMAR_SWEEP, BuildPath("bin/telmar-site"), "cluster", s_cluster->Site()}, {}, &out, &err),
      0)
      << out << err;
  s_cluster->WaitUntilWhole();
  EXPECT_EQ(s_cluster->Query("SELECT 1"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace e2e
