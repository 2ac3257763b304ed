#pragma once

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace velmora::ui {

// Window-wide set-up done once before the root is built: style, fonts, locale, logging rules,
// the Select key. The same code runs in the product and in the UI tests.
void configureApplication(QGuiApplication &app);

// Builds the root (MyApp) in the engine and returns its window, or nullptr when it failed to load.
QQuickWindow *loadRoot(QQmlApplicationEngine &engine);

} // namespace velmora::ui
