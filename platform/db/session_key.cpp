/*
 * Builds connection keys that are equal whenever two connection strings reach the same data source
 * with the same login, ignoring letter case. SetDataSources parses an odbc.ini text into a
 * process-wide, mutex-guarded map of sections. SessionKey parses the connection string and
 * replaces its DSN with that section's attributes. Until SetDataSources has run, or for a name it
 * lacks, the DSN stands for itself in lower case.
 */
#include "db/session_key.h"

#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "db/connect_string.h"
#include "telmar/database_dialect.h"

namespace telmar {
namespace {

using Attributes = std::map<std::string, std::string>;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Joined(const Attributes& attributes) {
  std::string text;
  for (const auto& [key, value] : attributes) text += key + "=" + value + ";";
  return text;
}

Attributes ParseConnectString(const std::string& connectString) {
  Attributes attributes;
  ForEachConnectAttribute(connectString, [&attributes](const std::string& key, const std::string& value) {
    // Keys are lower-cased and a repeated key keeps its last value; a blank key is dropped.
    if (!key.empty()) attributes[Lower(key)] = TrimmedBlanks(value);
  });
  return attributes;
}

struct DataSources {
  std::mutex mutex;
  std::map<std::string, Attributes> byName;  // name in lower case
};

DataSources& TheDataSources() {
  static DataSources sources;
  return sources;
}

std::string ResolvedSource(const std::string& dsn) {
  DataSources& sources = TheDataSources();
  std::lock_guard<std::mutex> lock(sources.mutex);
  const auto found = sources.byName.find(Lower(dsn));
  // DSN=TELMARykt with no such section gives "dsn=telmarykt;"; a known section gives "source{...}"
  // with its attributes in key order.
  return found == sources.byName.end() ? "dsn=" + Lower(dsn) + ";" : "source{" + Joined(found->second) + "}";
}

}  // namespace

void SetDataSources(const std::string& odbcIni) {
  // Parsed into a local map outside the lock, so lookups are blocked only for the final swap.
  std::map<std::string, Attributes> byName;
  ini_parse_string(
      odbcIni.c_str(),
      [](void* user, const char* section, const char* name, const char* value) {
        // Description is skipped so two sections differing only in it give the same key. Returning
        // 1 keeps inih parsing.
        if (strcasecmp(name, "Description") != 0) {
          (*static_cast<std::map<std::string, Attributes>*>(user))[Lower(section)][Lower(name)] = value;
        }
        return 1;
      },
      &byName);
  DataSources& sources = TheDataSources();
  std::lock_guard<std::mutex> lock(sources.mutex);
  // Replaces the whole map: sections from an earlier call do not survive.
  sources.byName = std::move(byName);
}

std::string SessionKey(const std::string& connectString) {
  Attributes attributes = ParseConnectString(WithoutOdbcMarker(connectString));
  // With no DSN, operator[] inserts an empty value, which resolves to "dsn=;" and is then erased.
  std::string key = ResolvedSource(attributes["dsn"]);
  attributes.erase("dsn");
  if (attributes.count("uid")) attributes["uid"] = Lower(attributes["uid"]);
  return key + Joined(attributes);
}

}  // namespace telmar
