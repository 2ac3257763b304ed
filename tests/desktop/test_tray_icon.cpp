// The tray icon on the desktop: the real connection on the fakes, the real StatusNotifierItem and
// its dbusmenu, read and clicked by a stand-in StatusNotifierWatcher (the panel's side) on a
// private session bus this test starts; and the window beside the icon.
#include "StandInPanel.h"
#include "TunnelRig.h"
#include "platform/TrayState.h"
#include "platform/TrayWindow.h"
#include "platform/linux/StatusNotifierItem.h"

#include <QWindow>
#include <QtEndian>

using namespace velmora;
using namespace velmora::test;
using namespace velmora::linuxdesktop;
using Action = TrayState::Action;

namespace {

// A tray whose host the test sets.
class FakeTrayIcon : public TrayIcon {
public:
    bool host = false;
    bool hostAvailable() const override { return host; }
    void setHost(bool on) {
        host = on;
        emit hostAvailableChanged(on);
    }
};

} // namespace

class TrayIconTest : public QObject {
    Q_OBJECT

    PrivateBus m_bus;
    StandInWatcher m_watcher;

    QDBusConnection panel() { return m_bus.connect(QStringLiteral("panel")); }
    QDBusConnection client() { return m_bus.connect(QStringLiteral("client")); }
    PanelView view() { return PanelView(panel(), client().baseService()); }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/install-deps.sh)");
        QVERIFY(m_bus.start());
        QVERIFY(panel().isConnected());
        QVERIFY(client().isConnected());
        QVERIFY(m_watcher.exportOn(panel()));
    }
    void init() {
        m_watcher.items.clear();
        m_watcher.host = true;
        QVERIFY(panel().registerService(StandInWatcher::kService));
    }
    void cleanup() { panel().unregisterService(StandInWatcher::kService); }

    // Offered to the panel, the item shows the tunnel: signed out only Show window and Quit; signed
    // in Connect, which takes the power button's steps; connected, a loss, Disconnect; sign-out
    // takes the tunnel entry away again, and a click on it from an older layout does nothing.
    void drawsTheTunnel() {
        TunnelRig rig;
        TrayState tray(*rig.context);
        StatusNotifierItem item(tray, client());
        QTRY_VERIFY(item.hostAvailable());
        QCOMPARE(m_watcher.items, QStringList{client().baseService()});
        QCOMPARE(view().property("Id").toString(), QStringLiteral("net.velmora.client"));
        QCOMPARE(view().property("Status").toString(), QStringLiteral("Active"));
        QCOMPARE(view().property("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
        QCOMPARE(view().iconName(), QStringLiteral("velmora-disconnected"));
        QCOMPARE(view().toolTip(), QStringLiteral("Velmora VPN: Disconnected"));
        QCOMPARE(view().menuLabels(), (QStringList{"Show window", "Quit"}));

        SignalLog log;
        QVERIFY(view().listen(log));
        tray.setSignedIn(true);
        QTRY_COMPARE(log.heard, QStringList{"LayoutUpdated 0"});
        QCOMPARE(view().menuLabels(), (QStringList{"Connect", "Show window", "Quit"}));

        rig.pinger.script = {FakePinger::reply()};
        QVERIFY(view().click("Connect"));
        QVERIFY(rig.runClock([&] { return rig.connection.status() == QLatin1String("connected"); }));
        QCOMPARE(rig.tunnel.calls.filter("start").size(), 1);
        QCOMPARE(rig.messenger.toasts, QStringList{"Connecting to closest server"});
        QCOMPARE(view().iconName(), QStringLiteral("velmora-connected"));
        QCOMPARE(view().toolTip(), QStringLiteral("Velmora VPN: Connected (Berlin, Germany)"));
        QCOMPARE(view().menuLabels(), (QStringList{"Disconnect", "Show window", "Quit"}));
        QTRY_VERIFY(log.heard.contains("NewIcon"));
        QVERIFY(log.heard.contains("NewToolTip"));
        rig.clock.settleShortWaits = false;

        rig.pinger.script = {FakePinger::timeout()};
        rig.tunnel.pushStage("no_connection");
        QCOMPARE(view().iconName(), QStringLiteral("velmora-connecting"));
        QCOMPARE(view().toolTip(), QStringLiteral("Velmora VPN: Connecting (Berlin, Germany)"));

        QVERIFY(view().click("Disconnect"));
        QVERIFY(rig.shows("disconnected"));
        QCOMPARE(rig.tunnel.calls.filter("stop").size(), 1);
        QCOMPARE(view().iconName(), QStringLiteral("velmora-disconnected"));
        QCOMPARE(view().menuLabels(), (QStringList{"Connect", "Show window", "Quit"}));

        const int connectId = view().layout().children.first().id;
        tray.setSignedIn(false);
        QCOMPARE(view().menuLabels(), (QStringList{"Show window", "Quit"}));
        QVERIFY(view().clickId(connectId));
        QTest::qWait(50);
        rig.settle();
        QCOMPARE(rig.tunnel.calls.filter("start").size(), 1);
        QTRY_COMPARE(log.heard.filter("LayoutUpdated").size(), 4);
    }

    // The icon's pixels travel with its name, for a panel that does not find the name in its theme:
    // at every size offered, the state's picture (its shield in the colour of
    // assets/tray/velmora-<state>.svg, transparent around it), each pixel's ARGB with the alpha byte
    // first. A change of state is told by NewIcon, and the pixels follow it.
    void iconPixels_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QRgb>("shield");
        QTest::newRow("disconnected") << "disconnected" << qRgb(0x8C, 0x8C, 0x99);
        QTest::newRow("connecting") << "connecting" << qRgb(0xFE, 0x99, 0x01);
        QTest::newRow("connected") << "connected" << qRgb(0x6A, 0x64, 0xD8);
    }
    void iconPixels() {
        QFETCH(QString, state);
        QFETCH(QRgb, shield);
        TunnelRig rig;
        TrayState tray(*rig.context);
        tray.setSignedIn(true);
        StatusNotifierItem item(tray, client());
        const SniPixmaps first = view().iconPixmaps();
        SignalLog log;
        QVERIFY(view().listen(log));
        if (state != "disconnected")
            QVERIFY(rig.connectByPower());
        if (state == "connecting") {
            rig.pinger.script = {FakePinger::timeout()};
            rig.tunnel.pushStage("no_connection");
        }
        QCOMPARE(view().iconName(), "velmora-" + state);
        if (state != "disconnected")
            QTRY_VERIFY(log.heard.contains("NewIcon"));

        const SniPixmaps pixmaps = view().iconPixmaps();
        QVERIFY(!pixmaps.isEmpty());
        QCOMPARE(pixmaps.size(), first.size());
        QList<int> sizes;
        for (qsizetype i = 0; i < pixmaps.size(); ++i) {
            const SniPixmap &pixmap = pixmaps[i];
            const int size = pixmap.width;
            QCOMPARE(pixmap.height, size);
            QCOMPARE(pixmap.argb.size(), qsizetype(size) * size * 4);
            QVERIFY(!sizes.contains(size));
            sizes << size;
            // Read as the protocol has it: one big-endian 32-bit ARGB word per pixel, row after row.
            auto pixel = [&](int x, int y) {
                return qFromBigEndian<quint32>(pixmap.argb.constData() + (qsizetype(y) * size + x) * 4);
            };
            const QString where = QStringLiteral("%1 px").arg(size);
            // The shield's body, above the V (at 128, 50 of the artwork's 256 x 256).
            const quint32 body = pixel(size / 2, size * 50 / 256);
            QVERIFY2(
                body == shield,
                qPrintable(where + QStringLiteral(": body pixel %1").arg(body, 8, 16, QLatin1Char('0'))));
            QVERIFY2(qAlpha(pixel(0, 0)) == 0, qPrintable(where + ": the corner is not transparent"));
            QVERIFY2(state == "disconnected" || pixmap.argb != first[i].argb,
                     qPrintable(where + ": the same pixels as disconnected"));
        }
        // A panel's 22 px and its double.
        QVERIFY(sizes.contains(22) && sizes.contains(44));
    }

    // A click on the icon and Show window ask for the window; Quit asks to end the program and
    // leaves the connected tunnel as it is.
    void windowEntries_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("asks");
        QTest::newRow("click on the icon") << "Activate"
                                           << "show";
        QTest::newRow("Show window") << "Show window"
                                     << "show";
        QTest::newRow("Quit") << "Quit"
                              << "quit";
    }
    void windowEntries() {
        QFETCH(QString, how);
        QFETCH(QString, asks);
        TunnelRig rig;
        TrayState tray(*rig.context);
        tray.setSignedIn(true);
        QVERIFY(rig.connectByPower());
        StatusNotifierItem item(tray, client());
        QSignalSpy shows(&tray, &TrayState::showWindowRequested);
        QSignalSpy quits(&tray, &TrayState::quitRequested);
        if (how == "Activate")
            QVERIFY(view().activate());
        else
            QVERIFY(view().click(how));
        QTRY_COMPARE(shows.size() + quits.size(), 1);
        QCOMPARE(shows.size(), asks == "show" ? 1 : 0);
        rig.settle();
        QCOMPARE(rig.tunnel.calls.filter("stop").size(), 0);
        QCOMPARE(rig.connection.status(), QStringLiteral("connected"));
    }

    // The panel may come after the client, lose its host and come back: the item is offered to
    // every watcher that appears, and the host is there only while the watcher has one.
    void hostComesAndGoes() {
        panel().unregisterService(StandInWatcher::kService);
        TunnelRig rig;
        TrayState tray(*rig.context);
        StatusNotifierItem item(tray, client());
        QSignalSpy changes(&item, &TrayIcon::hostAvailableChanged);
        QTest::qWait(100);
        QVERIFY(!item.hostAvailable());

        m_watcher.host = false;
        QVERIFY(panel().registerService(StandInWatcher::kService));
        QTRY_COMPARE(m_watcher.items.size(), 1);
        QTest::qWait(50);
        QVERIFY(!item.hostAvailable());
        m_watcher.setHost(true);
        QTRY_VERIFY(item.hostAvailable());
        m_watcher.setHost(false);
        QTRY_VERIFY(!item.hostAvailable());
        m_watcher.setHost(true);
        QTRY_VERIFY(item.hostAvailable());

        // The panel restarts.
        panel().unregisterService(StandInWatcher::kService);
        QTRY_VERIFY(!item.hostAvailable());
        QVERIFY(panel().registerService(StandInWatcher::kService));
        QTRY_VERIFY(item.hostAvailable());
        QCOMPARE(m_watcher.items, (QStringList{client().baseService(), client().baseService()}));
        QCOMPARE(changes.size(), 5);
    }

    // Closing the window hides it only while signed in and a tray shows the icon; otherwise the
    // window closes (and with the last window, the program ends).
    void closeToTray_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("host");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("signed in, tray") << true << true << true;
        QTest::newRow("signed in, no tray") << true << false << false;
        QTest::newRow("signed out, tray") << false << true << false;
    }
    void closeToTray() {
        QFETCH(bool, signedIn);
        QFETCH(bool, host);
        QFETCH(bool, hidden);
        TunnelRig rig;
        TrayState tray(*rig.context);
        tray.setSignedIn(signedIn);
        FakeTrayIcon icon;
        icon.host = host;
        QWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TrayWindow keeper(window, tray, icon, false);

        QVERIFY(window.close() != hidden);
        QVERIFY(!window.isVisible());
        // A window closed for good gives its platform window up; one hidden keeps it.
        QCOMPARE(window.handle() != nullptr, hidden);

        tray.trigger(Action::ShowWindow);
        QVERIFY(window.isVisible());
        QCOMPARE(window.visibility(), QWindow::Windowed);
    }

    // Started minimised: to the tray once one shows the icon, unless the user had the window up
    // meanwhile; a tray that goes away gives the hidden window back, minimised.
    void startedMinimized() {
        TunnelRig rig;
        TrayState tray(*rig.context);
        FakeTrayIcon icon;
        QWindow window;
        window.showMinimized();
        TrayWindow keeper(window, tray, icon, true);
        QCOMPARE(window.visibility(), QWindow::Minimized);
        icon.setHost(true);
        QVERIFY(!window.isVisible());

        icon.setHost(false);
        QCOMPARE(window.visibility(), QWindow::Minimized);

        QWindow second;
        second.showMinimized();
        TrayWindow secondKeeper(second, tray, icon, true);
        second.showNormal(); // the user looked, and put it away again
        second.showMinimized();
        icon.setHost(true);
        QCOMPARE(second.visibility(), QWindow::Minimized);
    }
};

QTEST_MAIN(TrayIconTest)
#include "test_tray_icon.moc"
