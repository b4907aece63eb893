// A site's own server sized for its stations: many stations at once stay
// within it, and a server that is full makes a station wait, then say
// plainly that it is busy, never fail a payment half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "station.h"

namespace e2e {
namespace {

constexpr int kFirstCard = 30001;

// Member cards kFirstCard... with PIN 4444 and room for many payments.
void AddMemberCards(const Station& station, int count) {
  // g runs from 0 to count-1; for 200 stations that is cards 30001 to 30200 and accounts 50000 to
  // 50199, each starting at 10000.00.
  const std::string range = "generate_series(0, " + std::to_string(count - 1) + ") g";
  const std::string card = "(" + std::to_string(kFirstCard) + " + g)";
  station.Execute("INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password) SELECT " + card +
                  ", 1, 4, 50000 + g, '4444' FROM " + range);
  station.Execute("INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name) SELECT 50000 + g, " + card +
                  "::text, 10000.00, 0, 1, 'till ' || g FROM " + range);
  station.Execute("INSERT INTO SavingsCardOpening (CardID, Opening) SELECT " + card + "::text, 10000.00 FROM " + range);
}

// One till paying 2.50 each round. It has one "ok" answer per round, matching repeat.
Invocation Payments(int card, unsigned rounds) {
  Invocation invocation;
  invocation.operations = {"readcard", "post"};
  invocation.card = "0:TELMAR:" + std::to_string(card);
  invocation.pin = "4444";
  invocation.answers.assign(rounds, "ok");
  invocation.repeat = rounds;
  invocation.params = {{"STATION_ID", "1"}, {"TRANS_AMOUNT", "2.50"}, {"DATE", "2026-12-12"}, {"OPERATOR", "OP1"}};
  return invocation;
}

int Count(const std::string& text, const std::string& line) {
  int count = 0;
  // The search restarts one past each match, so every occurrence is counted, e.g. ten "post: 1\n"
  // lines for ten rounds.
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

int StationSessions(const Station& station) {
  // Counts only sessions logged in as SA or sa. The test's own postgres sessions are left out.
  return std::stoi(station.Query("SELECT count(*) FROM pg_stat_activity WHERE usename IN ('SA', 'sa')").at(0));
}

// The most sessions the stations held at once, sampled while `work` runs.
template <typename Work>
int MostStationSessionsDuring(const Station& station, Work work) {
  std::atomic<bool> done{false};
  int most = 0;
  // Samples every 100 ms until done. most is read only after join, so the sampler's last write is
  // seen.
  std::thread sampler([&] {
    while (!done) {
      most = std::max(most, StationSessions(station));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  work();
  done = true;
  sampler.join();
  return most;
}

TEST(BusyServerTest, TwoHundredStationsPayAtOnceWithinTheServerMadeForThem) {
  constexpr int kStations = 200;
  constexpr unsigned kRounds = 10;
  Station station(DbKind::Postgresql, {"--stations", std::to_string(kStations)}, Station::Server::OwnServer);
  // The server is sized as stations plus 10: for 200 stations, max_connections is 210.
  EXPECT_EQ(station.Query("SHOW max_connections").at(0), std::to_string(kStations + 10));
  AddMemberCards(station, kStations);

  std::vector<Outcome> outcomes;
  const int most = MostStationSessionsDuring(station, [&] {
    std::vector<Invocation> tills;
    for (int till = 0; till < kStations; ++till) tills.push_back(Payments(kFirstCard + till, kRounds));
    outcomes = station.OperateAtOnce(tills);
  });

  for (const Outcome& till : outcomes) {
    EXPECT_EQ(till.exitCode, 0) << till.out << till.err;
    EXPECT_EQ(Count(till.out, "post: 1\n"), static_cast<int>(kRounds)) << till.out;
    EXPECT_TRUE(till.Boxes().size() == kRounds) << "one balance box a payment";
  }
  // The sampled peak of station sessions must not exceed one per station, and must show at least
  // one.
  EXPECT_LE(most, kStations);
  EXPECT_GT(most, 0);
  EXPECT_EQ(station.Query("SELECT count(*) FROM yktpaydetail").at(0), std::to_string(kStations * kRounds));
  std::string ledger;
  EXPECT_EQ(station.LedgerCheck(&ledger), 0) << ledger;
}

// With --stations 1 the server has 1 + 10 = 11 connections, of which 3 are kept for superusers,
// leaving the 8 ordinary slots that FillTheServerFor takes.
class FullServerTest : public testing::Test {
 protected:
  // A server for one station: 8 ordinary slots, and 3 that only a
  // superuser may take.
  FullServerTest() : m_station(DbKind::Postgresql, {"--stations", "1"}, Station::Server::OwnServer) {}

  // Takes every ordinary slot for `seconds`, through the superuser's
  // sessions, which the test can still count by.
  void FillTheServerFor(int seconds) {
    // Eight superuser sessions, each sleeping `seconds`. They take the 8 ordinary slots and leave
    // only the 3 reserved ones, which station logins cannot use.
    for (int slot = 0; slot < 8; ++slot)
      m_holders.push_back(StartCommand({"psql", "-h", m_station.Site() + "/run", "-U", "postgres", "-d", "telmar", "-c",
                                        "SELECT pg_sleep(" + std::to_string(seconds) + ")"},
                                       {}));
    // Waits at most 100 × 50 ms = 5 s for all eight sleeps to show in pg_stat_activity.
    for (int attempt = 0; attempt < 100 && Sleepers() < 8; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(Sleepers(), 8);
  }

  int Sleepers() const {
    return AsSuperuser("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep%'");
  }

  // A count, asked in one of the slots only a superuser may take.
  int AsSuperuser(const std::string& sql) const {
    std::string out;
    RunCommand({"psql", "-h", m_station.Site() + "/run", "-U", "postgres", "-d", "telmar", "-At", "-c", sql}, {}, &out,
               nullptr);
    // -1 when psql printed nothing, which the counts compared against 8, 2 or 0 never equal.
    return out.empty() ? -1 : std::stoi(out);
  }

  ~FullServerTest() override {
    // Waits for every holder, so no psql session outlives the fixture.
    for (Process& holder : m_holders) FinishCommand(holder, nullptr, nullptr);
  }

  Station m_station;
  std::vector<Process> m_holders;
};

TEST_F(FullServerTest, APaymentWaitsForASlotAndGoesThrough) {
  // A busy wait of 20 s outlasts the 3 s fill, so the payment must get a slot. Taking 2 s or more
  // shows it waited.
  m_station.SetBusyWait(20);
  FillTheServerFor(3);
  const auto start = std::chrono::steady_clock::now();
  const Outcome paid = m_station.Operate(Payments(2001, 1));
  const auto waited = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(paid.exitCode, 0) << paid.out << paid.err;
  EXPECT_EQ(paid.results.at("post"), 1);
  EXPECT_GE(waited, std::chrono::seconds(2)) << "it went through before any slot was free";
  EXPECT_EQ(m_station.Query("SELECT count(*) FROM yktpaydetail").at(0), "1");
}

TEST_F(FullServerTest, AServerFullLongerThanTheWaitIsReportedBusyWithNothingWritten) {
  // A 2 s wait against an 8 s fill: the card read gives up and is refused, and the box names the 2
  // seconds.
  m_station.SetBusyWait(2);
  FillTheServerFor(8);
  const Outcome refused = m_station.Operate(Payments(2001, 1));

  EXPECT_EQ(refused.results.at("readcard"), 0);
  ASSERT_EQ(refused.Boxes().size(), 1u) << refused.out;
  const std::string text = refused.Boxes()[0]["text"];
  // The module's words alone, not what the server said.
  EXPECT_EQ(text,
            u8"数据库服务器忙 (连接已满, 或正在启动/关闭), 等待 2 秒后仍无法连接。本次操作没有执行, 请稍后再试。");
  // Asked as the superuser, because the ordinary slots are still held.
  EXPECT_EQ(AsSuperuser("SELECT count(*) FROM yktpaydetail"), 0);
}

TEST_F(FullServerTest, TheLedgerCheckWarnsOfMoreStationsThanTheServerWasSizedFor) {
  std::string output;
  ASSERT_EQ(m_station.LedgerCheck(&output), 0) << output;
  EXPECT_EQ(output.find("sized for"), std::string::npos) << output;

  // One sleeping session each as SA and sa gives 2 station sessions on a server sized for 1, which
  // the ledger check must warn of.
  for (const char* login : {"SA", "sa"})
    m_holders.push_back(StartCommand(
        {"psql", "-h", m_station.Site() + "/run", "-U", login, "-d", "telmar", "-c", "SELECT pg_sleep(3)"}, {}));
  // Up to 5 s for both sleeps to appear.
  for (int attempt = 0; attempt < 100 && Sleepers() < 2; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  EXPECT_EQ(m_station.LedgerCheck(&output), 0) << output;
  EXPECT_NE(output.find("telmar-site: warning: 2 station sessions are open; the server is sized for 1 stations"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace e2e
