// The Settings tab's logic: sign-out with the tunnel up or not (the check and the stop run after
// the screen is gone), and what the account row and the version line read.
#include "ControllerRig.h"
#include "LogCapture.h"
#include "screens/SettingsState.h"

using namespace velmora;
using namespace velmora::test;

namespace {
// Creates the state as its view does: context set, then the component completes.
std::unique_ptr<SettingsState> open(ControllerRig &rig) {
    auto state = std::make_unique<SettingsState>();
    state->setContext(rig.context.get());
    state->componentComplete();
    return state;
}

const QHash<QString, QString> kSignedIn{
    {"onboard", "true"}, {"logged", "true"}, {"email", "a@example.org"},
    {"password", "pw"},  {"public", "PUB"},  {"private", "PRIV"},
    {"ip", "10.7.0.9"},  {"index", "2"},     {"index2", "1"},
    {"close", "0"},      {"city", "0"},      {"review", "4"},
};
} // namespace

class SettingsScreenTest : public QObject {
    Q_OBJECT
private slots:
    void signOut_data() {
        QTest::addColumn<std::optional<QString>>("stage");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<bool>("stops");
        // Any stage but `disconnected` may hold the block: a signed-out user could not lift it.
        QTest::newRow("connected") << std::optional<QString>("connected") << "connected" << true;
        QTest::newRow("still connecting") << std::optional<QString>("connecting") << "connecting" << true;
        QTest::newRow("going down") << std::optional<QString>("disconnecting") << "disconnecting" << true;
        QTest::newRow("reconnect") << std::optional<QString>("reconnect") << "reconnect" << true;
        QTest::newRow("no_connection") << std::optional<QString>("no_connection") << "noConnection" << true;
        QTest::newRow("wait_connection")
            << std::optional<QString>("wait_connection") << "waitingConnection" << true;
        QTest::newRow("down") << std::optional<QString>("disconnected") << "disconnected" << false;
        // A query that fails, or an answer nobody knows, reads as a tunnel that is down.
        QTest::newRow("no answer") << std::optional<QString>() << "disconnected" << false;
        QTest::newRow("unknown text") << std::optional<QString>("Connected") << "disconnected" << false;
    }
    void signOut() {
        QFETCH(std::optional<QString>, stage);
        QFETCH(QString, seen);
        QFETCH(bool, stops);
        ControllerRig rig;
        rig.seed(kSignedIn);
        rig.home->setCountryIndex(2);
        rig.home->setCityIndex(1);
        rig.home->startTimer();
        rig.tunnel.stage = stage;
        auto state = open(rig);
        QTRY_COMPARE(state->email(), QStringLiteral("a@example.org"));

        LogCapture log;
        state->logOut();
        // At once: the account is forgotten and the sign-in screen opens alone, in its
        // signed-out-start form.
        QVERIFY(!rig.store->value("email"));
        QVERIFY(!rig.store->value("logged"));
        QCOMPARE(rig.navigator.moves, QStringList{"replaceAll:SigninScreen"});
        QCOMPARE(rig.navigator.arguments.last(), (QVariantMap{{"opensSignUp", true}}));
        // The navigation discards the screen while the check still waits for the service.
        QCOMPARE(rig.tunnel.calls, QStringList{"stage"});
        state.reset();
        rig.settle();

        QVERIFY(!QCoro::waitFor(rig.store->read("password")));
        QCOMPARE(rig.store->value("index").has_value(), !stops);
        QCOMPARE(rig.tunnel.calls, (stops ? QStringList{"stage", "stop"} : QStringList{"stage"}));
        QCOMPARE(rig.home->refreshTimerRunning(), !stops);
        QCOMPARE(rig.navigator.moves.size(), 1);
        QCOMPARE(log.texts("print"), (QStringList{"getting stage", "stage: " + seen}));
        QCOMPARE(log.texts("log").contains("the tunnel service did not report its stage"),
                 !stage.has_value());
        // Everything else stays: `index2` (meaningless without `index`), the key pair, the tunnel
        // address, the closest choice, the counters, and the shared controller's choice.
        for (const char *key : {"onboard", "public", "ip", "index2", "close", "city", "review"})
            QCOMPARE(rig.store->value(key), kSignedIn.value(key));
        QCOMPARE(QCoro::waitFor(rig.store->read("private")), std::optional<QString>("PRIV"));
        QCOMPARE(rig.home->countryIndex(), 2);
        QCOMPARE(rig.home->cityIndex(), 1);
        // And on disk, as the next start will see it.
        PersistentStore reopened(rig.dir.path(), &rig.secrets);
        QCoro::waitFor(reopened.open());
        QVERIFY(!reopened.value("logged"));
        QCOMPARE(reopened.value("index").has_value(), !stops);
    }

