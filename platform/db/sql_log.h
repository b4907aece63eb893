// Entries of the statement log (switched on in telmar/diagnostics.h).
#pragma once

#include <string>

namespace telmar {

void LogConnect(const std::string& connectString) noexcept;
void LogDisconnect(const std::string& connectString) noexcept;
void LogStatement(const std::string& statement, const std::string& dataSource) noexcept;

}  // namespace telmar
