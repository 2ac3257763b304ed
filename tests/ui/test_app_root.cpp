// The real root and splash, loaded offscreen: what a user sees first and the window-wide behaviour.
#include "AppRoot.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"
#include "ScreenScaler.h"
#include "settings/AppSettings.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace velmora;

class AppRootTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ui::QmlNavigator> navigator;
    std::unique_ptr<ui::QmlMessenger> messenger;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    QQuickItem *stack() const { return window->findChild<QQuickItem *>("navigationStack"); }
    QQuickItem *currentScreen() const { return stack()->property("currentItem").value<QQuickItem *>(); }

    // Creates a QML snippet as a child of the window's content.
    QQuickItem *addItem(const QByteArray &qml) {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        item->setParentItem(window->contentItem());
        return item;
    }

    void save(const QString &name) {
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(VELMORA_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase() {
        // A light system preference must not lighten the program.
        qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light");
        ui::configureApplication(*qGuiApp);
    }

    void init() {
        navigator = std::make_unique<ui::QmlNavigator>(nullptr);
        messenger = std::make_unique<ui::QmlMessenger>(nullptr);
        engine = std::make_unique<QQmlApplicationEngine>();
        window = ui::loadRoot(*engine);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    void cleanup() {
        engine.reset();
        navigator.reset();
        messenger.reset();
        window = nullptr;
    }

    void splashIsTheFirstScreen() {
        QCOMPARE(window->title(), QString::fromUtf8(kAppTitle));
        QCOMPARE(window->size(), QSize(393, 852));
        QCOMPARE(stack()->property("depth").toInt(), 1);
        QCOMPARE(currentScreen()->objectName(), QStringLiteral("SplashScreen"));

        auto *icon = window->findChild<QQuickItem *>("splashIcon");
        QVERIFY(icon);
        QTRY_COMPARE(icon->property("status").toInt(), 1); // Image.Ready: the asset is shipped
        QCOMPARE(icon->height(), 101.0);
        const QPointF centre = icon->mapToScene(QPointF(icon->width() / 2, icon->height() / 2));
        // Centred up to the half pixel that pixel alignment takes.
        QVERIFY(qAbs(centre.x() - 393.0 / 2) <= 0.5);
        QVERIFY(qAbs(centre.y() - 852.0 / 2) <= 0.5);
        save(QStringLiteral("splash"));

        // The backdrop is the dark navy of the gradient at the top-left, the icon is drawn in the middle.
        const QImage image = window->grabWindow();
        QCOMPARE(image.pixelColor(5, 5).name(), QStringLiteral("#151c2f"));
        QVERIFY(image.pixelColor(int(centre.x()), int(centre.y())) != image.pixelColor(5, 5));
    }

    void themeStaysDark() {
        QQuickItem *probe = addItem("import QtQuick\nimport QtQuick.Controls.Material\n"
                                    "Item { property int theme: Material.theme }");
        QVERIFY(probe);
        QCOMPARE(probe->property("theme").toInt(), 1); // Material.Dark
        QCOMPARE(window->color(), QColor(Qt::black));
    }

    void navigationSeamDrivesTheStack() {
        auto *nav = ui::QmlNavigator::instance();
        QCOMPARE(nav, navigator.get());

        nav->push(QStringLiteral("SigninScreen"));
        QTRY_COMPARE(stack()->property("depth").toInt(), 2);
        QCOMPARE(currentScreen()->objectName(), QStringLiteral("SigninScreen"));
        // The pushed screen slides in from the right.
        QTRY_VERIFY(currentScreen()->x() > 0);
        QTRY_COMPARE(currentScreen()->x(), 0.0);

        nav->back();
        QTRY_COMPARE(stack()->property("depth").toInt(), 1);
        QCOMPARE(currentScreen()->objectName(), QStringLiteral("SplashScreen"));

        nav->back(); // nothing below the first screen
        QTest::qWait(50);
        QCOMPARE(stack()->property("depth").toInt(), 1);

        nav->push(QStringLiteral("SignUpScreen"));
        nav->replaceAll(QStringLiteral("BottomNavScreen"));
        QTRY_COMPARE(currentScreen()->objectName(), QStringLiteral("BottomNavScreen"));
        QCOMPARE(stack()->property("depth").toInt(), 1);
    }

    void scalerFollowsTheWindow() {
        auto *scaler = engine->singletonInstance<ui::ScreenScaler *>(qmlTypeId("Velmora", 1, 0, "Scaler"));
        QVERIFY(scaler);
        QCOMPARE(scaler->wf(), 1.0);
        window->resize(786, 426);
        QTRY_COMPARE(scaler->wf(), 2.0);
        QCOMPARE(scaler->hf(), 0.5);
        QCOMPARE(scaler->spf(), 2.0);
        // The backdrop still covers the whole window.
        QTRY_COMPARE(currentScreen()->width(), 786.0);
        QCOMPARE(currentScreen()->height(), 426.0);
    }

    void messageBarIsTitledErrorAndSlidesIn() {
        auto *bar = window->findChild<QQuickItem *>("snackBar");
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        const QString text = QStringLiteral("Please activate your account to continue. ").repeated(4);
        messenger->showCustomSnackBar(text);
        QTRY_VERIFY(bar->isVisible());
        // Floating 20 px above the bottom edge once in.
        QTRY_COMPARE(bar->y() + bar->height(), 852.0 - 20);
        QCOMPARE(bar->findChild<QQuickItem *>("snackBarTitle")->property("text").toString(), QStringLiteral("Error"));
        QCOMPARE(bar->findChild<QQuickItem *>("snackBarMessage")->property("text").toString(), text);
        QVERIFY(bar->height() > 80); // a long message wraps and the bar grows
        save(QStringLiteral("snackbar"));
        // Gone again after its stay.
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 6000);
    }

    void selectKeyActivatesTheFocusedControl() {
        // A control that reacts to the activation key (Space) but knows nothing of Select.
        QQuickItem *control = addItem("import QtQuick\n"
                                      "Item { property int activations: 0; Keys.onSpacePressed: activations++ }");
        QVERIFY(control);
        control->forceActiveFocus();
        QVERIFY(control->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Select);
        QCOMPARE(control->property("activations").toInt(), 1);
        // Only the Select key alone.
        QTest::keyClick(window, Qt::Key_Select, Qt::ShiftModifier);
        QCOMPARE(control->property("activations").toInt(), 1);

        QQuickItem *button = addItem("import QtQuick\nimport QtQuick.Controls\n"
                                     "Button { property int presses: 0; text: \"Go\"; onClicked: presses++ }");
        QVERIFY(button);
        button->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Select);
        QCOMPARE(button->property("presses").toInt(), 1);
    }
};

QTEST_MAIN(AppRootTest)
#include "test_app_root.moc"
