// What every suite that runs on both databases shares: the kinds, the
// parameter list that runs a suite on each, the names of its cases, and the
// PostgreSQL server of the test run. Quirks of a database stay in one small
// predicate object per suite, never in copies of test bodies.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace telmar_test {

enum class DbKind { Sqlite, Postgresql };

// "sqlite" / "postgresql": telmar-site's --db value and the name in test names.
const char* KindName(DbKind kind);

inline const auto kBothDatabases = ::testing::Values(DbKind::Sqlite, DbKind::Postgresql);

inline std::string DbParamName(const ::testing::TestParamInfo<DbKind>& info) { return KindName(info.param); }

// For suites over (kind, case) where the case has a `name`.
template <typename Case>
std::string KindCaseName(const ::testing::TestParamInfo<std::tuple<DbKind, Case>>& info) {
  return std::string(KindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// The PostgreSQL server site of the test run: the one TELMAR_TEST_PG_SERVER
// names, else the build's. A configured server that is not there fails the
// tests that need it; it is never skipped quietly.
std::string TestPgServer();

}  // namespace telmar_test
