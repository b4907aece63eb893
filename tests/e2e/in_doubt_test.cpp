// Money never in doubt: a station's connection to PostgreSQL broken during
// a posting or a cancellation (by pg_cut_proxy) before the call reached the
// server, after it committed, and with the server out of reach afterwards.
// One plug-in object in this process, as in object_test.cpp.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ZORBASE.h"
#include "station.h"
#include "telmar/diagnostics.h"
#include "telmar/site.h"
#include "telmar/ui.h"
#include "text_file.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWhole;

class InDoubtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_serverSocket = ServerSocketDir() + "/.s.PGSQL.5432";
    m_proxy.Start(m_serverSocket, "pass");
    PointDataSourcesAt(m_proxy.Dir());
    telmar::SetUiLog(m_station.Site() + "/ui.jsonl");
    telmar::SetUserInterface(telmar::MakeScriptUserInterface(std::vector<std::string>(100, "ok")));
    m_library = dlopen(BuildPath("lib/zor_ykt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    m_factory = reinterpret_cast<GetZORObjectProc>(dlsym(m_library, "GetZORObject"));
    setenv("YKT_CARD", "0:TELMAR:2001", 1);
    setenv("YKT_PIN", "4444", 1);
  }
  void TearDown() override {
    m_proxy.Stop();
    telmar::SetUserInterface(nullptr);
    telmar::SetUiLog("");
    if (m_library) dlclose(m_library);
  }

  // From now on the station reaches the server through a proxy in `mode`,
  // cutting at the first statement that holds `mark`.
  void ThroughProxy(const std::string& mode, const std::string& mark = "CALL ") {
    m_proxy.Start(m_serverSocket, mode, mark);
  }
  void WaitForABusyServer(int seconds) {
    m_station.SetBusyWait(seconds);
    telmar::SetSiteDirectory(m_station.Site());
  }

  // Every step on a connection of its own, as on a site made --pooling off.
  void KeepNoConnections() {
    const std::string path = m_station.Site() + "/odbcinst.ini";
    const std::string odbcinst = std::regex_replace(ReadWhole(path), std::regex("Pooling=Yes"), "Pooling=No");
    std::ofstream(path) << odbcinst;
    telmar::SetSiteDirectory(m_station.Site());
  }

  std::unique_ptr<ZORBASE> NewObject() const { return std::unique_ptr<ZORBASE>(m_factory()); }

  // Reads the card and posts `amount`: the operation's result.
  int Pay(const std::string& amount) {
    std::unique_ptr<ZORBASE> object(m_factory());
    object->SetParam("STATION_ID", "1");
    if (!object->ReadCard()) return -1;
    object->SetParam("TRANS_AMOUNT", amount.c_str());
    object->SetParam("OPERATOR", "OP1");
    return object->Post();
  }
  int CancelPosting(const std::string& amount) {
    std::unique_ptr<ZORBASE> object(m_factory());
    object->SetParam("TRANS_TYPE", "4");
    object->SetParam("OPERATOR", "OP1");
    object->SetParam("TRANS_ID", ("2001," + amount + ",").c_str());
    if (!object->CanCancel()) return -1;
    return object->Cancel();
  }

  std::string Value(const std::string& sql) const { return m_station.Query(sql).at(0); }
  std::string Surplus() const { return Value("SELECT Surplus FROM SavingsCard WHERE CardID='2001'"); }
  std::string Postings(const std::string& amount, int cancel) const {
    return Value("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID='2001," + amount +
                 ",' AND cancel=" + std::to_string(cancel));
  }
  // The texts of the boxes shown since `from`.
  std::vector<std::string> BoxTexts(std::size_t from) const {
    std::vector<std::string> texts;
    const std::vector<Json> ui = ReadJsonLines(m_station.Site() + "/ui.jsonl");
    for (std::size_t i = from; i < ui.size(); ++i) {
      if (ui[i].contains("box")) texts.push_back(ui[i]["text"]);
    }
    return texts;
  }
  std::size_t Shown() const { return ReadJsonLines(m_station.Site() + "/ui.jsonl").size(); }

  Station m_station{DbKind::Postgresql};
  CutProxy m_proxy;

 private:
  std::string ServerSocketDir() const {
    const std::regex servername("Servername=(.*)");
    std::smatch found;
    const std::string odbc = ReadWhole(m_station.Site() + "/odbc.ini");
    if (!std::regex_search(odbc, found, servername)) throw std::runtime_error("no Servername in odbc.ini");
    return found[1];
  }
  void PointDataSourcesAt(const std::string& socketDir) {
    const std::string path = m_station.Site() + "/odbc.ini";
    const std::string odbc =
        std::regex_replace(ReadWhole(path), std::regex("Servername=.*"), "Servername=" + socketDir);
    std::ofstream(path) << odbc;
    telmar::SetSiteDirectory(m_station.Site());
  }

  std::string m_serverSocket;
  void* m_library = nullptr;
  GetZORObjectProc m_factory = nullptr;
};

