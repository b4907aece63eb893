// Backups of a PostgreSQL site with a server of its own: every WAL segment
// goes to the site's pgBackRest repository, and a restore brings the
// database back to its latest archived commit or to a chosen moment, also
// when the server's data folder is lost.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "station.h"
#include "text_file.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kTills = 6;
constexpr int kFirstCard = 41001;
// Far above the server's archive_timeout: only a fault makes a segment
// wait this long for the repository.
constexpr auto kArchiveDeadline = std::chrono::seconds(60);
// The longest that docs/operations.md says a payment waits for the
// repository, with tills paying.
constexpr auto kWindowOfLoss = std::chrono::seconds(15);

std::string Card(int till) { return std::to_string(kFirstCard + till); }

void AddMemberCards(const Station& site) {
  std::string sql;
  for (int till = 0; till < kTills; ++till) {
    const std::string account = std::to_string(70000 + till);
    sql += "INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password) VALUES (" + Card(till) + ", 1, 4, " +
           account + ", '4444');";
    sql += "INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name) VALUES (" + account + ", '" +
           Card(till) + "', '1000.00', '0.00', 1, 'till');";
    sql += "INSERT INTO SavingsCardOpening (CardID, Opening) VALUES ('" + Card(till) + "', '1000.00');";
  }
  site.Execute(sql);
}

// Every till pays `amount` `rounds` times, all tills at once; each payment
// is acknowledged when this returns.
void EveryTillPays(const Station& site, const std::string& amount, unsigned rounds) {
  std::vector<Invocation> tills;
  for (int till = 0; till < kTills; ++till) {
    Invocation invocation;
    invocation.operations = {"readcard", "post"};
    invocation.card = "0:TELMAR:" + Card(till);
    invocation.pin = "4444";
    invocation.answers.assign(rounds, "ok");
    invocation.repeat = rounds;
    invocation.params = {{"STATION_ID", "1"}, {"TRANS_AMOUNT", amount}, {"DATE", "2026-12-12"}, {"OPERATOR", "OP1"}};
    tills.push_back(invocation);
  }
  for (const Outcome& till : site.OperateAtOnce(tills)) ASSERT_EQ(till.exitCode, 0) << till.out << till.err;
}

int Postings(const Station& site, const std::string& amount) {
  return std::stoi(site.Query("SELECT count(*) FROM yktpaydetail WHERE TRANS_ID LIKE '%," + amount + ",'").at(0));
}

