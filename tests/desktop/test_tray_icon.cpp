// The tray icon on the desktop: the real connection on the fakes, the real StatusNotifierItem and
// its dbusmenu, read and clicked by a stand-in StatusNotifierWatcher (the panel's side) on a
// private session bus this test starts; and the window beside the icon.
#include "TunnelRig.h"
#include "platform/TrayState.h"
#include "platform/TrayWindow.h"
#include "platform/linux/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QWindow>

using namespace velmora;
using namespace velmora::test;
using namespace velmora::linuxdesktop;
using Action = TrayState::Action;

namespace {

const QString kWatcher = QString::fromLatin1(StatusNotifierItem::kWatcherService);

// org.kde.StatusNotifierWatcher as a panel offers it: records the items offered to it; its host
// can be taken away and brought back.
class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered MEMBER host)
    Q_PROPERTY(int ProtocolVersion MEMBER version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems MEMBER items)
public:
    bool host = true;
    int version = 0;
    QStringList items;

    void setHost(bool on) {
        host = on;
        if (on)
            emit StatusNotifierHostRegistered();
        else
            emit StatusNotifierHostUnregistered();
    }

public slots:
    void RegisterStatusNotifierItem(const QString &service) { items << service; }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

// What the panel hears from the item: its change signals, in order.
class SignalLog : public QObject {
    Q_OBJECT
public:
    QStringList heard;
public slots:
    void newIcon() { heard << "NewIcon"; }
    void newToolTip() { heard << "NewToolTip"; }
    void layoutUpdated(uint, int parent) { heard << QStringLiteral("LayoutUpdated %1").arg(parent); }
};

// A session bus of this test alone.
class PrivateBus {
public:
    QProcess daemon;
    QString address;

    bool start() {
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (!daemon.waitForStarted(5000))
            return false;
        while (!daemon.canReadLine())
            if (!daemon.waitForReadyRead(5000))
                return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(address, name); }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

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

