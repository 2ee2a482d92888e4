#pragma once

#include <QIcon>

class QWidget;

namespace ProgramIcon {
// The paw-print icon with an image drawn for each size a desktop asks for, so
// that title bars and task bars get a sharp one rather than a scaled one.
QIcon icon();
// Only the images a title bar takes (16 and 32 px): cheap to decode.
QIcon smallIcon();
// Gives every window of the application the small icon now and the whole set
// once `window` is on screen. Decoding the large images, and handing every size
// to the window system, would otherwise come before the window first shows.
void setForApplication(QWidget* window);
} // namespace ProgramIcon
