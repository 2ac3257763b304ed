#pragma once

// The real root window with the real views, offscreen on the software renderer, on the fakes of
// ControllerRig (with the window's own navigator and message bar). Tests drive it the way a user
// does: mouse clicks and key presses on the window, never calling a view's slots.
#include "AccessibilityWalk.h"
#include "AppRoot.h"
#include "ControllerRig.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"
#include "WindowInput.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

namespace velmora::test {

class UiRig {
public:
    std::unique_ptr<ui::QmlNavigator> navigator = std::make_unique<ui::QmlNavigator>(nullptr);
    std::unique_ptr<ui::QmlMessenger> messenger = std::make_unique<ui::QmlMessenger>(nullptr);
    std::unique_ptr<ControllerRig> rig = std::make_unique<ControllerRig>(navigator.get(), messenger.get());
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    // Loads the root. The splash stays put (its connectivity query is held) until stop().
    bool start() {
        rig->connectivity.gated = true;
        engine = std::make_unique<QQmlApplicationEngine>();
        rig->context->attach(*engine);
        window = ui::loadRoot(*engine);
        return window && QTest::qWaitForWindowExposed(window);
    }

    // Lets the splash's routing end (offline, no request) while everything it uses is alive, then
    // takes the window down.
    void stop() {
        if (engine && window) {
            QSignalSpy routed(navigator.get(), &ui::QmlNavigator::replaceAllRequested);
            rig->connectivity.kinds = QList<ConnectionKind>{ConnectionKind::None};
            rig->connectivity.release();
            routed.wait(5000);
            rig->settle();
        }
        engine.reset();
        rig.reset();
        navigator.reset();
        messenger.reset();
        window = nullptr;
    }

    QQuickItem *stack() const { return window->findChild<QQuickItem *>(QStringLiteral("navigationStack")); }
    QQuickItem *currentScreen() const { return stack()->property("currentItem").value<QQuickItem *>(); }
    int depth() const { return stack()->property("depth").toInt(); }
    // The stack has no transition running.
    bool settled() const { return !stack()->property("busy").toBool(); }

    // Shows `screen` alone, as a navigation would, and waits until it is in place.
    QQuickItem *show(Screen screen, const QVariantMap &arguments = {}) {
        navigator->replaceAll(screen, arguments);
        return waitForScreen(screen);
    }
    // Waits until `screen` is the current one and the stack is at rest.
    QQuickItem *waitForScreen(Screen screen) {
        const QString name = screenName(screen);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            if (currentScreen() && currentScreen()->objectName() == name && settled())
                return currentScreen();
            QTest::qWait(10);
        }
        return nullptr;
    }

    // In the current screen: its objects, then its visual tree (delegates of a Repeater or a list
    // view are not QObject children of the screen).
    template <typename T = QQuickItem> T *find(const QString &objectName) const {
        QQuickItem *screen = currentScreen();
        if (!screen)
            return nullptr;
        if (T *found = screen->findChild<T *>(objectName))
            return found;
        return qobject_cast<T *>(findVisual(screen, objectName));
    }
    static QQuickItem *findVisual(QQuickItem *root, const QString &objectName) {
        // Below `root` only, as find() asks after the screen's own objects.
        for (QQuickItem *child : root ? root->childItems() : QList<QQuickItem *>())
            if (QQuickItem *found = test::findVisual(child, objectName))
                return found;
        return nullptr;
    }
    // Anywhere in the window (dialogs and popups live outside the screen).
    template <typename T = QQuickItem> T *findAnywhere(const QString &objectName) const {
        return window->findChild<T *>(objectName);
    }

    // A real left click at the centre of `item` (or at `at`, in the item's coordinates).
    void click(QQuickItem *item, std::optional<QPointF> at = std::nullopt) {
        QVERIFY(item);
        const QPointF local = at.value_or(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(local).toPoint());
    }
    void type(const QString &text) { typeText(window, text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(window, key, modifiers); }

    // Presses Tab until `item` has the keyboard focus; the number of presses, or -1.
    int tabTo(QQuickItem *item, int limit = 30) {
        for (int presses = 1; presses <= limit; ++presses) {
            key(Qt::Key_Tab);
            if (item->hasActiveFocus())
                return presses;
        }
        return -1;
    }

    // Names that differ from a control's visible text on purpose (accessibilityFaults()).
    QStringList statedNames;

    // A PNG of the window in the build tree's screenshots folder; then the accessibility walk over
    // what it shows (every state a view test pictures is walked).
    void save(const QString &name) {
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QDir().mkpath(QStringLiteral(VELMORA_SCREENSHOT_DIR));
        QVERIFY(image.save(QStringLiteral(VELMORA_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
        const QStringList faults = accessibilityFaults(window, statedNames);
        QVERIFY2(faults.isEmpty(),
                 qPrintable(name + QStringLiteral(":\n  ") + faults.join(QStringLiteral("\n  "))));
    }
};

} // namespace velmora::test
