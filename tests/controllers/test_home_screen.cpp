// The home screen's tunnel steps: connect, probe, port fallback, adoption, location change, tear-down.
#include "ControllerRig.h"
#include "LogCapture.h"
#include "screens/HomeScreenState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {
// Both keys have the form the client accepts. The private key is also searched for in the log by
// startThatCannotBeMadeEndsAtOnce, and that test's "short key" row is the server key with one
// character taken out.
const QString kPrivate = QStringLiteral("YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kServerKey = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

// One arg call fills every %1, so both servers share the key. The key goes into the JSON text
// unescaped, so an escape sequence within it is resolved only when the catalogue is parsed; the
// "line break" row depends on that.
QString catalogue(const QString &serverKey = kServerKey) {
    return QStringLiteral(
               R"([{"country_name":"Germany","country_code":"de","cities":[{"city_name":"Berlin","servers":[{"ip":"198.51.100.7","publickey":"%1"}]}]},)"
               R"({"country_name":"Japan","country_code":"jp","cities":[{"city_name":"Tokyo","servers":[{"ip":"198.51.100.9","publickey":"%1"}]}]}])")
        .arg(serverKey);
}

// Germany (Berlin) and Japan (Tokyo, Osaka); one server each.
QString twoCityCatalogue() {
    return QStringLiteral(
               R"([{"country_name":"Germany","country_code":"de","cities":[{"city_name":"Berlin","servers":[{"ip":"198.51.100.7","publickey":"%1"}]}]},)"
               R"({"country_name":"Japan","country_code":"jp","cities":[{"city_name":"Tokyo","servers":[{"ip":"198.51.100.9","publickey":"%1"}]},)"
               R"({"city_name":"Osaka","servers":[{"ip":"198.51.100.11","publickey":"%1"}]}]}])")
        .arg(kServerKey);
}

// Adds a screen and a record of its status changes to the controller rig. The rig owns the screen,
// while the connection belongs to the base, so a test can destroy the screen and go on watching
// the tunnel. The statuses list collects from every screen opened on the rig.
struct HomeRig : ControllerRig {
    std::unique_ptr<HomeScreenState> screen;
    QStringList statuses;

    // The defaults describe a signed-in device with keys, an address and a catalogue. Values
    // passed by the test replace defaults of the same name, but cannot take one away; a test that
    // needs a value absent must remove it from the store afterwards.
    explicit HomeRig(const QHash<QString, QString> &stored = {}, const QString &servers = catalogue()) {
        // Lets the short waits of the connection steps pass without the test moving the clock.
        // Tests that measure or interrupt such a wait switch this off first.
        clock.settleShortWaits = true;
        QHash<QString, QString> values{{"private", kPrivate}, {"ip", "10.8.0.2"}, {"servers", servers}};
        values.insert(stored);
        seed(values);
        // Loads the seeded list without a network before any screen exists, so that a screen finds
        // its locations at once. A stored "close" and "city" are taken over on this path too.
        QCoro::waitFor(home->getServers(false));
    }

    // Creates the screen's state as its view would: context set, then the component completes.
    HomeScreenState &open() {
        screen = std::make_unique<HomeScreenState>();
        // Connected before the context is set, so changes made while the screen is being set up
        // are recorded as well.
        QObject::connect(screen.get(), &HomeScreenState::statusChanged,
                         [this] { statuses << screen->status(); });
        screen->setContext(context.get());
        screen->componentComplete();
        return *screen;
    }

    // Connected through the power button, then every wait is left to the test's clock.
    void connectAndHoldTheClock() {
        open();
        settle();
        pinger.script = {FakePinger::reply()};
        screen->power();
        QTRY_COMPARE(screen->status(), QStringLiteral("connected"));
        // Work that follows "connected", such as the review counter, has to finish while short
        // waits still pass by themselves. Holding the clock earlier would leave it stuck halfway.
        settle();
        clock.settleShortWaits = false;
    }

    // Returns the clock time of the nth call with the prefix, counted from 0: stampOf("start", 1)
    // is the second start. It relies on calls and stamps being parallel lists, so a test that
    // clears one must clear the other. With too few matches the result is -1.
    qint64 stampOf(const QString &prefix, int nth) const {
        int seen = 0;
        for (int i = 0; i < tunnel.calls.size(); ++i)
            if (tunnel.calls[i].startsWith(prefix) && seen++ == nth)
                return tunnel.stamps[i];
        return -1;
    }

    int count(const QString &prefix) const {
        return int(std::count_if(tunnel.calls.begin(), tunnel.calls.end(),
                                 [&](const QString &c) { return c.startsWith(prefix); }));
    }
};
} // namespace

