// The key=value attributes of an ODBC connection string, walked the way the
// driver manager reads them: separated by ';', a value in braces may hold
// ';'. Shared by what reads the data source's name and by the key under
// which connections are kept.
#pragma once

#include <algorithm>
#include <string>

namespace telmar {

inline std::string TrimmedBlanks(const std::string& text) {
  const char* const blanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Calls take(key, value) for each attribute in order: the key without the
// blanks around it, the value as written. Text without '=' is skipped.
template <typename Take>
void ForEachConnectAttribute(const std::string& connectString, Take take) {
  std::size_t at = 0;
  while (at < connectString.size()) {
    const std::size_t equals = connectString.find('=', at);
    const std::size_t semicolon = connectString.find(';', at);
    if (equals == std::string::npos) return;
    if (semicolon < equals) {
      at = semicolon + 1;
      continue;
    }
    std::size_t end = equals + 1;
    if (end < connectString.size() && connectString[end] == '{') end = connectString.find('}', end);
    end = std::min(connectString.find(';', std::min(end, connectString.size())), connectString.size());
    take(TrimmedBlanks(connectString.substr(at, equals - at)), connectString.substr(equals + 1, end - equals - 1));
    at = end + 1;
  }
}

}  // namespace telmar