// Waits, without forcing a segment switch, until the WAL segment that holds
// everything committed so far has reached the repository; `lag` is how long
// that took.
bool WrittenWalArchived(const Station& site, std::chrono::milliseconds* lag) {
  const auto start = std::chrono::steady_clock::now();
  const std::string segment = site.Query("SELECT pg_walfile_name(pg_current_wal_insert_lsn())").at(0);
  // The server closes on archive_timeout only a segment that holds a
  // commit: one that only the server's own bookkeeping wrote to since the
  // last switch is given one (a transaction id's commit record).
  site.Query("SELECT pg_current_xact_id()");
  while (site.Query("SELECT coalesce(last_archived_wal, '') >= '" + segment + "' FROM pg_stat_archiver").at(0) != "t") {
    if (std::chrono::steady_clock::now() - start > kArchiveDeadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *lag = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return true;
}

// Waits until the server's clock has passed the earliest moment that
// `backups` says a restore can reach.
void WaitUntilRestorable(const Station& site) {
  std::string output;
  ASSERT_EQ(RunSiteTool({"backups", site.Site()}, &output), 0) << output;
  std::smatch from;
  ASSERT_TRUE(std::regex_search(output, from, std::regex("\nrestorable\t[^\n]*from (\\S+ \\S+) "))) << output;
  const auto start = std::chrono::steady_clock::now();
  while (site.Query("SELECT clock_timestamp() > '" + from[1].str() + "'").at(0) != "t") {
    ASSERT_LT(std::chrono::steady_clock::now() - start, kArchiveDeadline) << "the clock stands still";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Waits out the window of loss that docs/operations.md states for the
// payments acknowledged so far: afterwards they are in the repository.
void TillsPaidLongEnoughAgo(const Station& site) {
  std::chrono::milliseconds lag{};
  const auto start = std::chrono::steady_clock::now();
  const bool archived = WrittenWalArchived(site, &lag);
  const std::string log = test_support::ReadWhole(site.Site() + "/pgdata/server.log");
  const std::string archiver =
      site.Query("SELECT a.*, pg_current_wal_insert_lsn(), clock_timestamp() FROM pg_stat_archiver a").at(0);
  ASSERT_TRUE(archived) << archiver << "\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  ASSERT_LE(std::chrono::steady_clock::now() - start, kWindowOfLoss) << "archiving lags behind the stated window";
}

// Right after create the repository holds a backup and little more: the
// span it lists must not end before it begins.
void WindowBeginsBeforeItEnds(const std::string& backups) {
  std::smatch window;
  if (std::regex_search(backups, window, std::regex("\nrestorable\tfrom (.+) to (.+) \\(timeline"))) {
    EXPECT_LE(window[1].str(), window[2].str()) << backups;
  } else {
    EXPECT_NE(backups.find("\nrestorable\tthe end of backup "), std::string::npos) << backups;
  }
}

// The lines of `backups` that name backups and timelines.
std::string BackupsAndTimelines(const Station& site) {
  std::string output;
  EXPECT_EQ(RunSiteTool({"backups", site.Site()}, &output), 0) << output;
  std::string lines;
  const std::regex line("(^|\n)((\\d{8}-\\d{6}\\w+|timeline)\t[^\n]*)");
  for (auto found = std::sregex_iterator(output.begin(), output.end(), line); found != std::sregex_iterator();
       ++found) {
    lines += (*found)[2].str() + "\n";
  }
  return lines;
}

// When the running server started: a restore or a stop changes it.
std::string ServerStarted(const Station& site) { return site.Query("SELECT pg_postmaster_start_time()").at(0); }

// Cards for the tills; every till pays 1.01 twice, then, after `moment`
// on the server's clock, 2.02 `later` times.
void PayAroundAMoment(const Station& site, unsigned later, std::string* moment) {
  AddMemberCards(site);
  ASSERT_NO_FATAL_FAILURE(WaitUntilRestorable(site));
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "1.01", 2));
  *moment = site.Query("SELECT clock_timestamp()").at(0);
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "2.02", later));
}

void KillServer(const Station& site) {
  const std::string pidFile = test_support::ReadWhole(site.Site() + "/pgdata/postmaster.pid");
  ASSERT_FALSE(pidFile.empty());
  ASSERT_EQ(kill(std::stoi(pidFile), SIGKILL), 0);
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

class PgBackupTest : public testing::Test {
 protected:
  Station site{DbKind::Postgresql, {}, Station::Server::OwnServer};
};

TEST_F(PgBackupTest, ARestoreAfterTheDataFolderIsLostBringsBackEveryArchivedPayment) {
  AddMemberCards(site);
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "1.01", 1));
  std::string output;
  ASSERT_EQ(RunSiteTool({"backup", site.Site()}, &output), 0) << output;
  EXPECT_NE(output.find("(incr)"), std::string::npos) << output;
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "2.02", 10));
  std::chrono::milliseconds lag{};
  ASSERT_TRUE(WrittenWalArchived(site, &lag));
  RecordProperty("archive_lag_ms", std::to_string(lag.count()));

  ASSERT_NO_FATAL_FAILURE(KillServer(site));
  fs::remove_all(site.Site() + "/pgdata");
  ASSERT_EQ(RunSiteTool({"restore", site.Site()}, &output), 0) << output;

  EXPECT_TRUE(std::regex_search(
      output,
      std::regex("to the latest archived commit of timeline 1, from backup \\S+I; there was no pgdata to keep")))
      << output;
  EXPECT_EQ(Postings(site, "1.01"), kTills) << "before the incremental backup";
  EXPECT_EQ(Postings(site, "2.02"), kTills * 10) << "after it, from the archived WAL alone";
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "3.03", 1));
  EXPECT_EQ(Postings(site, "3.03"), kTills);
}

