#pragma once

#include "navigation/Navigator.h"

#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

// The navigation seam as the root's StackView sees it: the logic calls push/back/replaceAll,
// MyApp.qml carries them out on its stack. One instance per run, shared by C++ and QML.
class QmlNavigator : public QObject, public Navigator {
    Q_OBJECT
    QML_NAMED_ELEMENT(Navigation)
    QML_SINGLETON
public:
    // Not default-constructible on purpose: QML must take the instance from create().
    explicit QmlNavigator(QObject *parent);
    ~QmlNavigator() override;

    // The instance QML gets: the one created by the program (or a test) before the root loads.
    static QmlNavigator *instance();
    static QmlNavigator *create(QQmlEngine *, QJSEngine *);

    // Where a screen's view lives; screens without a view yet get the placeholder.
    static QUrl urlFor(const QString &screen);
    // The first screen's view, for the root's stack.
    Q_INVOKABLE QString viewFor(const QString &screen) const { return urlFor(screen).toString(); }
    static QVariantMap propertiesFor(const QString &screen);

    Q_INVOKABLE void push(const QString &screen) override;
    Q_INVOKABLE void back() override;
    Q_INVOKABLE void replaceAll(const QString &screen) override;

signals:
    // `properties` are set on the new screen's view (the placeholder learns which screen it stands for).
    void pushRequested(const QString &url, const QVariantMap &properties);
    void backRequested();
    void replaceAllRequested(const QString &url, const QVariantMap &properties);
};

} // namespace velmora::ui
