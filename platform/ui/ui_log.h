// The record of every box and dialog that a user interface showed: one JSON
// object per line, texts in UTF-8, appended and flushed line by line so that
// a log read while the process runs (or after it died) is complete.
#pragma once

#include <string>

#include "telmar/ui.h"

namespace telmar {

// Both append to the user-interface log when it is on (SetUiLog); they
// never throw.
void LogBox(const MessageBoxRequest& request) noexcept;
// `result` is what the dialog returned: IDOK, IDCANCEL or -1.
void LogDialog(const DialogView& view, int result) noexcept;
// A PIN entry: its prompt and whether a PIN was given, never the PIN.
void LogPinEntry(const std::string& prompt, int given) noexcept;

// "AfxMessageBox", "MessageBoxA" or "ReportError".
const char* BoxKindName(BoxKind kind);

// "ok", "cancel" or "none" for IDOK, IDCANCEL and a dialog not shown.
const char* DialogAnswerWord(int result);

}  // namespace telmar
