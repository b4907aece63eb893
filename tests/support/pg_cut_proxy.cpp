// pg_cut_proxy: stands between stations and a PostgreSQL server on Unix
// sockets and breaks one connection at a chosen moment of a procedure call,
// the way a network failure would.
//
//   pg_cut_proxy LISTEN_DIR SERVER_SOCKET MODE [MARK]
//
// Listens on LISTEN_DIR/.s.PGSQL.5432 and forwards each connection to
// SERVER_SOCKET. MODE:
//   before-commit   the first call (a client message holding "CALL ") is
//                   never forwarded: the connection is cut instead
//   after-commit    the server's answer to the first call is held back up
//                   to its ReadyForQuery (after the commit), then the
//                   connection is cut
//   after-commit-then-gone
//                   as after-commit, and every later connection is closed
//                   at once, as if the server were unreachable
//   before-commit-then-gone
//                   as before-commit, and every later connection is closed
//   pass            nothing is cut
// MARK (default "CALL ") is the text that tells the call among the client's
// messages. Connections after the cut are forwarded, except in the last
// mode. When it cuts, it writes LISTEN_DIR/cut. Runs until killed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

enum class Mode { Pass, BeforeCommit, BeforeCommitThenGone, AfterCommit, AfterCommitThenGone };

struct Link {
  int client = -1;
  int server = -1;
  std::string fromServer;  // bytes of an incomplete server message
  bool holdingCallAnswer = false;
};

// Bound under a temporary name and renamed into place once it listens, so
// that a client that sees the socket never finds it refusing.
int Listen(const std::string& path) {
  const std::string binding = path + ".binding";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", binding.c_str());
  unlink(binding.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      rename(binding.c_str(), path.c_str()) != 0) {
    std::perror("listen");
    _exit(2);
  }
  return fd;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

class Proxy {
 public:
  Proxy(std::string listenDir, std::string serverSocket, Mode mode, std::string mark)
      : m_dir(std::move(listenDir)),
        m_server(std::move(serverSocket)),
        m_mode(mode),
        m_mark(std::move(mark)),
        m_listener(Listen(m_dir + "/.s.PGSQL.5432")) {
    unlink((m_dir + "/cut").c_str());
  }

  [[noreturn]] void Run() {
    for (;;) {
      std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
      for (const Link& link : m_links) {
        watched.push_back({link.client, POLLIN, 0});
        watched.push_back({link.server, POLLIN, 0});
      }
      poll(watched.data(), watched.size(), -1);
      const std::size_t watchedLinks = m_links.size();
      if (watched[0].revents & POLLIN) Accept();
      for (std::size_t i = 0; i < watchedLinks; ++i) {
        const short fromClient = watched[1 + 2 * i].revents, fromServer = watched[2 + 2 * i].revents;
        if (fromClient && !ForwardFromClient(m_links[i]))
          Close(m_links[i]);
        else if (fromServer && !ForwardFromServer(m_links[i]))
          Close(m_links[i]);
      }
      std::vector<Link> open;
      for (Link& link : m_links) {
        if (link.client >= 0) open.push_back(std::move(link));
      }
      m_links.swap(open);
    }
  }

 private:
  void Accept() {
    const int client = accept(m_listener, nullptr, nullptr);
    if (client < 0) return;
    const bool gone = m_mode == Mode::AfterCommitThenGone || m_mode == Mode::BeforeCommitThenGone;
    const int server = m_cut && gone ? -1 : Connect(m_server);
    if (server < 0) {
      close(client);
      return;
    }
    m_links.push_back(Link{client, server, {}, false});
  }

  bool ForwardFromClient(Link& link) {
    char buffer[65536];
    const ssize_t n = read(link.client, buffer, sizeof buffer);
    if (n <= 0) return false;
    const std::string chunk(buffer, static_cast<std::size_t>(n));
    const bool cutsBeforeCommit = m_mode == Mode::BeforeCommit || m_mode == Mode::BeforeCommitThenGone;
    const bool isCall = !m_cut && chunk.find(m_mark) != std::string::npos;
    if (isCall && cutsBeforeCommit) return Cut();
    // Whatever the server answers from now on comes after the call's commit
    // by the time its ReadyForQuery arrives.
    if (isCall && (m_mode == Mode::AfterCommit || m_mode == Mode::AfterCommitThenGone)) link.holdingCallAnswer = true;
    return SendAll(link.server, buffer, static_cast<std::size_t>(n));
  }

  // Server messages: a type byte, then a length that counts itself.
  bool ForwardFromServer(Link& link) {
    char buffer[65536];
    const ssize_t n = read(link.server, buffer, sizeof buffer);
    if (n <= 0) return false;
    link.fromServer.append(buffer, static_cast<std::size_t>(n));
    while (link.fromServer.size() >= 5) {
      const std::size_t size = 1 + BigEndian(link.fromServer, 1);
      if (link.fromServer.size() < size) break;
      const std::string message = link.fromServer.substr(0, size);
      link.fromServer.erase(0, size);
      if (link.holdingCallAnswer) {
        if (message[0] == 'Z') return Cut();
        continue;
      }
      if (!SendAll(link.client, message.data(), message.size())) return false;
    }
    return true;
  }

  bool Cut() {
    m_cut = true;
    std::ofstream(m_dir + "/cut") << "cut\n";
    return false;
  }

  static void Close(Link& link) {
    close(link.client);
    close(link.server);
    link.client = link.server = -1;
  }

  std::string m_dir;
  std::string m_server;
  Mode m_mode;
  std::string m_mark;
  int m_listener;
  bool m_cut = false;
  std::vector<Link> m_links;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: pg_cut_proxy LISTEN_DIR SERVER_SOCKET pass|before-commit[-then-gone]|after-commit[-then-gone] "
                 "[MARK]\n");
    return 2;
  }
  const std::string mode = argv[3];
  const Mode parsed = mode == "before-commit"             ? Mode::BeforeCommit
                      : mode == "before-commit-then-gone" ? Mode::BeforeCommitThenGone
                      : mode == "after-commit"            ? Mode::AfterCommit
                      : mode == "after-commit-then-gone"  ? Mode::AfterCommitThenGone
                                                          : Mode::Pass;
  Proxy(argv[1], argv[2], parsed, argc == 5 ? argv[4] : "CALL ").Run();
}
