// One plug-in object through several operations, in this process: the
// object's own state between operations, and a second station changing the
// database between a card read and its posting.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "ZORBASE.h"
#include "frame/ZorYkt.h"
#include "station.h"
#include "telmar/encoding.h"
#include "telmar/site.h"
#include "telmar/diagnostics.h"
#include "telmar/ui.h"

namespace e2e {
namespace {

class PluginObjectTest : public testing::TestWithParam<DbKind> {
 protected:
  // This one process meets several sites in a row; the platform closes the
  // connections it kept for one when the next is chosen.
  virtual std::unique_ptr<Station> MakeStation() { return std::make_unique<Station>(GetParam()); }

  void SetUp() override {
    m_station = MakeStation();
    telmar::SetSiteDirectory(station().Site());
    m_uiLog = station().Site() + "/ui.jsonl";
    m_sqlLog = station().Site() + "/sql.jsonl";
    telmar::SetSqlLog(m_sqlLog);
    telmar::SetUiLog(m_uiLog);
    telmar::SetUserInterface(telmar::MakeScriptUserInterface({"ok", "ok", "ok"}));
    m_library = dlopen(BuildPath("lib/zor_ykt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    m_factory = reinterpret_cast<GetZORObjectProc>(dlsym(m_library, "GetZORObject"));
    m_object.reset(static_cast<CZorYkt*>(m_factory()));
    m_object->SetParam("STATION_ID", "1");
  }
  void TearDown() override {
    m_object.reset();
    telmar::SetUserInterface(nullptr);
    if (m_library) dlclose(m_library);
    std::string report;
    EXPECT_EQ(station().LedgerCheck(&report), 0) << report;
  }

  int ReadCard(const char* card, const char* pin) {
    setenv("YKT_CARD", card, 1);
    setenv("YKT_PIN", pin, 1);
    return m_object->ReadCard();
  }
  std::vector<Json> Ui() const { return ReadJsonLines(m_uiLog); }
  std::size_t StatementCount() const {
    std::size_t count = 0;
    for (const Json& entry : ReadJsonLines(m_sqlLog)) count += entry.contains("sql");
    return count;
  }
  // Post of 10.00 answers 0 with this notice, and sends nothing.
  void ExpectPostRefusedUnsent(const char* notice) {
    const std::size_t statements = StatementCount();
    m_object->SetParam("TRANS_AMOUNT", "10.00");
    EXPECT_EQ(m_object->Post(), 0);
    EXPECT_EQ(Ui().back()["text"], notice);
    EXPECT_EQ(StatementCount(), statements);
  }

  const Station& station() const { return *m_station; }

  std::unique_ptr<Station> m_station;
  std::unique_ptr<CZorYkt> m_object;

 private:
  void* m_library = nullptr;

 protected:
  GetZORObjectProc m_factory = nullptr;
  std::string m_uiLog;
  std::string m_sqlLog;
};

// Mended: a card without a bridge row is checked against nothing the
// previous card left, and cannot be charged.
TEST_P(PluginObjectTest, NothingCarriesOverFromThePreviousCard) {
  ASSERT_EQ(ReadCard("0:TELMAR:2001", "4444"), 1);
  const std::size_t dialogsBefore = Ui().size();
  EXPECT_EQ(ReadCard("0:TELMAR:9999", "4444"), 0);  // the previous card's PIN
  EXPECT_EQ(Ui().size(), dialogsBefore);            // no account was shown
  EXPECT_STREQ(m_object->m_Card.AcctType, "");
  EXPECT_STREQ(m_object->m_Card.Password, "");
  EXPECT_EQ(m_object->m_Card.Acct, 0);
  ExpectPostRefusedUnsent("未读卡,不能结帐!");
}

TEST_P(PluginObjectTest, AGuestReadKeepsTheMemberCardsHolderAndBalance) {
  ASSERT_EQ(ReadCard("0:TELMAR:2001", "4444"), 1);
  ASSERT_EQ(ReadCard("0:TELMAR:1001", "1234"), 1);
  EXPECT_EQ(m_object->m_strHolder, telmar::Utf8ToGbk("华夏科技有限公司").c_str());
  EXPECT_EQ(m_object->m_strBalance, "100.50");
}

// A second station spends the balance after this one read the card: the
// posting procedure refuses, and nothing is written.
TEST_P(PluginObjectTest, ACardDrainedSinceItWasReadIsRefusedByTheDatabase) {
  ASSERT_EQ(ReadCard("0:TELMAR:2001", "4444"), 1);
  station().Execute(
      "UPDATE SavingsCard SET Surplus='0.00' WHERE CardID='2001'; "
      "UPDATE SavingsCardOpening SET Opening='0.00' WHERE CardID='2001'");
  m_object->SetParam("TRANS_AMOUNT", "100.00");
  EXPECT_EQ(m_object->Post(), 0);
  const std::vector<Json> ui = Ui();
  ASSERT_GE(ui.size(), 2u);
  EXPECT_EQ(ui[ui.size() - 2]["box"], "ReportError");
  EXPECT_NE(ui[ui.size() - 2]["text"].get<std::string>().find("insufficient balance"), std::string::npos);
  EXPECT_EQ(ui.back()["text"], "一卡通传帐失败");
  EXPECT_EQ(station().Query("SELECT count(*) FROM yktpaydetail").at(0), "0");
  EXPECT_EQ(station().Query("SELECT Surplus FROM SavingsCard WHERE CardID='2001'").at(0), "0.00");
}

// Mended: a card number beyond 32 bits is refused, not sent wrapped.
TEST_P(PluginObjectTest, ACardNumberBeyondThirtyTwoBitsIsNotPosted) {
  ASSERT_EQ(ReadCard("0:TELMAR:1001", "1234"), 1);
  std::strcpy(m_object->m_pCardData + kCardNumberOffset, "4294967297");
  ExpectPostRefusedUnsent("卡号超出范围,不能结帐!");
}

TEST_P(PluginObjectTest, CanCancelSplitsThePostingIdentifier) {
  struct {
    const char* transId;  // UTF-8
    const char* cardNo;
    const char* transNo;
  } cases[] = {
      {"045,120.50,", "045", "120.50"},
      {"045", "", ""},
      {"A,B", "A", ""},
      {"A,B,C,", "A", "B"},
      // Fields longer than their places are cut at a character boundary.
      {"一二三四五六七八九十一二三,1234567890123456789012345678901234567890,", "一二三四五六七八九十一二",
       "1234567890123456789012345678901"},
  };
  m_object->SetParam("TRANS_TYPE", "8");
  m_object->SetParam("OPERATOR", "OP1");
  for (const auto& c : cases) {
    const std::string transId = telmar::Utf8ToGbk(c.transId);
    m_object->SetParam("TRANS_ID", transId.c_str());
    EXPECT_EQ(m_object->CanCancel(), 1) << c.transId;
    EXPECT_EQ(m_object->m_strTransId, transId.c_str());
    EXPECT_EQ(telmar::GbkToUtf8(m_object->m_Card.CardNo), c.cardNo);
    EXPECT_EQ(std::string(m_object->m_Card.TransNo), c.transNo);
  }
}

// The host's station and operator go with the calls as the host gave them
// when the plug-in last asked for a parameter: a posting's at Post, a
// cancellation's at CanCancel, however they change before Cancel.
TEST_P(PluginObjectTest, EachCallRecordsTheStationAndOperatorOfItsOwnStep) {
  const std::string forged = "1' X'41' /*telmar-caller:*/";
  auto repeated = [](int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += "站";
    return text;
  };
  // Kept to the column's 30 characters.
  const std::string long40 = repeated(40), long30 = repeated(30);
  ASSERT_EQ(ReadCard("0:TELMAR:1001", "1234"), 1);
  m_object->SetParam("OPERATOR", "OP1");
  for (const auto& [amount, stationId] : {std::pair{"1.00", forged}, std::pair{"2.00", long40}}) {
    m_object->SetParam("STATION_ID", telmar::Utf8ToGbk(stationId).c_str());
    m_object->SetParam("TRANS_AMOUNT", amount);
    ASSERT_EQ(m_object->Post(), 1) << amount;
  }
  m_object->SetParam("TRANS_TYPE", "8");
  m_object->SetParam("STATION_ID", "5");
  m_object->SetParam("OPERATOR", telmar::Utf8ToGbk("王五").c_str());
  m_object->SetParam("TRANS_ID", "1001,1.00,");
  ASSERT_EQ(m_object->CanCancel(), 1);
  m_object->SetParam("STATION_ID", "6");
  m_object->SetParam("OPERATOR", "OP2");
  ASSERT_EQ(m_object->Cancel(), 1);

  const std::string name = station().RecordedStationName();
  EXPECT_EQ(station().Query("SELECT StationName, StationId, CancelStationName, CancelStationId, CancelOperator "
                            "FROM yktpaydetail ORDER BY PayNo"),
            (std::vector<std::string>{name + "|" + forged + "|" + name + "|5|王五", name + "|" + long30 + "|||"}));
}

// Two threads of one host, each with a plug-in object of its own, pay at
// once; beneath them the platform hands kept connections back and forth,
// and each call goes with its own object's station and operator.
TEST_P(PluginObjectTest, TwoThreadsPayAtOnceWithObjectsOfTheirOwn) {
  constexpr int kPayments = 15;
  setenv("YKT_CARD", "0:TELMAR:2001", 1);
  setenv("YKT_PIN", "4444", 1);
  telmar::SetUserInterface(telmar::MakeScriptUserInterface(std::vector<std::string>(2 * kPayments, "ok")));
  std::atomic<int> succeeded{0};
  auto pay = [&](int firstCents, const char* station, const char* operatorName) {
    for (int i = 0; i < kPayments; ++i) {
      std::unique_ptr<ZORBASE> object(m_factory());
      object->SetParam("STATION_ID", station);
      object->SetParam("TRANS_AMOUNT", ("0." + std::to_string(firstCents + i)).c_str());
      object->SetParam("OPERATOR", operatorName);
      const bool paid = object->ReadCard() && object->Post() && object->CanCancel() && object->Cancel();
      succeeded += paid ? 1 : 0;
    }
  };
  std::thread first(pay, 10, "1", "OP1");
  std::thread second(pay, 50, "2", "OP2");
  first.join();
  second.join();
  EXPECT_EQ(succeeded, 2 * kPayments);
  const std::string each = std::to_string(kPayments);
  EXPECT_EQ(station().Query(
                "SELECT CASE WHEN CAST(Amount AS REAL) < 0.5 THEN 'first' ELSE 'second' END, StationId, Operator, "
                "CancelStationId, CancelOperator, count(*) FROM yktpaydetail GROUP BY 1, 2, 3, 4, 5 "
                "ORDER BY 1"),
            (std::vector<std::string>{"first|1|OP1|1|OP1|" + each, "second|2|OP2|2|OP2|" + each}));
  EXPECT_EQ(station().Query("SELECT Surplus FROM SavingsCard WHERE CardID='2001'").at(0), "100.50");
}

INSTANTIATE_TEST_SUITE_P(Db, PluginObjectTest, kBothDatabases, DbParamName);

// A station whose server the test may restart under the connections that
// the platform keeps.
class ServerRestartTest : public PluginObjectTest {
 protected:
  std::unique_ptr<Station> MakeStation() override {
    return std::make_unique<Station>(DbKind::Postgresql, std::vector<std::string>{}, Station::Server::OwnServer);
  }
};

// Every connection kept from the card read went to the server that was
// restarted: the payment goes on over new ones, and the operator sees only
// what a payment always shows.
TEST_P(ServerRestartTest, KeptConnectionsAreReplacedWithoutAWord) {
  ASSERT_EQ(ReadCard("0:TELMAR:2001", "4444"), 1);
  const std::size_t shownBeforeRestart = Ui().size();
  station().StopServer();
  station().StartServer();

  m_object->SetParam("TRANS_AMOUNT", "12.34");
  EXPECT_EQ(m_object->Post(), 1);
  m_object->SetParam("TRANS_TYPE", "4");
  m_object->SetParam("OPERATOR", "OP1");
  EXPECT_EQ(m_object->CanCancel(), 1);
  EXPECT_EQ(m_object->Cancel(), 1);
  std::vector<std::string> shown;
  for (std::size_t i = shownBeforeRestart; i < Ui().size(); ++i) shown.push_back(Ui()[i]["box"]);
  // The balance after the posting, nothing else.
  EXPECT_EQ(shown, (std::vector<std::string>{"MessageBoxA"}));
  EXPECT_EQ(Ui().back()["caption"], "提示");
  EXPECT_EQ(Ui().back()["text"], "会员卡内余额为 88.16 元.");
  EXPECT_EQ(station().Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID='2001,12.34,'").at(0), "1");
  EXPECT_EQ(station().Query("SELECT Surplus FROM SavingsCard WHERE CardID='2001'").at(0), "100.50");
}

// The connection kept from the last posting went to the server that was
// restarted. The next posting is sent on it, is found never to have
// committed (its request fenced), and goes once more on a new connection:
// one posting, and the operator sees only the balance.
TEST_P(ServerRestartTest, APostingSentOnALostKeptConnectionGoesOnceMoreOnANewOne) {
  ASSERT_EQ(ReadCard("0:TELMAR:2001", "4444"), 1);
  m_object->SetParam("TRANS_AMOUNT", "12.34");
  ASSERT_EQ(m_object->Post(), 1);
  const std::size_t shownBeforeRestart = Ui().size();
  station().StopServer();
  station().StartServer();

  m_object->SetParam("TRANS_AMOUNT", "10.00");
  EXPECT_EQ(m_object->Post(), 1);
  ASSERT_EQ(Ui().size(), shownBeforeRestart + 1);
  // Shown from the balance read with the card, as after any posting.
  EXPECT_EQ(Ui().back()["text"], "会员卡内余额为 90.50 元.");
  EXPECT_EQ(station().Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID='2001,10.00,'").at(0), "1");
  EXPECT_EQ(station().Query("SELECT Surplus FROM SavingsCard WHERE CardID='2001'").at(0), "78.16");
  EXPECT_EQ(station().Query("SELECT count(*) FROM telmar_outcome.request WHERE Outcome = 'void'").at(0), "1");
}

// The server stops taking writes under the kept connection, as a
// cluster's primary does once it is demoted, and every session it opens
// is read-only, as while a standby is being promoted: a posting refused
// with SQLSTATE 25006 wrote nothing and is tried again on new connections
// for as long as a busy server is waited for. It is made once when the
// server takes writes again in that time, and reported not made (never
// in doubt) when it does not.
TEST_P(ServerRestartTest, APostingRefusedByAServerThatTakesNoWritesWaitsForOneThatDoes) {
  ASSERT_EQ(ReadCard("0:TELMAR:2001", "4444"), 1);
  m_object->SetParam("TRANS_AMOUNT", "12.34");
  ASSERT_EQ(m_object->Post(), 1);
  auto superuser = [&](const std::string& sql) {
    std::string out, err;
    EXPECT_EQ(RunCommand(
                  {"psql", "-X", "-At", "-h", station().Site() + "/run", "-U", "postgres", "-d", "postgres", "-c", sql},
                  {}, &out, &err),
              0)
        << err;
    return out;
  };
  // Once a new session sees the setting, the postmaster has passed the
  // reload on to every session, the kept one too.
  auto setReadOnly = [&](const std::string& value) {
    superuser("ALTER SYSTEM SET default_transaction_read_only = " + value);
    superuser("SELECT pg_reload_conf()");
    for (int attempt = 0; attempt < 100 && superuser("SHOW default_transaction_read_only") != value + "\n"; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  auto standing = [&](const char* amount) {
    return station()
        .Query(std::string("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID='2001,") + amount + ",'")
        .at(0);
  };

  setReadOnly("on");
  std::thread writableAgain([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    setReadOnly("off");
  });
  m_object->SetParam("TRANS_AMOUNT", "10.00");
  EXPECT_EQ(m_object->Post(), 1);
  writableAgain.join();
  EXPECT_EQ(standing("10.00"), "1");
  EXPECT_EQ(Ui().back()["text"], "会员卡内余额为 90.50 元.");

  setReadOnly("on");
  m_object->SetParam("TRANS_AMOUNT", "5.00");
  EXPECT_EQ(m_object->Post(), 0);
  EXPECT_EQ(Ui().back()["text"], "一卡通传帐失败");
  setReadOnly("off");
  EXPECT_EQ(standing("5.00"), "0");
  EXPECT_EQ(station().Query("SELECT Surplus FROM SavingsCard WHERE CardID='2001'").at(0), "78.16");
}

INSTANTIATE_TEST_SUITE_P(Db, ServerRestartTest, testing::Values(DbKind::Postgresql), DbParamName);

}  // namespace
}  // namespace e2e
