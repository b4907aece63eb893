// zorhost: stands in for the cashier and point-of-sale programs. It loads a
// plug-in, makes one object, gives it parameters, runs operations on it in
// order and prints what came back.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "plugin_loader.h"
#include "telmar/desktop_ui.h"
#include "telmar/diagnostics.h"
#include "telmar/encoding.h"
#include "telmar/library.h"
#include "telmar/site.h"
#include "telmar/ui.h"

namespace {

constexpr int kAllSucceeded = 0;
constexpr int kOperationRefused = 1;
constexpr int kCannotStart = 2;

struct Options {
  std::string site = "site";
  std::string plugin;
  std::string ui;
  std::vector<std::string> answers;
  std::string pinFile;
  std::string uiLog;
  std::string sqlLog;
  bool keepGoing = false;
  bool timing = false;
  unsigned repeat = 1;
  std::vector<std::string> settings;
  std::vector<std::string> operations;
};

struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The desktop realisation is loaded only when asked for, so that runs
// without it need no Qt; it stays loaded, as Qt cannot be unloaded.
std::unique_ptr<telmar::UserInterface> LoadDesktopUserInterface() {
  // By its SONAME, beside the platform library: a search by the loader would
  // go by the caller's run path, which a sanitizer's dlopen hides.
  const std::string path = telmar::LibraryDirectory() + "/" + TELMAR_UI_QT_SONAME;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) throw StartError(std::string("cannot load the desktop interface: ") + dlerror());
  const auto factory = reinterpret_cast<TelmarNewDesktopUserInterfaceProc>(dlsym(library, kTelmarDesktopFactory));
  if (!factory) throw StartError(path + " lacks " + kTelmarDesktopFactory);
  return std::unique_ptr<telmar::UserInterface>(factory());
}

// The PINs a script run keys in, one per line. A file, not arguments, so
// that no other user sees them in the process list; it must be private.
std::vector<std::string> ReadPinFile(const std::string& path) {
  if (path.empty()) return {};
  struct stat status;
  if (stat(path.c_str(), &status) != 0) throw StartError("--pin-file " + path + ": cannot be read");
  if (status.st_mode & (S_IRWXG | S_IRWXO)) throw StartError("--pin-file " + path + ": others may read it (chmod 600)");
  std::ifstream file(path);
  std::vector<std::string> pins;
  for (std::string line; std::getline(file, line);) pins.push_back(line);
  return pins;
}

// Where the terminal interface draws: the controlling terminal, else
// standard input and output when both are terminals.
bool HasTerminal() {
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0) {
    close(terminal);
    return true;
  }
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

// "-" is standard output, written on the descriptor the results go to, so
// that the two never write over each other in a file.
std::string LogTarget(const std::string& path) { return path == "-" ? "/dev/stdout" : path; }

void InstallUserInterface(const Options& options) {
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  const std::string kind = options.ui.empty() ? (interactive ? "tty" : "script") : options.ui;
  telmar::SetUiLog(LogTarget(options.uiLog));
  // Without a user-interface log, what the operator was told still reaches
  // whoever runs the host: each operation's station-log line, on stderr.
  if (options.uiLog.empty()) telmar::SetStationLogCopy("-");
  if (kind == "tty") {
    if (!HasTerminal()) throw StartError("--ui tty: there is no terminal to show boxes on (use --ui script)");
    telmar::SetUserInterface(telmar::MakeTtyUserInterface());
  } else if (kind == "desktop") {
    telmar::SetUserInterface(LoadDesktopUserInterface());
  } else {
    telmar::SetUserInterface(telmar::MakeScriptUserInterface(options.answers, ReadPinFile(options.pinFile)));
  }
}

void GiveParameters(ZORBASE& object, const std::vector<std::string>& settings) {
  for (const std::string& setting : settings) {
    const auto equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) throw StartError("--set wants KEY=VALUE, not " + setting);
    try {
      object.SetParam(setting.substr(0, equals).c_str(), telmar::Utf8ToGbk(setting.substr(equals + 1)).c_str());
    } catch (const telmar::EncodingError&) {
      throw StartError("--set " + setting + ": the value has no GBK form");
    }
  }
}

