// Reading a card end to end: the reader, the hotel and kind checks, the
// bridge, the PIN, the status and the account dialog.
#include <gtest/gtest.h>

#include "station.h"

namespace e2e {
namespace {

// Drives the card-reading operation end to end against each database kind and checks what the
// operator sees, the statements sent, the connection strings opened and the calls made to the
// reader library. Each test builds a Station from the suite's parameter, runs an Invocation from
// Read through Operate, and inspects the Outcome: results, exit code, dialogs, message boxes,
// handed-over parameters and the reader's call log. Tests that change data call Execute before
// Operate. A test uses a fresh Station when a change must not carry over to its next case.
const char* const kYkt = "DSN=TELMARykt;UID=SA;PWD=";
// kYkt and kRecordset differ only in letter case, and Connections is compared exactly, so each
// names the string expected at its own positions in the connection order.
const char* const kRecordset = "DSN=Telmarykt;UID=sa;PWD=";

// gtest runs each test once per database kind, and each run gets its own Station, so rows a test
// changes do not reach other tests.
class ReadCardTest : public testing::TestWithParam<DbKind> {
 protected:
  Station station{GetParam()};
};

// One account type's expectations: the card and PIN to read, the dialog's title and items, and the
// last statement and connection string, which read that type's profile.
struct AccountCase {
  const char* card;
  const char* pin;
  const char* title;
  // Maps a dialog control number to its text; the whole map is compared, so an extra or a missing
  // control fails as much as a wrong text.
  std::map<std::string, std::string> items;
  const char* accountStatement;
  const char* accountConnect;
};

// One card per account type. The profile connection strings differ in letter case between cards,
// and that case is part of what is checked.
const AccountCase kAccounts[] = {
    {"1001",
     "1234",
     "客人信息浏览",
     {{"1000", "张三"},
      {"1001", "北京市海淀区中关村大街1号"},
      {"1002", "100080"},
      {"1003", "010-62345679"},
      {"1004", "010-62345678"},
      {"1005", "G12345678"},
      {"1006", ""}},
     "select ChnName,Sex,Address,Poscode,Phone,Pasprt,Fax,Balance,Status from GstProfile where Acct=5001",
     "DSN=TELMARdb;UID=SA;PWD="},
    {"1002",
     "2222",
     "团体客人信息浏览",
     {{"1000", "长城旅行团"},
      {"1001", "北京市东城区王府井大街8号"},
      {"1002", "100006"},
      {"1003", "010-65123457"},
      {"1004", "010-65123456"},
      {"1005", "王五"},
      {"1006", ""}},
     "select Name,Addr,ContName,Zip,Phone,Fax,Balance,Status from GrpProfile where Acct=6001",
     "DSN=TELMARDb;UID=SA;PWD="},
    {"1003",
     "3333",
     "特殊帐户浏览",
     {{"1000", "环球旅行社"},
      {"1001", "上海市黄浦区南京东路100号"},
      {"1002", "200001"},
      {"1003", "021-63211235"},
      {"1004", "021-63211234"},
      {"1005", "赵六"},
      {"1006", ""}},
     "select TaName,Addr,Contact,Zip,Phone,Fax,Balance,Status from Tamain where Acct=7001",
     "DSN=TELMARDb;UID=SA;PWD="},
    {"2001",
     "4444",
     "应收帐户信息浏览",
     {{"1000", "李四"},
      {"1001", "北京市朝阳区建国路88号"},
      {"1002", "100.50"},
      {"1003", "50.00"},
      {"1004", "13800138000"},
      {"1005", "VIP10"},
      {"1006", "金卡会员"}},
     "select * from SavingsCard where CardID='2001'",
     "DSN=Telmarykt;UID=sa;PWD="},
};

TEST_P(ReadCardTest, EachAccountTypeIsShownAndTheOperatorsAnswerIsTheResult) {
  for (const AccountCase& account : kAccounts) {
    // Each card is read twice. The operator's answer to the dialog decides the outcome: ok gives
    // readcard 1 and exit code 0, cancel gives 0 and 1.
    for (const std::string answer : {"ok", "cancel"}) {
      SCOPED_TRACE(std::string(account.card) + " " + answer);
      const Outcome run = station.Operate(Read(std::string("0:TELMAR:") + account.card, account.pin, answer));
      EXPECT_EQ(run.results.at("readcard"), answer == "ok" ? 1 : 0);
      EXPECT_EQ(run.exitCode, answer == "ok" ? 0 : 1);
      EXPECT_TRUE(run.Boxes().empty());
      ASSERT_EQ(run.Dialogs().size(), 1u);
      const Json dialog = run.Dialogs()[0];
      EXPECT_EQ(dialog["dialog"], 129);
      EXPECT_EQ(dialog["title"], account.title);
      EXPECT_EQ(dialog["answer"], answer);
      const auto items = dialog["items"].get<std::map<std::string, std::string>>();
      EXPECT_EQ(items, account.items);

      const std::string card = account.card;
      // Fixed order: agent, then the bridge row keyed by the unquoted number, then the member card
      // and discount rows keyed by the quoted number, then the type's profile. For card 2001 the
      // profile statement is the member card statement again.
      EXPECT_EQ(run.Statements(), (std::vector<std::string>{
                                      "select Agent from LOCAL_AGENT",
                                      "Select * from YKT_BRIDGE where CardNo=" + card,
                                      "select * from SavingsCard where CardID='" + card + "'",
                                      "select Code from CardDiscount where CardNo='" + card + "' and PosID=1",
                                      account.accountStatement,
                                  }));
      EXPECT_EQ(run.Connections(),
                (std::vector<std::string>{kYkt, kRecordset, kRecordset, kYkt, account.accountConnect}));
      // The reader library is loaded twice, once to read the card and once to ask for the PIN, and
      // each load is followed by an unload.
      EXPECT_EQ(run.reader, (std::vector<std::string>{"load", "ReadCardExport", "unload", "load",
                                                      "CheckPwdExport 等待客人输入密码:", "unload"}));
    }
  }
}

TEST_P(ReadCardTest, MemberCardHandsOverItsLimitAndKeepsTheDiscountCode) {
  const Outcome run = station.Operate(Read("0:TELMAR:2001", "4444"));
  // 150.50 is the 100.50 plus the 50.00 that the dialog shows for this card in items 1002 and
  // 1003.
  EXPECT_EQ(run.params.at("MAX_AMOUNT"), "150.50");
  EXPECT_EQ(run.params.at("DIS_CODE"), "VIP10");
}

TEST_P(ReadCardTest, MaxAmountIsBalancePlusQuota) {
  struct {
    const char* surplus;
    const char* quota;
    const char* expected;
    // Rows marked textColumn run only on SQLite. A quota of "" or "abc" counts as nothing, so 100
    // stays 100.00. A negative surplus is added as it is: -20 + 50 gives 30.00. The sum is always
    // written with two decimals.
    bool textColumn;  // a quota that only a text column can hold
  } cases[] = {{"100.5", "50", "150.50", false},
               {"100", "", "100.00", true},
               {"100", "abc", "100.00", true},
               {"-20", "50", "30.00", false}};
  for (const auto& c : cases) {
    // Skipped on other kinds because their Quota column cannot hold these texts.
    if (c.textColumn && station.Kind() != DbKind::Sqlite) continue;
    station.Execute(std::string("UPDATE SavingsCard SET Surplus='") + c.surplus + "', Quota='" + c.quota +
                    "' WHERE CardID='2001'");
    const Outcome run = station.Operate(Read("0:TELMAR:2001", "4444"));
    EXPECT_EQ(run.params.at("MAX_AMOUNT"), c.expected) << c.surplus << " + " << c.quota;
  }
}

TEST_P(ReadCardTest, MemberCardWithoutANameShowsItsCompany) {
  const Outcome run = station.Operate(Read("0:TELMAR:2002", "5555"));
  ASSERT_EQ(run.Dialogs().size(), 1u);
  EXPECT_EQ(run.Dialogs()[0]["items"]["1000"], "东方贸易公司");
  EXPECT_EQ(run.Dialogs()[0]["items"]["1003"], "0.00");
}

// Only the agent statement is sent, so both checks run after the agent lookup and before the
// bridge row. "5:OTHER" fails both checks but gets the hotel message, which shows the hotel check
// runs first.
TEST_P(ReadCardTest, CardsThatAreNotThisHotelsOneCardsAreRefusedInOrder) {
  struct {
    const char* card;
    const char* message;
  } cases[] = {
      {"0:OTHER:1001", "非本酒店卡,不能使用!"},
      {"5:OTHER:1001", "非本酒店卡,不能使用!"},  // the hotel check comes first
      {"1:TELMAR:1001", "非酒店一卡通,不能使用!"},
  };
  for (const auto& c : cases) {
    const Outcome run = station.Operate(Read(c.card, "1234"));
    EXPECT_EQ(run.results.at("readcard"), 0) << c.card;
    EXPECT_EQ(run.ui, (std::vector<Json>{Box(c.message, "提示", 48)})) << c.card;
    EXPECT_EQ(run.Statements(), (std::vector<std::string>{"select Agent from LOCAL_AGENT"})) << c.card;
    EXPECT_EQ(run.reader, (std::vector<std::string>{"load", "ReadCardExport", "unload"})) << c.card;
  }
}

// An empty card text ends with result 0, no box at all, and a single reader load.
TEST_P(ReadCardTest, NoCardOnTheReaderEndsSilently) {
  const Outcome run = station.Operate(Read("", "1234"));
  EXPECT_EQ(run.results.at("readcard"), 0);
  EXPECT_TRUE(run.ui.empty());
  EXPECT_EQ(run.reader, (std::vector<std::string>{"load", "ReadCardExport", "unload"}));
}

// "0000,1234" keys a wrong PIN and then the right one; the second prompt has its own wording. Two
// wrong PINs give 0 without any box.
TEST_P(ReadCardTest, ThePinMayBeKeyedTwice) {
  const Outcome right = station.Operate(Read("0:TELMAR:1001", "0000,1234"));
  EXPECT_EQ(right.results.at("readcard"), 1);
  EXPECT_EQ(right.reader, (std::vector<std::string>{
                              "load", "ReadCardExport", "unload", "load",
                              "CheckPwdExport 等待客人输入密码:", "CheckPwdExport 请客人再次输入密码:", "unload"}));
  const Outcome wrong = station.Operate(Read("0:TELMAR:1001", "0000,9999"));
  EXPECT_EQ(wrong.results.at("readcard"), 0);
  EXPECT_TRUE(wrong.ui.empty());
}

// Without YKT_PIN the simulated reader asks the host's interface, as a real
// reader's driver does: zorhost's --pin-file keys the PINs in.
TEST_P(ReadCardTest, WithoutYktPinThePinIsKeyedInThroughTheInterface) {
  // An empty pin leaves the reader to ask through the interface. keyedPins answers the two
  // prompts; with nothing keyed, both prompts still happen and both fail.
  Invocation right = Read("0:TELMAR:1001", "");
  right.keyedPins = {"0000", "1234"};
  const Outcome given = station.Operate(right);
  EXPECT_EQ(given.results.at("readcard"), 1);
  EXPECT_EQ(given.PinEntries().size(), 2u);
  Invocation none = Read("0:TELMAR:1001", "");
  const Outcome refused = station.Operate(none);
  EXPECT_EQ(refused.results.at("readcard"), 0);
  EXPECT_EQ(refused.PinEntries().size(), 2u) << "each entry is asked for and refused, none read elsewhere";
}

// reader.at(4) is the PIN prompt, so the blocked status is checked only after the PIN is keyed.
TEST_P(ReadCardTest, ABlockedCardIsRefusedAfterThePin) {
  const Outcome run = station.Operate(Read("0:TELMAR:2003", "6666"));
  EXPECT_EQ(run.results.at("readcard"), 0);
  EXPECT_EQ(run.ui, (std::vector<Json>{Box("此卡不能使用,已被挂失删除或冻结!", "提示", 48)}));
  EXPECT_EQ(run.reader.at(4), "CheckPwdExport 等待客人输入密码:");
}

// Bridge status 0 does not stop member card 2001, whose member card row decides. For guest card
// 1001 the bridge status alone refuses the card.
TEST_P(ReadCardTest, TheMemberCardsStatusOverridesTheBridges) {
  station.Execute("UPDATE YKT_BRIDGE SET Status=0 WHERE CardNo=2001");
  EXPECT_EQ(station.Operate(Read("0:TELMAR:2001", "4444")).results.at("readcard"), 1);
  station.Execute("UPDATE YKT_BRIDGE SET Status=0 WHERE CardNo=1001");
  const Outcome guest = station.Operate(Read("0:TELMAR:1001", "1234"));
  EXPECT_EQ(guest.results.at("readcard"), 0);
  EXPECT_EQ(guest.ui, (std::vector<Json>{Box("此卡不能使用,已被挂失删除或冻结!", "提示", 48)}));
}

// With station "2" the code NOYKT bars the card, and the result has only three reader calls, one
// load for the card read. The lower-case code and the code with a trailing space pass, so the
// match is exact, with no trimming or case folding. DIS_CODE carries the code as stored.
TEST_P(ReadCardTest, OnlyTheExactCodeNoyktBarsTheCardAtTheStation) {
  const Outcome barred = station.Operate(Read("0:TELMAR:1004", "8888", "ok", "2"));
  EXPECT_EQ(barred.results.at("readcard"), 0);
  EXPECT_EQ(barred.ui, (std::vector<Json>{AfxBox("该客人不能在本站点用一卡通签单!", 16)}));
  EXPECT_EQ(barred.params.at("DIS_CODE"), "NOYKT");
  EXPECT_EQ(barred.reader.size(), 3u);  // the PIN is not asked for

  for (const char* code : {"noykt", "NOYKT "}) {
    station.Execute(std::string("UPDATE CardDiscount SET Code='") + code + "' WHERE CardNo='1004'");
    const Outcome allowed = station.Operate(Read("0:TELMAR:1004", "8888", "ok", "2"));
    EXPECT_EQ(allowed.results.at("readcard"), 1) << code;
    EXPECT_EQ(allowed.params.at("DIS_CODE"), code);
  }
}

// Card 2002 has no CardDiscount row, so the host's DIS_CODE is neither cleared nor replaced, and
// the dialog shows it as item 1005.
TEST_P(ReadCardTest, WithoutADiscountRowTheHostsCodeStays) {
  Invocation invocation = Read("0:TELMAR:2002", "5555");
  invocation.params["DIS_CODE"] = "HOST";
  const Outcome run = station.Operate(invocation);
  EXPECT_EQ(run.results.at("readcard"), 1);
  EXPECT_EQ(run.params.at("DIS_CODE"), "HOST");
  EXPECT_EQ(run.Dialogs().at(0)["items"]["1005"], "HOST");
}

// "000123" goes into the bridge statement unchanged, as its zeros are written. The read still
// finds the card's rows and its 88.00 limit.
TEST_P(ReadCardTest, LeadingZerosMatchTheIntegerBridgeRowAndTheTextCardRow) {
  const Outcome run = station.Operate(Read("0:TELMAR:000123", "7777"));
  EXPECT_EQ(run.results.at("readcard"), 1);
  EXPECT_EQ(run.Statements().at(1), "Select * from YKT_BRIDGE where CardNo=000123");
  EXPECT_EQ(run.Dialogs().at(0)["items"]["1000"], "周八");
  EXPECT_EQ(run.params.at("MAX_AMOUNT"), "88.00");
}

// An AcctType outside one to four gives result 0 with no box.
TEST_P(ReadCardTest, AnAccountTypeOutsideOneToFourEndsSilently) {
  station.Execute("UPDATE YKT_BRIDGE SET AcctType=7 WHERE CardNo=1001");
  const Outcome run = station.Operate(Read("0:TELMAR:1001", "1234"));
  EXPECT_EQ(run.results.at("readcard"), 0);
  EXPECT_TRUE(run.ui.empty());
}

// Each table is dropped on a new Station so that one drop cannot affect the next case. The box
// type depends on which step found its table missing, and the text contains the driver's own
// message.
TEST_P(ReadCardTest, AMissingTableShowsTheDriversTextWithTheStepsBoxType) {
  struct {
    const char* table;
    int type;
  } cases[] = {{"CardDiscount", 16}, {"SavingsCard", 48}, {"YKT_BRIDGE", 16}, {"LOCAL_AGENT", 48}};
  for (const auto& c : cases) {
    Station fresh{GetParam()};
    fresh.Execute(std::string("DROP TABLE ") + c.table);
    const Outcome run = fresh.Operate(Read("0:TELMAR:1001", "1234"));
    EXPECT_EQ(run.results.at("readcard"), 0) << c.table;
    ASSERT_EQ(run.ui.size(), 1u) << c.table;
    EXPECT_EQ(run.ui[0]["box"], "AfxMessageBox");
    EXPECT_EQ(run.ui[0]["type"], c.type) << c.table;
    EXPECT_NE(run.ui[0]["text"].get<std::string>().find(fresh.MissingTableText()), std::string::npos) << run.ui[0];
  }
}

// With no profile row the read still succeeds: the dialog keeps its title and every item is empty.
TEST_P(ReadCardTest, AProfileWithoutARowShowsEmptyBoxes) {
  station.Execute("DELETE FROM GstProfile WHERE Acct=5001");
  const Outcome run = station.Operate(Read("0:TELMAR:1001", "1234"));
  EXPECT_EQ(run.results.at("readcard"), 1);
  using Items = std::map<std::string, std::string>;
  const auto items = run.Dialogs().at(0)["items"].get<Items>();
  for (const auto& [id, text] : items) EXPECT_EQ(text, "") << id;
  EXPECT_EQ(run.Dialogs().at(0)["title"], "客人信息浏览");
}

// Mended: malformed card data is refused before any statement is built.
TEST_P(ReadCardTest, MalformedCardDataIsRefusedBeforeAnyStatement) {
  // Empty number, non-digit, 26 digits, trailing text, a two-character kind field, a longer hotel
  // field: each is refused after the agent lookup, with no further statement sent.
  for (const char* card : {"0:TELMAR:", "0:TELMAR:12a4", "0:TELMAR:12345678901234567890123456", "0:TELMAR:1001 or 1=1",
                           "00:TELMAR:1001", "0:TELMARX:1001"}) {
    const Outcome run = station.Operate(Read(card, "1234"));
    EXPECT_EQ(run.results.at("readcard"), 0) << card;
    EXPECT_EQ(run.ui, (std::vector<Json>{Box("卡数据错误,不能使用!", "提示", 48)})) << card;
    EXPECT_EQ(run.Statements(), (std::vector<std::string>{"select Agent from LOCAL_AGENT"})) << card;
  }
}

// Mended: the station number goes in without quotes, so only a number may.
TEST_P(ReadCardTest, AStationThatIsNotANumberFailsTheDiscountStepUnsent) {
  // A station id that is not digits stops the discount step before it is sent, so only three
  // statements are sent. LOCAL_AGENT still holds its one row afterwards.
  for (const char* stationId : {"", "1 or 1=1", "1;DROP TABLE LOCAL_AGENT"}) {
    const Outcome run = station.Operate(Read("0:TELMAR:1001", "1234", "ok", stationId));
    EXPECT_EQ(run.results.at("readcard"), 0) << stationId;
    ASSERT_EQ(run.ui.size(), 1u) << stationId;
    EXPECT_EQ(run.ui[0]["box"], "AfxMessageBox");
    EXPECT_EQ(run.ui[0]["type"], 16);
    EXPECT_EQ(run.Statements().size(), 3u) << stationId;  // agent, bridge, member card
  }
  EXPECT_EQ(station.Query("SELECT count(*) FROM LOCAL_AGENT"), std::vector<std::string>{"1"});
}

// Mended: long texts are cut at a character boundary, NULL reads as empty.
TEST_P(ReadCardTest, LongAndNullProfileTextsFitTheirBoxes) {
  // AllowNull lets Phone take the NULL set below.
  station.AllowNull("GstProfile", "Phone");
  station.Execute(
      "UPDATE GstProfile SET ChnName='一二三四五六七八九十一二三四五六七八九十', Phone=NULL WHERE Acct=5001");
  const Outcome run = station.Operate(Read("0:TELMAR:1001", "1234"));
  ASSERT_EQ(run.Dialogs().size(), 1u);
  // The 20 characters take two bytes each in the encoding in use, 40 bytes. Cutting at 28 bytes
  // keeps 14 whole characters and never half of one. A NULL phone reads as an empty text.
  EXPECT_EQ(run.Dialogs()[0]["items"]["1000"], "一二三四五六七八九十一二三四");  // 28 of 29 bytes
  EXPECT_EQ(run.Dialogs()[0]["items"]["1004"], "");
}

// Mended: a reader library that cannot be loaded is reported.
TEST_P(ReadCardTest, AReaderThatCannotBeLoadedIsReported) {
  Station broken{GetParam()};
  std::string out;
  // Writes an ICCOM.ini naming a reader library that cannot be loaded; the command's output and
  // exit code are not checked.
  RunCommand({"sh", "-c", "printf '[YKT_CFG]\\nDrive1=NOREADER.dll\\n' > " + broken.Site() + "/ICCOM.ini"}, {}, &out,
             nullptr);
  const Outcome run = broken.Operate(Read("0:TELMAR:1001", "1234"));
  EXPECT_EQ(run.results.at("readcard"), 0);
  EXPECT_EQ(run.ui, (std::vector<Json>{Box("读卡: 调用DLL错误", "错误提示", 48)}));
}

// Mended: a connection that fails with an error never leaves the plug-in.
TEST_P(ReadCardTest, AConnectionFailureIsReportedNotThrown) {
  // BreakConnection makes connecting fail. The plug-in reports this in one ReportError box and
  // exits with code 1 instead of ending abnormally.
  Station broken{GetParam()};
  broken.BreakConnection();
  const Outcome run = broken.Operate(Read("0:TELMAR:1001", "1234"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.results.at("readcard"), 0);
  ASSERT_EQ(run.ui.size(), 1u);
  EXPECT_EQ(run.ui[0]["box"], "ReportError");
  EXPECT_EQ(run.ui[0]["type"], 0);
}

// Runs the suite for each kind in kBothDatabases, with DbParamName naming each instance.
INSTANTIATE_TEST_SUITE_P(Db, ReadCardTest, kBothDatabases, DbParamName);

}  // namespace
}  // namespace e2e
