// The installed user interface, held for the length of one box or dialog so
// that another thread replacing it meanwhile does not pull it away.
#pragma once

#include <memory>

#include "telmar/ui.h"

namespace telmar {

std::shared_ptr<UserInterface> ActiveUserInterface();

// Shows a box or runs a dialog on the installed interface and records it in
// the user-interface log: a box before it waits for the operator, a dialog
// with the operator's answer.
int ShowBox(const MessageBoxRequest& request);
int RunDialog(const DialogView& view);

}  // namespace telmar
