#include "QmlNavigator.h"

#include "log/Log.h"

#include <QHash>
#include <QJSEngine>

namespace velmora::ui {

namespace {
QmlNavigator *s_instance = nullptr;

const QHash<QString, QString> &screenViews() {
    static const QHash<QString, QString> views{
        {QStringLiteral("SplashScreen"), QStringLiteral("Screens/splash/SplashScreen.qml")},
    };
    return views;
}
} // namespace

QmlNavigator::QmlNavigator(QObject *parent) : QObject(parent) {
    if (!s_instance)
        s_instance = this;
}

QmlNavigator::~QmlNavigator() {
    if (s_instance == this)
        s_instance = nullptr;
}

QmlNavigator *QmlNavigator::instance() { return s_instance; }

QmlNavigator *QmlNavigator::create(QQmlEngine *, QJSEngine *) {
    if (s_instance) {
        QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
        return s_instance;
    }
    return new QmlNavigator(nullptr); // owned by the engine
}

QUrl QmlNavigator::urlFor(const QString &screen) {
    const QString view = screenViews().value(screen, QStringLiteral("Screens/PlaceholderScreen.qml"));
    return QUrl(QStringLiteral("qrc:/qt/qml/Velmora/") + view);
}

QVariantMap QmlNavigator::propertiesFor(const QString &screen) {
    if (screenViews().contains(screen))
        return {};
    return {{QStringLiteral("screenName"), screen}};
}

void QmlNavigator::push(const QString &screen) {
    qCDebug(lcPrint).noquote() << "push" << screen;
    emit pushRequested(viewFor(screen), propertiesFor(screen));
}

void QmlNavigator::back() { emit backRequested(); }

void QmlNavigator::replaceAll(const QString &screen) {
    qCDebug(lcPrint).noquote() << "replace all with" << screen;
    emit replaceAllRequested(viewFor(screen), propertiesFor(screen));
}

} // namespace velmora::ui
