#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace velmora {
class HomeController;
}

namespace velmora::ui {

// What the screens reach of the shared logic: the one HomeController and the screens' start-up work.
class AppBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(QObject *home READ home CONSTANT)
public:
    explicit AppBridge(QObject *parent);
    static AppBridge *create(QQmlEngine *, QJSEngine *) { return new AppBridge(nullptr); }

    QObject *home() const;
    // The first screen's routing; started when the splash is created, not waited for.
    Q_INVOKABLE void startSplash();
};

} // namespace velmora::ui
