// A modal dialog laid out from its template, as the dialog manager does.
#pragma once

#include "telmar/ui.h"

namespace telmar::desktop {

// Runs the dialog over the host's window; IDOK or IDCANCEL (Esc and the
// close box refuse, like Cancel). Needs an application.
int RunTemplateDialog(const DialogView& view);

}  // namespace telmar::desktop
