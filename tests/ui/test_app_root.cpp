// The real root and splash, loaded offscreen: what a user sees first and the window-wide behaviour.
#include "FirstFrame.h"
#include "RawImages.h"
#include "ScreenScaler.h"
#include "UiRig.h"
#include "screens/HomeScreenState.h"
#include "settings/AppSettings.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;

class AppRootTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UiRig> ui;
    QQuickWindow *window = nullptr;

    QQuickItem *stack() const { return ui->stack(); }
    QQuickItem *currentScreen() const { return ui->currentScreen(); }

    // Creates a QML snippet as a child of the window's content.
    QQuickItem *addItem(const QByteArray &qml) {
        QQmlComponent component(ui->engine.get());
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        item->setParentItem(window->contentItem());
        return item;
    }

    void save(const QString &name) { ui->save(name); }

private slots:
    void initTestCase() {
        // A light system preference must not lighten the program.
        qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light");
        ui::configureApplication(*qGuiApp);
    }

    void init() {
        ui = std::make_unique<test::UiRig>();
        QVERIFY(ui->start());
        window = ui->window;
    }

    void cleanup() {
        ui->stop();
        ui.reset();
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
        QCOMPARE(nav, ui->navigator.get());

        nav->push(Screen::SignUpScreen);
        QTRY_COMPARE(stack()->property("depth").toInt(), 2);
        QCOMPARE(currentScreen()->objectName(), QStringLiteral("SignUpScreen"));
        // The pushed screen slides in from the right.
        QTRY_VERIFY(currentScreen()->x() > 0);
        QTRY_COMPARE(currentScreen()->x(), 0.0);

        nav->back();
        QTRY_COMPARE(stack()->property("depth").toInt(), 1);
        QCOMPARE(currentScreen()->objectName(), QStringLiteral("SplashScreen"));

        nav->back(); // nothing below the first screen
        QTest::qWait(50);
        QCOMPARE(stack()->property("depth").toInt(), 1);

        nav->push(Screen::SignUpScreen);
        nav->replaceAll(Screen::BottomNavScreen);
        QTRY_COMPARE(currentScreen()->objectName(), QStringLiteral("BottomNavScreen"));
        QCOMPARE(stack()->property("depth").toInt(), 1);

        // Arguments reach the new screen; a move with the wrong ones is refused, not half made.
        nav->replaceAll(Screen::SigninScreen, {{"opensSignUp", true}});
        QTRY_COMPARE(currentScreen()->objectName(), QStringLiteral("SigninScreen"));
        // The argument reached the screen's state (or, while a screen has no view, its placeholder).
        QObject *state = currentScreen()->findChild<QObject *>("state");
        QCOMPARE(state ? state->property("opensSignUp")
                       : currentScreen()->property("arguments").toMap().value("opensSignUp"),
                 QVariant(true));
        nav->push(Screen::SigninScreen, {{"nonsense", 1}});
        nav->push(Screen::SigninScreen);
        QTest::qWait(50);
        QCOMPARE(stack()->property("depth").toInt(), 1);
    }

    // The splash's icon as bare pixels: the size that covers the one asked for (devices with two
    // pixels per point ask for twice the size), or the largest; nothing for an unknown name or a
    // file of the wrong length.
    void rawPictures_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("served");
        QTest::newRow("as shown") << "splash-icon" << QSize(101, 101) << QSize(101, 101);
        QTest::newRow("smaller") << "splash-icon" << QSize(40, 40) << QSize(101, 101);
        QTest::newRow("no size asked") << "splash-icon" << QSize() << QSize(101, 101);
        QTest::newRow("one and a half") << "splash-icon" << QSize(152, 152) << QSize(202, 202);
        QTest::newRow("twice") << "splash-icon" << QSize(202, 202) << QSize(202, 202);
        QTest::newRow("larger than any") << "splash-icon" << QSize(500, 500) << QSize(202, 202);
        QTest::newRow("unknown") << "splash" << QSize(101, 101) << QSize(0, 0);
    }
    void rawPictures() {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        ui::RawImageProvider provider;
        QSize size(-2, -2);
        const QImage image = provider.requestImage(id, &size, requested);
        QTEST(image.size(), "served");
        QCOMPARE(size, image.size());
        if (!image.isNull()) { // the middle of the shield is opaque, its corner clear
            QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        }
    }
    void rawPictureOfTheWrongLength() {
        QVERIFY(!ui::RawImageProvider::fromBytes(QByteArray(4 * 3 * 2, 'x'), 3, 2).isNull());
        QVERIFY(ui::RawImageProvider::fromBytes(QByteArray(4 * 3 * 2 - 1, 'x'), 3, 2).isNull());
        QVERIFY(ui::RawImageProvider::fromBytes(QByteArray(4 * 3 * 2 + 1, 'x'), 3, 2).isNull());
        QVERIFY(ui::RawImageProvider::fromBytes(QByteArray(), 0, 0).isNull());
    }

    // The first frame waits for none of the splash's work: its state asks for nothing before the
    // window has drawn the splash, and starts right after.
    void splashWorkFollowsTheFirstFrame() {
        ui->stop();
        ui = std::make_unique<test::UiRig>();
        ui->rig->connectivity.gated = true;
        ui->engine = std::make_unique<QQmlApplicationEngine>();
        ui->rig->context->attach(*ui->engine);
        window = ui->window = ui::loadRoot(*ui->engine);
        QVERIFY(window);
        QCOMPARE(currentScreen()->objectName(), QStringLiteral("SplashScreen"));
        QCOMPARE(ui->rig->connectivity.queries, 0);

        int queriesAtFirstFrame = -1;
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [&] {
                if (queriesAtFirstFrame < 0)
                    queriesAtFirstFrame = ui->rig->connectivity.queries;
            },
            Qt::DirectConnection);
        QTRY_COMPARE(ui->rig->connectivity.queries, 1);
        QCOMPARE(queriesAtFirstFrame, 0);
    }

    // When the first frame is passed: at the window's first frame, or at once when the window is
    // minimised or hidden (started minimised at login: it may draw nothing for a long time). A
    // window that is still being built (not shown yet) is no such window.
    void firstFrameGate_data() {
        QTest::addColumn<QString>("before"); // done to the window before the gate watches it
        QTest::addColumn<QString>("after");  // done after, before the event loop runs
        QTest::addColumn<bool>("passedAtOnce");
        QTest::newRow("shown") << "show"
                               << "" << false;
        QTest::newRow("not shown yet") << ""
                                       << "" << false;
        QTest::newRow("minimised before") << "showMinimized"
                                          << "" << true;
        QTest::newRow("minimised after") << "show"
                                         << "showMinimized" << true;
        QTest::newRow("hidden after") << "show"
                                      << "hide" << true;
    }
    void firstFrameGate() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QQuickWindow other;
        const auto apply = [&other](const QString &what) {
            if (!what.isEmpty())
                QVERIFY(QMetaObject::invokeMethod(&other, qPrintable(what)));
        };
        apply(before);
        ui::FirstFrameGate gate;
        QSignalSpy passed(&gate, &ui::FirstFrameGate::passedChanged);
        gate.watch(&other);
        apply(after);
        QTEST(gate.passed(), "passedAtOnce");
        if (!gate.passed()) {
            other.show();
            QTRY_VERIFY(gate.passed());
        }
        QCOMPARE(passed.size(), 1);
    }
    // A window that draws nothing (never exposed) holds start-up back no longer than the deadline.
    void firstFrameGateHasADeadline() {
        QQuickWindow never;
        ui::FirstFrameGate gate;
        QSignalSpy passed(&gate, &ui::FirstFrameGate::passedChanged);
        gate.watch(&never, std::chrono::milliseconds(100));
        QTest::qWait(20);
        QVERIFY(!gate.passed());
        QTRY_VERIFY(gate.passed());
        QCOMPARE(passed.size(), 1);
    }

    // The splash's state runs the routing once the view is complete and replaces the splash.
    void splashStateRoutes() {
        QCOMPARE(currentScreen()->objectName(), QStringLiteral("SplashScreen"));
        ui->rig->connectivity.kinds = QList<ConnectionKind>{ConnectionKind::None};
        ui->rig->connectivity.release();
        QTRY_COMPARE(currentScreen()->objectName(), QStringLiteral("Onborading"));
        QCOMPARE(stack()->property("depth").toInt(), 1);
    }

    // A view's state is created with the view, starts when the view is complete, and its tear-down
    // runs when the view goes: here the Home tab's view, driven by a real mouse click.
    void homeViewOwnsItsState() {
        ui->rig->seed(
            {{"private", "YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="},
             {"ip", "10.8.0.2"},
             {"servers",
              R"([{"country_name":"Germany","country_code":"de","cities":[{"city_name":"Berlin","servers":[{"ip":"198.51.100.7","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]}])"}});
        QCoro::waitFor(ui->rig->home->getServers(false));
        ui->rig->clock.settleShortWaits = true;
        ui->rig->pinger.script = {test::FakePinger::timeout()};

        QQmlComponent component(ui->engine.get(), ui::QmlNavigator::viewUrl(Screen::Home));
        QPointer<QQuickItem> view = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        view->setParentItem(window->contentItem());
        view->setSize(window->size());
        auto *state = view->findChild<HomeScreenState *>("homeState");
        QVERIFY(state);
        QTRY_VERIFY(ui->rig->tunnel.calls.contains("stage")); // its start-up steps ran
        ui->rig->settle();
        QCOMPARE(state->status(), QStringLiteral("Disconnected"));

        auto *power = view->findChild<QQuickItem *>("powerButton");
        QVERIFY(power);
        QCOMPARE(power->property("text").toString(), QStringLiteral("Connect"));
        QTest::mouseClick(window, Qt::LeftButton, {},
                          power->mapToScene(power->boundingRect().center()).toPoint());
        QTRY_COMPARE(state->status(), QStringLiteral("connecting"));
        QCOMPARE(power->property("text").toString(), QStringLiteral("Disconnect"));
        save(QStringLiteral("home-connecting"));

        // Gone while connecting: the tear-down stops the half-made tunnel.
        QPointer<HomeScreenState> watched(state);
        delete view.data();
        QVERIFY(!watched);
        QVERIFY(ui->rig->tunnel.calls.contains("stop"));
        ui->rig->settle();
        QVERIFY(!ui->rig->store->value("index"));
    }

    void scalerFollowsTheWindow() {
        auto *scaler =
            ui->engine->singletonInstance<ui::ScreenScaler *>(qmlTypeId("Velmora", 1, 0, "Scaler"));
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
        // The message bar, the toast and the review dialog are made when first asked for, not for
        // the first frame.
        QVERIFY(!window->findChild<QQuickItem *>("snackBar"));
        QVERIFY(!window->findChild<QQuickItem *>("toast"));
        QVERIFY(!window->findChild<QObject *>("reviewDialog"));
        const QString text = QStringLiteral("Please activate your account to continue. ").repeated(4);
        ui->messenger->showCustomSnackBar(text);
        auto *bar = window->findChild<QQuickItem *>("snackBar");
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        // Floating 20 px above the bottom edge once in.
        QTRY_COMPARE(bar->y() + bar->height(), 852.0 - 20);
        QCOMPARE(bar->findChild<QQuickItem *>("snackBarTitle")->property("text").toString(),
                 QStringLiteral("Error"));
        QCOMPARE(bar->findChild<QQuickItem *>("snackBarMessage")->property("text").toString(), text);
        QVERIFY(bar->height() > 80); // a long message wraps and the bar grows
        save(QStringLiteral("snackbar"));
        // Gone again after its stay.
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 6000);
    }

    void selectKeyActivatesTheFocusedControl() {
        // A control that reacts to the activation key (Space) but knows nothing of Select.
        QQuickItem *control =
            addItem("import QtQuick\n"
                    "Item { property int activations: 0; Keys.onSpacePressed: activations++ }");
        QVERIFY(control);
        control->forceActiveFocus();
        QVERIFY(control->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Select);
        QCOMPARE(control->property("activations").toInt(), 1);
        // Only the Select key alone.
        QTest::keyClick(window, Qt::Key_Select, Qt::ShiftModifier);
        QCOMPARE(control->property("activations").toInt(), 1);

        QQuickItem *button =
            addItem("import QtQuick\nimport QtQuick.Controls\n"
                    "Button { property int presses: 0; text: \"Go\"; onClicked: presses++ }");
        QVERIFY(button);
        button->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Select);
        QCOMPARE(button->property("presses").toInt(), 1);
    }
};

QTEST_MAIN(AppRootTest)
#include "test_app_root.moc"
