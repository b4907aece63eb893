// The one way the platform's logs reach their files: append-only, one
// write() per line, so that lines of several threads or processes sharing a
// file never interleave, and a log read while the process runs (or after it
// died) ends on a whole line.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace telmar {

// Writes all of `data` to `fd`, resuming after signals. Async-signal-safe
// (write() only). Gives up quietly on any other failure: a full disk must
// not take a payment or an operator's box away.
void WriteFully(int fd, const char* data, std::size_t size) noexcept;

class LineLog {
 public:
  LineLog() = default;
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  // Replaces the target: "" for none, "-" or "/dev/stderr" for standard
  // error, "/dev/stdout" for standard output, otherwise a
  // file opened for appending (made 0600: logs hold operators' and cards'
  // data). Throws std::runtime_error naming `what` when it cannot be opened.
  void Redirect(const std::string& path, const char* what);
  bool IsOpen();
  // Appends `line` and a newline.
  void Append(const std::string& line) noexcept;
  // Appends what `build` returns (an object with dump(), such as a JSON
  // record), built only when the log is on. Never throws: a line that
  // cannot be built is lost, and a log must not fail a payment.
  template <typename BuildRecord>
  void AppendRecord(BuildRecord build) noexcept {
    try {
      if (IsOpen()) Append(build().dump());
    } catch (...) {
    }
  }

 private:
  void CloseFile() noexcept;

  std::mutex m_mutex;
  int m_fd = -1;
  bool m_ownsFd = false;
};

}  // namespace telmar
