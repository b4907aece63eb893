// zorcashier: a desktop stand-in of the cashier program. It pays a bill with
// the one-card through the plug-in and cancels postings of the session.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <algorithm>
#include <clocale>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cashier_window.h"
#include "telmar/desktop_ui.h"
#include "telmar/diagnostics.h"
#include "telmar/site.h"

namespace {

// The arguments that neither the options nor Qt took: Qt removes from the
// command line what it recognises.
std::vector<std::string> NotTakenByQt(const std::vector<std::string>& extras, int argc, char** argv) {
  std::vector<std::string> left;
  for (const std::string& extra : extras) {
    if (std::find(argv + 1, argv + argc, extra) != argv + argc) left.push_back(extra);
  }
  return left;
}

}  // namespace

int main(int argc, char** argv) {
  std::string site = "site";
  std::string plugin;
  std::string uiLog;
  CLI::App app{"A cashier's desk that settles bills with the one-card plug-in."};
  app.set_version_flag("--version", std::string("zorcashier ") + TELMAR_RELEASE, "print the release and exit");
  app.add_option("--site", site, "site directory (reader configuration, ODBC configuration, database)");
  app.add_option("--plugin", plugin, "plug-in library (default: zor_ykt.so in the build's lib/)");
  app.add_option("--ui-log", uiLog, "append every message box and dialog to FILE as JSON lines");
  // Qt's own options (-platform, -style) are left to Qt; the options are
  // read first, so that --help and --version need no display.
  app.allow_extras();
  CLI11_PARSE(app, argc, argv);

  QApplication application(argc, argv);
  const std::vector<std::string> unknown = NotTakenByQt(app.remaining(), argc, argv);
  if (!unknown.empty()) {
    std::cerr << "zorcashier: unknown argument " << unknown.front() << " (see --help)" << std::endl;
    return 2;
  }
  // The plug-in reads amounts with atof: the C conventions, whatever the
  // desktop's language.
  std::setlocale(LC_NUMERIC, "C");

  try {
    telmar::SetSiteDirectory(site);
    telmar::SetUiLog(uiLog);
    telmar::SetUserInterface(std::unique_ptr<telmar::UserInterface>(TelmarNewDesktopUserInterface()));
    CashierWindow window(plugin.empty() ? hostkit::DefaultPlugin() : plugin);
    window.show();
    return application.exec();
  } catch (const std::exception& e) {
    std::cerr << "zorcashier: " << e.what() << std::endl;
    return 2;
  }
}
