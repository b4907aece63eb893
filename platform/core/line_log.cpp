#include "core/line_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace telmar {

void WriteFully(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

LineLog::~LineLog() { CloseFile(); }

void LineLog::Redirect(const std::string& path, const char* what) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseFile();
  if (path.empty()) return;
  if (path == "-" || path == "/dev/stderr") {
    m_fd = STDERR_FILENO;
    return;
  }
  // The descriptor the process already writes its output on: opened again,
  // a file redirected to would get a second offset, and lines would tear.
  if (path == "/dev/stdout") {
    m_fd = STDOUT_FILENO;
    return;
  }
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (m_fd < 0)
    throw std::runtime_error(std::string("cannot open the ") + what + " " + path + ": " + std::strerror(errno));
  m_ownsFd = true;
}

bool LineLog::IsOpen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fd >= 0;
}

void LineLog::Append(const std::string& line) noexcept {
  try {
    const std::string text = line + '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) WriteFully(m_fd, text.data(), text.size());
  } catch (...) {
    // Out of memory while logging: the log loses a line, nothing else.
  }
}

void LineLog::CloseFile() noexcept {
  if (m_ownsFd) ::close(m_fd);
  m_fd = -1;
  m_ownsFd = false;
}

}  // namespace telmar
