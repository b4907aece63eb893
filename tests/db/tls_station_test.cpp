// Stations on other machines: a server site listening on TCP (loopback
// here) with TLS only, station folders made by `telmar-site enrol`, and the
// real plug-in run by zorhost through psqlODBC. One server for the suite.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "free_port.h"
#include "site_support.h"

namespace telmar_test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tab-separated fields of the first line for station `name` in the
// output of `telmar-site stations`; empty when there is none.
std::vector<std::string> stationFields(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + "\t", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    return fields;
  }
  return {};
}

class TlsStationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new TempDir;
    port_ = FreeLoopbackPort();
    const CommandResult created = runSiteTool("create " + shellQuoted(server().string()) +
                                              " --db postgresql --listen 127.0.0.1:" + std::to_string(port_));
    ASSERT_EQ(created.exitCode, 0) << created.output;
  }
  static void TearDownTestSuite() {
    runSiteTool("destroy " + shellQuoted(server().string()));
    delete temp_;
    temp_ = nullptr;
  }

  static fs::path server() { return temp_->path() / "srv"; }
  static std::string address() { return "127.0.0.1:" + std::to_string(port_); }

  // A station folder made by enrol in a folder of the test's own.
  fs::path enrol(const std::string& name, const std::string& extra = "") {
    const fs::path station = folder_.path() / name;
    const CommandResult result = runSiteTool("enrol " + shellQuoted(server().string()) + " " +
                                             shellQuoted(station.string()) + " --name " + name + " " + extra);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return station;
  }

  static std::string serverSql(const std::string& statement) {
    const CommandResult result = runSiteTool("sql " + shellQuoted(server().string()) + " " + shellQuoted(statement));
    EXPECT_EQ(result.exitCode, 0) << statement << "\n" << result.output;
    return result.output;
  }
  // Every balance and posting: equal before and after exactly when nothing was written.
  static std::string ledgerState() {
    return serverSql(
        "SELECT string_agg(CardID || '=' || Surplus, ',' ORDER BY CardID) FROM SavingsCard;"
        " SELECT count(*) || ' postings' FROM yktpaydetail");
  }

  // Operations of the real host program at the station, with card 2001 on
  // the reader: its exit status, and its output with every box the operator
  // saw.
  CommandResult operate(const fs::path& station, const std::string& settingsAndOperations) {
    const fs::path boxes = folder_.path() / "boxes.jsonl";
    CommandResult run = runCommand("YKT_CARD=0:TELMAR:2001 YKT_PIN=4444 " + shellQuoted(TELMAR_ZORHOST) + " --site " +
                                   shellQuoted(station.string()) + " --ui script --answer ok --ui-log " +
                                   shellQuoted(boxes.string()) + " " + settingsAndOperations);
    run.output += readFile(boxes);
    fs::remove(boxes);
    return run;
  }
  // A member-card payment.
  CommandResult pay(const fs::path& station, const std::string& amount) {
    return operate(station, "--set STATION_ID=1 --set TRANS_AMOUNT=" + amount +
                                " --set DATE=2026-12-11 --set OPERATOR=OP1 readcard post");
  }

  static std::string stationConninfo(const fs::path& station) {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=telmar user=SA sslmode=verify-full" +
           " sslcert='" + (station / "station.crt").string() + "' sslkey='" + (station / "station.key").string() +
           "' sslrootcert='" + (station / "ca.crt").string() + "'";
  }

  TempDir folder_;
  static TempDir* temp_;
  static int port_;
};

TempDir* TlsStationTest::temp_ = nullptr;
int TlsStationTest::port_ = 0;