    // A press that reaches the screen again before the navigation has taken it away changes nothing.
    void secondLogOutDoesNothing() {
        ControllerRig rig;
        rig.seed(kSignedIn);
        rig.tunnel.stage = QStringLiteral("connected");
        auto state = open(rig);
        state->logOut();
        rig.store->write("email", "b@example.org"); // a sign-in meanwhile must not be undone
        state->logOut();
        rig.settle();
        QCOMPARE(rig.navigator.moves, QStringList{"replaceAll:SigninScreen"});
        QCOMPARE(rig.tunnel.calls, (QStringList{"stage", "stop"}));
        QCOMPARE(rig.store->value("email"), std::optional<QString>("b@example.org"));
    }

    // A tunnel this run is bringing up (or back) is stopped before the account is forgotten, without
    // asking the service first, and nothing brings it back afterwards.
    void signOutWhileTheConnectionIsUnderWay_data() {
        QTest::addColumn<bool>("refused"); // the service refuses the start: a retry is waiting
        QTest::newRow("probing") << false;
        QTest::newRow("retry waiting") << true;
    }
    void signOutWhileTheConnectionIsUnderWay() {
        QFETCH(bool, refused);
        ControllerRig rig;
        rig.clock.settleShortWaits = true;
        QHash<QString, QString> values = kSignedIn;
        values.insert("private", "YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
        values.insert("servers", R"([{"country_name":"Germany","country_code":"de","cities":[{"city_name":)"
                                 R"("Berlin","servers":[{"ip":"198.51.100.7","publickey":)"
                                 R"("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]}])");
        rig.seed(values);
        QCoro::waitFor(rig.home->getServers(false));
        rig.home->changeCountry(0, 0);
        rig.home->setLocationChanged(false);
        rig.tunnel.startWorks = !refused;
        rig.pinger.script = {FakePinger::timeout()};
        rig.connection.connectWanted();
        if (refused)
            QTRY_VERIFY(rig.connection.retryPending());
        else
            QTRY_VERIFY(rig.pinger.probes > 0);
        QCOMPARE(rig.connection.status(), QStringLiteral("connecting"));
        auto state = open(rig);
        rig.store->write("email", "a@example.org");
        state->logOut();
        QCOMPARE(rig.tunnel.calls.last(), QStringLiteral("stop")); // before anything else
        QVERIFY(!rig.store->value("email"));
        QVERIFY(!rig.connection.wanted());
        QCOMPARE(rig.connection.status(), QStringLiteral("disconnected"));
        state.reset();
        const int starts = int(rig.tunnel.calls.filter(QRegularExpression("^start")).size());
        rig.clock.advance(std::chrono::minutes(2));
        rig.settle();
        QCOMPARE(int(rig.tunnel.calls.filter(QRegularExpression("^start")).size()), starts);
        QCOMPARE(rig.tunnel.calls.count("stop"), 1);
        QVERIFY(!rig.store->value("index"));
        QCOMPARE(rig.connection.status(), QStringLiteral("disconnected"));
    }

    void accountRowAndVersionLine() {
        ControllerRig rig;
        rig.seed({{"logged", "true"}});
        auto state = open(rig);
        rig.settle();
        QCOMPARE(state->email(), QString()); // nothing stored: an empty row, nothing else
        QCOMPARE(state->versionText(), QStringLiteral("version 1.2.14"));
        QVERIFY(rig.navigator.moves.isEmpty());
        QVERIFY(rig.tunnel.calls.isEmpty());
        QVERIFY(rig.launcher.opened.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SettingsScreenTest)
#include "test_settings_screen.moc"
