#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace velmora::ui {

// Window-wide set-up done once before the root is built: style, fonts, locale, logging rules,
// the Select key. The same code runs in the product and in the UI tests.
void configureApplication(QGuiApplication &app);

// Builds the root (MyApp) in the engine and returns its window, or nullptr when it failed to load.
QQuickWindow *loadRoot(QQmlApplicationEngine &engine);

// The font families compiled into qrc:/fonts and registered by configureApplication().
QStringList requiredFontFamilies();

// QML's way to the password generator (velmora::generatePassword), for the password field's
// "Generate Password" button: Passwords.generatePassword(16).
class PasswordSource : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Passwords)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString generatePassword(int length) const;
};

} // namespace velmora::ui
