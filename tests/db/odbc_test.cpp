// A site's data sources through the real unixODBC driver manager and the
// SQLite ODBC driver that telmar-site registered: the connection strings of
// the plug-in reach telmar.db, "select *" returns the record formats the
// plug-in binds by position, and a refused posting reports its text.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "site_support.h"

namespace telmar_test {
namespace {

namespace fs = std::filesystem;

// Column kinds at the coarseness the record check needs; any SQL type that is neither an integer
// nor a timestamp is counted as text.
enum class Kind { Integer, Text, Timestamp };

// One result column as the comparison sees it. Equality needs both the name and the kind to match,
// so a renamed column or one whose reported type moves to another kind fails the layout tests.
struct Column {
  std::string name;
  Kind kind;
  bool operator==(const Column& other) const { return name == other.name && kind == other.kind; }
};

// Lets gtest print a mismatching column as name:kind. The array is indexed by the enum's value, so
// its entries must stay in the order Integer, Text, Timestamp.
std::ostream& operator<<(std::ostream& out, const Column& column) {
  static const char* const kinds[] = {"integer", "text", "timestamp"};
  return out << column.name << ':' << kinds[static_cast<int>(column.kind)];
}

// Maps the type SQLDescribeCol reports to a Kind. Both timestamp codes count, the ODBC 3 one and
// the older one. Every other type, decimals and characters included, falls through to Text, which
// is why money columns such as Surplus are expected as text.
Kind kindOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      return Kind::Integer;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return Kind::Timestamp;
    default:
      return Kind::Text;
  }
}

// The ODBC C interface takes statement text as non-const bytes it does not change.
SQLCHAR* sqlText(const std::string& text) {
  // The pointer is only valid while `text` lives, so callers pass it straight into the ODBC call.
  return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(text.c_str()));
}

// Concatenates the message of every diagnostic record on the handle, with no separator, and
// returns an empty string when there is none.
std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string text;
  SQLCHAR state[6];
  SQLCHAR message[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Records are numbered from 1, and the loop stops at the first call that does not succeed, which
  // is the one past the last record. A message longer than the buffer is cut to fit.
  for (SQLSMALLINT record = 1;
       SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length));
       ++record)
    text += reinterpret_cast<char*>(message);
  return text;
}

// Sets an environment variable for the life of the object, then puts back
// what was there, so later tests (and telmar-site) see the usual ODBC setup.
class ScopedEnv {
 public:
  // Only a variable that is set is remembered, so the destructor can tell "unset" from "set to
  // empty" and restore exactly that.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Restores the remembered value, or removes the variable if it was unset before.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // Copying is forbidden because each copy would restore the variable on its own destruction.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The site's odbc.ini with ${SITE} expanded, next to a copy of its
// odbcinst.ini: what the platform layer hands the driver manager.
class OdbcSiteTest : public ::testing::Test {
 protected:
  SiteFixture site;
  TempDir config;
  // Handles start null so that TearDown frees only what was actually allocated. stmt exists only
  // after connect().
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // These are held as optionals so the variables are set in SetUp only after the config files are
  // written. They are destroyed after TearDown has freed the ODBC handles.
  std::optional<ScopedEnv> systemIni, userIni;

  // The order matters: the config files are written first, then the environment points the driver
  // manager at them, and only then is any ODBC handle allocated.
  void SetUp() override {
    fs::copy_file(site.dir() / "odbcinst.ini", config.path() / "odbcinst.ini");
    std::string odbcIni = readFile(site.dir() / "odbc.ini");
    // Replaces every "${SITE}" (7 characters) with the site folder. After each replacement the
    // search starts again from the beginning of the text.
    for (size_t at; (at = odbcIni.find("${SITE}")) != std::string::npos;) odbcIni.replace(at, 7, site.dir().string());
    // The temporary stream is flushed and closed at the end of this statement, before the
    // environment names the file.
    std::ofstream(config.path() / "odbc.ini") << odbcIni;
    systemIni.emplace("ODBCSYSINI", config.path().string());
    userIni.emplace("ODBCINI", (config.path() / "odbc.ini").string());

    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    // The ODBC 3 behaviour has to be set on the environment before a connection handle is
    // allocated from it. The return code is not checked.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
  }