// Each slot scripts a fake tunnel service, a fake pinger and a clock, then drives the screen
// through power() or by opening it. QCOMPARE directly after an action demands an immediate effect;
// QTRY_COMPARE allows for steps that run later in the event loop. The last entry of a pinger
// script keeps answering when more probes come than entries.
class HomeScreenTest : public QObject {
    Q_OBJECT
private slots:
    void connectsOnFirstReply() {
        HomeRig rig;
        auto &screen = rig.open();
        rig.settle();
        QCOMPARE(screen.status(), QStringLiteral("Disconnected"));
        rig.pinger.script = {FakePinger::reply()};

        screen.power();
        // Checked without waiting: the status must change within power() itself, before any step
        // of the tunnel has run.
        QCOMPARE(screen.status(), QStringLiteral("connecting"));
        QCOMPARE(rig.messenger.toasts, QStringList{"Connecting to closest server"});
        QTRY_COMPARE(screen.status(), QStringLiteral("connected"));

        QCOMPARE(rig.tunnel.configurations.size(), 1);
        // The text is compared whole, including the ten spaces of indentation and the line of
        // blanks at the end. Other tests match its ending, so a change of layout has to be made
        // there too.
        QCOMPARE(rig.tunnel.configurations.first(), "[Interface]\n"
                                                    "          PrivateKey = " +
                                                        kPrivate +
                                                        "\n"
                                                        "          Address = 10.8.0.2/32\n"
                                                        "          DNS = 10.0.0.1\n"
                                                        "          MTU = 1320\n"
                                                        "\n"
                                                        "          [Peer]\n"
                                                        "          PublicKey = " +
                                                        kServerKey +
                                                        "\n"
                                                        "          AllowedIPs = 0.0.0.0/0\n"
                                                        "          Endpoint = 198.51.100.7:443\n"
                                                        "          ");
        QVERIFY(rig.tunnel.calls.contains("start:198.51.100.7/org.example.provider"));
        // The first reply ends the probe run; the remaining attempts are not used.
        QCOMPARE(rig.pinger.probes, 1);
        // The counter is written after the status has become "connected", hence the waiting
        // comparison.
        QTRY_COMPARE(rig.store->value("review"), QStringLiteral("0"));
        QCOMPARE(rig.store->value("index"), QStringLiteral("0"));
        QCOMPARE(rig.store->value("index2"), QStringLiteral("0"));
        QVERIFY(screen.probeSucceeded());
    }

    // A run in which all 11 probes time out counts as failed: the tunnel is stopped once, the
    // stored location is gone, and the port changes from 443 to 3075. The user has to press power
    // again for the next attempt, which uses the new port, and a second failed run brings 443
    // back.
    void failedProbeRunsTogglesThePort() {
        HomeRig rig;
        auto &screen = rig.open();
        rig.settle();
        rig.pinger.script = {FakePinger::timeout()};

        screen.power();
        QTRY_COMPARE(screen.status(), QStringLiteral("disconnected"));
        QCOMPARE(rig.pinger.probes, 11);
        QVERIFY(!rig.store->value("index"));
        QVERIFY(!rig.store->value("index2"));
        QCOMPARE(rig.count("stop"), 1);
        QCOMPARE(rig.connection.endpointPort(), QStringLiteral("3075"));
        QCOMPARE(screen.cardAddress(), QStringLiteral("IP 198.51.100.7 : 3075")); // the card follows

        screen.power();
        QTRY_COMPARE(rig.tunnel.configurations.size(), 2);
        QVERIFY(rig.tunnel.configurations.last().endsWith("Endpoint = 198.51.100.7:3075\n          "));
        // The counter runs on across both attempts, 11 probes each.
        QTRY_COMPARE(rig.pinger.probes, 22);
        QTRY_COMPARE(screen.status(), QStringLiteral("disconnected"));
        QCOMPARE(rig.connection.endpointPort(), QStringLiteral("443"));
    }

    void lastAttemptWithoutSummaryKeepsConnecting() {
        HomeRig rig;
        auto &screen = rig.open();
        rig.settle();
        // Ten timeouts, then a result without a summary as the eleventh. Only the last one differs
        // from the failed run above, and it alone decides that the run is not counted as failed.
        rig.pinger.script = QList<ProbeResult>(10, FakePinger::timeout()) << FakePinger::silent();

        screen.power();
        QTRY_COMPARE(rig.pinger.probes, 11);
        rig.settle();
        // Without a verdict from the last probe the tunnel stays up, the port is kept and the
        // stored location remains.
        QCOMPARE(screen.status(), QStringLiteral("connecting"));
        QCOMPARE(rig.count("stop"), 0);
        QCOMPARE(rig.connection.endpointPort(), QStringLiteral("443"));
        QVERIFY(rig.store->value("index"));
    }

    void powerDuringTheProbeRunStopsIt() {
        HomeRig rig;
        auto &screen = rig.open();
        rig.settle();
        rig.pinger.script = {FakePinger::timeout()};
        // Presses power from inside the third probe, while the run is waiting for its result. The
        // run must notice on its return that it has been called off and not send a fourth.
        rig.pinger.onProbe = [&] {
            if (rig.pinger.probes == 3)
                screen.power();
        };
        screen.power();
        QTRY_COMPARE(screen.status(), QStringLiteral("disconnected"));
        rig.settle();
        QCOMPARE(rig.pinger.probes, 3);
        // Only the two last entries matter here: the status passes through "disconnecting" and
        // nothing follows "disconnected". The port stays at 443 because the user ended the run,
        // not a failure.
        QCOMPARE(rig.statuses.mid(rig.statuses.size() - 2), (QStringList{"disconnecting", "disconnected"}));
        QCOMPARE(rig.connection.endpointPort(), QStringLiteral("443"));
    }

