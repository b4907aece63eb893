// Plain record sets on an open CDatabase: the snapshot, the row position
// and values read by column name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc_site.h"
#include "telmar/database.h"

namespace {

using dbtest::DbErrorOf;
using dbtest::FirstValue;
using dbtest::OneCardTest;

// The parameter is the number of rows the table holds for the test.
class RowNavigation : public OneCardTest, public ::testing::WithParamInterface<int> {
 protected:
  // Rebuilds LOCAL_AGENT with rows whose Ids run from 1 to GetParam(), each with a non-ASCII name,
  // and returns the names in Id order.
  std::vector<std::string> StoreAgents() {
    Run({"DROP TABLE IF EXISTS LOCAL_AGENT", "CREATE TABLE LOCAL_AGENT (Id INTEGER, Agent TEXT)"});
    std::vector<std::string> agents;
    for (int i = 1; i <= GetParam(); ++i) {
      agents.push_back("代理" + std::to_string(i));
      m_db.ExecuteSQL(("INSERT INTO LOCAL_AGENT VALUES (" + std::to_string(i) + ", '" + agents.back() + "')").c_str());
    }
    return agents;
  }
};

TEST_P(RowNavigation, FirstRowIsCurrentAndMoveNextWalksTheSnapshot) {
  const std::vector<std::string> agents = StoreAgents();
  const long rows = static_cast<long>(agents.size());
  CRecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select Agent from LOCAL_AGENT order by Id", CRecordset::none));
  EXPECT_TRUE(rs.IsOpen());
  // With no rows the snapshot is both BOF and EOF; with any row, it is not both.
  EXPECT_EQ(rs.IsBOF() && rs.IsEOF(), rows == 0);
  // The record count is the number of rows visited so far, not the total: it is 1 right after
  // opening when there is a row.
  EXPECT_EQ(rs.GetRecordCount(), rows > 0 ? 1 : 0);

  // Rows written after the open do not reach the snapshot.
  m_db.ExecuteSQL("INSERT INTO LOCAL_AGENT VALUES (99, 'late')");
  std::vector<std::string> read;
  while (!rs.IsEOF()) {
    CString agent;
    rs.GetFieldValue("Agent", agent);
    read.push_back(agent.str());
    // The count grows by one with each row read; with three rows it goes 1, 2, 3.
    EXPECT_EQ(rs.GetRecordCount(), static_cast<long>(read.size()));
    rs.MoveNext();
  }
  EXPECT_EQ(read, agents);
  // After the walk the count is the full total, and the row with Id 99 was not seen.
  EXPECT_EQ(rs.GetRecordCount(), rows);

  CString value;
  // Reading a value past the last row raises.
  EXPECT_NE(DbErrorOf([&] { rs.GetFieldValue("Agent", value); }), "");
  if (rows > 0) {
    rs.MoveFirst();
    rs.GetFieldValue("Agent", value);
    EXPECT_EQ(value.str(), agents.front());
  } else {
    // An empty snapshot has no first row to move to, so MoveFirst raises.
    EXPECT_NE(DbErrorOf([&] { rs.MoveFirst(); }), "");
  }
  rs.Close();
  // A second Close on an already closed record set must not raise.
  rs.Close();
  EXPECT_FALSE(rs.IsOpen());
}

// Covers an empty table, a single row and several rows.
INSTANTIATE_TEST_SUITE_P(Rows, RowNavigation, ::testing::Values(0, 1, 3));

class ColumnName : public OneCardTest, public ::testing::WithParamInterface<const char*> {};

// Every spelling of the parameter must find the column Code.
TEST_P(ColumnName, MatchesWithoutRegardToLetterCase) {
  Run({"DROP TABLE IF EXISTS CardDiscount", "CREATE TABLE CardDiscount (CardNo TEXT, Code TEXT)",
       "INSERT INTO CardDiscount VALUES ('1001', 'VIP')"});
  EXPECT_EQ(FirstValue(m_db, "select Code from CardDiscount", GetParam()), "VIP");
}

INSTANTIATE_TEST_SUITE_P(Names, ColumnName, ::testing::Values("Code", "code", "CODE", "cOdE"));

// The second byte of a GBK character may be an ASCII letter: 丄 is 81 41
// ("A") and 乤 is 81 61 ("a"); they are different names.
TEST_F(OneCardTest, ChineseColumnNamesAreNotFoldedAsLetters) {
  EXPECT_EQ(FirstValue(m_db, "select 1 as 丄, 2 as 乤", "乤"), "2");
  EXPECT_EQ(FirstValue(m_db, "select 1 as 丄, 2 as 乤", "丄"), "1");
}

TEST_F(OneCardTest, UnknownColumnRaises) {
  CRecordset rs(&m_db);
  rs.Open(CRecordset::snapshot, "select 1 as Code", CRecordset::none);
  CString value;
  // Codes is not matched to Code as a near or prefix name.
  EXPECT_NE(DbErrorOf([&] { rs.GetFieldValue("Codes", value); }), "");
}

struct TextCase {
  const char* expression;
  const char* text;
};

class ValueAsText : public OneCardTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ValueAsText, WhateverTheColumnType) {
  const std::string sql = std::string("select ") + GetParam().expression + " as V";
  EXPECT_EQ(FirstValue(m_db, sql.c_str(), "V"), GetParam().text);
}

// NULL and an empty string both read back as empty text.
INSTANTIATE_TEST_SUITE_P(Types, ValueAsText,
                         ::testing::Values(TextCase{"42", "42"}, TextCase{"-7", "-7"}, TextCase{"12.5", "12.5"},
                                           TextCase{"'12.50'", "12.50"}, TextCase{"''", ""}, TextCase{"NULL", ""}));

TEST_F(OneCardTest, StatementErrorRaisesFromOpen) {
  CRecordset rs(&m_db);
  const std::string error = DbErrorOf([&] { rs.Open(CRecordset::snapshot, "select * from NoSuchTable", 0); });
  EXPECT_NE(error.find(dbtest::DatabaseQuirks().missingTableText), std::string::npos) << error;
  // When Open fails on the statement, the record set is left closed.
  EXPECT_FALSE(rs.IsOpen());
}

TEST(PlainRecordset, OnClosedDatabaseRaises) {
  // This CDatabase is never opened.
  CDatabase db;
  CRecordset rs(&db);
  EXPECT_NE(DbErrorOf([&] { rs.Open(CRecordset::snapshot, "select 1", 0); }), "");
}

}  // namespace
