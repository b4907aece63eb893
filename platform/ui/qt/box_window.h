// A message box as a modal window.
#pragma once

#include "telmar/ui.h"

namespace telmar::desktop {

// Shows the box over the host's window until the operator closes it with
// its OK button, Enter or Esc; returns IDOK. Needs an application.
int RunBoxWindow(const MessageBoxRequest& request);

}  // namespace telmar::desktop
