#pragma once

#include <QColor>

// The face the program's blue texts are drawn on, the dialog colour of
// Windows: blue is readable on it (7.5:1), while on a dark theme's face it is
// not, so these places keep it whatever the desktop's colours.
inline QColor lightFace()
{
    return QColor(0xF0, 0xF0, 0xF0);
}