TEST_F(PgBackupTest, ARestoreToAMomentKeepsWhatCommittedBeforeItAndNothingAfter) {
  std::string moment;
  ASSERT_NO_FATAL_FAILURE(PayAroundAMoment(site, 2, &moment));
  std::chrono::milliseconds lag{};
  ASSERT_TRUE(WrittenWalArchived(site, &lag));

  // A script whose variable is unset, a typing slip, a moment no restore
  // reaches: each is refused before the server is stopped.
  const std::string started = ServerStarted(site);
  const struct {
    std::vector<std::string> options;
    const char* reason;
  } refused[] = {
      {{"--to", ""}, "--to is empty"},
      {{"--to", "   "}, "--to is empty"},
      {{"--to", "yesterday"}, "is not a time"},
      {{"--to", "2026-13-45 10:00:00"}, "is not a time"},
      {{"--to", "2000-01-01 00:00:00"}, "is before the earliest restorable moment of timeline 1"},
      {{"--to", "2999-01-01 00:00:00"}, "is in the future"},
      {{"--timeline", "7"}, "--timeline 7: the repository holds timeline 1"},
      {{"--timeline", "0"}, "is not a timeline number"},
  };
  std::string output;
  for (const auto& target : refused) {
    SCOPED_TRACE(target.options.front() + " '" + target.options.back() + "'");
    std::vector<std::string> arguments = {"restore", site.Site()};
    arguments.insert(arguments.end(), target.options.begin(), target.options.end());
    EXPECT_EQ(RunSiteTool(arguments, &output), 2);
    EXPECT_NE(output.find(target.reason), std::string::npos) << output;
    EXPECT_EQ(ServerStarted(site), started) << "the server was not stopped";
    EXPECT_EQ(Postings(site, "2.02"), kTills * 2) << "nothing was replaced";
  }

  ASSERT_EQ(RunSiteTool({"restore", site.Site(), "--to", moment}, &output), 0) << output;
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(output, kept, std::regex("what it replaced is kept in (\\S+)"))) << output;
  EXPECT_TRUE(fs::is_regular_file(kept[1].str() + "/PG_VERSION")) << kept[1];
  EXPECT_EQ(Postings(site, "1.01"), kTills * 2);
  EXPECT_EQ(Postings(site, "2.02"), 0);
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
}

// A chain of restores, each on the history the one before made: to a
// moment before the newest backup, to the latest, to a moment of the first
// history that the first restore left, and the disk lost after it all.
TEST_F(PgBackupTest, AnyChainOfRestoresWorksAndArchivingResumesAfterEach) {
  std::string beforeTheBackup;
  ASSERT_NO_FATAL_FAILURE(PayAroundAMoment(site, 2, &beforeTheBackup));
  std::string output;
  ASSERT_EQ(RunSiteTool({"backup", site.Site()}, &output), 0) << output;
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "3.03", 2));
  const std::string onTheFirstHistory = site.Query("SELECT clock_timestamp()").at(0);
  ASSERT_NO_FATAL_FAILURE(TillsPaidLongEnoughAgo(site));

  const struct {
    std::vector<std::string> options;
    const char* restoredTo;
    const char* payNext;
    std::map<std::string, int> postings;  // amount -> rounds of every till
  } chain[] = {
      {{"--to", beforeTheBackup}, "on timeline 1", "4.04", {{"1.01", 2}, {"2.02", 0}, {"3.03", 0}}},
      {{}, "the latest archived commit of timeline 2", "5.05", {{"1.01", 2}, {"2.02", 0}, {"4.04", 2}}},
      {{"--timeline", "1", "--to", onTheFirstHistory},
       "timeline 1",
       "6.06",
       {{"2.02", 2}, {"3.03", 2}, {"4.04", 0}, {"5.05", 0}}},
  };
  for (const auto& step : chain) {
    SCOPED_TRACE(step.payNext);
    std::vector<std::string> arguments = {"restore", site.Site()};
    arguments.insert(arguments.end(), step.options.begin(), step.options.end());
    ASSERT_EQ(RunSiteTool(arguments, &output), 0) << output;
    EXPECT_NE(output.find(step.restoredTo), std::string::npos) << output;
    for (const auto& [amount, rounds] : step.postings) EXPECT_EQ(Postings(site, amount), kTills * rounds) << amount;
    EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
    ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, step.payNext, 2));
    ASSERT_NO_FATAL_FAILURE(TillsPaidLongEnoughAgo(site));
  }

  // The disk dies after the chain: what the tills were told about longer
  // ago than the window of loss is back.
  ASSERT_NO_FATAL_FAILURE(KillServer(site));
  fs::remove_all(site.Site() + "/pgdata");
  ASSERT_EQ(RunSiteTool({"restore", site.Site()}, &output), 0) << output;
  EXPECT_NE(output.find("the latest archived commit of timeline 4"), std::string::npos) << output;
  for (const char* amount : {"2.02", "3.03", "6.06"}) EXPECT_EQ(Postings(site, amount), kTills * 2) << amount;
  EXPECT_EQ(Postings(site, "4.04"), 0);
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
}

