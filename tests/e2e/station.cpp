/*
 * Drives end-to-end runs of the host program against a throwaway site and gathers what each run
 * left behind. A Station creates its site with the telmar-site tool, starts the host with its
 * settings, answers, PIN file and environment, and reads back stdout, the JSON-lines UI and SQL
 * logs, the reader log and the trace. Each process writes stdout and stderr to files in a fresh
 * temporary directory, which FinishCommand reads and then deletes. Queries, ledger checks and
 * server control all go through the site tool, and CutProxy runs a socket proxy in a temporary
 * directory.
 */
#include "station.h"
#include "text_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The test process's own environment, copied into every child's environment.
extern char** environ;

namespace e2e {
namespace {

using test_support::ReadWhole;

// Splits on newlines and drops empty lines, so trailing newlines add no entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string MakeTempDir(const std::string& prefix) {
  // mkdtemp fills in the six X's and creates the directory with mode 0700; it throws if that
  // fails.
  std::string pattern = testing::TempDir() + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // A site's own database server runs as another user, who must get through.
  chmod(pattern.c_str(), 0711);
  return pattern;
}

// A line is a parameter when '=' comes before any ": ", e.g. "TRANS_ID=045,120.50," gives
// TRANS_ID. Otherwise "post: 1" gives result post = 1. The "version: " line is skipped because its
// value is no number, and std::stoi throws on any other line whose value is not one.
void ParseOutput(Outcome& run) {
  for (const std::string& line : Lines(run.out)) {
    const auto colon = line.find(": ");
    const auto equals = line.find('=');
    if (equals != std::string::npos && (colon == std::string::npos || equals < colon)) {
      run.params[line.substr(0, equals)] = line.substr(equals + 1);
    } else if (colon != std::string::npos && line.compare(0, 9, "version: ") != 0) {
      run.results[line.substr(0, colon)] = std::stoi(line.substr(colon + 2));
    }
  }
}

}  // namespace

std::vector<Json> ReadJsonLines(const std::string& path) {
  std::vector<Json> objects;
  // One JSON object per non-empty line; a malformed line makes Json::parse throw.
  for (const std::string& line : Lines(ReadWhole(path))) objects.push_back(Json::parse(line));
  return objects;
}

std::string BuildPath(const std::string& relative) { return std::string(TELMAR_BUILD_DIR) + "/" + relative; }

