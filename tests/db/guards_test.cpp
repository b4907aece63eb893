// The guards on every balance change and on the values a posting stores:
// taking back a credit is tested like a posting, and both databases accept
// and refuse exactly the same amounts and texts, with the same words. Every
// case runs on SQLite and on PostgreSQL from one body.
#include <gtest/gtest.h>

#include <string>

#include "kind_test.h"
#include "site_support.h"

namespace telmar_test {
namespace {

// A member card is credited, then charged, then the credit is cancelled:
// taking the credit back is a debit, which balance plus quota must cover
// (within one cent), as for a posting.
struct ReversalCase {
  const char* name;
  const char* card;
  const char* credit;  // the posting that is cancelled, negative
  const char* charge;  // spent after the credit
  bool accepted;
  const char* surplusAfter;
};

class CreditReversalTest : public KindTest, public ::testing::WithParamInterface<std::tuple<DbKind, ReversalCase>> {
 protected:
  void SetUp() override { openSite(std::get<0>(GetParam())); }
};

TEST_P(CreditReversalTest, TakesBackACreditOnlyWhereBalancePlusQuotaCoversIt) {
  const ReversalCase& c = std::get<1>(GetParam());
  expectOk(posting(c.card, c.credit));
  expectOk(posting(c.card, c.charge));
  const std::string before = db().moneyState();

  const StatementResult result = db().call(cancellation(transId(c.card, c.credit)));

  EXPECT_EQ(result.ok(), c.accepted) << result.error;
  EXPECT_EQ(surplus(c.card), c.surplusAfter);
  if (!c.accepted) {
    EXPECT_NE(result.error.find("one-card cancellation refused: insufficient balance (balance plus quota does "
                                "not cover taking back the credit)"),
              std::string::npos)
        << result.error;
    EXPECT_EQ(db().moneyState(), before);
  }
  EXPECT_EQ(site->check().exitCode, 0) << site->check().output;
}

// Card 2001: 100.50, quota 50.00; card 2002: 300.00, no quota.
INSTANTIATE_TEST_SUITE_P(
    Cancellations, CreditReversalTest,
    ::testing::Combine(
        kBothDatabases,
        ::testing::Values(ReversalCase{"SpentCreditRefused", "2001", "-100.00", "200.00", false, "0.50"},
                          ReversalCase{"CreditStillThereIsTakenBack", "2002", "-50.00", "300.00", true, "0.00"},
                          ReversalCase{"QuotaCoversTakingBack", "2001", "-100.00", "150.00", true, "-49.50"},
                          ReversalCase{"OneCentBeyondQuotaTolerated", "2001", "-100.00", "150.51", true, "-50.01"},
                          ReversalCase{"TwoCentsBeyondQuotaRefused", "2001", "-100.00", "150.52", false, "49.98"})),
    KindCaseName<ReversalCase>);

// What a posting to guest card 1001 (no balance limit of its own) may carry.
struct ValueCase {
  const char* name;
  std::string setup;  // SQL run before, e.g. to change the limit
  std::string card;
  std::string amount;  // as written: the argument and the identifier's second field
  std::string operatorName;
  std::string date;
  const char* storedAmount;  // nullptr: refused
  const char* error;         // the refusal, the same on both databases
};

const std::string kOperator = "OP1";
const std::string kDate = "2024-05-01";
const std::string kAmountTooPrecise = "one-card posting refused: the amount must be a number with at most 2 decimals";
const std::string kOutOfRange = "one-card posting refused: the amount is out of range";

ValueCase accepted(const char* name, const std::string& amount, const char* stored) {
  return {name, "", "1001", amount, kOperator, kDate, stored, ""};
}
ValueCase refusedAmount(const char* name, const std::string& amount, const char* error) {
  return {name, "", "1001", amount, kOperator, kDate, nullptr, error};
}
ValueCase withTexts(const char* name, const std::string& operatorName, const std::string& date, const char* error) {
  return {name, "", "1001", "1.00", operatorName, date, error ? nullptr : "1.00", error ? error : ""};
}
// "1.000...0": an identifier "1001,<amount>," of exactly `length` characters.
std::string amountForIdentifierLength(size_t length) { return "1." + std::string(length - 8, '0'); }
std::string repeated(const std::string& unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

class PostingValueTest : public KindTest, public ::testing::WithParamInterface<std::tuple<DbKind, ValueCase>> {
 protected:
  void SetUp() override { openSite(std::get<0>(GetParam())); }
};

TEST_P(PostingValueTest, AcceptsOrRefusesTheSameValuesOnBothDatabases) {
  const ValueCase& c = std::get<1>(GetParam());
  ASSERT_TRUE(site->admin().exec(c.setup).ok());
  const std::string before = db().moneyState();

  const StatementResult result = db().call(posting(c.card, c.amount, c.operatorName, c.date));

  if (c.storedAmount) {
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(db().list("SELECT Amount, Operator, PayDate FROM yktpaydetail"),
              std::string(c.storedAmount) + "|" + c.operatorName + "|" + c.date);
  } else {
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_EQ(db().moneyState(), before);
    EXPECT_EQ(postings(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Postings, PostingValueTest,
    ::testing::Combine(
        kBothDatabases,
        ::testing::Values(
            accepted("LimitExactly", "100000.00", "100000.00"),
            accepted("CreditOfTheLimitExactly", "-100000.00", "-100000.00"),
            refusedAmount("OneCentOverTheLimit", "100000.01", kOutOfRange.c_str()),
            refusedAmount("CreditOneCentOverTheLimit", "-100000.01", kOutOfRange.c_str()),
            refusedAmount("CreditOfATrillion", "-999999999999.99", kOutOfRange.c_str()),
            ValueCase{"LimitFromTheSettingRow", "UPDATE YktLimit SET Amount = 50.00 WHERE Name = 'posting'", "1001",
                      "50.01", kOperator, kDate, nullptr, kOutOfRange.c_str()},
            ValueCase{"WithinTheSettingRow", "UPDATE YktLimit SET Amount = 50.00 WHERE Name = 'posting'", "1001",
                      "50.00", kOperator, kDate, "50.00", ""},
            ValueCase{"NoSettingRowNothingPasses", "DELETE FROM YktLimit", "1001", "0.01", kOperator, kDate, nullptr,
                      kOutOfRange.c_str()},
            accepted("TrailingZeroDecimals", "10.500", "10.50"), accepted("PlusSign", "+7.25", "7.25"),
            refusedAmount("ThirdDecimal", "10.005", kAmountTooPrecise.c_str()),
            refusedAmount("DecimalsBeyondADoublesPrecision", "10.0000000000000001", kAmountTooPrecise.c_str()),
            refusedAmount("ExponentForm", "1e2",
                          "one-card posting refused: the posting identifier does not carry the amount"),
            accepted("IdentifierOf64Characters", amountForIdentifierLength(64), "1.00"),
            refusedAmount("IdentifierOf65Characters", amountForIdentifierLength(65),
                          "one-card posting refused: the posting identifier is longer than 64 characters"),
            ValueCase{"CardNumberOver20Characters", "", "0000000000000000001001", "1.00", kOperator, kDate, nullptr,
                      "one-card posting refused: the card number is longer than 20 characters"},
            withTexts("OperatorOf30Characters", repeated(u8"收", 30), kDate, nullptr),
            withTexts("OperatorOf31Characters", repeated("O", 31), kDate,
                      "one-card posting refused: the operator text is longer than 30 characters"),
            withTexts("OperatorOfAMegabyte", repeated("O", 1 << 20), kDate,
                      "one-card posting refused: the operator text is longer than 30 characters"),
            withTexts("DateOf30Characters", kOperator, repeated("2", 30), nullptr),
            withTexts("DateOf31Characters", kOperator, repeated(u8"日", 31),
                      "one-card posting refused: the date text is longer than 30 characters"),
            withTexts("DateOfAMegabyte", kOperator, repeated("D", 1 << 20),
                      "one-card posting refused: the date text is longer than 30 characters"))),
    KindCaseName<ValueCase>);

}  // namespace
}  // namespace telmar_test
