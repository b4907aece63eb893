/*
 * Keeps the process's site directory and publishes that site's ODBC configuration to the driver
 * manager. SetSiteDirectory resolves and checks the directory, then, under one mutex, copies the
 * site's odbcinst.ini and odbc.ini with ${SITE} replaced by the site path into a fresh private
 * temporary directory, points ODBCSYSINI and ODBCINI at it, and removes the previous copy. Before
 * the copy is written, kept connections are closed and the platform receives the Pooling, BusyWait
 * and CPTimeout values read from odbcinst.ini, while the written copy has every Pooling key set to
 * No. An atexit handler removes the last private directory.
 */
#include "telmar/site.h"

#include "db/connection_cache.h"
#include "db/session_key.h"

#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SetSiteDirectory holds this across the whole publication, so two callers cannot interleave the
// removal and creation of private directories.
std::mutex g_siteMutex;
std::string g_siteDirectory;
std::string g_odbcDirectory;

const char* const kOdbcFiles[] = {"odbc.ini", "odbcinst.ini"};

// Deletes only the two files this code writes, then the directory, which rmdir leaves in place if
// anything else is inside; clearing the name makes a repeated call do nothing.
void RemoveOdbcDirectory() {
  if (g_odbcDirectory.empty()) return;
  for (const char* name : kOdbcFiles) std::remove((g_odbcDirectory + "/" + name).c_str());
  rmdir(g_odbcDirectory.c_str());
  g_odbcDirectory.clear();
}

std::string ReadFile(const std::string& path) {
  // A missing or unreadable file yields an empty string rather than an error, so the site then
  // gets a default ConnectionKeeping and an empty copy.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ExpandSite(std::string text, const std::string& site) {
  const std::string marker = "${SITE}";
  // The search resumes after the inserted text, so a site path that itself contains "${SITE}" is
  // not expanded again; with site "/srv/a", "${SITE}/db" becomes "/srv/a/db".
  for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + site.size())) {
    text.replace(pos, marker.size(), site);
  }
  return text;
}

std::string MakePrivateDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place and creates the directory readable only by its owner;
  // pattern.data() is writable storage.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/telmar-odbc-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private directory in " + pattern);
  return pattern;
}

bool IsPoolingKey(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  std::string key = line.substr(0, equals);
  // Whitespace is stripped from the key before comparing, so " Pooling = Yes" and "pooling=yes"
  // both match, whatever section the line is in.
  key.erase(std::remove_if(key.begin(), key.end(), [](unsigned char c) { return std::isspace(c); }), key.end());
  return strcasecmp(key.c_str(), "Pooling") == 0;
}

// The site's [ODBC] Pooling and its driver's CPTimeout say whether
// connections are kept between steps and for how long they may idle;
// [ODBC] BusyWait how long a step waits for a busy server. The platform keeps them
// itself, so the driver manager's own pool is switched off: it grows with
// every connection it pools (unixODBC 2.3.11).
telmar::ConnectionKeeping ReadConnectionKeeping(const std::string& odbcinst) {
  // ini_parse_string passes only one user pointer to the callback, so the result travels in this
  // struct.
  struct Reader {
    telmar::ConnectionKeeping keeping;
  } reader;
  ini_parse_string(
      odbcinst.c_str(),
      [](void* user, const char* section, const char* name, const char* value) {
        auto& keeping = static_cast<Reader*>(user)->keeping;
        if (strcasecmp(section, "ODBC") == 0 && strcasecmp(name, "Pooling") == 0) {
          // Any value other than "Yes", in any case, turns keeping off; the last Pooling key in
          // [ODBC] wins.
          keeping.keep = strcasecmp(value, "Yes") == 0;
        }
        // A negative BusyWait is ignored, while a non-numeric one parses as 0 and is kept.
        if (strcasecmp(section, "ODBC") == 0 && strcasecmp(name, "BusyWait") == 0 && std::atoi(value) >= 0) {
          keeping.busyWaitSeconds = static_cast<unsigned>(std::atoi(value));
        }
        // CPTimeout counts in any section, a driver's included; zero or negative values are
        // ignored, and a later section overrides an earlier one.
        if (strcasecmp(name, "CPTimeout") == 0 && std::atoi(value) > 0) {
          keeping.idleSeconds = static_cast<unsigned>(std::atoi(value));
        }
        // Nonzero tells the parser to go on with the next line.
        return 1;
      },
      &reader);
  return reader.keeping;
}

std::string WithoutDriverManagerPooling(const std::string& odbcinst) {
  std::istringstream in(odbcinst);
  std::string out;
  // A matching line is replaced whole, so anything else written on it is dropped; every output
  // line ends with a newline, the last one included.
  for (std::string line; std::getline(in, line);) out += (IsPoolingKey(line) ? "Pooling=No" : line) + "\n";
  return out;
}

// The driver manager reads its configuration from ODBCSYSINI and ODBCINI;
// it gets the site's files with ${SITE} expanded, in a directory private
// to this process.
void PublishOdbcConfiguration(const std::string& site) {
  // The old copy goes first, so the process has at most one private directory at a time.
  RemoveOdbcDirectory();
  g_odbcDirectory = MakePrivateDirectory();
  const std::string odbcinst = ExpandSite(ReadFile(site + "/odbcinst.ini"), site);
  // Connections opened under the old settings are closed before the new keeping rules take effect.
  telmar::CloseKeptConnections();
  telmar::SetConnectionKeeping(ReadConnectionKeeping(odbcinst));
  std::ofstream(g_odbcDirectory + "/odbcinst.ini", std::ios::binary | std::ios::trunc)
      << WithoutDriverManagerPooling(odbcinst);
  const std::string odbcIni = ExpandSite(ReadFile(site + "/odbc.ini"), site);
  telmar::SetDataSources(odbcIni);
  std::ofstream(g_odbcDirectory + "/odbc.ini", std::ios::binary | std::ios::trunc) << odbcIni;
  // Set only after both files are written, overwriting any values already in the environment.
  setenv("ODBCSYSINI", g_odbcDirectory.c_str(), 1);
  setenv("ODBCINI", (g_odbcDirectory + "/odbc.ini").c_str(), 1);
}

}  // namespace

namespace telmar {

void SetSiteDirectory(const std::string& directory) {
  char resolved[PATH_MAX];
  struct stat info;
  // realpath makes the stored directory absolute and free of symbolic links; the check runs before
  // the lock is taken.
  if (!realpath(directory.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error("site directory not found: " + directory);
  }
  std::lock_guard<std::mutex> lock(g_siteMutex);
  // The static's initialiser runs once, so the cleanup is registered on the first call that gets
  // past the check and never again.
  static const bool cleanupRegistered = (std::atexit(RemoveOdbcDirectory), true);
  (void)cleanupRegistered;
  g_siteDirectory = resolved;
  PublishOdbcConfiguration(g_siteDirectory);
}

std::string SiteDirectory() {
  std::lock_guard<std::mutex> lock(g_siteMutex);
  return g_siteDirectory;
}

}  // namespace telmar