int RunSiteTool(const std::vector<std::string>& arguments, std::string* output) {
  std::vector<std::string> argv = {BuildPath("bin/telmar-site")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string out, err;
  const int status = RunCommand(argv, {}, &out, &err);
  // stdout and stderr are joined in that order into one text.
  if (output) *output = out + err;
  return status;
}

std::vector<std::string> Outcome::Statements() const {
  std::vector<std::string> statements;
  for (const Json& entry : sql) {
    // Only entries with a "sql" key; connection entries are left to Connections.
    if (entry.contains("sql")) statements.push_back(entry["sql"]);
  }
  return statements;
}

// Keeps UI entries with a "box" key; PinEntries and Dialogs filter the same way on "pin" and
// "dialog".
std::vector<Json> Outcome::Boxes() const {
  std::vector<Json> boxes;
  for (const Json& entry : ui) {
    if (entry.contains("box")) boxes.push_back(entry);
  }
  return boxes;
}

std::vector<Json> Outcome::PinEntries() const {
  std::vector<Json> entries;
  for (const Json& entry : ui) {
    if (entry.contains("pin")) entries.push_back(entry);
  }
  return entries;
}

std::vector<Json> Outcome::Dialogs() const {
  std::vector<Json> dialogs;
  for (const Json& entry : ui) {
    if (entry.contains("dialog")) dialogs.push_back(entry);
  }
  return dialogs;
}

std::vector<std::string> Outcome::Connections() const {
  std::vector<std::string> connections;
  for (const Json& entry : sql) {
    if (entry.contains("connect")) connections.push_back(entry["connect"]);
  }
  return connections;
}

// Replaces the parameters with STATION_ID alone, so callers add their parameters afterwards. The
// answer list holds exactly this one answer.
Invocation Read(const std::string& card, const std::string& pin, const std::string& answer,
                const std::string& station) {
  Invocation invocation;
  invocation.operations = {"readcard"};
  invocation.card = card;
  invocation.pin = pin;
  invocation.answers = {answer};
  invocation.params = {{"STATION_ID", station}};
  return invocation;
}

// The check runs before the cancel, both with the given identifier and type and the operator OP1.
Invocation CheckAndCancel(const std::string& transId, const std::string& transType) {
  Invocation invocation;
  invocation.operations = {"cancancel", "cancel"};
  invocation.params = {{"TRANS_TYPE", transType}, {"OPERATOR", "OP1"}, {"TRANS_ID", transId}};
  return invocation;
}

Json Box(const std::string& text, const std::string& caption, int flags) {
  return {{"box", "MessageBoxA"}, {"text", text}, {"caption", caption}, {"flags", flags}};
}

Json AfxBox(const std::string& text, int type) { return {{"box", "AfxMessageBox"}, {"text", text}, {"type", type}}; }

namespace {

// Copies this process's environment, removes the card, PIN, reader log and trace variables so
// outer settings cannot reach the child, then applies env. The map keeps the result sorted by
// name.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const char* cleared : {"YKT_CARD", "YKT_PIN", "YKT_SIM_LOG", "TELMAR_TRACE"}) environment.erase(cleared);
  for (const auto& [key, value] : env) environment[key] = value;
  std::vector<std::string> text;
  for (const auto& [key, value] : environment) text.push_back(key + "=" + value);
  return text;
}

// The pointers point into texts, which must outlive them; the trailing null ends the list as argv
// and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// stdin reads /dev/null, while stdout and stderr go to files in the process's own directory.
// posix_spawnp searches PATH for the program. The argument copy is needed because Pointers takes
// non-const strings. Both pointer vectors are temporaries that live until the call returns.
Process StartCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Process process;
  process.dir = MakeTempDir("cmd");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (process.dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (process.dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> envText = EnvironmentWith(env);
  std::vector<std::string> args = argv;
  const int spawned =
      posix_spawnp(&process.pid, args[0].c_str(), &actions, nullptr, Pointers(args).data(), Pointers(envText).data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  return process;
}

int FinishCommand(Process& process, std::string* out, std::string* err) {
  int status = 0;
  // Blocks until the child ends. A normal exit gives its status; a signal gives 128 plus its
  // number, e.g. SIGKILL (9) gives 137. The output directory is removed in either case.
  waitpid(process.pid, &status, 0);
  if (out) *out = ReadWhole(process.dir + "/out");
  if (err) *err = ReadWhole(process.dir + "/err");
  std::filesystem::remove_all(process.dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, std::string* out,
               std::string* err) {
  Process process = StartCommand(argv, env);
  return FinishCommand(process, out, err);
}

namespace {

// A database name of its own for each PostgreSQL station of the suite.
std::string DatabaseNameFor(const std::string& site) {
  std::string name = "e2e_" + std::to_string(getpid()) + "_";
  for (char ch : std::filesystem::path(site).parent_path().filename().string()) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
  }
  return name;
}

std::string SiteTool() { return BuildPath("bin/telmar-site"); }

}  // namespace

Station::Station(DbKind kind, const std::vector<std::string>& createOptions, Server server, const std::string& siteTool)
    : m_kind(kind) {
  // The site lives in its own temporary directory, which the destructor deletes.
  m_site = MakeTempDir("site") + "/site";
  std::vector<std::string> argv = {siteTool.empty() ? SiteTool() : siteTool, "create", m_site, "--db", KindName(kind)};
  // Only a PostgreSQL site on the shared server gets the shared server and its own database name;
  // createOptions come last.
  if (kind == DbKind::Postgresql && server == Server::Shared) {
    argv.insert(argv.end(), {"--server", telmar_test::TestPgServer(), "--database", DatabaseNameFor(m_site)});
  }
  argv.insert(argv.end(), createOptions.begin(), createOptions.end());
  std::string err;
  if (RunCommand(argv, {}, nullptr, &err) != 0) throw std::runtime_error("telmar-site create failed: " + err);
}

std::unique_ptr<Station> Station::Enrolled(const std::string& serverSite, const std::string& name) {
  const std::string site = MakeTempDir("till") + "/site";
  std::string err;
  if (RunCommand({SiteTool(), "enrol", serverSite, site, "--name", name}, {}, nullptr, &err) != 0)
    throw std::runtime_error("telmar-site enrol failed: " + err);
  // Built with new and wrapped, naming the station with the enrolled name; the enrolled site is
  // always PostgreSQL.
  return std::unique_ptr<Station>(new Station(DbKind::Postgresql, site, name));
}

Station::~Station() {
  // Destroying the site ignores its exit status; the enclosing temporary directory is then removed
  // as a whole.
  RunCommand({SiteTool(), "destroy", m_site, "--force"}, {}, nullptr, nullptr);
  std::filesystem::remove_all(std::filesystem::path(m_site).parent_path());
}

// Each operation gets its own log directory for UI, SQL, reader and trace logs. Answers and
// parameters become repeated flags, --repeat is passed only when the count is not 1, and
// operations come last. Keyed PINs go to a file readable only by the owner. Card and PIN variables
// are set only when given, since EnvironmentWith clears any inherited ones.
Station::Operation Station::Start(const Invocation& invocation) const {
  Operation operation;
  operation.logs = MakeTempDir("logs");
  const std::string& logs = operation.logs;
  std::vector<std::string> argv = {
      BuildPath("bin/zorhost"), "--site", m_site, "--ui", "script", "--ui-log", logs + "/ui.jsonl", "--sql-log",
      logs + "/sql.jsonl"};
  for (const std::string& answer : invocation.answers) argv.insert(argv.end(), {"--answer", answer});
  for (const auto& [key, value] : invocation.params) argv.insert(argv.end(), {"--set", key + "=" + value});
  if (invocation.keepGoing) argv.push_back("--keep-going");
  if (invocation.timing) argv.push_back("--timing");
  if (invocation.repeat != 1) argv.insert(argv.end(), {"--repeat", std::to_string(invocation.repeat)});
  if (!invocation.keyedPins.empty()) {
    const std::string pinFile = logs + "/pins";
    std::ofstream pins(pinFile);
    for (const std::string& pin : invocation.keyedPins) pins << pin << "\n";
    chmod(pinFile.c_str(), 0600);
    argv.insert(argv.end(), {"--pin-file", pinFile});
  }
  argv.insert(argv.end(), invocation.operations.begin(), invocation.operations.end());

  std::map<std::string, std::string> env = {{"YKT_SIM_LOG", logs + "/reader.log"},
                                            {"TELMAR_TRACE", logs + "/trace.log"}};
  if (!invocation.card.empty()) env["YKT_CARD"] = invocation.card;
  if (!invocation.pin.empty()) env["YKT_PIN"] = invocation.pin;
  operation.process = StartCommand(argv, env);
  return operation;
}

Outcome Station::Finish(Operation& operation) const {
  Outcome run;
  run.exitCode = FinishCommand(operation.process, &run.out, &run.err);
  // Parameters and results come from stdout; the logs are then read and their directory deleted.
  ParseOutput(run);
  run.ui = ReadJsonLines(operation.logs + "/ui.jsonl");
  run.sql = ReadJsonLines(operation.logs + "/sql.jsonl");
  run.reader = Lines(ReadWhole(operation.logs + "/reader.log"));
  run.trace = ReadWhole(operation.logs + "/trace.log");
  std::filesystem::remove_all(operation.logs);
  return run;
}

Outcome Station::Operate(const Invocation& invocation) const {
  Operation operation = Start(invocation);
  return Finish(operation);
}

// Every process is started before any is waited for, so the runs overlap; outcomes keep the order
// of invocations.
std::vector<Outcome> Station::OperateAtOnce(const std::vector<Invocation>& invocations) const {
  std::vector<Operation> running;
  for (const Invocation& invocation : invocations) running.push_back(Start(invocation));
  std::vector<Outcome> outcomes;
  for (Operation& operation : running) outcomes.push_back(Finish(operation));
  return outcomes;
}

// Returns one line per non-empty output line and throws with stderr on a non-zero status.
std::vector<std::string> Station::Query(const std::string& sql) const {
  std::string out, err;
  const int status = RunCommand({SiteTool(), "sql", m_site, sql}, {}, &out, &err);
  if (status != 0) throw std::runtime_error("query failed: " + err);
  return Lines(out);
}

void Station::Execute(const std::string& sql) const { Query(sql); }

// The caller must pass the Process to FinishCommand to reap it and remove its output directory.
Process Station::StartSql(const std::string& sql) const { return StartCommand({SiteTool(), "sql", m_site, sql}, {}); }

// Returns the check's exit status, which tests expect to be 0, and fills output with stdout then
// stderr.
int Station::LedgerCheck(std::string* output) const {
  std::string out, err;
  const int status = RunCommand({SiteTool(), "check", m_site}, {}, &out, &err);
  if (output) *output = out + err;
  return status;
}

// A substring of each database's error for a missing table, as matched against driver messages.
std::string Station::MissingTableText() const { return m_kind == DbKind::Sqlite ? "no such table" : "does not exist"; }

std::string Station::RecordedStationName() const {
  // SQLite records the last component of the site path; PostgreSQL records the certificate name,
  // or "SA" when there is none.
  if (m_kind == DbKind::Sqlite) return std::filesystem::path(m_site).filename().string();
  return m_certificateName.empty() ? "SA" : m_certificateName;
}

void Station::AllowNull(const std::string& table, const std::string& column) const {
  if (m_kind == DbKind::Postgresql) {
    Execute("ALTER TABLE " + table + " ALTER COLUMN " + column + " DROP NOT NULL");
    return;
  }
  // SQLite cannot drop a constraint: the table is copied without its
  // constraints, as an older database may have it.
  Execute("PRAGMA legacy_alter_table=ON; CREATE TABLE Loose AS SELECT * FROM " + table + "; DROP TABLE " + table +
          "; ALTER TABLE Loose RENAME TO " + table);
}

void Station::StartServer() const {
  std::string err;
  if (RunCommand({SiteTool(), "start", m_site}, {}, nullptr, &err) != 0) throw std::runtime_error(err);
}

void Station::StopServer() const {
  std::string err;
  if (RunCommand({SiteTool(), "stop", m_site}, {}, nullptr, &err) != 0) throw std::runtime_error(err);
}

void Station::BreakConnection() const {
  // Points the data source at a path under "missing" in the site; "${SITE}" is written literally,
  // and sed's status is ignored.
  const std::string edit = m_kind == DbKind::Sqlite ? "s#^Database=.*#Database=${SITE}/missing/telmar.db#"
                                                    : "s#^Servername=.*#Servername=${SITE}/missing#";
  RunCommand({"sed", "-i", edit, m_site + "/odbc.ini"}, {}, nullptr, nullptr);
}

void Station::SetBusyWait(int seconds) const {
  const std::string path = m_site + "/odbcinst.ini";
  std::string text = test_support::ReadWhole(path);
  const std::size_t at = text.find("BusyWait=");
  if (at == std::string::npos) throw std::runtime_error("no BusyWait in " + path);
  // Replaces everything from "BusyWait=" up to the line's end. On a last line with no newline,
  // find returns npos, and replace then runs to the end of the text.
  text.replace(at, text.find('\n', at) - at, "BusyWait=" + std::to_string(seconds));
  test_support::WriteWhole(path, text);
}

CutProxy::CutProxy() {
  char pattern[] = "/tmp/cutXXXXXX";
  m_dir = mkdtemp(pattern);
}

CutProxy::~CutProxy() {
  Stop();
  std::filesystem::remove_all(m_dir);
}

void CutProxy::Start(const std::string& serverSocket, const std::string& mode, const std::string& mark) {
  Stop();
  m_process = StartCommand({BuildPath("bin/pg_cut_proxy"), m_dir, serverSocket, mode, mark}, {});
  // Polls for the proxy's socket for at most 200 × 10 ms = 2 s, and returns without error even if
  // it never appears.
  for (int i = 0; i < 200 && !std::filesystem::exists(m_dir + "/.s.PGSQL.5432"); ++i) usleep(10 * 1000);
}

void CutProxy::Stop() {
  // A negative pid means no proxy is running, so Stop may be called more than once.
  if (m_process.pid < 0) return;
  kill(m_process.pid, SIGKILL);
  FinishCommand(m_process, nullptr, nullptr);
  // Resets to a default Process so the next Stop returns early, then removes the old socket file.
  m_process = Process{};
  std::filesystem::remove(m_dir + "/.s.PGSQL.5432");
}

// The proxy signals a cut by creating the file "cut" in its directory.
bool CutProxy::HasCut() const { return std::filesystem::exists(m_dir + "/cut"); }

}  // namespace e2e
