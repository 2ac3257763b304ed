#pragma once

#include "messages/Messenger.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

// The message seam as the root sees it: MyApp.qml shows the message bar and toasts.
class QmlMessenger : public QObject, public Messenger {
    Q_OBJECT
    QML_NAMED_ELEMENT(Messages)
    QML_SINGLETON
public:
    // Not default-constructible on purpose: QML must take the instance from create().
    explicit QmlMessenger(QObject *parent);
    ~QmlMessenger() override;
    static QmlMessenger *instance();
    static QmlMessenger *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void showCustomSnackBar(const QString &message) override;
    Q_INVOKABLE void showToast(const QString &text) override;
    Q_INVOKABLE void showReviewDialog() override;

signals:
    void snackBarRequested(const QString &title, const QString &message);
    void toastRequested(const QString &text);
    void reviewDialogRequested();
};

} // namespace velmora::ui