// The answer to a posting is lost after the commit, 20 times over: each
// posting answers 1, as if the answer had come, so nobody pays twice.
TEST_F(InDoubtTest, APostingWhoseAnswerWasLostAfterTheCommitSucceeds) {
  for (int round = 1; round <= 20; ++round) {
    const std::string amount = "1." + std::to_string(10 + round);
    ThroughProxy("after-commit");
    const std::size_t shown = Shown();
    EXPECT_EQ(Pay(amount), 1) << amount;
    EXPECT_TRUE(m_proxy.HasCut());
    EXPECT_EQ(Postings(amount, 0), "1") << amount;
    EXPECT_EQ(BoxTexts(shown).size(), 1u) << "only the balance";
  }
  EXPECT_EQ(m_station.LedgerCheck(), 0);
}

// The posting, on a connection of its own, is cut off before it reaches the
// server, 20 times over: it answers 0 and leaves nothing, so the operator's
// second try pays once.
TEST_F(InDoubtTest, APostingCutOffBeforeItReachedTheServerFailsAndLeavesNothing) {
  KeepNoConnections();
  for (int round = 1; round <= 20; ++round) {
    const std::string amount = "3." + std::to_string(10 + round);
    ThroughProxy("before-commit");
    const std::size_t shown = Shown();
    EXPECT_EQ(Pay(amount), 0) << amount;
    EXPECT_TRUE(m_proxy.HasCut());
    const std::vector<std::string> boxes = BoxTexts(shown);
    ASSERT_EQ(boxes.size(), 2u) << amount;
    EXPECT_EQ(boxes[1], "一卡通传帐失败");
    EXPECT_EQ(Postings(amount, 0), "0") << amount;
    EXPECT_EQ(Surplus(), "100.50");
    // Nothing was written, so trying again is safe and succeeds.
    ThroughProxy("pass");
    EXPECT_EQ(Pay(amount), 1) << amount;
    EXPECT_EQ(Postings(amount, 0), "1") << amount;
    ASSERT_EQ(CancelPosting(amount), 1) << amount;
  }
  EXPECT_EQ(m_station.LedgerCheck(), 0);
}

// The card paid the same amount twice; the cancellation's answer is lost
// after its commit, 20 times over: one refund each time, never two.
TEST_F(InDoubtTest, ACancellationWhoseAnswerWasLostAfterTheCommitSucceeds) {
  for (int round = 1; round <= 20; ++round) {
    const std::string amount = "0." + std::to_string(10 + round);
    ASSERT_EQ(Pay(amount), 1);
    ASSERT_EQ(Pay(amount), 1);
    ThroughProxy("after-commit");
    EXPECT_EQ(CancelPosting(amount), 1) << amount;
    EXPECT_TRUE(m_proxy.HasCut());
    EXPECT_EQ(Value("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID='2001," + amount + ",' AND cancel <> 0"), "1")
        << amount;
    ThroughProxy("pass");
  }
  EXPECT_EQ(m_station.LedgerCheck(), 0);
}

// The cancellation is cut off before it reaches the server, 20 times over:
// it answers 0 and refunds nothing; tried again, it refunds once.
TEST_F(InDoubtTest, ACancellationCutOffBeforeItReachedTheServerFailsAndRefundsNothing) {
  KeepNoConnections();
  for (int round = 1; round <= 20; ++round) {
    const std::string amount = "4." + std::to_string(10 + round);
    ASSERT_EQ(Pay(amount), 1);
    ThroughProxy("before-commit");
    const std::size_t shown = Shown();
    EXPECT_EQ(CancelPosting(amount), 0) << amount;
    const std::vector<std::string> boxes = BoxTexts(shown);
    ASSERT_EQ(boxes.size(), 2u) << amount;
    EXPECT_EQ(boxes[1], "一卡通取消结帐失败");
    EXPECT_EQ(Postings(amount, 0), "1") << amount;
    ThroughProxy("pass");
    EXPECT_EQ(CancelPosting(amount), 1) << amount;
    EXPECT_EQ(Postings(amount, 0), "0") << amount;
    EXPECT_EQ(Surplus(), "100.50");
  }
  EXPECT_EQ(m_station.LedgerCheck(), 0);
}

// The card read's session, kept for the posting and the cancellation, is
// cut off as the call goes out: the server fences the call as never
// happened and it goes once more on a new connection, so the operator's one
// action pays once and refunds once.
TEST_F(InDoubtTest, ACallCutOffOnTheSessionTheStepBeforeUsedGoesOnceMore) {
  for (int round = 1; round <= 10; ++round) {
    const std::string amount = "5." + std::to_string(10 + round);
    ThroughProxy("before-commit");
    EXPECT_EQ(Pay(amount), 1) << amount;
    EXPECT_TRUE(m_proxy.HasCut());
    EXPECT_EQ(Postings(amount, 0), "1") << amount;
    ThroughProxy("before-commit");
    EXPECT_EQ(CancelPosting(amount), 1) << amount;
    EXPECT_TRUE(m_proxy.HasCut());
    EXPECT_EQ(Postings(amount, 0), "0") << amount;
    EXPECT_EQ(Surplus(), "100.50");
  }
  EXPECT_EQ(m_station.LedgerCheck(), 0);
}

