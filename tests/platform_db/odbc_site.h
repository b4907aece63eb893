// A throw-away pair of databases for the database tests, named by DSNs that
// the driver manager finds through ODBCSYSINI and ODBCINI: SQLite files in a
// temporary folder, or two databases of their own on the run's PostgreSQL
// test server. The same test bodies run on both (TELMAR_TEST_DB); what
// differs between the databases is in Quirks().
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "first_value.h"
#include "telmar/database.h"
#include "test_kinds.h"

namespace dbtest {

// The one-card and the hotel data source, each defined once in odbc.ini as
// "Telmarykt" and "TELMARdb"; the module names them in several letter cases.
constexpr const char* kOneCard = "DSN=TELMARykt;UID=SA;PWD=";
constexpr const char* kOneCardMarked = "ODBC;DSN=Telmarykt;UID=sa;PWD=";
constexpr const char* kHotel = "DSN=TELMARdb;UID=SA;PWD=";
// Defined, but its driver library does not exist.
constexpr const char* kBrokenDriver = "DSN=BrokenDriver;UID=sa;PWD=";

// What the two databases say and write differently.
struct Quirks {
  telmar_test::DbKind kind;
  const char* missingTableText;    // part of the driver's text for an unknown table
  const char* missingTableState;   // how m_strStateNativeOrigin begins for it
  const char* utf8HexOfName;       // a select of column Name's UTF-8 bytes, in upper-case hex, as H
  const char* bracketedTableText;  // part of the refusal of "SELECT * FROM [dbo].[CardTable]"
  // Statements that make `name` a procedure recording each call's three
  // text arguments in the table Calls (A, B, C).
  std::vector<std::string> (*procedureStandIn)(const std::string& name);
};
const Quirks& DatabaseQuirks();

// The folder of the site, for files the tests write there.
std::string SiteFolder();

struct DbFailure {
  std::string error;              // m_strError
  std::string stateNativeOrigin;  // m_strStateNativeOrigin
};

// What the CDBException that `action` raises carries; a test failure when it
// raises none.
DbFailure DbFailureOf(const std::function<void()>& action);
inline std::string DbErrorOf(const std::function<void()>& action) { return DbFailureOf(action).error; }

// A test with an open connection to the one-card database.
class OneCardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_db.OpenEx(kOneCard)); }
  void Run(std::initializer_list<const char*> statements);

  CDatabase m_db;
};

// A stand-in for a stored procedure that records each call's three
// arguments in the table Calls.
// A stand-in for a procedure of the module's, in a database that records
// the schema version this platform speaks.
void CreateProcedure(CDatabase& db, const char* name);
// The database's version record: `version`, or none at all for nullptr.
void RecordSchemaVersion(CDatabase& db, const char* version);

}  // namespace dbtest
