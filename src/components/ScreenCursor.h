#pragma once

#include <Qt>

// The one cursor of the whole application, as a single value: setting a shape
// replaces the previous one and Qt::ArrowCursor means "no override". Qt keeps a
// stack of override cursors instead; this keeps it at most one deep.
namespace ScreenCursor {
void set(Qt::CursorShape shape);
}
