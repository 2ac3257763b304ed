// Where the first screen sends the user, and how it decides whether the network is usable.
#include "ControllerRig.h"
#include "platform/linux/LinuxConnectivity.h"
#include "screens/SplashState.h"

#include <QDir>
#include <QFile>

using namespace velmora;
using namespace velmora::test;

namespace {
using Values = QHash<QString, QString>;
using Kinds = QList<ConnectionKind>;

using SplashRig = ControllerRig;
} // namespace

// Each slot builds its own rig, sets what the store, the connectivity fake and the tunnel fake
// will report, runs a static SplashState coroutine to its end with QCoro::waitFor, and then reads
// what the fakes recorded. Routing is judged by the navigator's moves, network use by the request
// paths, and tunnel use by the ordered call list. The last slot leaves the splash logic aside and
// checks how a directory of interface files becomes the connection kinds that the other slots feed
// in by hand.
class SplashRoutingTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before routesByTheStore and then runs that slot once per row, so the
    // column names must match its QFETCH and QTEST names.
    void routesByTheStore_data() {
        QTest::addColumn<Values>("stored");
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QVariantMap>("arguments");
        const QVariantMap none;
        // A signed-out start opens the sign-in screen as the root: its sign-up link pushes.
        const QVariantMap signInRoot{{"opensSignUp", true}};
        // Logged is set while onboard is absent, so the row proves that onboarding is decided
        // first: a stored sign-in does not skip it.
        QTest::newRow("first start") << Values{{"logged", "true"}} << QStringList{"replaceAll:Onborading"}
                                     << none;
        QTest::newRow("signed out") << Values{{"onboard", "true"}} << QStringList{"replaceAll:SigninScreen"}
                                    << signInRoot;
        // The stored text is compared exactly; "True" with a capital counts as signed out.
        QTest::newRow("logged is not exactly true") << Values{{"onboard", "true"}, {"logged", "True"}}
                                                    << QStringList{"replaceAll:SigninScreen"} << signInRoot;
        QTest::newRow("signed in") << Values{{"onboard", "true"}, {"logged", "true"}}
                                   << QStringList{"replaceAll:BottomNavScreen"} << none;
    }
    void routesByTheStore() {
        QFETCH(Values, stored);
        SplashRig rig;
        rig.seed(stored);
        // With no connection the route can depend on the stored values alone.
        rig.connectivity.kinds = Kinds{ConnectionKind::None};

        QCoro::waitFor(SplashState::goTo(*rig.context));

        QFETCH(QStringList, moves);
        // QTRY_COMPARE keeps the event loop turning, so a move made shortly after goTo has
        // finished still counts. It also ensures that the argument list has an entry before
        // first() reads it.
        QTRY_COMPARE(rig.navigator.moves, moves);
        QTEST(rig.navigator.arguments.first(), "arguments");
        // Offline: neither the catalogue nor the account is asked for.
        QVERIFY(rig.paths().isEmpty());
    }

    void onlineVerdict_data() {
        QTest::addColumn<std::optional<Kinds>>("kinds");
        QTest::addColumn<bool>("online");
        QTest::newRow("wifi") << std::optional<Kinds>(Kinds{ConnectionKind::Wifi}) << true;
        // A tunnel needs a network beneath it, so Vpn counts as online only beside another kind,
        // as in the next row.
        QTest::newRow("vpn alone") << std::optional<Kinds>(Kinds{ConnectionKind::Vpn}) << false;
        QTest::newRow("vpn and wifi")
            << std::optional<Kinds>(Kinds{ConnectionKind::Vpn, ConnectionKind::Wifi}) << true;
        QTest::newRow("none") << std::optional<Kinds>(Kinds{ConnectionKind::None}) << false;
        // None outweighs whatever else is listed: Ethernet with None is still offline.
        QTest::newRow("none among others")
            << std::optional<Kinds>(Kinds{ConnectionKind::Ethernet, ConnectionKind::None}) << false;
        QTest::newRow("query failed") << std::optional<Kinds>() << false;
    }
    void onlineVerdict() {
        QFETCH(std::optional<Kinds>, kinds);
        FakeConnectivity connectivity;
        connectivity.kinds = kinds;
        QTEST(QCoro::waitFor(SplashState::_checkInternetConnection(connectivity)), "online");
    }

    void signedInOnlineRefreshesTheAccountThenOpensTheShell() {
        SplashRig rig;
        rig.seed({{"onboard", "true"}, {"logged", "true"}, {"email", "a@example.org"}, {"password", "pw"}});
        rig.answer("/vpn-servers.php", "[]");
        rig.answer("/vpn-closest.php", "{}");
        rig.answer("/vpn-auth.php",
                   R"({"authentication":true,"version":false})"); // account refresh: outdated

        QCoro::waitFor(SplashState::goTo(*rig.context));

        // The order matters: the version screen is opened by the account refresh, and the shell
        // then replaces it, so the user ends in the shell.
        QTRY_COMPARE(rig.navigator.moves,
                     (QStringList{"replaceAll:VersionScreen", "replaceAll:BottomNavScreen"}));
        // The whole list is compared, so a repeated, extra or reordered request fails the test.
        QCOMPARE(rig.paths(), (QStringList{"/vpn-servers.php", "/vpn-closest.php", "/vpn-auth.php"}));
        QCOMPARE(rig.tunnel.calls, (QStringList{"initialize:my_wg_vpn/my_wg_vpn", "stage"}));
    }

    void vpnAloneMeansOfflineWithoutAnyRequest() {
        SplashRig rig;
        rig.seed({{"onboard", "true"},
                  {"logged", "true"},
                  {"email", "a@example.org"},
                  {"password", "pw"},
                  {"servers", R"([{"country_name":"Japan","country_code":"jp","cities":[]}])"}});
        rig.connectivity.kinds = Kinds{ConnectionKind::Vpn};

        QCoro::waitFor(SplashState::goTo(*rig.context));

        QTRY_COMPARE(rig.navigator.moves, QStringList{"replaceAll:BottomNavScreen"});
        QVERIFY(rig.paths().isEmpty());
        // The stored country has an empty city list and is still kept, giving a count of 1.
        QCOMPARE(rig.home->serverList().countries.size(), 1); // from the stored copy
    }

    void tunnelServiceDownStillOpensTheShell_data() {
        QTest::addColumn<bool>("initializes");
        QTest::addColumn<QStringList>("calls");
        // When initialising fails the stage is not queried, so the call list ends after one entry;
        // the next row gets as far as the query and receives no answer.
        QTest::newRow("cannot initialise") << false << QStringList{"initialize:my_wg_vpn/my_wg_vpn"};
        QTest::newRow("no stage answer") << true << QStringList{"initialize:my_wg_vpn/my_wg_vpn", "stage"};
    }
    void tunnelServiceDownStillOpensTheShell() {
        QFETCH(bool, initializes);
        SplashRig rig;
        rig.tunnel.initializeWorks = initializes;
        rig.tunnel.stage = std::nullopt;

        QCoro::waitFor(SplashState::getStatus(*rig.context));

        // A plain compare is enough here: the move must already be made when getStatus finishes.
        QCOMPARE(rig.navigator.moves, QStringList{"replaceAll:BottomNavScreen"});
        QTEST(rig.tunnel.calls, "calls");
    }

    void linuxInterfacesAreClassified() {
        QTemporaryDir sys;
        // Writes one interface as a directory of small text files, each ending in a newline. The
        // carrier is derived from the state: "down" gives 0, anything else, "unknown" included,
        // gives 1.
        auto addInterface = [&](const QString &name, int type, const QByteArray &state,
                                const QByteArray &uevent) {
            QDir(sys.path()).mkpath(name);
            auto put = [&](const QString &file, const QByteArray &content) {
                QFile f(sys.path() + "/" + name + "/" + file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(content + "\n");
            };
            put("type", QByteArray::number(type));
            put("operstate", state);
            put("carrier", state == "down" ? "0" : "1");
            put("uevent", uevent);
        };
        linuxdesktop::LinuxConnectivity connectivity(sys.path());
        addInterface("lo", 772, "unknown", "INTERFACE=lo");
        // Loopback alone yields a list holding None, not an empty list and not a failed query.
        QCOMPARE(QCoro::waitFor(connectivity.activeConnections()),
                 std::optional<Kinds>(Kinds{ConnectionKind::None}));

        addInterface("eth0", 1, "up", "INTERFACE=eth0");
        // eth0 and wlan0 share type 1 and state "up"; apart from the name, only the DEVTYPE line
        // tells Wifi from Ethernet.
        addInterface("wlan0", 1, "up", "DEVTYPE=wlan\nINTERFACE=wlan0");
        // The state "unknown" does not rule an interface out: wg0 must be reported as Vpn.
        addInterface("wg0", 65534, "unknown", "DEVTYPE=wireguard\nINTERFACE=wg0");
        addInterface("eth1", 1, "down", "INTERFACE=eth1");
        // The same object is asked again, so it must read the directory on each call. The compare
        // is order-sensitive, and eth0 and eth1 together give a single Ethernet entry.
        QCOMPARE(
            QCoro::waitFor(connectivity.activeConnections()),
            std::optional<Kinds>(Kinds{ConnectionKind::Ethernet, ConnectionKind::Vpn, ConnectionKind::Wifi}));

        // A root that does not exist gives no value at all, which the "query failed" row above
        // treats as offline.
        linuxdesktop::LinuxConnectivity missing(sys.path() + "/nope");
        QVERIFY(!QCoro::waitFor(missing.activeConnections()));
    }
};

// Supplies a main with a QCoreApplication and no GUI, whose event loop the coroutine waits and the
// QTRY macros rely on.
QTEST_GUILESS_MAIN(SplashRoutingTest)
#include "test_splash_routing.moc"
