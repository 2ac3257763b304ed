/*
 * Turns navigation calls into signals that carry a view's URL and its properties. push() and
 * replaceAll() check the arguments first, then register the fonts, then emit; a refused call emits
 * nothing. The first navigator constructed is the shared one, so one made in C++ has to exist
 * before QML first calls create(), or the engine gets its own.
 */
#include "QmlNavigator.h"

#include "AppRoot.h"

#include "log/Log.h"

#include <QJSEngine>

namespace velmora::ui {

namespace {
QmlNavigator *s_instance = nullptr;

bool argumentsFit(Screen screen, const QVariantMap &arguments) {
    // An empty text means that the arguments fit.
    if (const QString problem = checkScreenArguments(screen, arguments); !problem.isEmpty()) {
        qCWarning(lcLog).noquote() << "navigation refused:" << problem;
        return false;
    }
    return true;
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

QmlNavigator *QmlNavigator::instance() {
    return s_instance;
}

QmlNavigator *QmlNavigator::create(QQmlEngine *, QJSEngine *) {
    if (s_instance) {
        QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
        return s_instance;
    }
    return new QmlNavigator(nullptr); // owned by the engine
}

QUrl QmlNavigator::viewUrl(Screen screen) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Velmora/") + QLatin1String(screenRow(screen).view));
}

QString QmlNavigator::initialView() const {
    return viewUrl(Screen::SplashScreen).toString();
}

QString QmlNavigator::tabView(const QString &tab) const {
    const auto screen = screenFromName(tab);
    // An unknown name and a screen that is not a tab both give an empty string; the optional is
    // tested first because the lookup dereferences it.
    if (!screen || !screenRow(*screen).tab)
        return {};
    return viewUrl(*screen).toString();
}

void QmlNavigator::push(Screen screen, const QVariantMap &arguments) {
    if (!argumentsFit(screen, arguments))
        return;
    qCDebug(lcPrint).noquote() << "push" << screenName(screen);
    // Comes before the signal, since a directly connected receiver builds the view during the
    // emit.
    ensureFonts(); // the new screen's text
    emit pushRequested(viewUrl(screen).toString(), arguments);
}

void QmlNavigator::back() {
    emit backRequested();
}

void QmlNavigator::replaceAll(Screen screen, const QVariantMap &arguments) {
    if (!argumentsFit(screen, arguments))
        return;
    qCDebug(lcPrint).noquote() << "replace all with" << screenName(screen);
    ensureFonts(); // the new screen's text
    emit replaceAllRequested(viewUrl(screen).toString(), arguments);
}

} // namespace velmora::ui