    // A call from the panel to the item. The item answers from this very thread, so the wait
    // goes on running the event loop.
    QDBusMessage callItem(const QString &path, const QString &interface, const QString &method,
                          const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(client().baseService(), path, interface, method);
        call.setArguments(arguments);
        return panel().call(call, QDBus::BlockWithGui, 5000);
    }
    QVariant itemProperty(const QString &name) {
        const QDBusMessage reply =
            callItem(QLatin1String(StatusNotifierItem::kItemPath), "org.freedesktop.DBus.Properties", "Get",
                     {QStringLiteral("org.kde.StatusNotifierItem"), name});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("error: ") + reply.errorMessage();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QString iconName() { return itemProperty(QStringLiteral("IconName")).toString(); }
    QString toolTip() {
        SniToolTip tip;
        itemProperty(QStringLiteral("ToolTip")).value<QDBusArgument>() >> tip;
        return tip.title;
    }
    MenuLayout layout() {
        const QDBusMessage reply = callItem(QLatin1String(StatusNotifierItem::kMenuPath),
                                            "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        MenuLayout root;
        if (reply.type() == QDBusMessage::ReplyMessage)
            reply.arguments().value(1).value<QDBusArgument>() >> root;
        else
            root.id = -1;
        return root;
    }
    QStringList menuLabels() {
        QStringList labels;
        for (const MenuLayout &item : layout().children)
            labels << item.properties.value("label").toString();
        return labels;
    }
    // A click on the entry labelled so in the layout the panel reads now.
    bool click(const QString &label) {
        for (const MenuLayout &item : layout().children) {
            if (item.properties.value("label").toString() == label)
                return clickId(item.id);
        }
        return false;
    }
    bool clickId(int id) {
        return callItem(QLatin1String(StatusNotifierItem::kMenuPath), "com.canonical.dbusmenu", "Event",
                        {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
                   .type() == QDBusMessage::ReplyMessage;
    }
    void listen(SignalLog &log) {
        const QString item = client().baseService();
        QDBusConnection bus = panel();
        QVERIFY(bus.connect(item, QLatin1String(StatusNotifierItem::kItemPath), "org.kde.StatusNotifierItem",
                            "NewIcon", &log, SLOT(newIcon())));
        QVERIFY(bus.connect(item, QLatin1String(StatusNotifierItem::kItemPath), "org.kde.StatusNotifierItem",
                            "NewToolTip", &log, SLOT(newToolTip())));
        QVERIFY(bus.connect(item, QLatin1String(StatusNotifierItem::kMenuPath), "com.canonical.dbusmenu",
                            "LayoutUpdated", &log, SLOT(layoutUpdated(uint, int))));
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/install-deps.sh)");
        QVERIFY(m_bus.start());
        QVERIFY(panel().isConnected());
        QVERIFY(client().isConnected());
        QVERIFY(panel().registerObject(QLatin1String(StatusNotifierItem::kWatcherPath), &m_watcher,
                                       QDBusConnection::ExportAllContents));
    }
    void init() {
        m_watcher.items.clear();
        m_watcher.host = true;
        QVERIFY(panel().registerService(kWatcher));
    }
    void cleanup() { panel().unregisterService(kWatcher); }

    // Offered to the panel, the item shows the tunnel: signed out only Show window and Quit; signed
    // in Connect, which takes the power button's steps; connected, a loss, Disconnect; sign-out
    // takes the tunnel entry away again, and a click on it from an older layout does nothing.
    void drawsTheTunnel() {
        TunnelRig rig;
        TrayState tray(*rig.context);
        StatusNotifierItem item(tray, client());
        QTRY_VERIFY(item.hostAvailable());
        QCOMPARE(m_watcher.items, QStringList{client().baseService()});
        QCOMPARE(itemProperty("Id").toString(), QStringLiteral("net.velmora.client"));
        QCOMPARE(itemProperty("Status").toString(), QStringLiteral("Active"));
        QCOMPARE(itemProperty("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
        QCOMPARE(iconName(), QStringLiteral("velmora-disconnected"));
        QCOMPARE(toolTip(), QStringLiteral("Velmora VPN: Disconnected"));
        QCOMPARE(menuLabels(), (QStringList{"Show window", "Quit"}));

        SignalLog log;
        listen(log);
        tray.setSignedIn(true);
        QTRY_COMPARE(log.heard, QStringList{"LayoutUpdated 0"});
        QCOMPARE(menuLabels(), (QStringList{"Connect", "Show window", "Quit"}));

        rig.pinger.script = {FakePinger::reply()};
        QVERIFY(click("Connect"));
        QVERIFY(rig.runClock([&] { return rig.connection.status() == QLatin1String("connected"); }));
        QCOMPARE(rig.tunnel.calls.filter("start").size(), 1);
        QCOMPARE(rig.messenger.toasts, QStringList{"Connecting to closest server"});
        QCOMPARE(iconName(), QStringLiteral("velmora-connected"));
        QCOMPARE(toolTip(), QStringLiteral("Velmora VPN: Connected (Berlin, Germany)"));
        QCOMPARE(menuLabels(), (QStringList{"Disconnect", "Show window", "Quit"}));
        QTRY_VERIFY(log.heard.contains("NewIcon"));
        QVERIFY(log.heard.contains("NewToolTip"));
        rig.clock.settleShortWaits = false;

        rig.pinger.script = {FakePinger::timeout()};
        rig.tunnel.pushStage("no_connection");
        QCOMPARE(iconName(), QStringLiteral("velmora-connecting"));
        QCOMPARE(toolTip(), QStringLiteral("Velmora VPN: Connecting (Berlin, Germany)"));

        QVERIFY(click("Disconnect"));
        QVERIFY(rig.shows("disconnected"));
        QCOMPARE(rig.tunnel.calls.filter("stop").size(), 1);
        QCOMPARE(iconName(), QStringLiteral("velmora-disconnected"));
        QCOMPARE(menuLabels(), (QStringList{"Connect", "Show window", "Quit"}));

        const int connectId = layout().children.first().id;
        tray.setSignedIn(false);
        QCOMPARE(menuLabels(), (QStringList{"Show window", "Quit"}));
        QVERIFY(clickId(connectId));
        QTest::qWait(50);
        rig.settle();
        QCOMPARE(rig.tunnel.calls.filter("start").size(), 1);
        QTRY_COMPARE(log.heard.filter("LayoutUpdated").size(), 4);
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
            QCOMPARE(callItem(QLatin1String(StatusNotifierItem::kItemPath), "org.kde.StatusNotifierItem",
                              "Activate", {10, 10})
                         .type(),
                     QDBusMessage::ReplyMessage);
        else
            QVERIFY(click(how));
        QTRY_COMPARE(shows.size() + quits.size(), 1);
        QCOMPARE(shows.size(), asks == "show" ? 1 : 0);
        rig.settle();
        QCOMPARE(rig.tunnel.calls.filter("stop").size(), 0);
        QCOMPARE(rig.connection.status(), QStringLiteral("connected"));
    }

    // The panel may come after the client, lose its host and come back: the item is offered to
    // every watcher that appears, and the host is there only while the watcher has one.
    void hostComesAndGoes() {
        panel().unregisterService(kWatcher);
        TunnelRig rig;
        TrayState tray(*rig.context);
        StatusNotifierItem item(tray, client());
        QSignalSpy changes(&item, &TrayIcon::hostAvailableChanged);
        QTest::qWait(100);
        QVERIFY(!item.hostAvailable());

        m_watcher.host = false;
        QVERIFY(panel().registerService(kWatcher));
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
        panel().unregisterService(kWatcher);
        QTRY_VERIFY(!item.hostAvailable());
        QVERIFY(panel().registerService(kWatcher));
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
