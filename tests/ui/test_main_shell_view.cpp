// The main shell in the real root, driven by real clicks and key presses: the tab bar, the one
// screen per selected tab, and the desktop's back request.
#include "UiTest.h"

#include "screens/HomeScreenState.h"
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;

class MainShellViewTest : public UiTest {
    Q_OBJECT

    QPointer<QQuickItem> shell;

    QQuickItem *tabButton(int i) const { return ui->find(QStringLiteral("tab%1").arg(i)); }
    // The screen the shell shows above its tab bar.
    QQuickItem *shown() const {
        auto *loader = ui->find(QStringLiteral("tabLoader"));
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }
    bool showsTab(int tab) const {
        static const char *const names[] = {"Home", "SelectCountryScreen", "Settings"};
        QQuickItem *item = shown();
        return ui->rig->home->tabIndex() == tab && item && item->objectName() == QLatin1String(names[tab]);
    }
    void openShell() {
        ui->rig->seed({{"email", "a@example.org"}, {"password", "pw"}, {"logged", "true"}});
        shell = ui->show(Screen::BottomNavScreen);
        QVERIFY(shell);
        QTRY_VERIFY(showsTab(0));
    }

private slots:
    // Only the selected tab's screen exists: leaving Home tears its screen down, coming back makes a
    // new one that runs its start-up steps again.
    void tabsByMouseAndKeyboard() {
        openShell();
        const char *labels[] = {"Home", "Locations", "Settings"};
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(tabButton(i));
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::PageTab);
            QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(labels[i]));
        }
        QPointer<HomeScreenState> firstHome = shown()->findChild<HomeScreenState *>();
        QVERIFY(firstHome);
        ui->save("shell-home");

        ui->click(tabButton(1));
        QTRY_VERIFY(showsTab(1));
        QVERIFY(!firstHome); // torn down with its screen
        ui->save("shell-locations");

        QVERIFY(ui->tabTo(tabButton(2)) > 0);
        ui->key(Qt::Key_Space);
        QTRY_VERIFY(showsTab(2));
        ui->save("shell-settings");

        const int stagesBefore = int(ui->rig->tunnel.calls.count("stage"));
        QVERIFY(ui->tabTo(tabButton(0)) > 0);
        ui->key(Qt::Key_Return);
        QTRY_VERIFY(showsTab(0));
        QVERIFY(shown()->findChild<HomeScreenState *>());
        QTRY_VERIFY(ui->rig->tunnel.calls.count("stage") > stagesBefore); // a new home screen's start-up
        QCOMPARE(ui->depth(), 1);
        ui->rig->settle();
    }

    // Escape, Alt+Left and the mouse's back button: another tab goes Home; at Home the window is
    // minimised and the shell stays.
    void backRequest_data() {
        QTest::addColumn<int>("way"); // 0 Escape, 1 Alt+Left, 2 the mouse's back button
        QTest::newRow("Escape") << 0;
        QTest::newRow("Alt+Left") << 1;
        QTest::newRow("mouse back button") << 2;
    }
    void backRequest() {
        QFETCH(int, way);
        openShell();
        auto back = [&] {
            if (way == 0)
                ui->key(Qt::Key_Escape);
            else if (way == 1)
                ui->key(Qt::Key_Left, Qt::AltModifier);
            else
                QTest::mouseClick(ui->window, Qt::BackButton, {}, QPoint(ui->window->width() / 2, 200));
        };
        ui->click(tabButton(2));
        QTRY_VERIFY(showsTab(2));
        back();
        QTRY_VERIFY(showsTab(0));
        QVERIFY(!(ui->window->windowStates() & Qt::WindowMinimized));
        back();
        QTRY_VERIFY(ui->window->windowStates() & Qt::WindowMinimized);
        QCOMPARE(ui->depth(), 1);
        QCOMPARE(ui->currentScreen(), shell.data());
        QVERIFY(showsTab(0));
        ui->rig->settle();
    }
};

QTEST_MAIN(MainShellViewTest)
#include "test_main_shell_view.moc"
