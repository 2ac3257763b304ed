#pragma once

#include <QList>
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

// What the main shell's tab bar shows for a tab: the label and the icon pair (names of entries of
// the theme's icon table: the first while the tab is selected, the second otherwise).
struct TabItem {
    const char *label;
    const char *selectedIcon;
    const char *icon;
};

// One row per screen: where its view lives and the arguments it takes. Adding a screen is one row
// here, its state type and its view; a tab of the main shell carries its tab bar item too, and the
// tabs appear in the bar in the table's order.
struct ScreenRow {
    Screen screen;
    const char *name;
    // Relative to the QML module's root.
    const char *view;
    // Names of the arguments the view takes (its required properties), all of them mandatory.
    QStringList arguments;
    std::optional<TabItem> tab = std::nullopt;
};

std::span<const ScreenRow> screenTable();
const ScreenRow &screenRow(Screen screen);
QString screenName(Screen screen);
std::optional<Screen> screenFromName(const QString &name);
// The main shell's tabs, in the bar's order (position = `tabIndex`).
QList<Screen> tabScreens();

// Empty when `arguments` are exactly what `screen` takes; otherwise why not (names only, no values).
QString checkScreenArguments(Screen screen, const QVariantMap &arguments);

} // namespace velmora
