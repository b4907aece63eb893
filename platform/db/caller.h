// How the caller named with telmar/caller.h travels with a procedure call.
// Values go as the hexadecimal digits of their UTF-8 text, cut to the widths
// of the columns that keep them, so no quote, comment or length in a host's
// value can change the statement they travel in.
#pragma once

#include <string>

namespace telmar {

struct Caller {
  std::string stationId;     // GBK
  std::string operatorName;  // GBK
};

// What this thread's host last named (empty values when it named nothing).
Caller ThreadCaller();

// PostgreSQL: the call with the caller in a closing comment,
// "<call> /*telmar-caller:<station id>.<operator>*/", which goes just before
// the request's (db/postgresql/procedures.sql, ykt_caller).
std::string CallTaggedWithCaller(const std::string& call, const Caller& caller);

// SQLite: the statement that writes the caller's row (table YktCaller) in the
// call's transaction, with the station's name: its site folder's.
std::string CallerRowStatement(const Caller& caller);

}  // namespace telmar
