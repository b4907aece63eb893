// Typed record sets: a connection of their own from the default connection
// string, columns bound by position, members holding the current row.
#include <gtest/gtest.h>

#include <string>

#include "odbc_site.h"
#include "telmar/database.h"

namespace {

using dbtest::DbErrorOf;
using dbtest::OneCardTest;

// Shaped like the module's record sets: one exchange of each kind.
class CardRecord : public CRecordset {
 public:
  // The text length is the maximum given to RFX_Text; the connection string is kept only as a
  // pointer, so it must outlive the record set; m_nFields is 5 to match the five RFX calls.
  explicit CardRecord(int textLength = 255, const char* connect = dbtest::kOneCardMarked)
      : CRecordset(nullptr), m_textLength(textLength), m_connect(connect) {
    m_nFields = 5;
  }

  LONG m_CardNo = 0;
  int m_Status = 0;
  BYTE m_Sex = 0;
  CTime m_Time1 = CTime(1980, 1, 1, 12, 0, 0);
  CString m_Password;

  CString GetDefaultConnect() override { return m_connect; }
  // Used as the table when Open gets no statement, as the test for that case shows.
  CString GetDefaultSQL() override { return "[dbo].[CardTable]"; }
  void DoFieldExchange(CFieldExchange* pFX) override {
    pFX->SetFieldType(CFieldExchange::outputColumn);
    RFX_Long(pFX, "[CardNo]", m_CardNo);
    RFX_Int(pFX, "[Status]", m_Status);
    RFX_Byte(pFX, "[Sex]", m_Sex);
    RFX_Date(pFX, "[Time1]", m_Time1);
    RFX_Text(pFX, "[Password]", m_Password, m_textLength, 12, 0);
  }

 private:
  int m_textLength;
  const char* m_connect;
};

class TypedRecordsetTest : public OneCardTest {
 protected:
  void SetUp() override {
    // Six columns to the exchange's five: a result with an extra last column still opens; the
    // third row is all NULL.
    OneCardTest::SetUp();
    // Names unlike the exchange's: binding is by position only.
    Run({"DROP TABLE IF EXISTS CardTable",
         "CREATE TABLE CardTable (c1 INTEGER, c2 INTEGER, c3 INTEGER, c4 TEXT, c5 TEXT, c6 TEXT)",
         "INSERT INTO CardTable VALUES (-2000000001, 1, 258, '2023-05-01 12:30:45', '密码', 'extra')",
         "INSERT INTO CardTable VALUES (42, 2, 7, '1999-12-31 23:59:59', 'second', 'extra')",
         "INSERT INTO CardTable VALUES (NULL, NULL, NULL, NULL, NULL, NULL)"});
  }
};

TEST_F(TypedRecordsetTest, MembersHoldTheCurrentRow) {
  CardRecord rs;
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select * from CardTable where c1 is not null order by c2", 0));
  ASSERT_NE(rs.m_pDatabase, nullptr);
  EXPECT_EQ(rs.m_pDatabase->GetConnect().str(), "DSN=Telmarykt;UID=sa;PWD=");
  // Only rows reached so far are counted: one right after Open, though the statement yields two.
  EXPECT_EQ(rs.GetRecordCount(), 1);
  EXPECT_EQ(rs.m_CardNo, -2000000001);
  EXPECT_EQ(rs.m_Status, 1);
  EXPECT_EQ(rs.m_Sex, 2);  // the low eight bits of 258
  EXPECT_EQ(rs.m_Time1, CTime(2023, 5, 1, 12, 30, 45));
  EXPECT_EQ(rs.m_Password.str(), "密码");

  // Moving fills the members from the new row; MoveFirst below goes back to the first.
  rs.MoveNext();
  EXPECT_EQ(rs.m_CardNo, 42);
  EXPECT_EQ(rs.m_Status, 2);
  EXPECT_EQ(rs.m_Sex, 7);
  EXPECT_EQ(rs.m_Time1, CTime(1999, 12, 31, 23, 59, 59));
  EXPECT_EQ(rs.m_Password.str(), "second");

  rs.MoveFirst();
  EXPECT_EQ(rs.m_CardNo, -2000000001);
  rs.Close();
  // Closing ends the record set's own connection and drops the pointer.
  EXPECT_EQ(rs.m_pDatabase, nullptr);
}

TEST_F(TypedRecordsetTest, NullReadsAsEmptyZeroAndZeroTime) {
  CardRecord rs;
  // Nonzero starting values prove that a NULL column overwrites each member instead of leaving it.
  rs.m_CardNo = 5;
  rs.m_Status = 5;
  rs.m_Sex = 5;
  rs.m_Password = "old";
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select * from CardTable where c1 is null", 0));
  EXPECT_EQ(rs.m_CardNo, 0);
  EXPECT_EQ(rs.m_Status, 0);
  EXPECT_EQ(rs.m_Sex, 0);
  EXPECT_EQ(rs.m_Time1, CTime(0));
  EXPECT_EQ(rs.m_Password.str(), "");
}

TEST_F(TypedRecordsetTest, EmptyResultLeavesMembersAlone) {
  CardRecord rs;
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select * from CardTable where c1 = 7", 0));
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_EQ(rs.GetRecordCount(), 0);
  // Still the constructor's time: with no row, nothing is exchanged into the members.
  EXPECT_EQ(rs.m_Time1, CTime(1980, 1, 1, 12, 0, 0));
  EXPECT_EQ(rs.m_Password.str(), "");
}

TEST_F(TypedRecordsetTest, FewerColumnsThanTheExchangeRaises) {
  CardRecord rs;
  // Four columns for five exchanges: Open fails and leaves neither an open record set nor a
  // connection.
  EXPECT_NE(DbErrorOf([&] { rs.Open(CRecordset::snapshot, "select c1, c2, c3, c4 from CardTable", 0); }), "");
  EXPECT_FALSE(rs.IsOpen());
  EXPECT_EQ(rs.m_pDatabase, nullptr);
}

TEST_F(TypedRecordsetTest, NonNumberInAnIntegerColumnRaises) {
  CardRecord rs;
  // The second column, 'x', goes to the integer member m_Status.
  EXPECT_NE(DbErrorOf([&] { rs.Open(CRecordset::snapshot, "select 1, 'x', 0, NULL, ''", 0); }), "");
}

TEST_F(TypedRecordsetTest, StatementWithoutSelectReadsTheDefaultTable) {
  CardRecord rs;
  // Neither database knows [dbo].[CardTable]: the statement that was built
  // reached the database, and its refusal is the database's own.
  const std::string error = DbErrorOf([&] { rs.Open(CRecordset::snapshot, nullptr, 0); });
  EXPECT_NE(error.find(dbtest::DatabaseQuirks().bracketedTableText), std::string::npos) << error;
}

TEST(TypedRecordset, UndefinedDataSourceRaises) {
  CardRecord rs(255, "ODBC;DSN=NoSuchSource;UID=sa;PWD=");
  const std::string error = DbErrorOf([&] { rs.Open(CRecordset::snapshot, "select 1, 1, 1, NULL, ''", 0); });
  EXPECT_NE(error.find("not found"), std::string::npos) << error;
  EXPECT_FALSE(rs.IsOpen());
}

struct CutCase {
  int maxLength;
  const char* stored;
  const char* read;
};

class TextCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(TextCut, KeepsWholeCharactersWithinTheLength) {
  CardRecord rs(GetParam().maxLength);
  // The stored text is the fifth column, the one RFX_Text reads into m_Password.
  const std::string sql = std::string("select 1, 1, 1, NULL, '") + GetParam().stored + "'";
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, sql.c_str(), 0));
  EXPECT_EQ(rs.m_Password.str(), GetParam().read);
}

