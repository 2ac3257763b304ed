#pragma once

#include "navigation/Screens.h"

#include <QVariantMap>

namespace velmora {

// Moves between screens. Arguments are the ones the screen table names for the screen; a move with
// the wrong arguments is refused (logged), never half made.
class Navigator {
public:
    virtual ~Navigator() = default;
    // Pushes a screen on top of the current one; it slides in from the right.
    virtual void push(Screen screen, const QVariantMap &arguments = {}) = 0;
    // Returns to the screen below the current one.
    virtual void back() = 0;
    // Replaces the whole stack with one screen.
    virtual void replaceAll(Screen screen, const QVariantMap &arguments = {}) = 0;
};

} // namespace velmora
