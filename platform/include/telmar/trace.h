// Debug trace: where its lines go, and how to switch it on, is in
// telmar/diagnostics.h (TELMAR_TRACE, or SetTraceLog).
#pragma once

#include "telmar/wintypes.h"

AFX_EXT_CLASS void AfxTrace(LPCSTR format, ...) __attribute__((format(printf, 1, 2)));