// A drill restores into a server of its own and removes it: the live
// server runs on, its data and the repository's backups and timelines
// stay as they were.
TEST_F(PgBackupTest, ARestoreDrillChecksACopyAndLeavesTheLiveSiteAsItWas) {
  std::string moment;
  ASSERT_NO_FATAL_FAILURE(PayAroundAMoment(site, 1, &moment));
  ASSERT_NO_FATAL_FAILURE(TillsPaidLongEnoughAgo(site));
  const std::string started = ServerStarted(site);
  const std::string repository = BackupsAndTimelines(site);

  const struct {
    std::vector<std::string> options;
    int postings;
    const char* newest;
  } drills[] = {
      {{}, kTills * 3, "2.02"},
      {{"--to", moment}, kTills * 2, "1.01"},
  };
  for (const auto& drill : drills) {
    SCOPED_TRACE(drill.newest);
    std::vector<std::string> arguments = {"restore", site.Site(), "--check"};
    arguments.insert(arguments.end(), drill.options.begin(), drill.options.end());
    std::string output;
    ASSERT_EQ(RunSiteTool(arguments, &output), 0) << output;
    EXPECT_NE(output.find("\nintegrity OK: "), std::string::npos) << output;
    EXPECT_NE(output.find("\nledger OK: "), std::string::npos) << output;
    EXPECT_NE(output.find("\npostings: " + std::to_string(drill.postings) + "; newest: no. "), std::string::npos)
        << output;
    EXPECT_NE(output.find(std::string(",") + drill.newest + ","), std::string::npos) << output;
    const Json recorded = Json::parse(test_support::ReadWhole(site.Site() + "/last-drill.json"));
    EXPECT_EQ(recorded.at("postings"), drill.postings);
    EXPECT_EQ(recorded.at("timeline"), 1);

    EXPECT_EQ(ServerStarted(site), started);
    EXPECT_EQ(Postings(site, "2.02"), kTills);
    EXPECT_FALSE(fs::exists(site.Site() + "/backup/drill"));
    EXPECT_EQ(BackupsAndTimelines(site), repository) << "no backup or timeline added";
  }
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "3.03", 1));
  EXPECT_EQ(Postings(site, "3.03"), kTills);
}

TEST_F(PgBackupTest, CreateTakesAFullBackupIntoARepositoryPrivateToTheServersUser) {
  std::string output;
  ASSERT_EQ(RunSiteTool({"backups", site.Site()}, &output), 0) << output;
  EXPECT_NO_FATAL_FAILURE(WindowBeginsBeforeItEnds(output));
  ASSERT_EQ(RunSiteTool({"backup", site.Site(), "--full"}, &output), 0) << output;
  ASSERT_EQ(RunSiteTool({"backups", site.Site()}, &output), 0) << output;
  const std::regex full("(^|\n)\\d{8}-\\d{6}F\tfull\tfinished [^\n]+ MB in the repository");
  EXPECT_EQ(std::distance(std::sregex_iterator(output.begin(), output.end(), full), std::sregex_iterator()), 2)
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\nWAL\t[0-9A-F]{24} to [0-9A-F]{24}\n"))) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\nrestorable\tfrom \\S+ \\S+ to \\S+ \\S+ \\(timeline 1\\)\n$")))
      << output;

  const fs::path backup = fs::path(site.Site()) / "backup";
  EXPECT_EQ(ModeOf(backup), 0700);
  EXPECT_EQ(ModeOf(backup / "pgbackrest.conf"), 0600);
  EXPECT_EQ(ModeOf(backup / "repo"), 0700);
  EXPECT_EQ(ModeOf(fs::path(site.Site()) / "pgdata" / "telmar-archiving.conf"), 0600);
  // The server pushes the WAL and the tool takes the backups: both as the
  // server's OS user, or the one could not add to what the other wrote.
  const passwd* server = getpwnam(geteuid() == 0 ? "postgres" : getpwuid(geteuid())->pw_name);
  ASSERT_NE(server, nullptr);
  int archived = 0;
  for (const auto& entry : fs::recursive_directory_iterator(backup)) {
    if (entry.is_symlink()) continue;
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    EXPECT_EQ(status.st_mode & 077, 0u) << entry.path();
    EXPECT_EQ(status.st_uid, server->pw_uid) << entry.path();
    archived += entry.path().string().find("/repo/archive/") != std::string::npos && entry.is_regular_file();
  }
  EXPECT_GT(archived, 0);

  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
  EXPECT_NE(output.find("is on the same disk as the server's data"), std::string::npos) << output;
}

