// What the tray icon shows and offers, on the run's connection (fakes): icon, tooltip and menu
// per state, Connect and Disconnect as the power button takes them, signed out only Show window
// and Quit.
#include "TunnelRig.h"
#include "platform/TrayState.h"

using namespace velmora;
using namespace velmora::test;

using Action = TrayState::Action;
using Icon = TrayState::Icon;

class TrayStateTest : public QObject {
    Q_OBJECT
private slots:
    // Signed out the menu has no tunnel entries, and a stray Connect or Disconnect does nothing.
    void signedOut() {
        TunnelRig rig;
        TrayState tray(*rig.context);
        QCOMPARE(tray.menu(), (QList<Action>{Action::ShowWindow, Action::Quit}));
        tray.trigger(Action::Connect);
        tray.trigger(Action::Disconnect);
        rig.settle();
        QCOMPARE(rig.tunnel.calls.filter("start").size(), 0);
        QCOMPARE(rig.tunnel.calls.filter("stop").size(), 0);
        QCOMPARE(rig.connection.status(), QStringLiteral("Disconnected"));

        // Signing out of a connected run takes the tunnel entry away again.
        QSignalSpy changed(&tray, &TrayState::changed);
        tray.setSignedIn(true);
        QCOMPARE(tray.menu().first(), Action::Connect);
        tray.setSignedIn(false);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(tray.menu(), (QList<Action>{Action::ShowWindow, Action::Quit}));
    }

    // Connect from the tray with no location chosen: the closest, the power button's toast; then
    // connected with its icon and location; a loss shows connecting; Disconnect stops it.
    void connectAndDisconnect() {
        TunnelRig rig;
        TrayState tray(*rig.context);
        tray.setSignedIn(true);
        QCOMPARE(tray.icon(), Icon::Disconnected);
        QCOMPARE(tray.iconName(), QStringLiteral("velmora-disconnected"));
        QCOMPARE(tray.toolTip(), QStringLiteral("Velmora VPN: Disconnected"));
        QCOMPARE(tray.menu(), (QList<Action>{Action::Connect, Action::ShowWindow, Action::Quit}));
        QSignalSpy changed(&tray, &TrayState::changed);

        rig.pinger.script = {FakePinger::reply()};
        tray.trigger(Action::Connect);
        QCOMPARE(rig.messenger.toasts, QStringList{"Connecting to closest server"});
        QCOMPARE(tray.icon(), Icon::Connecting);
        QVERIFY(rig.shows("connected"));
        QCOMPARE(rig.tunnel.calls.filter("start").size(), 1);
        QCOMPARE(tray.icon(), Icon::Connected);
        QCOMPARE(tray.iconName(), QStringLiteral("velmora-connected"));
        QCOMPARE(tray.toolTip(), QStringLiteral("Velmora VPN: Connected (Berlin, Germany)"));
        QCOMPARE(tray.menu(), (QList<Action>{Action::Disconnect, Action::ShowWindow, Action::Quit}));
        QVERIFY(changed.size() >= 2);
        rig.clock.settleShortWaits = false;

        rig.pinger.script = {FakePinger::timeout()};
        rig.tunnel.pushStage("no_connection");
        QCOMPARE(tray.icon(), Icon::Connecting);
        QCOMPARE(tray.iconName(), QStringLiteral("velmora-connecting"));
        QCOMPARE(tray.toolTip(), QStringLiteral("Velmora VPN: Connecting (Berlin, Germany)"));
        QCOMPARE(tray.menu().first(), Action::Disconnect);

        tray.trigger(Action::Disconnect);
        QVERIFY(rig.shows("disconnected"));
        QVERIFY(rig.tunnel.calls.contains("stop"));
        QVERIFY(!rig.connection.wanted());
        QCOMPARE(tray.icon(), Icon::Disconnected);
        QCOMPARE(tray.menu().first(), Action::Connect);
    }

    // Show window and Quit are the program's; Quit leaves the tunnel running.
    void windowAndQuit() {
        TunnelRig rig;
        TrayState tray(*rig.context);
        tray.setSignedIn(true);
        QVERIFY(rig.connectByPower());
        QSignalSpy shown(&tray, &TrayState::showWindowRequested);
        QSignalSpy quit(&tray, &TrayState::quitRequested);
        tray.trigger(Action::ShowWindow);
        tray.trigger(Action::Quit);
        rig.settle();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(quit.size(), 1);
        QVERIFY(!rig.tunnel.calls.contains("stop"));
        QCOMPARE(rig.connection.status(), QStringLiteral("connected"));
    }
};

QTEST_GUILESS_MAIN(TrayStateTest)
#include "test_tray_state.moc"
