/*
 * Names the database kinds and picks the PostgreSQL server for a test run.
 */
#include "test_kinds.h"

#include <cstdlib>

namespace telmar_test {

const char* KindName(DbKind kind) { return kind == DbKind::Sqlite ? "sqlite" : "postgresql"; }

std::string TestPgServer() {
  const char* server = std::getenv("TELMAR_TEST_PG_SERVER");
  // An unset or empty variable falls back to the build's directory.
  return server && *server ? server : TELMAR_TEST_PG_SERVER_DIR;
}

}  // namespace telmar_test