    // The service already reports a tunnel when the screen opens, so the screen takes it over: the
    // location comes from the stored "index" and "index2", here 1/0 for Tokyo, and the hourly
    // refresh starts.
    void adoptsARunningTunnelAndStopsItOnPower() {
        HomeRig rig({{"index", "1"}, {"index2", "0"}, {"close", "1"}});
        rig.tunnel.stage = QStringLiteral("connected");
        auto &screen = rig.open();
        QTRY_COMPARE(screen.status(), QStringLiteral("connected"));
        QTRY_VERIFY(rig.home->refreshTimerRunning());
        QVERIFY(screen.foundConnected());
        QCOMPARE(rig.home->countryIndex(), 1);
        QCOMPARE(rig.home->cityIndex(), 0);
        QVERIFY(rig.home->serverSelected());
        QCOMPARE(rig.home->closestCountryIndex(), 1);
        rig.settle();

        // Drops what the adoption itself called, so that the list checked below holds the steps of
        // the disconnect alone. Both lists are cleared to keep calls and times aligned.
        rig.tunnel.calls.clear();
        rig.tunnel.stamps.clear();
        rig.statuses.clear();
        screen.power();
        QTRY_COMPARE(screen.status(), QStringLiteral("disconnected"));
        // The restart in between is not shown to the user: no "connecting" may appear among the
        // statuses.
        QCOMPARE(rig.statuses, (QStringList{"disconnecting", "disconnected"}));
        const QStringList moves = rig.tunnel.calls.filter(QRegularExpression("^(initialize|start|stop)"));
        QCOMPARE(moves, (QStringList{"initialize:my_wg_vpn/my_wg_vpn",
                                     "start:198.51.100.9/org.example.provider", "stop"}));
        const qint64 started = rig.tunnel.stamps.at(rig.tunnel.calls.indexOf(moves[1]));
        const qint64 stopped = rig.tunnel.stamps.at(rig.tunnel.calls.indexOf("stop"));
        // The stop follows the restart after exactly one second on the fake clock.
        QCOMPARE(stopped - started, 1000);
        QCOMPARE(rig.pinger.probes, 0); // a restart to stop, no probe run
    }

    // A move to another location is one start that replaces the running tunnel: no stop on the
    // way, which would lift the block between the two tunnels.
    void locationChangeReconnects() {
        // The stored 0/0 is where the tunnel runs, and changeCountry then chooses 1/0. The screen
        // sees the difference when it opens and moves without a press of power.
        HomeRig rig({{"index", "0"}, {"index2", "0"}});
        rig.tunnel.stage = QStringLiteral("connected");
        rig.pinger.script = {FakePinger::reply()};
        rig.home->changeCountry(1, 0);
        auto &screen = rig.open();
        QTRY_COMPARE(rig.pinger.probes, 1);
        QTRY_COMPARE(screen.status(), QStringLiteral("connected"));
        QVERIFY(rig.tunnel.calls.contains("start:198.51.100.9/org.example.provider"));
        QCOMPARE(rig.count("stop"), 0);
        // A move chosen by the user counts as a connection for the review counter, unlike the
        // recoveries in stageEventsWhileWanted.
        QTRY_COMPARE(rig.store->value("review"), QStringLiteral("0"));
        QCOMPARE(rig.store->value("index"), QStringLiteral("1"));
    }

    // A move whose start cannot be made stops the tunnel it left running: the window says
    // "Disconnected", so the service must not keep a tunnel or a block.
    void failedMoveStopsTheTunnelItLeft() {
        HomeRig rig({{"index", "0"}, {"index2", "0"}}, catalogue(kServerKey));
        rig.tunnel.stage = QStringLiteral("connected");
        // The catalogue has two countries, so index 5 addresses nothing. The move fails before any
        // start, which is why the start count below is 0.
        rig.home->changeCountry(5, 0);
        auto &screen = rig.open();
        QTRY_COMPARE(rig.messenger.snackBars,
                     QStringList{"The chosen location is no longer offered. Please choose another server."});
        rig.settle();
        QCOMPARE(rig.count("start"), 0);
        QCOMPARE(rig.count("stop"), 1);
        QCOMPARE(screen.status(), QStringLiteral("disconnected"));
    }

    // A sign-out while a chosen location waits for its start (the settle after the old tunnel's
    // steps down) calls the start off: nothing comes up after the sign-out's stop.
    void signOutCallsOffAPendingStart_data() {
        QTest::addColumn<bool>("moving"); // from a running tunnel, or a first start
        QTest::newRow("move") << true;
        QTest::newRow("first start") << false;
    }
    void signOutCallsOffAPendingStart() {
        QFETCH(bool, moving);
        HomeRig rig(moving ? QHash<QString, QString>{{"index", "0"}, {"index2", "0"}}
                           : QHash<QString, QString>{});
        // In the "first start" row nothing runs and no location is stored, but the pending
        // location change still makes the opened screen begin a start.
        rig.tunnel.stage = QLatin1String(moving ? "connected" : "disconnected");
        rig.pinger.script = {FakePinger::reply()};
        rig.home->changeCountry(1, 0);
        // Switched off before the screen opens, so that the start stays in its one-second wait and
        // the sign-out can fall into it.
        rig.clock.settleShortWaits = false;
        auto &screen = rig.open();
        rig.settle();
        QVERIFY(rig.statuses.contains("disconnecting"));
        QCOMPARE(rig.count("start"), 0); // waiting for the settle

        rig.connection.signOut();
        rig.tunnel.stage = QStringLiteral("disconnected"); // as the service has it after the stop
        rig.settle();
        // Five seconds are well past the one-second settle, so a start that had not been called
        // off would have been made by now.
        rig.clock.advance(5s);
        rig.settle();
        QCOMPARE(rig.count("start"), 0);
        QVERIFY(!rig.connection.wanted());
        QCOMPARE(screen.status(), QStringLiteral("disconnected"));
        // The last start or stop the service has seen must be a stop, in both rows, even where no
        // tunnel was running before.
        QCOMPARE(rig.tunnel.calls.filter(QRegularExpression("^(start|stop)")).last(), QStringLiteral("stop"));
    }

