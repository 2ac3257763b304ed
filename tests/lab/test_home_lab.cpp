// The home screen's tunnel steps against the real daemon, real wireguard-go and the real ping (root).
// The exit server listens only on 3075: the first connection (443) fails its whole probe run, the
// port toggles, and the next connection comes up.
#include "../storage/FakeSecretStore.h"
#include "Fakes.h"
#include "LabSupport.h"
#include "app/AppContext.h"
#include "controllers/HomeController.h"
#include "platform/Platform.h"
#include "screens/HomeScreenState.h"
#include "storage/PersistentStore.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/Probe.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {
const QString &kNamespace = lab::kClientNamespace;
} // namespace

// Drives the home screen's state object by direct calls, with no window, while the tunnel service
// and the exit are real. initTestCase() brings up the lab, keeps its two keys and starts the
// daemon; the test then fills a store with those keys and reaches the daemon through its socket.
// cleanupTestCase() stops the daemon before the lab it runs in is taken down.
class HomeLabTest : public QObject {
    Q_OBJECT
    lab::WorkDir m_dir{QStringLiteral("home")};
    QProcess *m_daemon = nullptr;
    bool m_labUp = false;
    QString m_serverKey, m_clientKey;

    // Passed to both the up and the down run of the script, so the two agree on folder and port.
    QProcessEnvironment labEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_LAB_DIR", m_dir.filePath("lab"));
        env.insert("VELMORA_LAB_PORT", "3075");
        return env;
    }
    QString socketPath() const { return m_dir.filePath("run/tunneld.sock"); }

private slots:
    // Qt Test calls cleanupTestCase() even after a skip or failure here, which is why it checks
    // m_daemon and m_labUp first.
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("the lab needs root");
        if (lab::runCommand("ip", {"netns", "list"}, QProcessEnvironment::systemEnvironment()) != 0)
            QSKIP("ip netns is not available");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        const lab::LabUp up = lab::bringUp(VELMORA_LAB_SCRIPT, labEnv());
        // Set before the exit code is checked, so that a lab that came up only partly is still
        // taken down.
        m_labUp = true;
        QVERIFY2(up.run.code == 0, qPrintable(up.run.out));
        m_serverKey = up.keys.serverPublic;
        m_clientKey = up.keys.clientPrivate;
        // A WireGuard key is 32 bytes, which base64 turns into 44 characters; a key missing from
        // the script's output stops the run here, not later as a failed connection.
        QCOMPARE(m_serverKey.size(), 44);
        QCOMPARE(m_clientKey.size(), 44);
        m_daemon = new QProcess(this);
        m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
        // Only the daemon enters the client's namespace. Its socket is a path in the file system,
        // which network namespaces don't separate, so the test can connect from outside.
        m_daemon->start("ip",
                        {"netns", "exec", kNamespace, VELMORA_TUNNELD, "--socket", socketPath(), "--no-dns"});
        QVERIFY(m_daemon->waitForStarted());
        // waitForStarted() only shows that `ip` was launched; the socket file shows the daemon got
        // as far as creating it. WorkDir cleared the folder beforehand, so it can't be an earlier
        // run's.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);
    }

    void cleanupTestCase() {
        if (m_daemon) {
            test::signalChild(*m_daemon, SIGTERM);
            if (!m_daemon->waitForFinished(10000))
                m_daemon->kill();
            // Collects the process after kill(); returns at once if it had already ended.
            m_daemon->waitForFinished();
        }
        if (m_labUp) {
            QString down;
            QVERIFY2(lab::runCommand("bash", {VELMORA_LAB_SCRIPT, "down"}, labEnv(), &down) == 0,
                     qPrintable(down));
        }
    }

    void failedRunTogglesThePortAndTheNextConnectComesUp() {
        const QString storeDir = m_dir.filePath("store");
        QVERIFY(QDir().mkpath(storeDir));
        FakeSecretStore secrets;
        PersistentStore store(storeDir, &secrets);
        QCoro::waitFor(store.open());
        store.write("private", m_clientKey);
        store.write("ip", "10.0.0.2");
        store.write("servers", lab::labCatalogue(m_serverKey));
        QCoro::waitFor(store.flush());

        AppSettings nowhere{
            "https://127.0.0.1:9/", "https://127.0.0.1:9/", "https://127.0.0.1", "org.velmora.lab", {}};
        ApiClient api(nowhere);
        Backend backend(api);
        FakeNavigator navigator;
        FakeMessenger messenger;
        HomeController home(store, backend, navigator, messenger, Clock::system());
        QCoro::waitFor(home.getServers(false));
        QCOMPARE(home.serverList().countries.size(), 1);

        LocalTunnelService tunnel(socketPath());
        // The probe runs the system ping inside the client's namespace, with the product's arguments.
        const QString ip = lab::ipProgram();
        QVERIFY(!ip.isEmpty());
        PingCommand ping = platform::pingCommand();
        // The arguments must be built before the program is replaced, because they carry the
        // original ping program: the result is `ip netns exec velmora-cli <ping> <its arguments>`.
        ping.arguments = QStringList{"netns", "exec", kNamespace, ping.program} + ping.arguments;
        ping.program = ip;
        SystemPinger pinger(std::move(ping));
        TunnelConnection connection;
        FakeConnectivity connectivity;
        FakeUrlLauncher launcher;
        FakeLifecycle lifecycle;
        WebPages pages(nowhere, launcher);
        AppContext context({nowhere, &store, &backend, &navigator, &messenger, &Clock::system(),
                            &connectivity, &tunnel, &pinger, [](int) { return 0; }, &pages, &lifecycle, &home,
                            &connection, nullptr});
        // Declared after everything the context points to, so it is destroyed first.
        auto screen = std::make_unique<HomeScreenState>();
        screen->setContext(&context);
        screen->componentComplete();
        QTest::qWait(1500);

        screen->power(); // 443: nobody answers
        QTRY_COMPARE_WITH_TIMEOUT(screen->status(), QStringLiteral("disconnected"), 60000);
        // Compared without a retry: the port must already have changed by the time the status
        // reads "disconnected".
        QCOMPARE(connection.endpointPort(), QStringLiteral("3075"));
        QVERIFY(!store.value("index"));

        screen->power(); // 3075: the exit answers
        QTRY_COMPARE_WITH_TIMEOUT(screen->status(), QStringLiteral("connected"), 30000);
        QVERIFY(screen->probeSucceeded());
        QCOMPARE(store.value("review"), QStringLiteral("0"));

        screen->power();
        QTRY_COMPARE_WITH_TIMEOUT(screen->status(), QStringLiteral("disconnected"), 30000);
        // Each retry asks the daemon afresh, since the screen's status alone doesn't prove that
        // the tunnel is down.
        QTRY_COMPARE_WITH_TIMEOUT(tunnelStageFromQuery(QCoro::waitFor(tunnel.queryStage())),
                                  TunnelStage::disconnected, 15000);
    }
};

QTEST_GUILESS_MAIN(HomeLabTest)
#include "test_home_lab.moc"
