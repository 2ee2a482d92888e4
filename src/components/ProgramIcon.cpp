/*
 * Assembles one multi-size icon from images in the Qt resources.
 */
#include "ProgramIcon.h"

#include <QString>

namespace ProgramIcon {

QIcon icon()
{
    QIcon icon;
    for (const int size : { 16, 32, 48, 64, 128 })
        icon.addFile(QStringLiteral(":/icons/varnel-%1.png").arg(size), QSize(size, size));
    // The 256-pixel image carries no size in its name.
    icon.addFile(QStringLiteral(":/icons/varnel.png"), QSize(256, 256));
    return icon;
}

} // namespace ProgramIcon