    // Choosing the location that is already in use marks a change, but the comparison with the
    // stored 1/0 finds none, so the tunnel is left alone.
    void sameLocationDoesNothing() {
        HomeRig rig({{"index", "1"}, {"index2", "0"}});
        rig.tunnel.stage = QStringLiteral("connected");
        rig.home->changeCountry(1, 0);
        auto &screen = rig.open();
        rig.settle();
        QCOMPARE(rig.count("stop"), 0);
        QCOMPARE(rig.count("start"), 0);
        QCOMPARE(screen.status(), QStringLiteral("connected"));
    }

    // No server to start: said once, the attempt ends and nothing is tried again.
    void emptyCatalogue() {
        HomeRig rig({}, "[]");
        auto &screen = rig.open();
        rig.settle();
        screen.power();
        QTRY_COMPARE(rig.messenger.snackBars, QStringList{"Please Select Server"});
        rig.settle();
        QCOMPARE(screen.status(), QStringLiteral("disconnected"));
        QCOMPARE(screen.statusLabel(), QStringLiteral("Disconnected"));
        QVERIFY(screen.canConnect());
        // The intent to be connected must be dropped along with the attempt; otherwise a later
        // stage event could begin a recovery.
        QVERIFY(!rig.connection.wanted());
        QCOMPARE(rig.count("start"), 0);
        QVERIFY(!rig.store->value("index"));
    }

    // What the server card shows for the chosen location, including indexes that address nothing.
    void serverCard_data() {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QList<int>>("indexes"); // country, city, server
        QTest::addColumn<QStringList>("card");   // flag, country, city, address; empty: not shown
        const QStringList placeholder{"", "Select Server", "Select fastest server", "IP 0.0.0.0.0 : 443"};
        QTest::newRow("nothing chosen")
            << twoCityCatalogue() << false << QList<int>{0, 0, 0} << QStringList{};
        QTest::newRow("chosen") << twoCityCatalogue() << true << QList<int>{1, 1, 0}
                                << QStringList{"jp", "Japan", "Osaka", "IP 198.51.100.11 : 443"};
        QTest::newRow("empty catalogue") << "[]" << true << QList<int>{0, 0, 0} << placeholder;
        QTest::newRow("country past the end")
            << twoCityCatalogue() << true << QList<int>{2, 0, 0} << placeholder;
        QTest::newRow("negative country")
            << twoCityCatalogue() << true << QList<int>{-1, 0, 0} << placeholder;
        QTest::newRow("city past the end")
            << twoCityCatalogue() << true << QList<int>{0, 1, 0} << placeholder;
        QTest::newRow("server past the end")
            << twoCityCatalogue() << true << QList<int>{0, 0, 1} << placeholder;
    }
    void serverCard() {
        QFETCH(QString, servers);
        QFETCH(bool, selected);
        QFETCH(QList<int>, indexes);
        QFETCH(QStringList, card);
        const std::optional<Catalogue> catalogue =
            readCatalogue(QJsonValue(QJsonDocument::fromJson(servers.toUtf8()).array()));
        QVERIFY(catalogue);
        // serverCard is called on the class with all its input as arguments, so these cases need
        // neither a rig nor a screen.
        const HomeScreenState::ServerCard shown = HomeScreenState::serverCard(
            *catalogue, selected, indexes[0], indexes[1], indexes[2], QStringLiteral("443"));
        // An empty expected list stands for "not shown"; the card's texts are then not compared.
        QCOMPARE(shown.shown, !card.isEmpty());
        if (!card.isEmpty())
            QCOMPARE((QStringList{shown.flag, shown.country, shown.city, shown.address}), card);
    }

