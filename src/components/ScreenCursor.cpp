/*
 * Works directly on Qt's override cursor stack and keeps no state of its own.
 */
#include "ScreenCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace ScreenCursor {

void set(Qt::CursorShape shape)
{
    if (shape == Qt::ArrowCursor) {
        // Pops until the stack is empty, overrides set elsewhere included.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    } else if (QGuiApplication::overrideCursor()) {
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shape));
    }
}

} // namespace ScreenCursor
