// A station with the PC/SC reader driver, through the host program and the
// plug-in: cards issued by the site tool onto the virtual card, then paid
// with or refused.
#include <algorithm>
#include <functional>

#include "pcsc_lab.h"

namespace {

using e2e::Invocation;
using e2e::Outcome;
using pcsc_test::CardRecord;
using pcsc_test::PcscLab;

// Each test gets a fresh station and builds its own PcscLab in its body, so pcscd starts only
// after SetUp has written the site configuration.
class PcscStationTest : public testing::Test {
 protected:
  // Writes the site's ICCOM.ini so the host program loads the PC/SC driver on the lab's reader,
  // with the header's default two-second card wait.
  void SetUp() override { pcsc_test::UsePcscDriver(m_station.Site()); }

  // telmar-site card ACTION SITE OPTIONS..., on the lab's reader.
  int Card(const std::vector<std::string>& arguments, std::string* output = nullptr) const {
    // For {"issue", "--number", "2001"} this runs: tool, "card", "issue", site, "--wait", "2",
    // "--number", "2001". The first element is the action and the rest follow the fixed part; an
    // empty list makes at(0) throw std::out_of_range.
    std::vector<std::string> argv = {
        e2e::BuildPath("bin/telmar-site"), "card", arguments.at(0), m_station.Site(), "--wait", "2"};
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    std::string out, err;
    const int status = e2e::RunCommand(argv, {}, &out, &err);
    // stdout and stderr are joined so that an assertion can find a message in either; the exit
    // status is returned unchanged, and the tests expect 1 for a refusal.
    if (output) *output = out + err;
    return status;
  }

  // Runs readcard and then post in one invocation; each PIN in pins is typed at the next PIN
  // prompt, in order, and the amount defaults to 30.00.
  Outcome Pay(std::vector<std::string> pins, const std::string& amount = "30.00") const {
    Invocation invocation;
    invocation.operations = {"readcard", "post"};
    invocation.keyedPins = std::move(pins);
    invocation.answers = {"ok"};
    invocation.params = {{"STATION_ID", "1"}, {"TRANS_AMOUNT", amount}, {"DATE", "2026-12-11"}, {"OPERATOR", "OP1"}};
    return m_station.Operate(invocation);
  }

  // The card number is spliced into the SQL text, and at(0) throws when no row matches that card.
  std::string Surplus(const std::string& card) const {
    return m_station.Query("SELECT Surplus FROM SavingsCard WHERE CardID='" + card + "'").at(0);
  }

