// The card office: telmar-site card on both databases, the money it moves
// exactly once and guarded by the database, what a till sees of it, and
// office logins on a server site that listens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "free_port.h"
#include "station.h"

namespace e2e {
namespace {

struct ToolRun {
  int exitCode;
  std::string output;
};

ToolRun Card(const Station& station, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"card", arguments.at(0), station.Site()};
  command.insert(command.end(), arguments.begin() + 1, arguments.end());
  ToolRun run{};
  run.exitCode = RunSiteTool(command, &run.output);
  return run;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OfficeTest : public testing::TestWithParam<DbKind> {
 protected:
  void TearDown() override {
    std::string report;
    EXPECT_EQ(station.LedgerCheck(&report), 0) << report;
  }
  void Done(const std::vector<std::string>& arguments) {
    const ToolRun run = Card(station, arguments);
    ASSERT_EQ(run.exitCode, 0) << arguments.at(0) << ": " << run.output;
  }
  std::string Value(const std::string& sql) const { return station.Query(sql).at(0); }
  std::string Surplus(const std::string& card) const {
    return Value("SELECT Surplus FROM SavingsCard WHERE CardID='" + card + "'");
  }

  Station station{GetParam()};
};

// A member card's life at the office: every step moves what it says, the
// statement carries the running balance, and the replacement's cards name
// each other.
TEST_P(OfficeTest, AMemberCardIsOpenedLoadedAdjustedBlockedReplacedAndClosed) {
  Done({"open", "3001", "--pin", "1357", "--holder", "王芳", "--quota", "20.00"});
  Done({"load", "3001", "100.00", "--tender", "cash", "--receipt", "R-1"});
  Done({"adjust", "3001", "-30.50", "--reason", "keyed twice"});
  EXPECT_EQ(Surplus("3001"), "69.50");
  Done({"block", "3001", "--lost", "--reason", "guest lost it"});
  Done({"unblock", "3001"});
  Done({"replace", "3001", "3002", "--reason", "card damaged"});
  EXPECT_EQ(Surplus("3001"), "0.00");
  EXPECT_EQ(Surplus("3002"), "69.50");
  EXPECT_EQ(Value("SELECT Quota FROM SavingsCard WHERE CardID='3002'"), "20.00");
  EXPECT_EQ(Value("SELECT Status FROM YKT_BRIDGE WHERE CardNo=3001"), "2");

  const ToolRun show = Card(station, {"show", "3002"});
  EXPECT_TRUE(Contains(show.output, "balance 69.50, quota 20.00")) << show.output;
  EXPECT_TRUE(Contains(show.output, "replaces card 3001")) << show.output;
  const ToolRun statement = Card(station, {"statement", "3001", "--csv"});
  EXPECT_EQ(statement.exitCode, 0) << statement.output;
  const std::vector<std::string> expected = {",opening,0.00,0.00,,,",
                                             ",open,+0.00,0.00,,,",
                                             ",load,+100.00,100.00,cash R-1",
                                             ",adjust,-30.50,69.50,,keyed twice",
                                             ",lost,+0.00,69.50,,guest lost it",
                                             ",unfreeze,+0.00,69.50",
                                             ",replace,-69.50,0.00,,card damaged (card 3002)"};
  std::size_t at = 0;
  for (const std::string& row : expected) {
    at = statement.output.find(row, at);
    ASSERT_NE(at, std::string::npos) << row << " in\n" << statement.output;
  }

  Done({"close", "3002", "--tender", "transfer", "--receipt", "T-9"});
  EXPECT_EQ(Surplus("3002"), "0.00");
  EXPECT_EQ(Value("SELECT Amount || ' ' || Tender || ' ' || Receipt FROM CardMovement WHERE Kind='close'"),
            "-69.50 transfer T-9");
  EXPECT_EQ(Card(station, {"load", "3002", "1", "--tender", "cash"}).exitCode, 1);
}

// Every balance, standing and PIN, and the office's rows: unchanged exactly
// when a call wrote nothing.
std::vector<std::string> OfficeState(const Station& station) {
  std::vector<std::string> state =
      station.Query("SELECT (SELECT count(*) FROM CardMovement) || ' ' || (SELECT count(*) FROM OfficeRequest)");
  for (const char* sql : {"SELECT CardID, Surplus, Quota, Status, Password FROM SavingsCard ORDER BY CardID",
                          "SELECT CardNo, Status, Password FROM YKT_BRIDGE ORDER BY CardNo"}) {
    const std::vector<std::string> rows = station.Query(sql);
    state.insert(state.end(), rows.begin(), rows.end());
  }
  return state;
}

struct Refusal {
  const char* name;
  std::vector<std::string> before;  // done first
  std::vector<std::string> command;
  int exitCode;
  const char* says;
};

const Refusal kRefusals[] = {
    {"UnknownCard", {}, {"load", "9999", "10.00", "--tender", "cash"}, 1, "no such member card"},
    {"ClosedCard", {"close", "2002", "--tender", "cash"}, {"load", "2002", "10.00", "--tender", "cash"}, 1, "closed"},
    {"ZeroAmount", {}, {"load", "2001", "0", "--tender", "cash"}, 2, "positive amount"},
    {"NegativeAmount", {}, {"load", "2001", "-5.00", "--tender", "cash"}, 2, "positive amount"},
    {"ThreeDecimals", {}, {"load", "2001", "1.005", "--tender", "cash"}, 2, "at most 2 decimals"},
    {"LoadPastTheLimit", {}, {"load", "2001", "50000.01", "--tender", "cash"}, 1, "at most the YktLimit 'load' row"},
    {"LoadOnALostCard", {"block", "2001", "--lost"}, {"load", "2001", "1.00", "--tender", "cash"}, 1, "blocked"},
    {"BlockingABlockedCard", {}, {"block", "2003"}, 1, "status does not allow that"},
    {"ReplacingOntoANumberInUse", {}, {"replace", "2001", "2002"}, 1, "is in use"},
    {"AdjustingBelowTheQuota", {}, {"adjust", "2001", "-150.51", "--reason", "test"}, 1, "below minus its quota"},
    {"AdjustingWithoutAReason", {}, {"adjust", "2001", "5.00", "--reason", " "}, 1, "needs a reason"},
    {"ClosingACardThatOwes", {"adjust", "2001", "-110.50", "--reason", "test"}, {"close", "2001"}, 1, "owes money"},
    {"AShortPin", {}, {"pin", "2001", "--pin", "123"}, 1, "a PIN is 4 digits"},
    {"OpeningANumberInUse", {}, {"open", "2001", "--pin", "1234"}, 1, "is in use"},
    {"ABridgeToNoAccount",
     {},
     {"bridge", "4001", "--type", "1", "--account", "999", "--pin", "1234"},
     1,
     "no hotel account of that type and number"},
};

class OfficeRefusalTest : public testing::TestWithParam<std::tuple<DbKind, Refusal>> {
 protected:
  Station station{std::get<0>(GetParam())};
};

TEST_P(OfficeRefusalTest, IsRefusedWithItsReasonAndWritesNothing) {
  const Refusal& refusal = std::get<1>(GetParam());
  if (!refusal.before.empty()) {
    ASSERT_EQ(Card(station, refusal.before).exitCode, 0);
  }
  const std::vector<std::string> state = OfficeState(station);
  const ToolRun run = Card(station, refusal.command);
  EXPECT_EQ(run.exitCode, refusal.exitCode) << run.output;
  EXPECT_TRUE(Contains(run.output, refusal.says)) << run.output;
  EXPECT_EQ(OfficeState(station), state);
}

INSTANTIATE_TEST_SUITE_P(Office, OfficeRefusalTest, testing::Combine(kBothDatabases, testing::ValuesIn(kRefusals)),
                         [](const testing::TestParamInfo<std::tuple<DbKind, Refusal>>& info) {
                           return std::string(KindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// A call repeated with its request identifier (its answer was lost) finds
// the first one's result and moves nothing again; the database refuses on
// its own what the tool would have refused, three decimals among them.
TEST_P(OfficeTest, ARepeatedRequestMovesOnceAndTheDatabaseGuardsOnItsOwn) {
  const bool sqlite = GetParam() == DbKind::Sqlite;
  const std::string load = sqlite
                               ? "INSERT INTO OfficeLoad VALUES ('request-0001', '2001', '10.00', 'cash', '', 'clerk')"
                               : "SELECT office_load('request-0001', '2001', 10.00, 'cash', '')";
  station.Execute(load);
  station.Execute(load);
  EXPECT_EQ(Surplus("2001"), "110.50");
  EXPECT_EQ(Value("SELECT count(*) FROM CardMovement WHERE RequestId='request-0001'"), "1");

  for (const char* amount : {"10.005", "0", "-1.00"}) {
    const std::string call =
        sqlite ? std::string("INSERT INTO OfficeLoad VALUES ('request-0002', '2001', '") + amount +
                     "', 'cash', '', 'clerk')"
               : std::string("SELECT office_load('request-0002', '2001', ") + amount + ", 'cash', '')";
    EXPECT_THROW(station.Execute(call), std::runtime_error) << amount;
  }
  EXPECT_EQ(Surplus("2001"), "110.50");
}

// Loads at the office and payments at the tills on one card at once: each
// lands once and the ledger holds.
TEST_P(OfficeTest, LoadsAndPaymentsOnOneCardAtOnceKeepTheLedger) {
  constexpr int kEach = 4;
  std::vector<Invocation> payments;
  for (int i = 0; i < kEach; ++i) {
    Invocation pay = Read("0:TELMAR:2001", "4444");
    pay.operations.push_back("post");
    pay.params.insert({{"TRANS_AMOUNT", "1" + std::to_string(i) + ".00"},
                       {"DATE", "2026-12-13"},
                       {"OPERATOR", "OP" + std::to_string(i)},
                       {"POS_GUEST_ACCT", "101"}});
    payments.push_back(pay);
  }
  std::vector<Process> loads;
  for (int i = 0; i < kEach; ++i)
    loads.push_back(StartCommand(
        {BuildPath("bin/telmar-site"), "card", "load", station.Site(), "2001", "25.00", "--tender", "cash"}, {}));
  for (const Outcome& paid : station.OperateAtOnce(payments)) EXPECT_EQ(paid.results.at("post"), 1) << paid.out;
  for (Process& load : loads) {
    std::string out, err;
    EXPECT_EQ(FinishCommand(load, &out, &err), 0) << out << err;
  }
  // 100.50 + 4 x 25.00 - (10 + 11 + 12 + 13)
  EXPECT_EQ(Surplus("2001"), "154.50");
}

// What the till sees: a card the office blocked is refused with the
// module's own message until unblocked; the PIN the office set is the one
// asked for.
TEST_P(OfficeTest, TheTillKeepsToWhatTheOfficeSet) {
  Done({"block", "2001", "--reason", "frozen by finance"});
  const Outcome blocked = station.Operate(Read("0:TELMAR:2001", "4444"));
  EXPECT_EQ(blocked.results.at("readcard"), 0);
  EXPECT_EQ(blocked.Boxes(), (std::vector<Json>{Box("此卡不能使用,已被挂失删除或冻结!", "提示", 48)}));
  Done({"unblock", "2001"});
  EXPECT_EQ(station.Operate(Read("0:TELMAR:2001", "4444")).results.at("readcard"), 1);

  Done({"pin", "2002", "--pin", "8642"});
  EXPECT_EQ(station.Operate(Read("0:TELMAR:2002", "8642")).results.at("readcard"), 1);
  EXPECT_EQ(station.Operate(Read("0:TELMAR:2002", "5555,5555")).results.at("readcard"), 0);

  Done({"open", "3005", "--pin", "2468"});
  Done({"load", "3005", "40.00", "--tender", "card"});
  Invocation pay = Read("0:TELMAR:3005", "2468");
  pay.operations.push_back("post");
  pay.params.insert({{"TRANS_AMOUNT", "12.50"}, {"DATE", "2026-12-13"}, {"OPERATOR", "OP1"}, {"POS_GUEST_ACCT", "0"}});
  EXPECT_EQ(station.Operate(pay).results.at("post"), 1);
  EXPECT_EQ(Surplus("3005"), "27.50");
}

INSTANTIATE_TEST_SUITE_P(Office, OfficeTest, kBothDatabases, DbParamName);

// Office logins of a server site that listens: each person's own login,
// the office procedures and reads only; adjusting is a right of its own;
// stations run none of it; a revoked login is out.
class OfficeLoginTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server =
        new Station(DbKind::Postgresql, {"--listen", "127.0.0.1:" + std::to_string(telmar_test::FreeLoopbackPort())},
                    Station::Server::OwnServer);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // An office folder beside the server's.
  static std::string AddLogin(const std::string& name, bool mayAdjust) {
    const std::string folder = server->Site() + "-office-" + name;
    std::vector<std::string> command = {"office", "add", server->Site(), folder, "--name", name};
    if (mayAdjust) command.push_back("--adjust");
    std::string output;
    EXPECT_EQ(RunSiteTool(command, &output), 0) << output;
    return folder;
  }
  static ToolRun Tool(const std::vector<std::string>& arguments) {
    ToolRun run{};
    run.exitCode = RunSiteTool(arguments, &run.output);
    return run;
  }

  static Station* server;
};
Station* OfficeLoginTest::server = nullptr;

TEST_F(OfficeLoginTest, EachLoginDoesOnlyItsOfficeWorkAndIsRecorded) {
  const std::string alice = AddLogin("alice", false), bob = AddLogin("bob", true);
  EXPECT_EQ(Tool({"card", "load", alice, "2001", "20.00", "--tender", "cash"}).exitCode, 0);
  const ToolRun notHers = Tool({"card", "adjust", alice, "2001", "5.00", "--reason", "goodwill"});
  EXPECT_EQ(notHers.exitCode, 1);
  EXPECT_TRUE(Contains(notHers.output, "may not adjust balances")) << notHers.output;
  EXPECT_EQ(Tool({"card", "adjust", bob, "2001", "5.00", "--reason", "goodwill"}).exitCode, 0);
  EXPECT_EQ(server->Query("SELECT string_agg(Kind || ' ' || OfficeLogin, ',' ORDER BY MoveNo) FROM CardMovement"),
            std::vector<std::string>{"load office_alice,adjust office_bob"});

  const ToolRun tamper = Tool({"sql", alice, "UPDATE SavingsCard SET Surplus = 1000 WHERE CardID = '2001'"});
  EXPECT_EQ(tamper.exitCode, 1);
  EXPECT_TRUE(Contains(tamper.output, "permission denied")) << tamper.output;
  const ToolRun report = Tool({"card", "statement", alice, "2001"});
  EXPECT_EQ(report.exitCode, 0) << report.output;

  const std::unique_ptr<Station> till = Station::Enrolled(server->Site(), "till1");
  const ToolRun station = Tool({"card", "load", till->Site(), "2001", "20.00", "--tender", "cash"});
  EXPECT_EQ(station.exitCode, 1);
  EXPECT_TRUE(Contains(station.output, "a station runs no office procedure")) << station.output;
  const ToolRun direct = Tool({"sql", till->Site(), "SELECT office_load('request-0009', '2001', 1.00, 'cash', '')"});
  EXPECT_EQ(direct.exitCode, 1);
  EXPECT_TRUE(Contains(direct.output, "permission denied for function office_load")) << direct.output;

  EXPECT_EQ(Tool({"office", "revoke", server->Site(), "alice"}).exitCode, 0);
  EXPECT_EQ(Tool({"card", "load", alice, "2001", "20.00", "--tender", "cash"}).exitCode, 1);
  EXPECT_EQ(server->Query("SELECT Surplus FROM SavingsCard WHERE CardID = '2001'"), std::vector<std::string>{"125.50"});
  std::string ledger;
  EXPECT_EQ(server->LedgerCheck(&ledger), 0) << ledger;
}

// The answer to a load is lost after the server committed it (pg_cut_proxy
// between the tool and the server): the tool asks again with the same
// request and the money moves once.
TEST(OfficeCertaintyTest, ALoadWhoseAnswerIsLostIsAskedAgainAndMovesOnce) {
  CutProxy proxy;
  const std::string serverSocket = telmar_test::TestPgServer() + "/run/.s.PGSQL.5432";
  proxy.Start(serverSocket, "pass");
  const Station site(DbKind::Postgresql,
                     {"--admin", "host=" + proxy.Dir() + " port=5432 user=postgres", "--database",
                      "office_" + std::to_string(getpid())},
                     Station::Server::OwnServer);
  proxy.Start(serverSocket, "after-commit", "office_load(");
  std::string output;
  EXPECT_EQ(RunSiteTool({"card", "load", site.Site(), "2001", "30.00", "--tender", "cash"}, &output), 0) << output;
  EXPECT_TRUE(proxy.HasCut());
  EXPECT_TRUE(Contains(output, "card 2001 loaded 30.00 by cash, balance 130.50")) << output;
  proxy.Start(serverSocket, "pass");
  EXPECT_EQ(site.Query("SELECT count(*) || ' ' || sum(Amount) FROM CardMovement"), std::vector<std::string>{"1 30.00"});
  EXPECT_EQ(site.Query("SELECT Surplus FROM SavingsCard WHERE CardID = '2001'"), std::vector<std::string>{"130.50"});
}

}  // namespace
}  // namespace e2e
