#include "AppRoot.h"

#include "SelectKeyFilter.h"
#include "log/Log.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace velmora::ui {

void configureApplication(QGuiApplication &app) {
    // The toolkit's own chatter stays out of our two channels; its warnings still show.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*.debug=false\nqt.*.info=false"));

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication::setApplicationDisplayName(QString());
    QGuiApplication::setOrganizationName(QStringLiteral("Velmora"));
    QGuiApplication::setApplicationName(QStringLiteral("Velmora VPN"));

    // One dark look whatever the system prefers; the QML root fixes the theme to dark too.
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QDirIterator fonts(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf")});
    while (fonts.hasNext()) {
        const QString path = fonts.next();
        if (QFontDatabase::addApplicationFont(path) < 0)
            qCWarning(lcPrint) << "font not loaded:" << path;
    }
    QFont font(QStringLiteral("Poppins"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);

    // Select activates the focused control, as Space does.
    app.installEventFilter(new SelectKeyFilter(&app));
}

QQuickWindow *loadRoot(QQmlApplicationEngine &engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/MyApp.qml")));
    const auto roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

} // namespace velmora::ui