    // The dialog depends on the value found before counting: 30 is stored as 31 and opens it,
    // while 29 and 31 just count on. It therefore appears once as the counter passes. An absent
    // counter starts at 0, not 1.
    void reviewCounter_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("absent") << QString() << "0" << 0;
        QTest::newRow("29") << "29"
                            << "30" << 0;
        QTest::newRow("30") << "30"
                            << "31" << 1;
        QTest::newRow("31") << "31"
                            << "32" << 0;
    }
    void reviewCounter() {
        QFETCH(QString, before);
        // The null string of the "absent" row must not be seeded as an empty value, since the two
        // are different states of the store.
        HomeRig rig(before.isNull() ? QHash<QString, QString>{}
                                    : QHash<QString, QString>{{"review", before}});
        QCoro::waitFor(rig.connection.showBottomSheet());
        QTEST(rig.store->value("review").value_or(QString()), "after");
        QTEST(rig.messenger.reviewDialogs, "dialogs");
    }

    void leavingWhileConnectingStopsTheTunnel() {
        HomeRig rig;
        rig.open();
        rig.settle();
        rig.pinger.script = {FakePinger::timeout()};
        rig.pinger.onProbe = [&] {
            // A direct delete would destroy the screen while its own probe run is still being
            // called. deleteLater puts it off until control is back in the event loop, which the
            // wait for the stop provides.
            if (rig.pinger.probes == 2)
                rig.screen->deleteLater(); // the screen goes while its probe run is waiting
        };
        rig.screen->power();
        QTRY_VERIFY(rig.count("stop") >= 1);
        // The event loop has destroyed the object by now, so the pointer gives up ownership
        // without deleting; otherwise the rig would delete it a second time.
        rig.screen.release(); // deleted by deleteLater above
        rig.settle();
        // No third probe may follow, and the half-made connection must leave no stored location
        // behind.
        QCOMPARE(rig.pinger.probes, 2);
        QVERIFY(!rig.store->value("index"));
        QVERIFY(!rig.store->value("index2"));
        QVERIFY(!rig.home->locationChanged());
    }

    // Counterpart to leaving while connecting: once the status is "connected", destroying the
    // screen neither stops the tunnel nor clears the stored location.
    void leavingWhileConnectedKeepsTheTunnel() {
        HomeRig rig;
        auto &screen = rig.open();
        rig.settle();
        rig.pinger.script = {FakePinger::reply()};
        screen.power();
        QTRY_COMPARE(screen.status(), QStringLiteral("connected"));
        rig.screen.reset();
        rig.settle();
        QCOMPARE(rig.count("stop"), 0);
        QCOMPARE(rig.store->value("index"), QStringLiteral("0"));
    }

    // A start the client cannot make (values the service would refuse, no key pair or address, a
    // location that is gone) ends at once with a message that quotes no value, the status back to
    // "Disconnected", and nothing retried; nothing reaches the service.
    void startThatCannotBeMadeEndsAtOnce_data() {
        QTest::addColumn<QString>("serverKey");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<int>("country");
        QTest::addColumn<QString>("message");
        const QString unusable = "This server cannot be used (%1). Please choose another server.";
        const QString noKeys = "This device has no tunnel keys yet. Please sign in again.";
        // The two characters \\n in this source reach the JSON text as an escape, and parsing
        // turns it into a real line break. The key then holds a second line that would otherwise
        // end up in the tunnel configuration as a setting of its own.
        QTest::newRow("line break") << "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\\nPostUp = id"
                                    << "10.8.0.2" << kPrivate << 0
                                    << unusable.arg("PublicKey is not a WireGuard key");
        QTest::newRow("short key") << "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8D="
                                   << "10.8.0.2" << kPrivate << 0
                                   << unusable.arg("PublicKey is not a WireGuard key");
        QTest::newRow("loopback tunnel address") << kServerKey << "127.0.0.1" << kPrivate << 0
                                                 << unusable.arg("Address is not a usable IPv4 address");
        QTest::newRow("unspecified tunnel address") << kServerKey << "0.0.0.0" << kPrivate << 0
                                                    << unusable.arg("Address is not a usable IPv4 address");
        // A null QString stands for "absent" here; the test removes that value from the store.
        QTest::newRow("no private key") << kServerKey << "10.8.0.2" << QString() << 0 << noKeys;
        QTest::newRow("no address") << kServerKey << QString() << kPrivate << 0 << noKeys;
        QTest::newRow("location gone")
            << kServerKey << "10.8.0.2" << kPrivate << 5
            << "The chosen location is no longer offered. Please choose another server.";
    }
    void startThatCannotBeMadeEndsAtOnce() {
        QFETCH(QString, serverKey);
        QFETCH(QString, address);
        QFETCH(QString, privateKey);
        QFETCH(int, country);
        QFETCH(QString, message);
        QHash<QString, QString> stored{{"ip", address}, {"private", privateKey}};
        // Takes out the null entries before seeding. The rig's own defaults then fill the gap,
        // which is why the values are removed once more after construction.
        for (auto it = stored.begin(); it != stored.end();)
            it = it.value().isNull() ? stored.erase(it) : std::next(it);
        HomeRig rig(stored, catalogue(serverKey));
        if (address.isNull())
            rig.store->remove("ip");
        if (privateKey.isNull())
            rig.store->remove("private");
        rig.home->changeCountry(country, 0);
        // changeCountry also marks the location as changed, and opening the screen would then
        // start by itself. Clearing the mark leaves the choice in place and makes power() the only
        // trigger.
        rig.home->setLocationChanged(false);
        auto &screen = rig.open();
        rig.settle();
        // Created just before the attempt, so the count of "failed to start" lines below covers
        // this attempt alone.
        LogCapture capture;
        screen.power();
        QTRY_COMPARE(rig.messenger.snackBars, QStringList{message});
        rig.settle();
        QCOMPARE(rig.count("start"), 0);
        QCOMPARE(screen.status(), QStringLiteral("disconnected"));
        QVERIFY(!rig.connection.wanted());
        QVERIFY(!rig.connection.retryPending());
        QVERIFY(!rig.store->value("index"));
        QCOMPARE(capture.texts("log").filter(QRegularExpression("^failed to start ")).size(), 1);
        for (const QString &line : capture.texts("log"))
            QVERIFY2(!line.contains(kPrivate), qPrintable(line));
    }

    void failingStartRetriesUntilTheUserDisconnects() {
        HomeRig rig;
        // The service refuses each start. Unlike the unusable values above, this may pass with
        // time, so the attempt is repeated and the intent to connect is kept.
        rig.tunnel.startWorks = false;
        auto &screen = rig.open();
        rig.settle();
        rig.pinger.script = {FakePinger::silent()};
        screen.power();
        // Three starts prove that retries follow one another; the checks below then show that the
        // messages did not grow with them.
        QTRY_VERIFY(rig.count("start") >= 3);
        // The service's reason, once, in the message bar; no toast per attempt.
        QCOMPARE(rig.messenger.snackBars, QStringList{rig.tunnel.startRefusal});
        QCOMPARE(rig.messenger.toasts, QStringList{"Connecting to closest server"});
        QCOMPARE(screen.status(), QStringLiteral("connecting"));
        // A refused start ends its attempt: no probe run piles up per retry.
        QCOMPARE(rig.pinger.probes, 0);
        screen.power();
        QTRY_COMPARE(screen.status(), QStringLiteral("disconnected"));
        rig.settle();
        // Taken after the disconnect has settled. A retry that survived would raise the count
        // during the second settle.
        const int starts = rig.count("start");
        rig.settle();
        QCOMPARE(rig.count("start"), starts);
        QCOMPARE(screen.status(), QStringLiteral("disconnected"));
        QCOMPARE(rig.pinger.probes, 0);
    }

    // Disconnecting an adopted tunnel restarts it once to stop it; when that restart is refused,
    // nothing may bring the tunnel back.
    void refusedRestartOfAnAdoptedTunnelIsNotRetried() {
        HomeRig rig({{"index", "1"}, {"index2", "0"}});
        rig.tunnel.stage = QStringLiteral("connected");
        auto &screen = rig.open();
        QTRY_VERIFY(screen.foundConnected());
        rig.settle();
        // Refusals begin only after the adoption, so they hit the restart that belongs to the
        // disconnect.
        rig.tunnel.startWorks = false;

        screen.power();
        rig.settle();
        QCOMPARE(screen.status(), QStringLiteral("disconnected"));
        QCOMPARE(rig.count("start"), 1);
        // The stop is sent even though the restart before it was refused, and the status still
        // ends at "disconnected".
        QCOMPARE(rig.count("stop"), 1);
        QCOMPARE(rig.messenger.snackBars, QStringList{rig.tunnel.startRefusal});
        QCOMPARE(rig.pinger.probes, 0);
        QVERIFY(!rig.store->value("index"));
    }

    // The user disconnects while a retry waits its second: the retry never starts.
    void disconnectDuringTheRetryWaitStopsTheRetry() {
        HomeRig rig;
        rig.tunnel.startWorks = false;
        auto &screen = rig.open();
        rig.settle();
        rig.clock.settleShortWaits = false;
        // Advances only when a wait is really pending and no call to the service is under way.
        // Moving the clock too soon would use up the second before the timer exists, and the step
        // would then wait for a time that does not come.
        const auto waitsThenAdvance = [&] {
            QTRY_VERIFY(rig.clock.activeTimers() > 0 && rig.tunnel.inFlight == 0);
            rig.clock.advance(1s);
        };

        screen.power();
        waitsThenAdvance(); // initialize's settle; then the start is refused and the retry waits
        QTRY_COMPARE(rig.messenger.snackBars.size(), 1);
        QTRY_VERIFY(rig.connection.retryPending());
        screen.power(); // disconnect during that wait
        QTRY_COMPARE(screen.status(), QStringLiteral("disconnected"));
        // Long enough for the one-second backoff and the one-second settle, so a retry that was
        // still alive would have made a second start.
        rig.clock.advance(5s);
        rig.settle();
        QCOMPARE(rig.count("start"), 1);
        QCOMPARE(screen.status(), QStringLiteral("disconnected"));
    }

    void reviewCounterAdvancesOnEverySuccessfulConnection() {
        HomeRig rig;
        auto &screen = rig.open();
        rig.settle();
        rig.pinger.script = {FakePinger::reply()};
        // The first connection stores 0 and each later one adds 1. The loop waits for the counter
        // before pressing power again, so the disconnect cannot overtake its writing.
        for (const QString expected : {"0", "1", "2"}) {
            screen.power();
            QTRY_COMPARE(screen.status(), QStringLiteral("connected"));
            QTRY_COMPARE(rig.store->value("review"), expected);
            screen.power();
            QTRY_COMPARE(screen.status(), QStringLiteral("disconnected"));
        }
        // A successful run leaves the port as it was.
        QCOMPARE(rig.connection.endpointPort(), QStringLiteral("443"));
    }

    void otherCityOfTheSameCountryReconnects() {
        HomeRig rig({{"index", "1"}, {"index2", "0"}}, twoCityCatalogue());
        rig.tunnel.stage = QStringLiteral("connected");
        rig.pinger.script = {FakePinger::reply()};
        // Only the city differs from the stored 1/0, so this fails if the screen compares
        // countries alone. The server of Osaka must be used, and "index2" must follow.
        rig.home->changeCountry(1, 1);
        auto &screen = rig.open();
        QTRY_COMPARE(screen.status(), QStringLiteral("connected"));
        rig.settle();
        QCOMPARE(rig.count("stop"), 0);
        QVERIFY(rig.tunnel.calls.contains("start:198.51.100.11/org.example.provider"));
        QCOMPARE(rig.store->value("index2"), QStringLiteral("1"));
    }

    // While the user wants the tunnel up, what the service reports drives the status: a tunnel it
    // reports down turns "connected" into "connecting" at once, and the start is made again after
    // the first backoff (1 s, then the 1 s settle of every start). Stages on the way change nothing.
    void stageEventsWhileWanted_data() {
        QTest::addColumn<QString>("event"); // "<gone>": the service went away
        QTest::addColumn<bool>("recovers");
        QTest::newRow("no_connection") << "no_connection" << true;
        QTest::newRow("reconnect") << "reconnect" << true;
        QTest::newRow("disconnected") << "disconnected" << true;
        QTest::newRow("denied reads as disconnected") << "denied" << true;
        QTest::newRow("unknown text reads as no_connection") << "exploded" << true;
        QTest::newRow("service gone") << "<gone>" << true;
        QTest::newRow("connecting") << "connecting" << false;
        QTest::newRow("connected") << "connected" << false;
        QTest::newRow("disconnecting") << "disconnecting" << false;
        QTest::newRow("prepare") << "prepare" << false;
    }
    void stageEventsWhileWanted() {
        QFETCH(QString, event);
        QFETCH(bool, recovers);
        HomeRig rig;
        rig.connectAndHoldTheClock();
        auto &screen = *rig.screen;
        const QString review = rig.store->value("review").value_or(QString());
        // Taken at the moment of the event, as the base for the delay measured below.
        const qint64 at = rig.clock.elapsedMs;
        if (event == "<gone>")
            rig.tunnel.goAway();
        else
            rig.tunnel.pushStage(event);

        // Compared without waiting: the status and its colour have to follow the event
        // immediately.
        QCOMPARE(screen.status(), recovers ? QStringLiteral("connecting") : QStringLiteral("connected"));
        QCOMPARE(screen.tone(), recovers ? HomeScreenState::Tone::Orange : HomeScreenState::Tone::Green);
        if (!recovers) {
            QVERIFY(!rig.connection.retryPending());
            // A minute is more than the longest backoff of 30 seconds, so a recovery wrongly begun
            // would show up as a second start.
            rig.clock.advance(60s);
            rig.settle();
            QCOMPARE(rig.count("start"), 1);
            QCOMPARE(screen.status(), QStringLiteral("connected"));
            return;
        }
        QVERIFY(rig.runClock([&] { return rig.count("start") == 2; }));
        // Number 1 is the second start; number 0 belongs to the connection made before the event.
        QCOMPARE(rig.stampOf("start", 1) - at, 2000);
        QVERIFY(rig.runClock([&] { return screen.status() == QLatin1String("connected"); }));
        QCOMPARE(rig.count("stop"), 0); // the block is never lifted on the way
        QCOMPARE(rig.store->value("review").value_or(QString()), review); // not a user's connection
        QVERIFY(rig.connection.wanted());
    }

    // The same events once the user has said no bring nothing back.
    void stageEventsAfterTheUserDisconnected() {
        HomeRig rig;
        rig.connectAndHoldTheClock();
        rig.screen->power();
        QVERIFY(rig.runClock([&] { return rig.screen->status() == QLatin1String("disconnected"); }));
        for (const QString event : {"no_connection", "reconnect", "disconnected"})
            rig.tunnel.pushStage(event);
        // The return of the service hastens a recovery that is waiting. Here none is, because the
        // user has disconnected, so it must not cause a start.
        rig.tunnel.goAway();
        rig.tunnel.comeBack();
        rig.clock.advance(120s);
        rig.settle();
        QCOMPARE(rig.count("start"), 1);
        QCOMPARE(rig.screen->status(), QStringLiteral("disconnected"));
    }

    // A start the service keeps refusing is tried again after 1, 2, 4 … 30 s (plus each start's
    // 1 s settle); its reason is shown once. A success resets the backoff.
    void refusedStartsBackOff() {
        HomeRig rig;
        rig.open();
        rig.settle();
        // The gaps are read from the fake clock, so waits must run their full length instead of
        // being passed over.
        rig.clock.settleShortWaits = false;
        rig.tunnel.startWorks = false;
        rig.screen->power();
        QVERIFY(rig.runClock([&] { return rig.count("start") == 8; }));
        QList<qint64> gaps;
        for (int n = 1; n < 8; ++n)
            gaps << rig.stampOf("start", n) - rig.stampOf("start", n - 1);
        // The waits are 1, 2, 4, 8, 16, 30 and 30 seconds, each with one second of settle added.
        // The sixth would double to 32 but is held at 30, which gives 31000.
        QCOMPARE(gaps, (QList<qint64>{2000, 3000, 5000, 9000, 17000, 31000, 31000}));
        QCOMPARE(rig.messenger.snackBars, QStringList{rig.tunnel.startRefusal});
        QCOMPARE(rig.messenger.toasts, QStringList{"Connecting to closest server"});
        QCOMPARE(rig.screen->status(), QStringLiteral("connecting"));
        QCOMPARE(rig.pinger.probes, 0);

        rig.tunnel.startWorks = true;
        rig.pinger.script = {FakePinger::reply()};
        QVERIFY(rig.runClock([&] { return rig.screen->status() == QLatin1String("connected"); }));
        const qint64 at = rig.clock.elapsedMs;
        rig.tunnel.pushStage("no_connection");
        // Eight starts were refused, the ninth connected, and the tenth answers the event. It
        // comes after 2000 ms again, not 31000, so the success has put the backoff back to one
        // second.
        QVERIFY(rig.runClock([&] { return rig.count("start") == 10; }));
        QCOMPARE(rig.stampOf("start", 9) - at, 2000);
    }

    // The service comes back while a recovery waits for its time: it starts at once.
    void serviceBackStartsTheRecoveryAtOnce() {
        HomeRig rig;
        rig.connectAndHoldTheClock();
        rig.pinger.script = {FakePinger::timeout()};
        rig.tunnel.startWorks = false;
        rig.tunnel.goAway();
        // The first try fails while the service is away; the next one waits 2 s.
        QVERIFY(rig.runClock([&] { return rig.count("start") == 2; }));
        rig.settle();
        QVERIFY(rig.connection.retryPending());
        const qint64 back = rig.clock.elapsedMs;
        rig.tunnel.startWorks = true;
        rig.pinger.script = {FakePinger::reply()};
        rig.tunnel.comeBack();
        // The pending wait is dropped within comeBack() itself, before the clock moves. If it
        // stayed, it would later cause another start, which the final count of 3 after two minutes
        // rules out.
        QVERIFY(!rig.connection.retryPending());
        QVERIFY(rig.runClock([&] { return rig.screen->status() == QLatin1String("connected"); }));
        QCOMPARE(rig.stampOf("start", 2) - back, 1000); // the settle alone, no backoff
        rig.clock.advance(120s);
        rig.settle();
        QCOMPARE(rig.count("start"), 3);
    }

    // A recovery whose probe run fails through keeps the block and the intent: the other port, after
    // the backoff. Leaving the screen meanwhile does not stop it, and the next screen draws it.
    void recoveryOutlivesTheScreenAndSwitchesPort() {
        HomeRig rig;
        rig.connectAndHoldTheClock();
        rig.pinger.script = {FakePinger::timeout()};
        rig.tunnel.pushStage("no_connection");
        // The screen goes immediately after the event. The recovery is carried by the connection,
        // so it must go on with no screen present.
        rig.screen.reset();
        // One probe came from the first connection and 11 from the recovery's failed run.
        QVERIFY(rig.runClock([&] { return rig.pinger.probes == 12; }));
        rig.settle();
        QCOMPARE(rig.connection.endpointPort(), QStringLiteral("3075"));
        QCOMPARE(rig.connection.status(), QStringLiteral("connecting"));
        QVERIFY(rig.connection.retryPending());
        // A failed run started by the user stops the tunnel; one within a recovery does not, and
        // only the port changes before the next try.
        QCOMPARE(rig.count("stop"), 0);

        auto &screen = rig.open();
        // The new screen must take its status from the running recovery as soon as it opens, not
        // begin with "Disconnected".
        QCOMPARE(screen.status(), QStringLiteral("connecting"));
        rig.pinger.script = {FakePinger::reply()};
        QVERIFY(rig.runClock([&] { return screen.status() == QLatin1String("connected"); }));
        QVERIFY(rig.tunnel.configurations.last().endsWith("Endpoint = 198.51.100.7:3075\n          "));
        QCOMPARE(rig.count("stop"), 0);
        QCOMPARE(screen.cardAddress(), QStringLiteral("IP 198.51.100.7 : 3075"));
    }

    // Any server of a city can be picked, the last one included, and the tunnel is made for the one
    // picked.
    void lastServerOfACityCanBePicked() {
        // Differs from the key of the other two servers, so the configuration shows that key and
        // address were taken from the same entry.
        const QString lastKey = QStringLiteral("4Wq8Y8mJx6mC1d3Lh3b0HnJtX9Xw6h1yKc2y7o0lQWA=");
        const QString servers =
            QStringLiteral(
                R"([{"country_name":"Germany","country_code":"de","cities":[{"city_name":"Berlin","servers":[)"
                R"({"ip":"198.51.100.7","publickey":"%1"},{"ip":"198.51.100.8","publickey":"%1"},)"
                R"({"ip":"198.51.100.99","publickey":"%2"}]}]}])")
                .arg(kServerKey, lastKey);
        HomeRig rig({}, servers);
        QList<int> asked;
        // The picker is given the number of servers and returns an index from 0 to count - 1. For
        // three servers the highest is 2; the recorded list also shows that it is asked once per
        // connection.
        rig.picker = [&](int count) {
            asked << count;
            return count - 1;
        };
        auto &screen = rig.open();
        rig.settle();
        rig.pinger.script = {FakePinger::reply()};
        screen.power();
        QTRY_COMPARE(screen.status(), QStringLiteral("connected"));
        QCOMPARE(asked, QList<int>{3});
        QCOMPARE(screen.serverIndex(), 2);
        QVERIFY(rig.tunnel.calls.contains("start:198.51.100.99/org.example.provider"));
        const QString config = rig.tunnel.configurations.last();
        QVERIFY(config.contains("\n          PublicKey = " + lastKey + "\n"));
        QVERIFY(config.contains("\n          Endpoint = 198.51.100.99:443\n"));
        QCOMPARE(screen.cardAddress(), QStringLiteral("IP 198.51.100.99 : 443"));
    }

    // A new screen with the tunnel down and no location change pending records the closest choice.
    void storeCloseRecordsTheClosestLocation() {
        HomeRig rig;
        // The indexes are written as they stand, without a check against the catalogue: country 1
        // has a single city here, yet the 2 is stored.
        rig.home->setClosestCountryIndex(1);
        rig.home->setClosestCityIndex(2);
        rig.open();
        rig.settle();
        QCOMPARE(rig.store->value("close"), QStringLiteral("1"));
        QCOMPARE(rig.store->value("city"), QStringLiteral("2"));
    }
};

QTEST_GUILESS_MAIN(HomeScreenTest)
#include "test_home_screen.moc"
