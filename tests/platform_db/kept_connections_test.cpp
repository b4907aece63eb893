// The connections the platform keeps between steps, on a site made by
// telmar-site: one process per test, the same test bodies built once for
// each database (TELMAR_TEST_DB). What differs between them is in
// KindQuirks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "first_value.h"
#include "station.h"
#include "telmar/database.h"
#include "telmar/site.h"

namespace {

using dbtest::FirstValue;
using e2e::DbKind;

struct KindQuirks {
  DbKind kind;
  // Something that only this session has; null where there is no such thing.
  const char* sessionIdentity;
  const char* changeSetting;
  const char* readSetting;
  const char* settingDefault;
  const char* countScratchTables;
};

const KindQuirks kSqlite{DbKind::Sqlite,
                         nullptr,
                         "PRAGMA cache_size = 1234",
                         "select cache_size as v from pragma_cache_size()",
                         "-2000",
                         "select count(*) as v from sqlite_temp_master where name = 'step_scratch'"};
const KindQuirks kPostgresql{DbKind::Postgresql,
                             "select pg_backend_pid() as v",
                             "SET application_name = 'first step'",
                             "select current_setting('application_name') as v",
                             "",
                             "select count(*) as v from pg_class where relname = 'step_scratch'"};

const KindQuirks& Quirks() { return std::string(TELMAR_TEST_DB) == "postgresql" ? kPostgresql : kSqlite; }

constexpr const char* kOneCard = "DSN=TELMARykt;UID=SA;PWD=";
constexpr const char* kHotel = "DSN=TELMARdb;UID=SA;PWD=";

bool Executes(CDatabase& db, const char* sql) {
  try {
    db.ExecuteSQL(sql);
    return true;
  } catch (CDBException* e) {
    e->Delete();
    return false;
  }
}

class KeptConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override { UseSite(); }

  // `idleSeconds`: the site's CPTimeout, written before the site is chosen.
  void UseSite(int idleSeconds = 60) {
    const std::string odbcinst = m_station.Site() + "/odbcinst.ini";
    std::ifstream in(odbcinst);
    std::string text, line;
    while (std::getline(in, line)) {
      text += (line.rfind("CPTimeout=", 0) == 0 ? "CPTimeout=" + std::to_string(idleSeconds) : line) + "\n";
    }
    in.close();
    std::ofstream(odbcinst) << text;
    telmar::SetSiteDirectory(m_station.Site());
  }

  // One step of a station: open, work, close.
  template <typename Work>
  void InOneStep(const char* connect, Work work) {
    CDatabase db;
    ASSERT_TRUE(db.OpenEx(connect));
    work(db);
    db.Close();
  }

  std::string SessionIdentity() {
    std::string identity;
    InOneStep(kOneCard, [&](CDatabase& db) { identity = FirstValue(db, Quirks().sessionIdentity); });
    return identity;
  }

  e2e::Station m_station{Quirks().kind};
};

TEST_F(KeptConnectionsTest, NothingOfAStepReachesTheNext) {
  bool madeScratchTable = false;
  InOneStep(kHotel, [&](CDatabase& db) {
    madeScratchTable = Executes(db, "CREATE TEMP TABLE step_scratch (x integer)");
    db.ExecuteSQL(Quirks().changeSetting);
    db.ExecuteSQL("BEGIN");
    db.ExecuteSQL("Exec zorYkt 2001,'2026-12-12',0,1.00,'2001,1.00,','OP1',1,0,0");
    EXPECT_EQ(FirstValue(db, "select count(*) as v from yktpaydetail"), "1");
  });
  InOneStep(kHotel, [&](CDatabase& db) {
    EXPECT_EQ(FirstValue(db, "select count(*) as v from yktpaydetail"), "0") << "an uncommitted posting";
    EXPECT_EQ(FirstValue(db, "select Surplus as v from SavingsCard where CardID = '2001'"), "100.50");
    EXPECT_EQ(FirstValue(db, Quirks().readSetting), Quirks().settingDefault);
    if (madeScratchTable) {
      EXPECT_EQ(FirstValue(db, Quirks().countScratchTables), "0");
    }
    // Autocommit again: this posting stands for the next step.
    db.ExecuteSQL("Exec zorYkt 2001,'2026-12-12',0,2.00,'2001,2.00,','OP1',1,0,0");
  });
  InOneStep(kHotel, [&](CDatabase& db) {
    EXPECT_EQ(FirstValue(db, "select TRANS_ID as v from yktpaydetail"), "2001,2.00,");
    db.ExecuteSQL("Exec zorYkt 1,'1',1,1,'2001,2.00,','ss',1,1,0");
  });
}

