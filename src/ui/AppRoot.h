#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace velmora::ui {

// Window-wide set-up done once before the root is built: style, application font, locale, logging rules,
// the Select key, what assistive technology reads of password fields. The same code runs in the product
// and in the UI tests.
void configureApplication(QGuiApplication &app);

// Registers the compiled-in fonts (qrc:/fonts) once; later calls do nothing. Called before any
// text is shown: after the splash's first frame, and by the navigator and the message bar before
// they bring anything new on screen.
void ensureFonts();

// Builds the root (MyApp) in the engine and returns its window, or nullptr when it failed to load.
QQuickWindow *loadRoot(QQmlApplicationEngine &engine);

// The font families compiled into qrc:/fonts and registered by ensureFonts().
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
