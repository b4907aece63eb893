// The desktop user interface: message boxes and dialogs as modal Qt windows.
// A host links this library (or loads it and looks the factory up by name)
// and installs the result with telmar::SetUserInterface.
#pragma once

#include "telmar/ui.h"

// Returns a new interface that the caller owns. When the host runs its own
// QApplication, boxes and dialogs are modal over its active window; when it
// does not, the first box or dialog makes an application that lives as long
// as the process. Boxes and dialogs must be shown from the thread that runs
// (or is to run) the application. Without a display a dialog cannot be
// created (-1) and a box is written to standard error. Boxes and dialogs go
// to the user-interface log as with every realisation (telmar/diagnostics.h).
extern "C" AFX_EXT_CLASS telmar::UserInterface* TelmarNewDesktopUserInterface();

// The factory's name and type, for hosts that load the library.
constexpr const char* kTelmarDesktopFactory = "TelmarNewDesktopUserInterface";
using TelmarNewDesktopUserInterfaceProc = telmar::UserInterface* (*)();