// As the server's superuser, over the site's socket.
void ServerSql(const Station& site, const std::string& sql) {
  std::string out, err;
  ASSERT_EQ(RunCommand({"psql", "-X", "-q", "-h", site.Site() + "/run", "-U", "postgres", "-d", "postgres", "-c", sql},
                       {}, &out, &err),
            0)
      << out << err;
}

// Archiving that stops leaves commits outside the repository: check names
// the oldest once it has waited longer than the stated window.
TEST_F(PgBackupTest, CheckWarnsOfACommitThatWaitsForTheRepositoryLongerThanTheWindow) {
  const std::string waiting = "has not reached the backup repository, more than 15 s later";
  AddMemberCards(site);
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "1.01", 1));
  ASSERT_NO_FATAL_FAILURE(TillsPaidLongEnoughAgo(site));
  std::string output;
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
  EXPECT_EQ(output.find(waiting), std::string::npos) << output;

  ASSERT_NO_FATAL_FAILURE(ServerSql(site, "ALTER SYSTEM SET archive_command = 'false'"));
  ASSERT_NO_FATAL_FAILURE(ServerSql(site, "SELECT pg_reload_conf()"));
  ASSERT_NO_FATAL_FAILURE(EveryTillPays(site, "2.02", 1));
  std::this_thread::sleep_for(kWindowOfLoss + std::chrono::seconds(2));
  EXPECT_EQ(site.LedgerCheck(&output), 0) << output;
  EXPECT_NE(output.find(waiting), std::string::npos) << output;
  EXPECT_NE(output.find("archiving the WAL fails since"), std::string::npos) << output;
}

// A PostgreSQL site keeps its backups in its repository, a SQLite site in
// the FILE it is given: neither takes the other's arguments.
TEST_F(PgBackupTest, EachKindOfSiteTakesItsOwnBackupArguments) {
  const Station sqlite;
  const std::string copy = fs::path(site.Site()).parent_path().string() + "/copy.db";
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* reason;
  } refused[] = {
      {{"backup", site.Site(), copy}, 2, "keeps its backups in its repository"},
      {{"restore", site.Site(), copy}, 2, "keeps its backups in its repository"},
      {{"backup", sqlite.Site(), "--full"}, 2, "a sqlite site takes FILE"},
      {{"restore", sqlite.Site(), copy, "--to", "2026-12-12 10:00:00"}, 2, "a sqlite site takes FILE, not --to"},
      {{"restore", sqlite.Site(), copy, "--to", ""}, 2, "a sqlite site takes FILE, not --to"},
      {{"restore", sqlite.Site(), copy, "--check"}, 2, "a sqlite site takes FILE, not --check"},
      {{"restore", site.Site(), copy, "--check"}, 2, "keeps its backups in its repository"},
      {{"backups", sqlite.Site()}, 1, "keep no backups of their own"},
  };
  for (const auto& command : refused) {
    SCOPED_TRACE(command.arguments.front() + " " + command.arguments.back());
    std::string output;
    EXPECT_EQ(RunSiteTool(command.arguments, &output), command.exitCode);
    EXPECT_NE(output.find(command.reason), std::string::npos) << output;
  }
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace e2e
