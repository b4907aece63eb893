#include "telmar/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/line_log.h"
#include "telmar/diagnostics.h"
#include "telmar/encoding.h"

namespace {

// Built on first use, from TELMAR_TRACE: the first line is written while the
// plug-in loads. A target that cannot be opened leaves the trace off rather
// than failing the load.
telmar::LineLog& TheTrace() {
  static telmar::LineLog* const trace = [] {
    auto* log = new telmar::LineLog;  // never destroyed: unload lines come late
    const char* target = std::getenv("TELMAR_TRACE");
    try {
      log->Redirect(target ? target : "", "trace");
    } catch (const std::exception&) {
    }
    return log;
  }();
  return *trace;
}

// Trace lines carry their own newlines; the log adds one per line.
std::string WithoutFinalNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void telmar::SetTraceLog(const std::string& path) { TheTrace().Redirect(path, "trace"); }

void AfxTrace(LPCSTR format, ...) {
  if (!TheTrace().IsOpen()) return;
  va_list args;
  va_start(args, format);
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  TheTrace().Append(WithoutFinalNewline(telmar::GbkToUtf8Lossy(buffer)));
}
