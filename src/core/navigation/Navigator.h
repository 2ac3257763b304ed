#pragma once

#include <QString>

namespace velmora {

// Moves between screens. Screens are named by their class name ("SplashScreen", "SigninScreen", ...).
class Navigator {
public:
    virtual ~Navigator() = default;
    // Pushes a screen on top of the current one; it slides in from the right.
    virtual void push(const QString &screen) = 0;
    // Returns to the screen below the current one.
    virtual void back() = 0;
    // Replaces the whole stack with one screen.
    virtual void replaceAll(const QString &screen) = 0;
};

} // namespace velmora
