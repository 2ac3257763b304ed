// The tunnel's notices on the desktop: the real connection on the fakes, the real D-Bus sender,
// and a stand-in notification service on a private session bus this test starts.
#include "PrivateBus.h"
#include "TunnelRig.h"
#include "platform/TunnelNotices.h"
#include "platform/linux/DesktopNotifier.h"
#include "screens/HomeScreenState.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// org.freedesktop.Notifications as a desktop offers it: each Notify is recorded and answered
// with a fresh id (or the one it replaces).
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replaces;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Call> calls;
    uint nextId = 41;

    QStringList summaries() const {
        QStringList out;
        for (const Call &call : calls)
            out << call.summary;
        return out;
    }

public slots:
    Q_SCRIPTABLE uint Notify(const QString &app, uint replaces, const QString &, const QString &summary,
                             const QString &body, const QStringList &, const QVariantMap &hints, int) {
        calls << Call{app, replaces, summary, body, hints};
        return replaces ? replaces : ++nextId;
    }
};

} // namespace

class TunnelNoticesTest : public QObject {
    Q_OBJECT

    PrivateBus m_bus;
    StandInNotifications m_service;
    std::unique_ptr<linuxdesktop::DesktopNotifier> m_notifier;

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/install-deps.sh)");
        QVERIFY(m_bus.start());
        QDBusConnection service = m_bus.connect(QStringLiteral("service"));
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject(QLatin1String(linuxdesktop::DesktopNotifier::kPath), &m_service,
                                       QDBusConnection::ExportScriptableSlots));
        QVERIFY(service.registerService(QLatin1String(linuxdesktop::DesktopNotifier::kService)));
    }
    void init() {
        m_service.calls.clear();
        m_notifier = std::make_unique<linuxdesktop::DesktopNotifier>(m_bus.connect(QStringLiteral("client")));
    }

    // Connected, lost, back, stopped by the user: one notice per change, the location with
    // "Connected", each replacing the one before.
    void journey() {
        TunnelRig rig;
        TunnelNotices notices(rig.connection, *m_notifier,
                              [&] { return TunnelNotices::location(*rig.home); });
        QVERIFY(rig.connectByPower());
        QTRY_COMPARE(m_service.summaries(), QStringList{"Connected"});
        const auto first = m_service.calls.first();
        QCOMPARE(first.body, QStringLiteral("Berlin, Germany"));
        QCOMPARE(first.app, QStringLiteral("Velmora VPN"));
        QCOMPARE(first.replaces, 0u);
        QCOMPARE(first.hints.value("desktop-entry").toString(), QStringLiteral("net.velmora.client"));

        rig.tunnel.pushStage("no_connection");
        rig.tunnel.pushStage("reconnect"); // the same loss, told again by the service
        QVERIFY(rig.shows("connecting"));
        QTRY_COMPARE(m_service.summaries(), (QStringList{"Connected", "Connection lost"}));
        rig.pinger.script = {FakePinger::reply()};
        QVERIFY(rig.shows("connected"));
        QTRY_COMPARE(m_service.summaries(), (QStringList{"Connected", "Connection lost", "Connected"}));

        rig.screen->power();
        QVERIFY(rig.shows("disconnected"));
        rig.settle();
        QTRY_COMPARE(m_service.summaries(),
                     (QStringList{"Connected", "Connection lost", "Connected", "Disconnected"}));
        QCOMPARE(m_service.calls.last().body, QString());
        for (int i = 1; i < m_service.calls.size(); ++i)
            QCOMPARE(m_service.calls[i].replaces, 42u);
    }

    // However the tunnel the user had ends, one "Disconnected" follows.
    void endings_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("power button") << "power" << QStringList{"Connected", "Disconnected"};
        QTest::newRow("sign-out") << "signOut" << QStringList{"Connected", "Disconnected"};
        QTest::newRow("power while being brought back")
            << "lost+power" << QStringList{"Connected", "Connection lost", "Disconnected"};
        QTest::newRow("sign-out while being brought back")
            << "lost+signOut" << QStringList{"Connected", "Connection lost", "Disconnected"};
    }
    void endings() {
        QFETCH(QString, ending);
        QFETCH(QStringList, expected);
        TunnelRig rig;
        TunnelNotices notices(rig.connection, *m_notifier, [] { return QStringLiteral("here"); });
        QVERIFY(rig.connectByPower());
        if (ending.startsWith("lost+")) {
            rig.pinger.script = {FakePinger::timeout()};
            rig.tunnel.pushStage("no_connection");
            QCOMPARE(rig.screen->status(), QStringLiteral("connecting"));
        }
        if (ending.endsWith("power"))
            rig.screen->power();
        else
            rig.connection.signOut();
        QVERIFY(rig.shows("disconnected"));
        rig.clock.advance(120s);
        rig.settle();
        QTRY_COMPARE(m_service.summaries(), expected);
        QTest::qWait(50);
        QCOMPARE(m_service.summaries(), expected);
    }

    // A move to another location is told by its outcome alone: the new location, or the end of the
    // tunnel when the move ends without one.
    void moves_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("body"); // of the last notice
        QTest::newRow("to another city")
            << "move" << QStringList{"Connected", "Connected"} << "Hamburg, Germany";
        QTest::newRow("to a location no longer offered")
            << "gone" << QStringList{"Connected", "Disconnected"} << "";
        QTest::newRow("signed out on the way") << "signOut" << QStringList{"Connected", "Disconnected"} << "";
    }
    void moves() {
        QFETCH(QString, how);
        QFETCH(QStringList, expected);
        QFETCH(QString, body);
        QString twoCities = kCatalogue;
        twoCities.replace(
            QLatin1String("}]}]}]"),
            QLatin1String(
                R"(}]},{"city_name":"Hamburg","servers":[{"ip":"198.51.100.8","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]}])"));
        TunnelRig rig(twoCities);
        TunnelNotices notices(rig.connection, *m_notifier,
                              [&] { return TunnelNotices::location(*rig.home); });
        QVERIFY(rig.connectByPower());
        QTRY_COMPARE(m_service.summaries(), QStringList{"Connected"});

        rig.pinger.script = {FakePinger::reply()};
        if (how == "gone")
            rig.home->changeCountry(5, 0);
        else
            rig.home->changeCountry(0, 1);
        rig.connection.connect();
        if (how == "signOut") {
            QVERIFY(rig.runClock([&] { return rig.connection.replacing(); }));
            rig.connection.signOut();
            rig.tunnel.stage = QStringLiteral("disconnected"); // as the service has it after the stop
            // The move's start waited for its turn; when the wait ends, it is called off.
            rig.clock.advance(5s);
            rig.settle();
            QVERIFY(!rig.connection.wanted());
        }
        const char *end = how == "move" ? "connected" : "disconnected";
        QVERIFY(rig.runClock(
            [&] { return !rig.connection.replacing() && rig.screen->status() == QLatin1String(end); }));
        rig.settle();
        QTRY_COMPARE(m_service.summaries(), expected);
        QCOMPARE(m_service.calls.last().body, body);
        QTest::qWait(50);
        QCOMPARE(m_service.summaries(), expected);
    }

    // A start that never came up says nothing; without a notification service a notice is dropped.
    void quietCases() {
        TunnelRig rig;
        TunnelNotices notices(rig.connection, *m_notifier, [] { return QString(); });
        rig.pinger.script = {FakePinger::timeout()};
        rig.screen->power(); // no probe reply: the user's start ends without a tunnel
        QVERIFY(rig.shows("disconnected"));
        QVERIFY(rig.pinger.probes > 0);
        QTest::qWait(50);
        QVERIFY(m_service.calls.isEmpty());

        QDBusConnection service = m_bus.connect(QStringLiteral("service"));
        QVERIFY(service.unregisterService(QLatin1String(linuxdesktop::DesktopNotifier::kService)));
        m_notifier->notify(QStringLiteral("Connected"), QString());
        QTest::qWait(100);
        QVERIFY(m_service.calls.isEmpty());
        QVERIFY(service.registerService(QLatin1String(linuxdesktop::DesktopNotifier::kService)));
    }
};

QTEST_GUILESS_MAIN(TunnelNoticesTest)
#include "test_tunnel_notices.moc"
