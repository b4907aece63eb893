// The schema version this platform speaks. Each one-card database records
// its own (table TelmarSchema, written by the site tool); a connection reads
// it before its first procedure call and refuses to call when they differ,
// because the procedures and the outcome record of another version can give
// a wrong answer (a posting that committed reported as never made). Reading
// alone is left alone: the hotel's own database need not be ours.
#pragma once

#include <optional>
#include <string>

#include "db/odbc_error.h"

namespace telmar {

// The query that reads the recorded version.
std::string SchemaVersionQuery();

// Throws the operator's error unless `recorded` (the query's answer) is the
// version this platform speaks.
void RequireSchemaVersion(const std::optional<std::string>& recorded);

// Reading the version failed: when the failure says that the database has no
// version record (made before versions were recorded), throws the operator's
// error for that; otherwise returns, and the caller rethrows the failure.
void RequireVersionRecord(const OdbcError& readFailure);

}  // namespace telmar