  // Handles are freed child first: the statement, then the disconnected connection, then the
  // environment.
  void TearDown() override {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // SQL_DRIVER_NOPROMPT keeps the driver manager from asking for missing details. The completed
  // connection string written to `out` is not used. A failed ASSERT here returns from this helper
  // only.
  void connect(const std::string& connectionString) {
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, sqlText(connectionString), SQL_NTS, out, sizeof out, &outLength,
                                          SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << connectionString << ": " << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
  }

  // Runs a statement; returns the driver's error text, empty on success.
  std::string execute(const std::string& sql) {
    // Closes any cursor a previous execute left open, so the one statement handle can be reused
    // for each call.
    SQLFreeStmt(stmt, SQL_CLOSE);
    const SQLRETURN rc = SQLExecDirect(stmt, sqlText(sql), SQL_NTS);
    // SQL_NO_DATA counts as success, since a statement that touches no rows returns it. The
    // "error: " prefix keeps a failure non-empty even when the driver gives no text.
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : "error: " + diagnostics(SQL_HANDLE_STMT, stmt);
  }

  // Describes each column in turn, numbered from 1, keeping its name (cut to fit 256 bytes) and
  // its kind as given by kindOf.
  std::vector<Column> resultColumns() {
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    std::vector<Column> columns;
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      SQLCHAR name[256];
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
      columns.push_back({reinterpret_cast<char*>(name), kindOf(type)});
    }
    return columns;
  }

  // The first row's values as text, the way the plug-in reads a column by name.
  std::vector<std::string> firstRow() {
    std::vector<std::string> values;
    // Returns an empty vector when there is no row, which is how the last test proves that a row
    // is absent.
    if (!SQL_SUCCEEDED(SQLFetch(stmt))) return values;
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      char value[512];
      SQLLEN length = 0;
      // SQL_C_CHAR asks the driver to convert every type to text. A value longer than 511 bytes is
      // cut to fit, and NULL becomes "<null>".
      SQLGetData(stmt, i, SQL_C_CHAR, value, sizeof value, &length);
      values.emplace_back(length == SQL_NULL_DATA ? "<null>" : value);
    }
    return values;
  }
};

// Parameterised by the connection string the plug-in uses.
class ConnectionStringTest : public OdbcSiteTest, public ::testing::WithParamInterface<const char*> {};

// Every spelling lands on the same telmar.db, whose LOCAL_AGENT row reads TELMAR.
TEST_P(ConnectionStringTest, ReachesTheSiteDatabase) {
  connect(GetParam());
  ASSERT_EQ(execute("select Agent from LOCAL_AGENT"), "");
  EXPECT_EQ(firstRow(), std::vector<std::string>{"TELMAR"});
}

// The names as the plug-in may write them: three case variants of TELMARykt and two of TELMARdb,
// with the user in upper or lower case.
INSTANTIATE_TEST_SUITE_P(PluginDataSources, ConnectionStringTest,
                         ::testing::Values("DSN=TELMARykt;UID=SA;PWD=", "DSN=TELMARYKT;UID=SA;PWD=",
                                           "DSN=Telmarykt;UID=sa;PWD=", "DSN=TELMARdb;UID=SA;PWD=",
                                           "DSN=TELMARDb;UID=SA;PWD="));

// The card number is given as a numeric literal with leading zeros, so 000123 has to match card
// 123.
TEST_F(OdbcSiteTest, BridgeRowHasTheFiveColumnsInRecordOrder) {
  connect("DSN=Telmarykt;UID=sa;PWD=");
  ASSERT_EQ(execute("Select * from YKT_BRIDGE where CardNo=000123"), "");

  // Vector equality is positional, so this checks the order the plug-in binds by, as well as the
  // names and kinds.
  const std::vector<Column> expected{{"CardNo", Kind::Integer},
                                     {"Status", Kind::Integer},
                                     {"AcctType", Kind::Integer},
                                     {"Acct", Kind::Integer},
                                     {"Password", Kind::Text}};
  EXPECT_EQ(resultColumns(), expected);
  EXPECT_EQ(firstRow(), (std::vector<std::string>{"123", "1", "4", "8004", "7777"}));
}

