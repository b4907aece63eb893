// Outcome certainty of the calls that move money. Every procedure call on
// PostgreSQL carries a request identifier that the database records, in the
// call's own transaction, when the call changes the postings (see
// telmar_outcome in db/postgresql/schema.sql). When the connection breaks
// during the call, the answer is fetched over a new connection instead of
// being guessed.
#pragma once

#include <string>

#include "db/odbc_error.h"

namespace telmar {

// A new identifier: 32 hexadecimal digits from the system's random source.
std::string NewRequestId();

// The call as it is sent: the statement with its request identifier in a
// closing comment, which the database reads back from the statement's own
// text. Naming the request costs no round trip of its own.
std::string CallTaggedWithRequest(const std::string& call, const std::string& requestId);

enum class WriteOutcome { Committed, NotCommitted, Unknown };

// Asks the server, over new connections (a few tries within seconds),
// whether the call of `requestId` committed. Committed and NotCommitted
// are final: a call still running can no longer commit after the answer.
// Unknown: the server could not be reached.
WriteOutcome AskWriteOutcome(const std::string& connectString, const std::string& requestId);

// Records a call whose outcome is unknown in the site's journal
// (in-doubt.jsonl, private to its owner), for `telmar-site in-doubt` and
// `telmar-site resolve`, and returns the error the operator sees.
OdbcError InDoubt(const std::string& connectString, const std::string& requestId, const std::string& statement,
                  const OdbcError& cause) noexcept;

// The error the operator sees for a call whose connection broke and that
// the server says never happened: nothing was made, trying again is safe.
OdbcError NeverMade(const OdbcError& cause);

}  // namespace telmar
