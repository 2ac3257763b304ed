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

    // Escape, Alt+Left and the mouse's back button: another tab goes Home; at Home Alt+Left and the
    // mouse's back button minimise the window and the shell stays, Escape does nothing there.
    void backRequest_data() {
        QTest::addColumn<int>("way"); // 0 Escape, 1 Alt+Left, 2 the mouse's back button
        QTest::addColumn<bool>("leavesAtHome");
        QTest::newRow("Escape") << 0 << false;
        QTest::newRow("Alt+Left") << 1 << true;
        QTest::newRow("mouse back button") << 2 << true;
    }
    void backRequest() {
        QFETCH(int, way);
        QFETCH(bool, leavesAtHome);
        openShell();
        auto back = [&] {
            if (way == 0)
                ui->key(Qt::Key_Escape);
            else if (way == 1)
                ui->key(Qt::Key_Left, Qt::AltModifier);
            else
                QTest::mouseClick(ui->window, Qt::BackButton, {}, QPoint(ui->window->width() / 2, 200));
        };
        for (int tab : {2, 1}) {
            ui->click(tabButton(tab));
            QTRY_VERIFY(showsTab(tab));
            back();
            QTRY_VERIFY(showsTab(0));
            QVERIFY(!(ui->window->windowStates() & Qt::WindowMinimized));
        }
        back();
        if (leavesAtHome) {
            QTRY_VERIFY(ui->window->windowStates() & Qt::WindowMinimized);
        } else {
            QTest::qWait(100);
            QVERIFY(!(ui->window->windowStates() & Qt::WindowMinimized));
        }
        QCOMPARE(ui->depth(), 1);
        QCOMPARE(ui->currentScreen(), shell.data());
        QVERIFY(showsTab(0));
        ui->rig->settle();
    }

    // A dialog open over a tab keeps the back request from the shell: Alt+Left changes neither the
    // tab nor the window; Escape, or the mouse's back button beside the dialog, closes the dialog
    // alone; after it, Alt+Left is the shell's again.
    void backWithADialogOpen_data() {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("closed by Escape") << false;
        QTest::newRow("closed by the mouse's back button") << true;
    }
    void backWithADialogOpen() {
        QFETCH(bool, byMouse);
        openShell();
        ui->click(tabButton(1));
        QTRY_VERIFY(showsTab(1));
        ui->messenger->showReviewDialog(); // as the connect counter does
        QObject *dialog = ui->findAnywhere<QObject>(QStringLiteral("reviewDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        ui->save("shell-review-dialog");
        ui->key(Qt::Key_Left, Qt::AltModifier);
        QTest::qWait(100);
        QVERIFY(showsTab(1));
        QVERIFY(dialog->property("opened").toBool());
        if (byMouse)
            QTest::mouseClick(ui->window, Qt::BackButton, {}, QPoint(ui->window->width() / 2, 20));
        else
            ui->key(Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(showsTab(1));
        QVERIFY(!(ui->window->windowStates() & Qt::WindowMinimized));
        ui->key(Qt::Key_Left, Qt::AltModifier);
        QTRY_VERIFY(showsTab(0));
        QVERIFY(!(ui->window->windowStates() & Qt::WindowMinimized));
        ui->rig->settle();
    }

    // The bar as drawn: the selected tab's label in the accent, the others in white at 32 %.
    void tabLabelColours() {
        openShell();
        for (int selected : {0, 2}) {
            ui->click(tabButton(selected));
            QTRY_VERIFY(showsTab(selected));
            for (int i = 0; i < 3; ++i) {
                auto *label = UiRig::findVisual(tabButton(i), QStringLiteral("tabLabel"));
                QVERIFY(label);
                QCOMPARE(label->property("color").value<QColor>(),
                         i == selected ? QColor("#6B65D7") : QColor::fromRgba(0x52FFFFFF));
            }
        }
        ui->rig->settle();
    }

    // Signing out and in again, twice, as a user does: each sign-in screen after a sign-out starts
    // with empty fields, its "Log In" sends the sign-in and opens the shell, at its Home tab.
    void signOutAndInAgain() {
        ui->rig->seed({{"onboard", "true"}});
        ui->rig->always("/vpn-auth.php", R"({"authentication":true,"verified":true,"ip":"10.8.0.9"})");
        ui->rig->always("/vpn-keys.php",
                        R"({"privatekey":"cHJpdmF0ZS1rZXktY2FuYXJ5LTAwMDAwMDAwMDAwMDA=","publickey":"PUB"})");
        QVERIFY(ui->show(Screen::SigninScreen, {{"opensSignUp", true}}));
        auto signIns = [&] {
            QStringList emails;
            const QList<FakeRequest> requests = ui->rig->cdnRequests();
            for (int i = 0; i < requests.size(); ++i) {
                const auto form = ui->rig->form(i);
                if (requests[i].path() == QLatin1String("/vpn-auth.php") && form.size() == 2 &&
                    form.value(0).first == QLatin1String("email"))
                    emails << form.value(0).second;
            }
            return emails;
        };
        auto input = [&](const char *field) {
            auto *f = ui->find(QString::fromLatin1(field));
            return f ? f->property("input").value<QQuickItem *>() : nullptr;
        };
        QStringList sent;
        for (int round = 0; round < 3; ++round) {
            QVERIFY(ui->waitForScreen(Screen::SigninScreen));
            QCOMPARE(input("emailField")->property("text").toString(), QString());
            QCOMPARE(input("passwordField")->property("text").toString(), QString());
            ui->save(QStringLiteral("signin-round%1").arg(round));
            const QString email = QStringLiteral("ann%1@example.org").arg(round);
            ui->click(input("emailField"));
            ui->type(email);
            ui->key(Qt::Key_Tab);
            ui->type(QStringLiteral("pw%1").arg(round));
            ui->click(ui->find(QStringLiteral("logInButton")));
            sent << email;
            shell = ui->waitForScreen(Screen::BottomNavScreen);
            QVERIFY(shell);
            QTRY_VERIFY(showsTab(0));
            QCOMPARE(signIns(), sent);
            if (round == 2)
                break;
            ui->click(tabButton(2));
            QTRY_VERIFY(showsTab(2));
            QQuickItem *logOut = UiRig::findVisual(shown(), QStringLiteral("logOutRow"));
            QVERIFY(logOut);
            ui->click(logOut);
            QVERIFY(ui->waitForScreen(Screen::SigninScreen));
            QCOMPARE(ui->depth(), 1);
            ui->rig->settle();
        }
        ui->rig->settle();
    }
};

QTEST_MAIN(MainShellViewTest)
#include "test_main_shell_view.moc"