  e2e::Station m_station;
};

// The whole path: a blank 64-byte card is issued as 2001, then read back both through the tool and
// as raw bytes, and then paid with.
TEST_F(PcscStationTest, AMemberPaysWithACardTheSiteIssued) {
  PcscLab lab;
  lab.WriteCardFile(std::vector<std::uint8_t>(64, 0));
  lab.Insert();
  std::string output;
  ASSERT_EQ(Card({"issue", "--number", "2001"}, &output), 0) << output;
  ASSERT_EQ(Card({"read"}, &output), 0) << output;
  EXPECT_NE(output.find("card 2001, agent TELMAR, kind 0"), std::string::npos) << output;
  EXPECT_EQ(lab.ReadCardFile(), CardRecord("0", "TELMAR", "2001"));
  const std::string before = Surplus("2001");

  // A wrong PIN first: the second prompt takes the right one.
  const Outcome paid = Pay({"0000", "4444"});

  EXPECT_EQ(paid.results.at("readcard"), 1) << paid.trace;
  EXPECT_EQ(paid.results.at("post"), 1) << paid.out;
  // The post step records the card number, the amount and a trailing comma.
  EXPECT_EQ(paid.params.at("TRANS_ID"), "2001,30.00,");
  ASSERT_EQ(paid.PinEntries().size(), 2u);
  EXPECT_EQ(paid.PinEntries()[0], (e2e::Json{{"pin", u8"等待客人输入密码:"}, {"answer", "given"}}));
  EXPECT_EQ(paid.PinEntries()[1], (e2e::Json{{"pin", u8"请客人再次输入密码:"}, {"answer", "given"}}));
  EXPECT_EQ(std::stod(before) - std::stod(Surplus("2001")), 30.0);
  EXPECT_EQ(m_station.LedgerCheck(), 0);
  // The PIN that was accepted must not be written to the trace.
  EXPECT_EQ(paid.trace.find("4444"), std::string::npos);
}

// No card file is written before Insert; the issue itself puts a record from another agent onto
// the card.
TEST_F(PcscStationTest, TheModuleRefusesACardOfAnotherHotel) {
  PcscLab lab;
  lab.Insert();
  std::string output;
  ASSERT_EQ(Card({"issue", "--number", "2001", "--agent", "OTHER1"}, &output), 0) << output;

  const Outcome refused = Pay({"4444"});

  EXPECT_EQ(refused.results.at("readcard"), 0);
  EXPECT_EQ(refused.Boxes(), std::vector<e2e::Json>{e2e::Box(u8"非本酒店卡,不能使用!", u8"提示", 48)});
  EXPECT_TRUE(refused.PinEntries().empty());
}

// With --leave-after-reads 1 the emulator goes away after its first read, so the card is gone
// before the PIN check. Nothing is shown, no PIN is asked for, and the balance stays the same.
TEST_F(PcscStationTest, ACardPulledBetweenTheReadAndThePinIsRefusedWithoutAPinEntry) {
  PcscLab lab;
  lab.WriteCardFile(CardRecord("0", "TELMAR", "2001"));
  lab.Insert({"--leave-after-reads", "1"});
  const std::string before = Surplus("2001");

  const Outcome refused = Pay({"4444", "4444"});

  EXPECT_EQ(refused.results.at("readcard"), 0);
  EXPECT_TRUE(refused.PinEntries().empty());
  EXPECT_TRUE(refused.Dialogs().empty());
  EXPECT_TRUE(refused.Boxes().empty());
  EXPECT_NE(refused.trace.find("PIN check"), std::string::npos) << refused.trace;
  EXPECT_EQ(Surplus("2001"), before);
}

// A refused issue leaves no card file at all, so ReadCardFile returns an empty vector; a
// successful erase leaves 64 zero bytes.
TEST_F(PcscStationTest, TheSiteToolIssuesOnlyBlankCardsForCardsOfTheBridgeAndErasesThem) {
  PcscLab lab;
  lab.Insert();
  std::string output;
  EXPECT_EQ(Card({"issue", "--number", "987654"}, &output), 1);
  EXPECT_NE(output.find("card 987654 has no row in YKT_BRIDGE"), std::string::npos) << output;
  EXPECT_EQ(lab.ReadCardFile(), std::vector<std::uint8_t>()) << "nothing written";

  ASSERT_EQ(Card({"issue", "--number", "1001"}, &output), 0) << output;
  EXPECT_EQ(Card({"issue", "--number", "1002"}, &output), 1);
  EXPECT_NE(output.find("the card is not blank (card 1001, agent TELMAR, kind 0); erase it first"), std::string::npos)
      << output;

  ASSERT_EQ(Card({"erase"}, &output), 0) << output;
  ASSERT_EQ(Card({"read"}, &output), 0) << output;
  EXPECT_NE(output.find("blank card"), std::string::npos) << output;
  EXPECT_EQ(lab.ReadCardFile(), std::vector<std::uint8_t>(64, 0));
}

// Cards that answer as T=0 cards do: the site tool and the driver follow
// 61xx with GET RESPONSE, joining the parts, and after 6Cxx send the command
// again with its data whole (the card selects by the whole AID only).
TEST_F(PcscStationTest, CardsThatAnswerInPartsOrAskForTheirLeAreIssuedReadPaidWithAndErased) {
  // The select command and the card's reply, as hex text in the exchange log; fci is 28 hex
  // digits, that is 14 bytes, which is the 0E that the 61xx and 6Cxx status words carry below.
  const std::string select = "00A404000AF054454C4D4152594B54";
  const std::string fci = "6F0C840AF054454C4D4152594B54";
  // For each case, the options for the emulator and the first exchanges that both programs must
  // produce. With "in parts", 610E is followed by a GET RESPONSE for 0E bytes. With "exact Le",
  // 6C0E is followed by the same select resent with 0E appended. With both, the resend gets 610E
  // and is then followed by a GET RESPONSE.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> selecting;  // the first exchanges of each program
  } cards[] = {
      {"in parts", {"--answer-in-parts"}, {select + " -> 610E", "00C000000E -> " + fci + "9000"}},
      {"exact Le", {"--exact-le"}, {select + " -> 6C0E", select + "0E -> " + fci + "9000"}},
      {"in parts, exact Le",
       {"--answer-in-parts", "--exact-le"},
       {select + " -> 6C0E", select + "0E -> 610E", "00C000000E -> " + fci + "9000"}},
  };
  for (const auto& card : cards) {
    SCOPED_TRACE(card.name);
    PcscLab lab;
    lab.WriteCardFile(std::vector<std::uint8_t>(64, 0));
    lab.Insert(card.options);
    // Returns only the exchanges that program logged, cut to as many as the case expects, so the
    // record reads that follow do not matter. If fewer were logged, nothing is cut and the
    // comparison fails.
    const auto firstExchangesOf = [&lab, &card](const std::function<void()>& program) {
      const std::size_t before = lab.Exchanges().size();
      program();
      std::vector<std::string> exchanges = lab.Exchanges();
      exchanges.erase(exchanges.begin(), exchanges.begin() + static_cast<std::ptrdiff_t>(before));
      exchanges.resize(std::min(exchanges.size(), card.selecting.size()));
      return exchanges;
    };
    std::string output;
    ASSERT_EQ(Card({"issue", "--number", "2001"}, &output), 0) << output;
    EXPECT_EQ(lab.ReadCardFile(), CardRecord("0", "TELMAR", "2001"));
    EXPECT_EQ(firstExchangesOf([&] { EXPECT_EQ(Card({"read"}, &output), 0) << output; }), card.selecting);
    EXPECT_NE(output.find("card 2001, agent TELMAR, kind 0"), std::string::npos) << output;

    const std::string surplus = Surplus("2001");
    Outcome paid;
    // The driver inside the host program has to follow the same steps as the site tool.
    EXPECT_EQ(firstExchangesOf([&] { paid = Pay({"4444"}); }), card.selecting);
    ASSERT_EQ(paid.results.at("readcard"), 1) << paid.trace;
    EXPECT_EQ(paid.results.at("post"), 1) << paid.out;
    EXPECT_EQ(std::stod(surplus) - std::stod(Surplus("2001")), 30.0);

    // Each pass erases its card and ends its own lab, so pcscd and the emulator start over for the
    // next case.
    ASSERT_EQ(Card({"erase"}, &output), 0) << output;
    EXPECT_EQ(lab.ReadCardFile(), std::vector<std::uint8_t>(64, 0));
  }
}

}  // namespace
