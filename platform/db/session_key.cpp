#include "db/session_key.h"

#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "telmar/database_dialect.h"

namespace telmar {
namespace {

using Attributes = std::map<std::string, std::string>;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Joined(const Attributes& attributes) {
  std::string text;
  for (const auto& [key, value] : attributes) text += key + "=" + value + ";";
  return text;
}

// key=value pairs separated by ';'; a value in braces may hold ';'.
Attributes ParseConnectString(const std::string& connectString) {
  Attributes attributes;
  std::size_t at = 0;
  while (at < connectString.size()) {
    const std::size_t equals = connectString.find('=', at);
    if (equals == std::string::npos) break;
    const std::string key = Lower(Trimmed(connectString.substr(at, equals - at)));
    std::size_t end = equals + 1;
    if (end < connectString.size() && connectString[end] == '{') end = connectString.find('}', end);
    end = std::min(connectString.find(';', std::min(end, connectString.size())), connectString.size());
    if (!key.empty()) attributes[key] = Trimmed(connectString.substr(equals + 1, end - equals - 1));
    at = end + 1;
  }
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
  return found == sources.byName.end() ? "dsn=" + Lower(dsn) + ";" : "source{" + Joined(found->second) + "}";
}

}  // namespace

void SetDataSources(const std::string& odbcIni) {
  std::map<std::string, Attributes> byName;
  ini_parse_string(
      odbcIni.c_str(),
      [](void* user, const char* section, const char* name, const char* value) {
        if (strcasecmp(name, "Description") != 0) {
          (*static_cast<std::map<std::string, Attributes>*>(user))[Lower(section)][Lower(name)] = value;
        }
        return 1;
      },
      &byName);
  DataSources& sources = TheDataSources();
  std::lock_guard<std::mutex> lock(sources.mutex);
  sources.byName = std::move(byName);
}

std::string SessionKey(const std::string& connectString) {
  Attributes attributes = ParseConnectString(WithoutOdbcMarker(connectString));
  std::string key = ResolvedSource(attributes["dsn"]);
  attributes.erase("dsn");
  if (attributes.count("uid")) attributes["uid"] = Lower(attributes["uid"]);
  return key + Joined(attributes);
}

}  // namespace telmar
