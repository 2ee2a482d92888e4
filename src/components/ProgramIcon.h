#pragma once

#include <QIcon>

namespace ProgramIcon {
// The paw-print icon with an image drawn for each size a desktop asks for, so
// that title bars and task bars get a sharp one rather than a scaled one.
QIcon icon();
} // namespace ProgramIcon
