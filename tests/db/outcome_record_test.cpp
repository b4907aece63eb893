// The record of a call's outcome on PostgreSQL: a call that names its
// request in its closing comment, as the platform sends it, is recorded
// once, in its own transaction; a refused call and a call without a request
// record nothing; a request fenced by the question about its outcome can no
// longer commit.
#include <gtest/gtest.h>

#include <string>

#include "kind_test.h"
#include "site_support.h"

namespace telmar_test {
namespace {

const std::string kFirst(32, 'a');
const std::string kSecond(32, 'b');

class OutcomeRecordTest : public KindTest {
 protected:
  void SetUp() override { openSite(DbKind::Postgresql); }

  StatementResult callNaming(const ProcedureCall& call, const std::string& request) {
    return db().exec(statementFor(DbKind::Postgresql, call) + " /*telmar-request:" + request + "*/");
  }
  std::string recorded() {
    return admin().list("SELECT RequestId, Outcome FROM telmar_outcome.request ORDER BY RequestId");
  }
  std::string outcomeOf(const std::string& request) {
    return db().text("SELECT telmar_outcome.outcome_of('" + request + "')").value_or("<none>");
  }
};

// A posting inserts its row and marks the identifier; its cancellation
// changes two rows: one record each.
TEST_F(OutcomeRecordTest, ACallIsRecordedOnceWhateverItChanges) {
  ASSERT_TRUE(callNaming(posting("2002", "10.00"), kFirst).ok());
  ASSERT_TRUE(callNaming(cancellation(transId("2002", "10.00")), kSecond).ok());
  EXPECT_EQ(recorded(), kFirst + "|done," + kSecond + "|done");
  EXPECT_EQ(outcomeOf(kFirst), "done");
}

TEST_F(OutcomeRecordTest, RefusedCallsAndCallsWithoutARequestRecordNothing) {
  const StatementResult refused = callNaming(posting("2001", "999.00"), kFirst);  // beyond balance plus quota
  EXPECT_FALSE(refused.ok());
  expectOk(posting("2002", "10.00"));
  EXPECT_EQ(recorded(), "");
}

TEST_F(OutcomeRecordTest, AFencedRequestCanNoLongerCommit) {
  EXPECT_EQ(outcomeOf(kFirst), "void");
  const std::string before = db().moneyState();

  const StatementResult late = callNaming(posting("2002", "10.00"), kFirst);

  EXPECT_FALSE(late.ok());
  EXPECT_NE(late.error.find("one-card request " + kFirst + " was abandoned by its station"), std::string::npos)
      << late.error;
  EXPECT_EQ(db().moneyState(), before);
  EXPECT_EQ(recorded(), kFirst + "|void");
}

}  // namespace
}  // namespace telmar_test
