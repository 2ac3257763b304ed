#include "AppRoot.h"

#include "HiddenTextAccessible.h"
#include "RawImages.h"
#include "SelectKeyFilter.h"
#include "log/Log.h"
#include "widgets/PasswordGenerator.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QResource>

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

    // The fonts themselves are registered by ensureFonts(), after the splash's first frame: the
    // splash draws no text. The family is resolved when text is first laid out.
    QFont font(QStringLiteral("Poppins"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);

    // Select activates the focused control, as Space does.
    app.installEventFilter(new SelectKeyFilter(&app));

    // A password field is named for assistive technology, and its text stays hidden there too.
    installHiddenTextAccessibility();
}

void ensureFonts() {
    // Poppins, Roboto and the icon font are compiled in, so the look does not depend on what the
    // machine has installed.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    QStringList loaded;
    QDirIterator fonts(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf")});
    while (fonts.hasNext()) {
        const QString path = fonts.next();
        // Stored uncompressed in the program, a font is handed over where it lies instead of being
        // read into a copy: only the parts of it that are drawn are ever brought into memory.
        const QResource resource(path);
        const int id = resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char *>(resource.data()), resource.size()))
                           : QFontDatabase::addApplicationFont(path);
        if (id < 0)
            qCWarning(lcPrint) << "font not loaded:" << path;
        else
            loaded += QFontDatabase::applicationFontFamilies(id);
    }
    for (const QString &family : requiredFontFamilies()) {
        if (!loaded.contains(family))
            qCWarning(lcPrint) << "font family missing:" << family;
    }
}

QStringList requiredFontFamilies() {
    return {QStringLiteral("Poppins"), QStringLiteral("Roboto"), QStringLiteral("Material Icons"),
            QStringLiteral("Material Icons Outlined")};
}

QString PasswordSource::generatePassword(int length) const {
    return velmora::generatePassword(length);
}

QQuickWindow *loadRoot(QQmlApplicationEngine &engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QLatin1String(RawImageProvider::kId)))
        engine.addImageProvider(QLatin1String(RawImageProvider::kId), new RawImageProvider);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/MyApp.qml")));
    const auto roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    // The fonts follow the first frame, so the next screen finds them ready; a screen that comes
    // sooner (a window started minimised draws no frame) gets them from the navigator first.
    if (window)
        QObject::connect(window, &QQuickWindow::frameSwapped, window, ensureFonts,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    return window;
}

} // namespace velmora::ui
