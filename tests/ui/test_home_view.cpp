// The home tab's view in the real root, on the fakes, driven by real clicks and key presses: the
// status pill, the power button's face and name, the server card, the two ways to the Locations tab,
// and the review dialog.
#include "UiTest.h"

#include "screens/HomeScreenState.h"
#include <QtQml/qqmlextensionplugin.h>

// Drives the home tab from stored settings to visible result: a test prepares the fakes, opens the
// view, sends mouse or keyboard input to the window, then compares texts, colours and the calls
// the fakes recorded. openHome() brings the view to a settled start, so whatever start-up must see
// has to be set before it. Status changes that need time go through runUntil(), which moves the
// rig's fake clock while the event loop runs. Each test settles the rig last, so that pending work
// does not outlive it.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {
const QString kPrivate = QStringLiteral("YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
// One country with one city and one server, so the closest location can only be Berlin and the
// card's texts are known in advance.
const QString kServers = QStringLiteral(
    R"([{"country_name":"Germany","country_code":"DE","cities":[{"city_name":"Berlin","servers":[{"ip":"198.51.100.7","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]}])");

} // namespace

// Qt Test runs the private slots as tests; the helpers above them are ordinary methods, and a slot
// ending in `_data` supplies the rows for the slot it is named after.
class HomeViewTest : public UiTest {
    Q_OBJECT

    QQuickItem *item(const char *name) const { return ui->find(QString::fromLatin1(name)); }
    HomeScreenState *state() const { return ui->find<HomeScreenState>(QStringLiteral("homeState")); }
    // This and the two colour readers need the view to be open, so call them after openHome().
    QString pill() const { return item("statusText")->property("text").toString(); }
    QColor pillColour() const { return item("statusText")->property("color").value<QColor>(); }
    QColor powerColour() const { return item("powerIcon")->property("color").value<QColor>(); }
    // True only when the spinner has taken the icon's place; both showing at once counts as not
    // spinning.
    bool spinning() const { return item("powerSpinner")->isVisible() && !item("powerIcon")->isVisible(); }

    void openHome() {
        ui->rig->seed({{"private", kPrivate}, {"ip", "10.8.0.2"}, {"servers", kServers}});
        // Waits for the server list before the view is created, so the view starts with the list
        // at hand.
        QCoro::waitFor(ui->rig->home->getServers(false));
        QVERIFY(ui->show(Screen::Home));
        // The recorded call shows that the view's own start-up has reached the tunnel; only then
        // is the remaining work settled.
        QTRY_VERIFY(ui->rig->tunnel.calls.contains("stage"));
        ui->rig->settle();
    }
    // Lets the fake clock run until the status is `status`.
    bool runUntil(const QString &status) {
        // At most 200 rounds of one fake second and 10 real milliseconds: 200 s of program time in
        // about 2 s of waiting. The short wait lets the event loop deliver what each advance set
        // off before the status is read again. A status that already matches moves no time at all.
        for (int i = 0; i < 200 && state()->status() != status; ++i) {
            ui->rig->clock.advance(1s);
            QTest::qWait(10);
        }
        return state()->status() == status;
    }

private slots:
    // Disconnected → (power, no location chosen) connecting on the closest location → connected →
    // (power by keyboard) disconnecting → disconnected: the pill, its colour, the power button's face
    // and name, and the card.
    void connectAndDisconnect() {
        openHome();
        QCOMPARE(pill(), QStringLiteral("Disconnected"));
        QCOMPARE(pillColour(), QColor("#F44336"));
        QCOMPARE(powerColour(), QColor("#F44336"));
        QVERIFY(!spinning());
        QVERIFY(!item("serverCard")->isVisible()); // empty space until a location is chosen
        QCOMPARE(accessibleName(item("powerButton")), QStringLiteral("Connect"));
        QCOMPARE(accessibleName(item("statusText")), QStringLiteral("Disconnected"));
        ui->save("home-disconnected");

        // The reply must be scripted before the click, which starts the search for the closest
        // server.
        ui->rig->pinger.script = {FakePinger::reply()};
        ui->click(item("powerButton"));
        QTRY_COMPARE(pill(), QStringLiteral("Connecting"));
        QCOMPARE(pillColour(), QColor("#FF9800"));
        QVERIFY(spinning());
        QCOMPARE(accessibleName(item("powerButton")), QStringLiteral("Disconnect"));
        QCOMPARE(ui->findAnywhere(QStringLiteral("toast"))->property("text").toString(),
                 QStringLiteral("Connecting to closest server"));
        QVERIFY(item("serverCard")->isVisible());
        QCOMPARE(item("cardCountry")->property("text").toString(), QStringLiteral("Germany"));
        QCOMPARE(item("cardCity")->property("text").toString(), QStringLiteral("Berlin"));
        // The seeded server has no port, so the 443 is added by the program.
        QCOMPARE(item("cardAddress")->property("text").toString(), QStringLiteral("IP 198.51.100.7 : 443"));
        QCOMPARE(item("cardFlag")->property("code").toString(), QStringLiteral("DE"));
        ui->save("home-connecting");

        QVERIFY(runUntil("connected"));
        QTRY_COMPARE(pill(), QStringLiteral("Connected"));
        QCOMPARE(pillColour(), QColor(0, 229, 105));
        QCOMPARE(powerColour(), QColor(0, 229, 105));
        QVERIFY(!spinning());
        ui->save("home-connected");

        QVERIFY(ui->tabTo(item("powerButton")) > 0);
        ui->key(Qt::Key_Space);
        // Waits for the key press to reach the tunnel before any fake time passes.
        QTRY_VERIFY(ui->rig->tunnel.calls.contains("stop"));
        // The comparison is case-sensitive: the status wanted here is lower case, while the pill
        // shows it capitalised.
        QVERIFY(runUntil("disconnected"));
        QTRY_COMPARE(pill(), QStringLiteral("Disconnected"));
        QCOMPARE(pillColour(), QColor("#F44336"));
        QCOMPARE(accessibleName(item("powerButton")), QStringLiteral("Connect"));
        ui->rig->settle();
    }