TEST_F(OdbcSiteTest, SavingsCardRowHasThe58ColumnsInRecordOrder) {
  connect("DSN=Telmarykt;UID=sa;PWD=");
  ASSERT_EQ(execute("select * from SavingsCard where CardID='2001'"), "");

  using K = Kind;
  // 58 entries in record order; a column added, dropped or moved anywhere in the table fails this
  // comparison.
  const std::vector<Column> expected{{"Acct", K::Integer},
                                     {"CardID", K::Text},
                                     {"OwnerID", K::Integer},
                                     {"OwnerType", K::Text},
                                     {"CardType", K::Text},
                                     {"SecretWord", K::Text},
                                     {"Password", K::Text},
                                     {"AmountDebit", K::Text},
                                     {"AmountCredit", K::Text},
                                     {"Surplus", K::Text},
                                     {"Foregift", K::Text},
                                     {"Quota", K::Text},
                                     {"ReAcct", K::Integer},
                                     {"AccPeriod", K::Text},
                                     {"Status", K::Integer},
                                     {"Time1", K::Timestamp},
                                     {"Clerk1", K::Text},
                                     {"Time2", K::Timestamp},
                                     {"Clerk2", K::Text},
                                     {"Time3", K::Timestamp},
                                     {"Clerk3", K::Text},
                                     {"Time4", K::Timestamp},
                                     {"Clerk4", K::Text},
                                     {"LostReason", K::Text},
                                     {"Time5", K::Timestamp},
                                     {"Clerk5", K::Text},
                                     {"Time6", K::Timestamp},
                                     {"Clerk6", K::Text},
                                     {"LastAmount1", K::Text},
                                     {"Time7", K::Timestamp},
                                     {"Clerk7", K::Text},
                                     {"LargestAmount", K::Text},
                                     {"Time8", K::Timestamp},
                                     {"Clerk8", K::Text},
                                     {"LastAmount2", K::Text},
                                     {"Time9", K::Timestamp},
                                     {"Clerk9", K::Text},
                                     {"FrozeReason", K::Text},
                                     {"ValidPeriod", K::Integer},
                                     {"Name", K::Text},
                                     {"Sex", K::Integer},
                                     {"Company", K::Text},
                                     {"Nation", K::Text},
                                     {"Postcode", K::Text},
                                     {"Email", K::Text},
                                     {"Phone", K::Text},
                                     {"Fax", K::Text},
                                     {"IDType", K::Text},
                                     {"IDNo", K::Text},
                                     {"MemberFee", K::Text},
                                     {"EntryDate", K::Timestamp},
                                     {"ValidPeriod1", K::Integer},
                                     {"Introducer", K::Text},
                                     {"Occupation", K::Text},
                                     {"Bank", K::Text},
                                     {"BankAcct", K::Text},
                                     {"Addr", K::Text},
                                     {"Comment", K::Text}};
  EXPECT_EQ(resultColumns(), expected);

  const std::vector<std::string> row = firstRow();
  ASSERT_EQ(row.size(), 58u);
  // The indexes count from 0: index 9 is the tenth column, Surplus.
  EXPECT_EQ(row[9], "100.50");                // Surplus, as text for atof
  EXPECT_EQ(row[11], "50.00");                // Quota
  EXPECT_EQ(row[14], "1");                    // Status
  EXPECT_EQ(row[15], "2024-01-15 09:30:00");  // Time1
  EXPECT_EQ(row[39], u8"李四");               // Name, UTF-8 from the driver
}

// Card 2001 holds 100.50 with a quota of 50.00. Charging 120.50 leaves -20.00, inside the quota. A
// further 30.02 would leave -50.02, two cents beyond the quota, so it is refused.
TEST_F(OdbcSiteTest, PostingRunsAndARefusalReportsItsText) {
  connect("DSN=TELMARdb;UID=SA;PWD=");

  // The posting is an INSERT into zorYkt, and its identifier "2001,120.50," carries the card and
  // the amount.
  EXPECT_EQ(execute("INSERT INTO zorYkt VALUES (2001,'D',101,120.50,'2001,120.50,','OP1',1,0,0)"), "");
  const std::string refused = execute("INSERT INTO zorYkt VALUES (2001,'D',101,30.02,'2001,30.02,','OP1',1,0,0)");
  EXPECT_NE(refused.find("insufficient balance"), std::string::npos) << refused;

  // Only the first charge applies: 100.50 - 120.50 = -20.00.
  ASSERT_EQ(execute("select Surplus from SavingsCard where CardID='2001'"), "");
  EXPECT_EQ(firstRow(), std::vector<std::string>{"-20.00"});
  // The accepted posting must not be cancelled by the later refusal, so no row with cancel=1 may
  // exist.
  ASSERT_EQ(execute("Select TRANS_ID from yktpaydetail where TRANS_ID='2001,120.50,' and cancel=1"), "");
  EXPECT_TRUE(firstRow().empty());
}

}  // namespace
}  // namespace telmar_test
