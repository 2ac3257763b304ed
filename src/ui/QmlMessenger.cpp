/*
 * Turns message calls into signals, registering the fonts first because text is about to be shown.
 * The first object constructed becomes the shared instance that create() hands to QML.
 */
#include "QmlMessenger.h"

#include "AppRoot.h"

#include <QJSEngine>

namespace velmora::ui {

namespace {
QmlMessenger *s_instance = nullptr;
}

QmlMessenger::QmlMessenger(QObject *parent) : QObject(parent) {
    if (!s_instance)
        s_instance = this;
}

QmlMessenger::~QmlMessenger() {
    // A later object's end must not clear the pointer to the first.
    if (s_instance == this)
        s_instance = nullptr;
}

QmlMessenger *QmlMessenger::instance() {
    return s_instance;
}

QmlMessenger *QmlMessenger::create(QQmlEngine *, QJSEngine *) {
    if (s_instance) {
        // Otherwise the engine would own the singleton and delete it, although C++ holds it.
        QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
        return s_instance;
    }
    return new QmlMessenger(nullptr);
}

// The bar is titled "Error" for every message, notices included.
void QmlMessenger::showCustomSnackBar(const QString &message) {
    ensureFonts();
    emit snackBarRequested(QStringLiteral("Error"), message);
}

void QmlMessenger::showToast(const QString &text) {
    ensureFonts();
    emit toastRequested(text);
}

void QmlMessenger::showReviewDialog() {
    ensureFonts();
    emit reviewDialogRequested();
}

} // namespace velmora::ui
