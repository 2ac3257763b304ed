#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <span>

namespace velmora {

// Every screen of the program. Navigation, the controllers and the views name screens by this
// value; its text (the class name) is only for logs and object names.
enum class Screen {
    SplashScreen,
    Onborading,
    SigninScreen,
    SignUpScreen,
    ForgotScreen,
    VerifyScreen,
    VersionScreen,
    BottomNavScreen,
    // The main shell's tabs: hosted by BottomNavScreen, never pushed on the navigation stack.
    Home,
    SelectCountryScreen,
    Settings,
};

// One row per screen: where its view lives and the arguments it takes. Adding a screen is one row
// here, its state type and its view.
struct ScreenRow {
    Screen screen;
    const char *name;
    // Relative to the QML module's root; empty while the screen has no view of its own yet.
    const char *view;
    // Names of the arguments the view takes (its required properties), all of them mandatory.
    QStringList arguments;
    bool tab = false;
};

std::span<const ScreenRow> screenTable();
const ScreenRow &screenRow(Screen screen);
QString screenName(Screen screen);
std::optional<Screen> screenFromName(const QString &name);

// Empty when `arguments` are exactly what `screen` takes; otherwise why not (names only, no values).
QString checkScreenArguments(Screen screen, const QVariantMap &arguments);

} // namespace velmora
