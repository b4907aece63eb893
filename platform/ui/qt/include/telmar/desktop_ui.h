// The desktop user interface: message boxes, dialogs and the PIN entry as
// modal Qt windows. A host links this library (or loads it and looks the
// factory up by name) and installs the result with telmar::SetUserInterface.
#pragma once

#include "telmar/ui.h"

// Returns a new interface that the caller owns. When the host runs its own
// QApplication, boxes, dialogs and PIN entries are modal over its active
// window; when it does not, the first of them makes an application that
// lives as long as the process. They must be shown from the thread that runs
// (or is to run) the application. Without a display a dialog cannot be
// created (-1), no PIN can be keyed in (0), and a box is written to standard
// error. Everything shown goes to the user-interface log as with every
// realisation (telmar/diagnostics.h).
extern "C" AFX_EXT_CLASS telmar::UserInterface* TelmarNewDesktopUserInterface();

// The factory's name and type, for hosts that load the library.
constexpr const char* kTelmarDesktopFactory = "TelmarNewDesktopUserInterface";
using TelmarNewDesktopUserInterfaceProc = telmar::UserInterface* (*)();
