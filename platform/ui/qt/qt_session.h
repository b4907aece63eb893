// Where the desktop windows live: the Qt application (the host's or one of
// our own) and the window they are modal over.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace telmar::desktop {

// Whether there is an application to show windows in, making one for the
// process when the host has none and a display can be opened.
bool HaveApplication();

// The host's active window, which boxes and dialogs are modal over; none on
// an application of our own.
QWidget* HostWindow();

// The program's name, which the class library puts on its own boxes.
QString ProgramName();

// Module texts are GBK; Qt's are Unicode.
QString FromGbk(const std::string& gbk);

}  // namespace telmar::desktop
