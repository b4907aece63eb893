/*
 * Keeps idle ODBC connections in one process-wide cache keyed by SessionKey(connect string) and
 * hands them to later steps. TakeConnection tries the cache before opening anew.
 * GiveBackConnection either keeps a connection, drops it, or drops every kept one. Each path moves
 * the connections to close into a local vector while holding the mutex, so they are destroyed
 * after the lock is released. Idle expiry runs only during a take or give-back, and a fork handler
 * empties the cache in the child.
 */
#include "db/connection_cache.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "db/odbc_handles.h"
#include "db/session_key.h"

namespace telmar {
namespace {

struct KeptConnection {
  std::string sessionKey;
  std::unique_ptr<OdbcConnection> connection;
};

class ConnectionCache {
 public:
  ConnectionCache() {
    // The environment must outlive the connections kept here, so it is made
    // first and, being a static too, destroyed after this cache.
    Environment();
    // Only the child handler is registered; the parent and the child's copy of the cache otherwise
    // share nothing after the fork.
    pthread_atfork(nullptr, nullptr, [] { Instance().ForgetAfterFork(); });
  }

  static ConnectionCache& Instance() {
    static ConnectionCache cache;
    return cache;
  }

  std::unique_ptr<OdbcConnection> Take(const std::string& connectString) {
    const std::string key = SessionKey(connectString);
    std::vector<std::unique_ptr<OdbcConnection>> closing;  // closed outside the lock
    std::unique_ptr<OdbcConnection> found;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      TakeExpired(closing);
      const auto kept = FindKept(key);
      if (kept != m_kept.end()) {
        found = std::move(kept->connection);
        m_kept.erase(kept);
      }
    }
    // This check runs after the lock is released. A connection reading a replaced file is
    // destroyed here, and TakeConnection then opens a new one.
    if (found && found->ReadsAReplacedFile()) found.reset();
    return found;
  }

  void GiveBack(const std::string& connectString, std::unique_ptr<OdbcConnection> connection) {
    // Declared before the lock_guard below, so it is destroyed after the lock is released.
    std::vector<std::unique_ptr<OdbcConnection>> closing;
    // A lost connection is never kept, and every kept one is closed too. The handed-back
    // connection is destroyed when this method returns.
    if (connection->IsLost()) {
      TakeAll(closing);
      return;
    }
    // Keeping() takes m_mutex itself, so it must run before the lock_guard below; the mutex is not
    // recursive. When keeping is off or cleaning fails, the connection is destroyed on return.
    if (!Keeping().keep || !connection->MakeCleanForReuse()) return;
    const std::string key = SessionKey(connectString);
    std::lock_guard<std::mutex> lock(m_mutex);
    TakeExpired(closing);
    // One session per data source and login: the one used last stays.
    const auto older = FindKept(key);
    if (older != m_kept.end()) {
      closing.push_back(std::move(older->connection));
      m_kept.erase(older);
    }
    m_kept.push_back(KeptConnection{key, std::move(connection)});
    // Example: with 16 connections kept under other keys, a 17th pushes the front, the one handed
    // back earliest, out to be closed.
    while (m_kept.size() > kMaxKept) {
      closing.push_back(std::move(m_kept.front().connection));
      m_kept.pop_front();
    }
  }

  void TakeAll(std::vector<std::unique_ptr<OdbcConnection>>& closing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (KeptConnection& kept : m_kept) closing.push_back(std::move(kept.connection));
    m_kept.clear();
  }

  void SetKeeping(const ConnectionKeeping& keeping) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keeping = keeping;
  }

  ConnectionKeeping Keeping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keeping;
  }

 private:
  std::deque<KeptConnection>::iterator FindKept(const std::string& key) {
    return std::find_if(m_kept.begin(), m_kept.end(),
                        [&key](const KeptConnection& kept) { return kept.sessionKey == key; });
  }

  // Oldest first: the deque is in order of hand-back.
  void TakeExpired(std::vector<std::unique_ptr<OdbcConnection>>& closing) {
    // The caller holds m_mutex. Example: with idleSeconds 60, anything last used more than 60 s
    // ago goes. The scan stops at the first entry still fresh, since later entries were handed
    // back later.
    const auto limit = OdbcConnection::Clock::now() - std::chrono::seconds(m_keeping.idleSeconds);
    while (!m_kept.empty() && m_kept.front().connection->LastUsed() < limit) {
      closing.push_back(std::move(m_kept.front().connection));
      m_kept.pop_front();
    }
  }

  // A child of fork() shares the parent's sockets: it must neither use nor
  // close them. They are left alone, reachable, until the child ends.
  void ForgetAfterFork() {
    // Never freed, so the moved connections' destructors never run in the child.
    static std::deque<KeptConnection>* const forgotten = new std::deque<KeptConnection>;
    for (KeptConnection& kept : m_kept) forgotten->push_back(std::move(kept));
    m_kept.clear();
  }

  std::mutex m_mutex;
  std::deque<KeptConnection> m_kept;
  ConnectionKeeping m_keeping;
};

}  // namespace

std::unique_ptr<OdbcConnection> TakeConnection(const std::string& connectString, std::optional<OdbcError>& notFound,
                                               bool& reused) {
  // reused becomes true only for a cached connection, which CDatabase treats as likely stale when
  // it fails.
  std::unique_ptr<OdbcConnection> kept = ConnectionCache::Instance().Take(connectString);
  reused = kept != nullptr;
  return kept ? std::move(kept) : OdbcConnection::Open(connectString, notFound);
}

void GiveBackConnection(const std::string& connectString, std::unique_ptr<OdbcConnection> connection) noexcept {
  try {
    ConnectionCache::Instance().GiveBack(connectString, std::move(connection));
  } catch (...) {
    // Out of memory while keeping it: the connection is closed instead.
  }
}

void CloseKeptConnections() noexcept {
  std::vector<std::unique_ptr<OdbcConnection>> closing;
  try {
    ConnectionCache::Instance().TakeAll(closing);
  } catch (...) {
  }
}

void SetConnectionKeeping(const ConnectionKeeping& keeping) {
  // The busy wait applies to every connection at once, kept or new.
  OdbcConnection::SetServerBusyWait(std::chrono::seconds(keeping.busyWaitSeconds));
  ConnectionCache::Instance().SetKeeping(keeping);
}

}  // namespace telmar