TEST_F(KeptConnectionsTest, StepsThatOnlyReadAndCallShareOneSession) {
  if (!Quirks().sessionIdentity) GTEST_SKIP() << "the database shows no session identity";
  const std::string first = SessionIdentity();
  InOneStep(kOneCard, [&](CDatabase& db) {
    db.ExecuteSQL("Exec zorYkt 2001,'2026-12-12',0,3.00,'2001,3.00,','OP1',1,0,0");
    db.ExecuteSQL("Exec zorYkt 1,'1',1,1,'2001,3.00,','ss',1,1,0");
  });
  EXPECT_EQ(SessionIdentity(), first);
}

TEST_F(KeptConnectionsTest, IdleConnectionsAreClosedAfterTheSitesTime) {
  if (!Quirks().sessionIdentity) GTEST_SKIP() << "the database shows no session identity";
  UseSite(1);
  const std::string first = SessionIdentity();
  sleep(2);
  const std::string second = SessionIdentity();
  EXPECT_NE(second, first);
  InOneStep(kOneCard, [&](CDatabase& db) {
    const std::string stillThere = "select count(*) as v from pg_stat_activity where pid = " + first;
    EXPECT_EQ(FirstValue(db, stillThere.c_str()), "0") << "the idle connection was left open";
  });
}

// Every spelling of the module's connection strings reaches one database
// with one login on a site: however many steps were open at once, one
// session stays.
TEST_F(KeptConnectionsTest, OneSessionStaysPerDataSourceAndLogin) {
  if (Quirks().kind != DbKind::Postgresql) GTEST_SKIP() << "counted by the server";
  const char* spellings[] = {kOneCard, "DSN=TELMARYKT;UID=SA;PWD=", "ODBC;DSN=Telmarykt;UID=sa;PWD=", kHotel,
                             "DSN=TELMARDb;UID=SA;PWD="};
  {
    std::vector<std::unique_ptr<CDatabase>> open(20);
    for (std::size_t i = 0; i < open.size(); ++i) {
      open[i] = std::make_unique<CDatabase>();
      ASSERT_TRUE(open[i]->OpenEx(spellings[i % std::size(spellings)]));
    }
  }
  // The server takes a moment to see the closed ones go.
  int sessions = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    InOneStep(kHotel, [&](CDatabase& db) {
      sessions = std::stoi(FirstValue(db,
                                      "select count(*) as v from pg_stat_activity where datname = current_database() "
                                      "and usename in ('SA', 'sa')"));
    });
    if (sessions == 1) break;
    usleep(100 * 1000);
  }
  EXPECT_EQ(sessions, 1);
}

// A copy restored under the database's name (a new file, renamed into
// place) is read at the next step, not the file that was replaced.
TEST_F(KeptConnectionsTest, ARestoredDatabaseFileIsReadAtTheNextStep) {
  if (Quirks().kind != DbKind::Sqlite) GTEST_SKIP() << "a file of its own only on SQLite";
  const char* surplus = "select Surplus as v from SavingsCard where CardID = '2001'";
  InOneStep(kOneCard, [&](CDatabase& db) { EXPECT_EQ(FirstValue(db, surplus), "100.50"); });

  const std::string database = m_station.Site() + "/telmar.db";
  const std::string copy = m_station.Site() + "/restored.db";
  const std::string commands = "sqlite3 '" + database + "' 'PRAGMA wal_checkpoint(TRUNCATE)' '.backup \"" + copy +
                               "\"' >/dev/null && " + "sqlite3 '" + copy +
                               "' \"UPDATE SavingsCard SET Surplus = '7.00' WHERE CardID = '2001'\"";
  ASSERT_EQ(std::system(commands.c_str()), 0);
  ASSERT_EQ(std::rename(copy.c_str(), database.c_str()), 0);

  InOneStep(kOneCard, [&](CDatabase& db) { EXPECT_EQ(FirstValue(db, surplus), "7.00"); });
}

}  // namespace
