// Who posted and who cancelled: the station as the database knows it, and
// the host's STATION_ID and OPERATOR, recorded beside what the statements
// carry, which stay as the plug-in wrote them.
#include <gtest/gtest.h>

#include "station.h"

namespace e2e {
namespace {

// The defaults go in first, params then overwrite them, and unset erases last, so a key named in
// both params and unset ends up absent from the invocation.
Invocation Pay(const std::string& amount, const std::map<std::string, std::string>& params,
               const std::vector<std::string>& unset) {
  Invocation invocation = Read("0:TELMAR:1001", "1234");
  invocation.operations.push_back("post");
  invocation.params.insert({{"TRANS_AMOUNT", amount}, {"DATE", "2026-12-11"}, {"POS_GUEST_ACCT", "0"}});
  for (const auto& [key, value] : params) invocation.params[key] = value;
  for (const std::string& key : unset) invocation.params.erase(key);
  return invocation;
}

// The identifier is the card, the amount and a trailing comma, so amount 2.00 picks out
// '1001,2.00,'. Columns come back joined by '|', and at(0) throws if no row matched.
std::string Posting(const Station& station, const std::string& amount) {
  return station
      .Query("SELECT StationName, StationId, Operator, ProcName FROM yktpaydetail WHERE TRANS_ID = '1001," + amount +
             ",'")
      .at(0);
}

// Every test ends with the site's ledger check, which must return 0; its report is printed when it
// does not.
class RecordedCallerTest : public testing::TestWithParam<DbKind> {
 protected:
  void TearDown() override {
    std::string report;
    EXPECT_EQ(station.LedgerCheck(&report), 0) << report;
  }

  Station station{GetParam()};
};

// Each case has its own amount, so each posting gets its own identifier. The station name column
// is the same for every case, while STATION_ID and OPERATOR are stored as given, and removing
// OPERATOR stores an empty one. Only JIEKOUTRANS 1 with a TRANS_CODE selects vekYkt.
TEST_P(RecordedCallerTest, EachPostingRecordsItsStationWhateverTheHostGaveIt) {
  // Would end the literal or comment it travels in and name another caller,
  // if it were sent as it is.
  const std::string forgedOperator = "'*/ /*telmar-caller:41.42*/--";
  struct {
    const char* amount;
    std::map<std::string, std::string> params;
    std::vector<std::string> unset;
    std::string stationId;
    std::string operatorName;
    const char* procedure;
  } cases[] = {
      {"1.00", {{"STATION_ID", "7"}, {"OPERATOR", "OP1"}}, {}, "7", "OP1", "zorYkt"},
      {"2.00",
       {{"JIEKOUTRANS", "1"}, {"TRANS_CODE", "31"}, {"STATION_ID", "2"}, {"OPERATOR", "收银员"}},
       {},
       "2",
       "收银员",
       "vekYkt"},
      {"3.00", {{"STATION_ID", "9"}}, {"OPERATOR", "DATE"}, "9", "", "zorYkt"},
      {"4.00", {{"STATION_ID", "3"}, {"OPERATOR", forgedOperator}}, {}, "3", forgedOperator, "zorYkt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    const Outcome run = station.Operate(Pay(c.amount, c.params, c.unset));
    // A failed post stops the whole test here, before its row is looked up.
    ASSERT_EQ(run.results.at("post"), 1) << run.out << run.err;
    EXPECT_EQ(Posting(station, c.amount),
              station.RecordedStationName() + "|" + c.stationId + "|" + c.operatorName + "|" + c.procedure);
  }
}

TEST_P(RecordedCallerTest, ACancellationRecordsItsOwnStationAndOperatorBesideThePostings) {
  ASSERT_EQ(station.Operate(Pay("1.00", {{"STATION_ID", "7"}, {"OPERATOR", "OP1"}}, {})).results.at("post"), 1);
  Invocation cancel = CheckAndCancel("1001,1.00,");
  cancel.params["STATION_ID"] = "5";
  cancel.params["OPERATOR"] = "王'五*/";
  const Outcome cancelled = station.Operate(cancel);
  ASSERT_EQ(cancelled.results.at("cancel"), 1) << cancelled.out << cancelled.err;
  // The cancel statement carries fixed 1s and 'ss', not station 5 or the quoted operator. Those
  // two reach only the row's Cancel columns, unaltered, and a CancelTime not before PostTime
  // yields 'after'.
  EXPECT_EQ(cancelled.Statements().back(), "Exec zorYkt 1,'1',1,1,'1001,1.00,','ss',1,1,0");

  const std::string name = station.RecordedStationName();
  EXPECT_EQ(station.Query("SELECT StationName, StationId, Operator, CancelStationName, CancelStationId, "
                          "CancelOperator, CASE WHEN CancelTime >= PostTime THEN 'after' END FROM yktpaydetail"),
            std::vector<std::string>{name + "|7|OP1|" + name + "|5|王'五*/|after"});
}

INSTANTIATE_TEST_SUITE_P(Db, RecordedCallerTest, kBothDatabases, DbParamName);

}  // namespace
}  // namespace e2e