// The cases fit if a takes one unit of the length and each Chinese character two: limit 5 holds
// a中文 exactly, limit 4 drops 文 because a中文 would need 5, and limit 1 cannot hold even 中.
INSTANTIATE_TEST_SUITE_P(Lengths, TextCut,
                         ::testing::Values(CutCase{5, "a中文字", "a中文"}, CutCase{4, "a中文字", "a中"},
                                           CutCase{3, "中文", "中"}, CutCase{1, "中", ""}, CutCase{3, "abcdef", "abc"},
                                           CutCase{255, "a中文字", "a中文字"}));

struct DateCase {
  const char* text;
  CTime time;
};

class DateText : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateText, ReadsAsLocalTime) {
  CardRecord rs;
  // The text is the fourth column, the one RFX_Date reads.
  const std::string sql = std::string("select 1, 1, 1, '") + GetParam().text + "', ''";
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, sql.c_str(), 0));
  EXPECT_EQ(rs.m_Time1, GetParam().time);
}

// The time may be absent, seconds may be absent or carry a fraction that is dropped, a T may
// separate date and time, and fields need not have two digits.
INSTANTIATE_TEST_SUITE_P(Forms, DateText,
                         ::testing::Values(DateCase{"2023-05-01", CTime(2023, 5, 1, 0, 0, 0)},
                                           DateCase{"2023-05-01 08:15", CTime(2023, 5, 1, 8, 15, 0)},
                                           DateCase{"2023-05-01 08:15:30.250", CTime(2023, 5, 1, 8, 15, 30)},
                                           DateCase{"2023-05-01T08:15:30", CTime(2023, 5, 1, 8, 15, 30)},
                                           DateCase{"2023-5-1 8:05", CTime(2023, 5, 1, 8, 5, 0)}));

TEST_F(TypedRecordsetTest, TextThatIsNoDateRaises) {
  // Rejected: no day, trailing characters, an hour without minutes, seconds that are not digits;
  // each case gets a fresh record set.
  for (const char* text : {"yesterday", "2023-05", "2023-05-01x", "2023-05-01 08", "2023-05-01 08:15:3x"}) {
    CardRecord rs;
    const std::string sql = std::string("select 1, 1, 1, '") + text + "', ''";
    EXPECT_NE(DbErrorOf([&] { rs.Open(CRecordset::snapshot, sql.c_str(), 0); }), "") << text;
  }
}

}  // namespace
