/*
 * Holds the table that ties each screen to its name, view file, arguments and optional tab item,
 * and answers lookups on it. The other functions all read that one table, so a name, a tab
 * position and an argument check cannot disagree about a screen.
 */
#include "Screens.h"

#include <algorithm>
#include <array>

namespace velmora {

namespace {
// Built on the first call and kept until the program ends, which is why spans and row references
// into it stay valid. The array size must grow with each added row.
const std::array<ScreenRow, 11> &rows() {
    static const std::array<ScreenRow, 11> table{{
        {Screen::SplashScreen, "SplashScreen", "Screens/splash/SplashScreen.qml", {}},
        {Screen::Onborading, "Onborading", "Screens/Onborading_screen/Onborading.qml", {}},
        // Opened as the root of a signed-out start its sign-up link pushes the sign-up screen;
        // opened from the sign-up screen, the link goes back to it.
        {Screen::SigninScreen,
         "SigninScreen",
         "Screens/Signin/SigninScreen.qml",
         {QStringLiteral("opensSignUp")}},
        {Screen::SignUpScreen, "SignUpScreen", "Screens/signUp/SignUpScreen.qml", {}},
        {Screen::ForgotScreen, "ForgotScreen", "Screens/forgotPassword/ForgotScreen.qml", {}},
        {Screen::VerifyScreen, "VerifyScreen", "Screens/verified/VerifyScreen.qml", {}},
        {Screen::VersionScreen, "VersionScreen", "Screens/version/VersionScreen.qml", {}},
        {Screen::BottomNavScreen, "BottomNavScreen", "Screens/bottomNav/bottomNav.qml", {}},
        // The main shell's tabs, in the bar's order.
        {Screen::Home, "Home", "Screens/home/Home.qml", {}, TabItem{"Home", "home", "homeOutline"}},
        {Screen::SelectCountryScreen,
         "SelectCountryScreen",
         "Screens/selectcountry/select_country.qml",
         {},
         TabItem{"Locations", "location", "locationOutline"}},
        {Screen::Settings,
         "Settings",
         "Screens/Settings/Settings.qml",
         {},
         TabItem{"Settings", "settings", "settingsOutline"}},
    }};
    return table;
}
} // namespace

std::span<const ScreenRow> screenTable() {
    return rows();
}

const ScreenRow &screenRow(Screen screen) {
    const auto &table = rows();
    const auto it =
        std::find_if(table.begin(), table.end(), [screen](const ScreenRow &r) { return r.screen == screen; });
    // Each Screen value needs a row; this check runs only in builds with assertions enabled.
    Q_ASSERT(it != table.end());
    return *it;
}

QString screenName(Screen screen) {
    return QString::fromLatin1(screenRow(screen).name);
}

// The match is exact, including case; an unknown name gives no screen.
std::optional<Screen> screenFromName(const QString &name) {
    for (const ScreenRow &row : rows())
        if (name == QLatin1String(row.name))
            return row.screen;
    return std::nullopt;
}

// Table order gives the tab positions: Home 0, SelectCountryScreen 1, Settings 2.
QList<Screen> tabScreens() {
    QList<Screen> out;
    for (const ScreenRow &row : rows())
        if (row.tab)
            out << row.screen;
    return out;
}

// Missing arguments are reported before surplus ones, and only the first problem is returned.
// SigninScreen with an empty map gives "SigninScreen needs the argument opensSignUp".
QString checkScreenArguments(Screen screen, const QVariantMap &arguments) {
    const ScreenRow &row = screenRow(screen);
    for (const QString &name : row.arguments)
        if (!arguments.contains(name))
            return QStringLiteral("%1 needs the argument %2").arg(QLatin1String(row.name), name);
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        if (!row.arguments.contains(it.key()))
            return QStringLiteral("%1 takes no argument %2").arg(QLatin1String(row.name), it.key());
    return {};
}

} // namespace velmora