TEST_F(TlsStationTest, AnEnrolledStationPaysOverTlsFromWhereverItsFolderIsCopied) {
  const fs::path made = enrol("cashier1");
  struct stat key {};
  ASSERT_EQ(stat((made / "station.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  for (const auto& file : fs::directory_iterator(made)) {
    EXPECT_FALSE(contains(readFile(file.path()), server().string())) << file.path();
    EXPECT_FALSE(contains(readFile(file.path()), made.string())) << file.path();
  }
  const std::string odbcIni = readFile(made / "odbc.ini");
  for (const std::string& line : {std::string("\nServername=127.0.0.1\n"), "\nPort=" + std::to_string(port_) + "\n",
                                  std::string("\nSSLMode=verify-full\n")})
    EXPECT_TRUE(contains(odbcIni, line)) << line << " in\n" << odbcIni;

  const fs::path copied = folder_.path() / "another place" / "till";
  fs::create_directories(copied.parent_path());
  fs::copy(made, copied, fs::copy_options::recursive);
  fs::remove_all(made);
  const CommandResult paid = pay(copied, "12.50");

  ASSERT_EQ(paid.exitCode, 0) << paid.output;
  EXPECT_TRUE(contains(paid.output, "post: 1")) << paid.output;
  EXPECT_EQ(serverSql("SELECT Surplus FROM SavingsCard WHERE CardID = '2001';"
                      " SELECT count(*) FROM yktpaydetail WHERE TRANS_ID = '2001,12.50,' AND cancel = 0"),
            "88.00\n1\n");
  // And the connection was TLS with the station's certificate.
  PGconn* pg = PQconnectdb(stationConninfo(copied).c_str());
  ASSERT_EQ(PQstatus(pg), CONNECTION_OK) << PQerrorMessage(pg);
  PGresult* ssl = PQexec(pg, "SELECT ssl::text || ' ' || client_dn FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  EXPECT_EQ(std::string(PQgetvalue(ssl, 0, 0)), "true /CN=cashier1");
  PQclear(ssl);
  PQfinish(pg);
  serverSql("CALL zorYkt(2001,'1',1,1,'2001,12.50,','ss',1,1,0)");
}

// A connection the server or the station must refuse: the operator is told
// why, and nothing is written.
struct RefusedCase {
  const char* name;
  void (*prepare)(const fs::path& station);  // spoils a freshly enrolled station folder
  const char* connectOption;                 // enrol's --connect; nullptr: the default
  const char* reason;                        // in what the operator sees
};

void withoutCertificate(const fs::path& station) {
  fs::remove(station / "station.crt");
  fs::remove(station / "station.key");
}

void withCertificateOfAnotherAuthority(const fs::path& station) {
  const std::string dir = shellQuoted(station.string());
  const CommandResult made = runCommand(
      "cd " + dir +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout other.key -out other.crt -days 30 -subj '/CN=Another authority' &&"
      " openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout station.key"
      " -out station.csr -subj /CN=spoiled && openssl x509 -req -in station.csr -CA other.crt -CAkey other.key"
      " -CAcreateserial -days 30 -out station.crt && chmod 600 station.key");
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

void withoutTls(const fs::path& station) {
  std::string odbcIni = readFile(station / "odbc.ini");
  const std::string verified = "SSLMode=verify-full";
  for (size_t at = odbcIni.find(verified); at != std::string::npos; at = odbcIni.find(verified))
    odbcIni.replace(at, verified.size(), "SSLMode=disable");
  std::ofstream(station / "odbc.ini") << odbcIni;
}

void untouched(const fs::path&) {}

TEST_F(TlsStationTest, RefusedConnectionsTellTheOperatorAndWriteNothing) {
  const RefusedCase cases[] = {
      {"NoCertificate", withoutCertificate, nullptr, "requires a valid client certificate"},
      {"AnotherAuthority", withCertificateOfAnotherAuthority, nullptr, "unknown ca"},
      {"PlainTcp", withoutTls, nullptr, "no encryption"},
      {"ServerCertificateNamesAnotherHost", untouched, "localhost", "does not match host name"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string connect =
        c.connectOption ? "--connect " + std::string(c.connectOption) + ":" + std::to_string(port_) : "";
    const fs::path station = enrol("spoiled", connect);
    c.prepare(station);
    const std::string before = ledgerState();

    const CommandResult paid = pay(station, "1.00");

    EXPECT_NE(paid.exitCode, 0) << paid.output;
    EXPECT_TRUE(contains(paid.output, "readcard: 0")) << paid.output;
    EXPECT_TRUE(contains(paid.output, c.reason)) << paid.output;
    EXPECT_EQ(ledgerState(), before);
    fs::remove_all(station);
  }
}

TEST_F(TlsStationTest, RevokeRefusesTheStationAndEndsItsOpenSessionAtOnce) {
  const fs::path station = enrol("cashier2");
  const fs::path other = enrol("cashier3");
  PGconn* open = PQconnectdb(stationConninfo(station).c_str());
  ASSERT_EQ(PQstatus(open), CONNECTION_OK) << PQerrorMessage(open);
  const std::string before = ledgerState();

  const CommandResult revoked = runSiteTool("revoke " + shellQuoted(server().string()) + " cashier2");

  EXPECT_EQ(revoked.exitCode, 0) << revoked.output;
  EXPECT_TRUE(contains(revoked.output, "ended 1 open session")) << revoked.output;
  PGresult* after = PQexec(open, "CALL zorYkt(2001,'2026-12-11',101,1.00,'2001,1.00,','OP1',1,0,0)");
  EXPECT_NE(PQresultStatus(after), PGRES_COMMAND_OK);
  PQclear(after);
  PQfinish(open);
  const CommandResult paid = pay(station, "1.00");
  EXPECT_TRUE(contains(paid.output, "readcard: 0")) << paid.output;
  EXPECT_TRUE(contains(paid.output, "certificate revoked")) << paid.output;
  EXPECT_EQ(ledgerState(), before);

  // Others keep working; the list says who is revoked and when each expires.
  EXPECT_TRUE(contains(pay(other, "0.10").output, "post: 1"));
  const CommandResult listed = runSiteTool("stations " + shellQuoted(server().string()));
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  for (const auto& [name, state] : {std::pair{"cashier2", "revoked"}, {"cashier3", "valid"}}) {
    const std::vector<std::string> fields = stationFields(listed.output, name);
    ASSERT_EQ(fields.size(), 4u) << name << "\n" << listed.output;
    EXPECT_FALSE(fields[1].empty()) << listed.output;
    EXPECT_EQ(fields[1].find_first_not_of("0123456789ABCDEF"), std::string::npos) << listed.output;
    EXPECT_EQ(fields[2].rfind("expires 20", 0), 0u) << listed.output;
    EXPECT_EQ(fields[2].size(), std::string("expires YYYY-MM-DD").size()) << listed.output;
    EXPECT_EQ(fields[3], state) << listed.output;
  }
  EXPECT_EQ(runSiteTool("revoke " + shellQuoted(server().string()) + " cashier2").exitCode, 1);
  serverSql("CALL zorYkt(2001,'1',1,1,'2001,0.10,','ss',1,1,0)");
}

// A posting and a cancellation record the station whose certificate the
// server let in, whatever the station sends: settings of its session, a
// comment that names a caller of its choosing, a time zone of its own.
TEST_F(TlsStationTest, PostingsRecordTheStationByItsCertificateWhateverItSends) {
  const fs::path paying = enrol("cashier5");
  const fs::path cancelling = enrol("cashier6");
  ASSERT_TRUE(contains(pay(paying, "0.40").output, "post: 1"));
  const CommandResult cancelled = operate(cancelling,
                                          "--set STATION_ID=6 --set OPERATOR=OP6 --set TRANS_TYPE=4 "
                                          "--set TRANS_ID=2001,0.40, cancancel cancel");
  ASSERT_TRUE(contains(cancelled.output, "cancel: 1")) << cancelled.output;
  EXPECT_EQ(serverSql("SELECT StationName, StationId, Operator, CancelStationName, CancelStationId, CancelOperator"
                      " FROM yktpaydetail WHERE TRANS_ID = '2001,0.40,'"),
            "cashier5|1|OP1|cashier6|6|OP6\n");

  struct {
    const char* amount;
    const char* before;     // sent first, in the same session
    const char* comment;    // between the call and its request
    const char* stationId;  // as recorded
  } attempts[] = {
      {"0.41", "SET application_name = 'cashier6'", "", ""},
      {"0.42", "SELECT set_config('telmar.station_name', 'cashier6', false)", "", ""},
      // "cashier6" as the host's station id, which is the station's to give.
      {"0.43", "SELECT 1", " /*telmar-caller:6361736869657236.4f5036*/", "cashier6"},
      // Far from any server's zone, one east and one west.
      {"0.44", "SET TimeZone = 'Pacific/Kiritimati'", "", ""},
      {"0.45", "SET TimeZone = 'Etc/GMT+12'", "", ""},
  };
  PGconn* station = PQconnectdb(stationConninfo(paying).c_str());
  ASSERT_EQ(PQstatus(station), CONNECTION_OK) << PQerrorMessage(station);
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.before);
    PQclear(PQexec(station, a.before));
    const std::string call = std::string("CALL zorYkt(2001,'2026-12-11',0,") + a.amount + ",'2001," + a.amount +
                             ",','OP1',1,0,0)" + a.comment + " /*telmar-request:" + std::string(32, a.amount[3]) + "*/";
    PGresult* posted = PQexec(station, call.c_str());
    EXPECT_EQ(PQresultStatus(posted), PGRES_COMMAND_OK) << PQresultErrorMessage(posted);
    PQclear(posted);
    // Within an hour of the server's clock, read in the server's own zone.
    EXPECT_EQ(serverSql(std::string("SELECT StationName, StationId,"
                                    " abs(extract(epoch FROM localtimestamp(0) - PostTime)) < 3600"
                                    " FROM yktpaydetail WHERE TRANS_ID = '2001,") +
                        a.amount + ",'"),
              std::string("cashier5|") + a.stationId + "|t\n");
  }
  PQfinish(station);
  for (const char* amount : {"0.41", "0.42", "0.43", "0.44", "0.45"})
    serverSql(std::string("CALL zorYkt(2001,'1',1,1,'2001,") + amount + ",','ss',1,1,0)");
}

// Renewals: the server gets a new certificate and keeps its stations; a
// station gets a new one, and revoking the old one leaves the new one working.
TEST_F(TlsStationTest, RenewedCertificatesKeepTheStationsWorking) {
  const fs::path old = enrol("cashier4");
  const std::string serverCertificate = readFile(server() / "pgdata" / "server.crt");

  const CommandResult renewed = runSiteTool("renew-server " + shellQuoted(server().string()));

  ASSERT_EQ(renewed.exitCode, 0) << renewed.output;
  EXPECT_NE(readFile(server() / "pgdata" / "server.crt"), serverCertificate);
  EXPECT_TRUE(contains(pay(old, "0.20").output, "post: 1"));

  const fs::path renewedStation = folder_.path() / "cashier4-renewed";
  ASSERT_EQ(runSiteTool("enrol " + shellQuoted(server().string()) + " " + shellQuoted(renewedStation.string()) +
                        " --name cashier4")
                .exitCode,
            0);
  const CommandResult listed = runSiteTool("stations " + shellQuoted(server().string()));
  const std::vector<std::string> first = stationFields(listed.output, "cashier4");
  ASSERT_EQ(first.size(), 4u) << listed.output;
  const CommandResult revoked =
      runSiteTool("revoke " + shellQuoted(server().string()) + " cashier4 --serial " + first[1]);
  EXPECT_EQ(revoked.exitCode, 0) << revoked.output;

  EXPECT_TRUE(contains(pay(old, "0.30").output, "certificate revoked"));
  EXPECT_TRUE(contains(pay(renewedStation, "0.30").output, "post: 1"));
  serverSql("CALL zorYkt(2001,'1',1,1,'2001,0.20,','ss',1,1,0); CALL zorYkt(2001,'1',1,1,'2001,0.30,','ss',1,1,0)");
}

}  // namespace
}  // namespace telmar_test
