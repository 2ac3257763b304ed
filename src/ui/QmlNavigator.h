#pragma once

#include "navigation/Navigator.h"

#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

// The navigation seam as the root's StackView sees it: the logic calls push/back/replaceAll, the
// root (MyApp.qml) carries them out on its stack with the view and properties given here. Views and
// their arguments come from the screen table. One instance per run, shared by C++ and QML.
class QmlNavigator : public QObject, public Navigator {
    Q_OBJECT
    QML_NAMED_ELEMENT(Navigation)
    QML_SINGLETON
public:
    // Not default-constructible on purpose: QML must take the instance from create().
    explicit QmlNavigator(QObject *parent);
    ~QmlNavigator() override;

    static QmlNavigator *instance();
    static QmlNavigator *create(QQmlEngine *, QJSEngine *);

    // Where a screen's view lives. The view is created with the screen's arguments as its
    // properties.
    static QUrl viewUrl(Screen screen);

    // The first screen's view, for the root's stack.
    Q_INVOKABLE QString initialView() const;
    // A tab's view, for the main shell. Empty for a name that is not a tab.
    Q_INVOKABLE QString tabView(const QString &tab) const;

    void push(Screen screen, const QVariantMap &arguments = {}) override;
    void back() override;
    void replaceAll(Screen screen, const QVariantMap &arguments = {}) override;

signals:
    void pushRequested(const QString &url, const QVariantMap &properties);
    void backRequested();
    void replaceAllRequested(const QString &url, const QVariantMap &properties);
};

} // namespace velmora::ui