// Each read of a payment and of a cancellation check, as a cluster's
// primary that dies under it would break it, and the card it is made for.
struct CutRead {
  const char* mark;  // the statement's text the connection is cut at
  const char* card;
  const char* pin;
};
const CutRead kCutReads[] = {{"LOCAL_AGENT", "2001", "4444"}, {"YKT_BRIDGE", "2001", "4444"},
                             {"SavingsCard", "2001", "4444"}, {"CardDiscount", "2001", "4444"},
                             {"GstProfile", "1001", "1234"},  {"yktpaydetail", "2001", "4444"}};

// A read cut off on its way to the server, on a connection of its own,
// goes again on a new one: the operator sees nothing but what the step
// always shows.
TEST_F(InDoubtTest, AReadCutOffOnItsWayGoesAgainUnnoticed) {
  KeepNoConnections();
  ASSERT_EQ(Pay("6.01"), 1);
  for (const CutRead& read : kCutReads) {
    setenv("YKT_CARD", (std::string("0:TELMAR:") + read.card).c_str(), 1);
    setenv("YKT_PIN", read.pin, 1);
    ThroughProxy("before-commit", read.mark);
    const std::size_t shown = Shown();
    const std::unique_ptr<ZORBASE> object = NewObject();
    object->SetParam("STATION_ID", "1");
    object->SetParam("TRANS_TYPE", "4");
    object->SetParam("OPERATOR", "OP1");
    object->SetParam("TRANS_ID", "2001,6.01,");
    const int result = std::string(read.mark) == "yktpaydetail" ? object->CanCancel() : object->ReadCard();
    EXPECT_EQ(result, 1) << read.mark;
    EXPECT_TRUE(m_proxy.HasCut()) << read.mark;
    EXPECT_EQ(BoxTexts(shown), std::vector<std::string>{}) << read.mark;
  }
}

// The server stays out of reach after a read was cut: the read waits for
// it as long as for a busy server, and the operator is told only that.
TEST_F(InDoubtTest, AReadWhoseServerStaysOutOfReachWaitsThenSaysTheServerIsBusy) {
  KeepNoConnections();
  WaitForABusyServer(2);
  ThroughProxy("before-commit-then-gone", "SavingsCard");
  const std::size_t shown = Shown();
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<ZORBASE> object = NewObject();
  object->SetParam("STATION_ID", "1");
  EXPECT_EQ(object->ReadCard(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(BoxTexts(shown),
            std::vector<std::string>{"数据库服务器忙 (连接已满, 或正在启动/关闭), 等待 2 秒后仍无法连接。"
                                     "本次操作没有执行, 请稍后再试。"});
}

struct OutOfReachCase {
  const char* name;
  const char* proxyMode;
  const char* standing;  // postings of the amount that stand afterwards
  const char* verdict;   // what telmar-site resolve says of the call
};

class OutOfReachTest : public InDoubtTest, public ::testing::WithParamInterface<OutOfReachCase> {
 protected:
  std::string SiteTool(const std::string& command) const {
    std::string out;
    EXPECT_EQ(RunCommand({BuildPath("bin/telmar-site"), command, m_station.Site()}, {}, &out, nullptr), 0) << command;
    return out;
  }
};

// The server stays out of reach after the call was cut: the operator is
// told that the payment may have been made, the request waits in the
// journal, and the site tool tells for good whether it stands.
TEST_P(OutOfReachTest, APostingWhoseOutcomeCannotBeToldIsReportedJournalledAndResolved) {
  WaitForABusyServer(2);
  ThroughProxy(GetParam().proxyMode);
  const std::size_t shown = Shown();
  EXPECT_EQ(Pay("5.43"), 0);
  const std::vector<std::string> boxes = BoxTexts(shown);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("无法确认本笔一卡通交易是否已经完成"), std::string::npos) << boxes[0];
  EXPECT_EQ(boxes[1], "一卡通传帐失败");

  const std::string journal = m_station.Site() + "/in-doubt.jsonl";
  EXPECT_EQ(fs::status(journal).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<Json> entries = ReadJsonLines(journal);
  ASSERT_EQ(entries.size(), 1u);
  const std::string request = entries[0]["request"];
  EXPECT_NE(boxes[0].find(request), std::string::npos);
  EXPECT_EQ(SiteTool("in-doubt").rfind(request + "\t", 0), 0u);

  EXPECT_EQ(SiteTool("resolve").rfind(request + "\t" + GetParam().verdict + "\t", 0), 0u);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(SiteTool("in-doubt"), "");
  EXPECT_EQ(Postings("5.43", 0), GetParam().standing);
  EXPECT_EQ(m_station.LedgerCheck(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, OutOfReachTest,
    ::testing::Values(OutOfReachCase{"AfterTheCommit", "after-commit-then-gone", "1", "stands"},
                      OutOfReachCase{"BeforeTheCommit", "before-commit-then-gone", "0", "never happened"}),
    [](const ::testing::TestParamInfo<OutOfReachCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
