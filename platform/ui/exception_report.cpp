/*
 * ReportError and GetErrorMessage both take their text from GetErrorText. ReportError shows it as
 * a ReportError box on the installed interface, using the class library's standard text when it is
 * empty. GetErrorMessage copies it, clipped, into the caller's buffer.
 */
#include "telmar/exception.h"

#include <cstring>

#include "ui/active_ui.h"
#include "ui/gbk_text.h"

namespace {
// What the class library shows for an exception that carries no text.
const char* const kNoErrorText = "No error message is available.";
}  // namespace

int CException::ReportError(UINT nType, UINT /*nMessageID*/) {
  const CString text = GetErrorText();
  const telmar::MessageBoxRequest request{telmar::BoxKind::ReportError, text.IsEmpty() ? kNoErrorText : text.str(), "",
                                          nType};
  return telmar::ShowBox(request);
}

BOOL CException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  // This check comes first because with a zero length, maxLength - 1 would wrap around.
  if (!buffer || maxLength == 0) return FALSE;
  const CString text = GetErrorText();
  // Clipping to maxLength - 1 leaves room for the terminator; with maxLength 8, at most 7 bytes
  // are kept.
  const std::string fitted = telmar::gbk::ClipToWidth(text.str(), maxLength - 1);
  std::memcpy(buffer, fitted.c_str(), fitted.size() + 1);
  // An empty text still writes an empty string, but returns FALSE.
  return text.IsEmpty() ? FALSE : TRUE;
}
