// The connections that the process keeps between steps. The module opens and
// closes a connection for every step; beneath that, a closed connection
// goes back here and the next step that opens a connection to the same data
// source with the same login (db/session_key.h) takes it, clean, instead of
// connecting anew. At most one is kept for each data source and login: a
// station holds one session per database it uses, however many steps and
// spellings of the connection string it has.
//
// - A connection goes back only when it can be made clean: an open
//   transaction is rolled back; a session that ran anything but queries and
//   procedure calls is reset (PostgreSQL: DISCARD ALL) or, where no reset
//   exists (SQLite), closed.
// - A connection that showed the server gone is closed, and so is every
//   other kept one: they all went to the server that went away.
// - A SQLite connection whose database file was replaced is closed.
// - Idle connections are closed after the site's idle time, at the next
//   open or close of any connection; at most kMaxKept are kept in all.
// - Safe for several threads: a connection belongs to one step at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/odbc_connection.h"

namespace telmar {

struct ConnectionKeeping {
  bool keep = true;
  unsigned idleSeconds = 60;
  // How long a step waits for a server that is full, starting or stopping.
  unsigned busyWaitSeconds = 20;
};

constexpr std::size_t kMaxKept = 16;

// An open connection for `connectString`: a kept one when there is one, else
// a new one (OdbcConnection::Open, with its `notFound` and its errors).
// `reused` tells which.
std::unique_ptr<OdbcConnection> TakeConnection(const std::string& connectString, std::optional<OdbcError>& notFound,
                                               bool& reused);

// Hands a connection back after its step; closes it when it must not be kept.
void GiveBackConnection(const std::string& connectString, std::unique_ptr<OdbcConnection> connection) noexcept;

// Closes every kept connection (a server went away, or the site changed).
void CloseKeptConnections() noexcept;

// How the site wants its connections kept (from SetSiteDirectory).
void SetConnectionKeeping(const ConnectionKeeping& keeping);

}  // namespace telmar
