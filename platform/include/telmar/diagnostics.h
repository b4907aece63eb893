// The process's three logs, each switched on here and nowhere else. Every
// log is off until a path is given ("" switches it off again, "-" sends it
// to standard error); files are appended to, one whole line at a time, and
// made private to their owner. Texts are converted from GBK to UTF-8.
//
// - Trace: the plug-in's load and unload lines (AfxTrace). Its first target
//   comes from the environment variable TELMAR_TRACE, because a module's
//   load-time lines are written before its host can call anything.
// - Statement log: one JSON object per line for every connection opened and
//   closed and every statement sent (the format is in telmar/database.h).
// - User-interface log: one JSON object per line for every message box and
//   dialog shown, whichever user interface shows it (format in telmar/ui.h).
//
// "/dev/stdout" and "/dev/stderr" write to the process's own descriptors
// rather than opening them again: a second opening of a file the shell
// redirected to would write over the process's other output.
//
// The station log (telmar/station_log.h) always goes to the journal or the
// site's file; SetStationLogCopy sends a copy of each of its lines, as
// text, to a target of its own as well ("-": standard error).
//
// Each setter throws std::runtime_error when the file cannot be opened.
#pragma once

#include <string>

#include "telmar/wintypes.h"

namespace telmar {

AFX_EXT_CLASS void SetTraceLog(const std::string& path);
AFX_EXT_CLASS void SetSqlLog(const std::string& path);
AFX_EXT_CLASS void SetUiLog(const std::string& path);
AFX_EXT_CLASS void SetStationLogCopy(const std::string& path);

}  // namespace telmar