int RunOperation(ZORBASE& object, const std::string& operation) {
  if (operation == "post") return object.Post();
  if (operation == "readcard") return object.ReadCard();
  if (operation == "cancancel") return object.CanCancel();
  return object.Cancel();
}

// Whole lines, each flushed at once: the user-interface log may share the
// descriptor (--ui-log -).
void PrintLine(const std::string& line) { std::cout << line + "\n" << std::flush; }

void PrintParameters(const ZORBASE& object) {
  for (const std::string& line : hostkit::ParameterLines(object)) PrintLine(line);
}

// One round: a new object, the parameters, the operations in order.
int RunRound(hostkit::Plugin& plugin, const Options& options) {
  std::unique_ptr<ZORBASE> object(plugin.NewObject());
  GiveParameters(*object, options.settings);

  int status = kAllSucceeded;
  for (const std::string& operation : options.operations) {
    if (operation == "version") {
      PrintLine(std::string("version: ") + TELMAR_RELEASE + " (module " + plugin.Version() + ")");
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const int result = RunOperation(*object, operation);
    PrintLine(operation + ": " + std::to_string(result));
    if (options.timing) {
      const auto took = std::chrono::steady_clock::now() - start;
      std::cerr << operation << ": " << result << " in "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
    }
    if (result == 0) {
      status = kOperationRefused;
      if (!options.keepGoing) break;
    }
  }
  PrintParameters(*object);
  return status;
}

// The plug-in stays loaded for every round, as in a cashier program that
// runs all day.
int RunStation(const Options& options) {
  telmar::SetSiteDirectory(options.site);
  telmar::SetSqlLog(LogTarget(options.sqlLog));
  InstallUserInterface(options);
  hostkit::Plugin plugin(options.plugin.empty() ? hostkit::DefaultPlugin() : options.plugin);
  int status = kAllSucceeded;
  for (unsigned round = 0; round < options.repeat; ++round) {
    if (RunRound(plugin, options) != kAllSucceeded) {
      status = kOperationRefused;
      if (!options.keepGoing) break;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Runs operations of a one-card payment plug-in, as a cashier station would."};
  app.add_option("--site", options.site, "site directory (reader configuration, ODBC configuration, database)");
  app.add_option("--plugin", options.plugin, "plug-in library (default: zor_ykt.so in the build's lib/)");
  app.add_option("--ui", options.ui, "user interface: script, tty or desktop (default: tty on a terminal)")
      ->check(CLI::IsMember({"script", "tty", "desktop"}));
  // One value per occurrence, so that the operations after them stay operations.
  app.add_option("--answer", options.answers, "answer of the next dialog in the script UI: ok, cancel or none")
      ->allow_extra_args(false)
      ->check(CLI::IsMember({"ok", "cancel", "none"}));
  app.add_option("--pin-file", options.pinFile,
                 "PINs keyed in at the PIN entries of the script UI, one per line (a file private to its owner)");
  app.set_version_flag("--version", std::string("zorhost ") + TELMAR_RELEASE, "print the release and exit");
  app.add_option("--ui-log", options.uiLog,
                 "append every message box and dialog to FILE as JSON lines (-: standard output); without it, "
                 "each operation's line of the station log goes to standard error");
  app.add_option("--sql-log", options.sqlLog,
                 "append every connection and statement to FILE as JSON lines (-: standard output)");
  app.add_flag("--keep-going", options.keepGoing, "run every operation even after one returned 0");
  app.add_flag("--timing", options.timing, "also write each operation's result and time to standard error");
  app.add_option("--repeat", options.repeat, "run the operations N times, each time on a new object (default 1)")
      ->check(CLI::PositiveNumber);
  app.add_option("--set", options.settings, "parameter KEY=VALUE given to the object before the operations")
      ->allow_extra_args(false);
  app.add_option("operations", options.operations, "version, readcard, post, cancancel, cancel")
      ->required()
      ->check(CLI::IsMember({"version", "readcard", "post", "cancancel", "cancel"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kCannotStart;
  }
  try {
    return RunStation(options);
  } catch (const std::exception& e) {
    std::cerr << "zorhost: " << e.what() << std::endl;
    return kCannotStart;
  }
}