    // "Choose Server" and the card, by mouse and by keyboard, select the Locations tab.
    // A tunnel this run found up: the power button restarts it to stop it, "Disconnecting" in red
    // (not the orange of "Connecting") all the while.
    void adoptedTunnelDisconnectsInRed() {
        // Set before openHome(), because start-up asks the tunnel for its stage and takes over a
        // connection it finds.
        ui->rig->tunnel.stage = QStringLiteral("connected");
        ui->rig->seed({{"index", "0"}, {"index2", "0"}});
        openHome();
        QTRY_COMPARE(pill(), QStringLiteral("Connected"));
        ui->click(item("powerButton"));
        QTRY_COMPARE(pill(), QStringLiteral("Disconnecting"));
        QCOMPARE(pillColour(), QColor("#F44336"));
        QCOMPARE(accessibleName(item("statusText")), QStringLiteral("Disconnecting"));
        ui->save("home-disconnecting");
        // Changed by hand only after the checks above, so "Disconnecting" lasts long enough to be
        // seen; runUntil() then gives the program time to notice.
        ui->rig->tunnel.stage = QStringLiteral("disconnected");
        QVERIFY(runUntil("disconnected"));
        QTRY_COMPARE(pill(), QStringLiteral("Disconnected"));
        ui->rig->settle();
    }

    void waysToTheLocations_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("Choose Server, mouse") << "chooseServerButton" << false;
        QTest::newRow("Choose Server, Enter") << "chooseServerButton" << true;
        QTest::newRow("card, mouse") << "serverCard" << false;
        QTest::newRow("card, Enter") << "serverCard" << true;
    }
    void waysToTheLocations() {
        QFETCH(QString, control);
        QFETCH(bool, byKeyboard);
        // Without a chosen location the card stays hidden, and the two card rows would have
        // nothing to press.
        ui->rig->home->setServerSelected(true);
        openHome();
        QQuickItem *target = ui->find(control);
        QVERIFY(target && target->isVisible());
        if (control == "chooseServerButton")
            QCOMPARE(accessibleName(target), QStringLiteral("Choose Server"));
        else
            QCOMPARE(accessibleName(target), QStringLiteral("Germany, Berlin"));
        if (byKeyboard) {
            QVERIFY(ui->tabTo(target) > 0);
            // Key_Return is the main Enter key; the keypad's is Key_Enter.
            ui->key(Qt::Key_Return);
        } else {
            ui->click(target);
        }
        QTRY_COMPARE(ui->rig->home->tabIndex(), 1);
        ui->rig->settle();
    }

    // "Yes" closes and opens the website; "No" and a tap outside only close.
    void reviewDialog_data() {
        QTest::addColumn<int>("answer"); // 0 Yes by mouse, 1 No by keyboard, 2 tap outside
        QTest::addColumn<bool>("opens");
        QTest::newRow("Yes") << 0 << true;
        QTest::newRow("No") << 1 << false;
        QTest::newRow("outside") << 2 << false;
    }
    void reviewDialog() {
        QFETCH(int, answer);
        QFETCH(bool, opens);
        openHome();
        ui->messenger->showReviewDialog();
        // The dialog is a popup, which is a QObject but not a QQuickItem, so it is looked up as
        // QObject and its visual part is read from `contentItem`.
        QQuickItem *dialog = ui->findAnywhere<QObject>(QStringLiteral("reviewDialog"))
                                 ->property("contentItem")
                                 .value<QQuickItem *>();
        QObject *popup = ui->findAnywhere<QObject>(QStringLiteral("reviewDialog"));
        // `opened` turns true only when the opening transition has ended, so the input below meets
        // a dialog at rest.
        QTRY_VERIFY(popup->property("opened").toBool());
        QCOMPARE(ui->findAnywhere(QStringLiteral("reviewTitle"))->property("text").toString(),
                 QStringLiteral("Enjoying Velmora VPN?"));
        QVERIFY(dialog);
        if (answer == 0) {
            ui->save("home-review");
            ui->click(ui->findAnywhere(QStringLiteral("reviewYes")));
        } else if (answer == 1) {
            // The dialog opens with the focus on "Yes", so a single Tab must reach "No".
            QVERIFY(ui->findAnywhere(QStringLiteral("reviewYes"))->hasActiveFocus());
            ui->key(Qt::Key_Tab);
            QVERIFY(ui->findAnywhere(QStringLiteral("reviewNo"))->hasActiveFocus());
            ui->key(Qt::Key_Return);
        } else {
            QTest::mouseClick(ui->window, Qt::LeftButton, {}, QPoint(10, 10));
        }
        // `visible` stays true until the closing transition ends, hence the wait.
        QTRY_VERIFY(!popup->property("visible").toBool());
        // The whole list is compared, so "Yes" must open the site exactly once and the other
        // answers must open nothing.
        const QList<QUrl> expected = opens ? QList<QUrl>{QUrl("https://www.velmora.test")} : QList<QUrl>{};
        QCOMPARE(ui->rig->launcher.opened, expected);
        QCOMPARE(ui->rig->home->tabIndex(), 0);
        ui->rig->settle();
    }
};

// Supplies main(); the moc file is included after it because the Q_OBJECT class is defined in this
// source file, not in a header.
QTEST_MAIN(HomeViewTest)
#include "test_home_view.moc"
