// The home screen's tunnel steps against the real daemon, real wireguard-go and the real ping (root).
// The exit server listens only on 3075: the first connection (443) fails its whole probe run, the
// port toggles, and the next connection comes up.
#include "../storage/FakeSecretStore.h"
#include "Fakes.h"
#include "controllers/HomeController.h"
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
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {
const QString kNamespace = QStringLiteral("velmora-cli");

QString runOut(const QString &program, const QStringList &args, const QProcessEnvironment &env, int *code) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}
} // namespace

class HomeLabTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess *m_daemon = nullptr;
    bool m_labUp = false;
    QString m_serverKey, m_clientKey;

    QProcessEnvironment labEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_LAB_DIR", m_dir.filePath("lab"));
        env.insert("VELMORA_LAB_PORT", "3075");
        return env;
    }
    QString socketPath() const { return m_dir.filePath("run/tunneld.sock"); }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("the lab needs root");
        int code = 0;
        runOut("ip", {"netns", "list"}, QProcessEnvironment::systemEnvironment(), &code);
        if (code != 0)
            QSKIP("ip netns is not available");
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        const QString up = runOut("bash", {VELMORA_LAB_SCRIPT, "up"}, labEnv(), &code);
        m_labUp = true;
        QVERIFY2(code == 0, qPrintable(up));
        for (const QString &line : up.split('\n')) {
            if (line.startsWith("LAB_SERVER_PUBLIC_KEY="))
                m_serverKey = line.section('=', 1);
            if (line.startsWith("LAB_CLIENT_PRIVATE_KEY_FILE=")) {
                QFile key(line.section('=', 1));
                QVERIFY(key.open(QIODevice::ReadOnly));
                m_clientKey = QString::fromLatin1(key.readAll().trimmed());
            }
        }
        QCOMPARE(m_serverKey.size(), 44);
        QCOMPARE(m_clientKey.size(), 44);
        m_daemon = new QProcess(this);
        m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
        m_daemon->start("ip", {"netns", "exec", kNamespace, VELMORA_TUNNELD, "--socket", socketPath(), "--no-dns"});
        QVERIFY(m_daemon->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);
    }

    void cleanupTestCase() {
        if (m_daemon) {
            ::kill(pid_t(m_daemon->processId()), SIGTERM);
            if (!m_daemon->waitForFinished(10000))
                m_daemon->kill();
            m_daemon->waitForFinished();
        }
        if (m_labUp) {
            int code = 0;
            const QString down = runOut("bash", {VELMORA_LAB_SCRIPT, "down"}, labEnv(), &code);
            QVERIFY2(code == 0, qPrintable(down));
        }
    }

    void failedRunTogglesThePortAndTheNextConnectComesUp() {
        QTemporaryDir storeDir;
        FakeSecretStore secrets;
        PersistentStore store(storeDir.path(), &secrets);
        QCoro::waitFor(store.open());
        store.write("private", m_clientKey);
        store.write("ip", "10.0.0.2");
        store.write("servers", QStringLiteral(R"([{"country_name":"Lab","country_code":"xx","cities":[{"city_name":"Exit","servers":[{"ip":"172.31.254.1","publickey":"%1"}]}]}])")
                                   .arg(m_serverKey));
        QCoro::waitFor(store.flush());

        AppSettings nowhere{"https://127.0.0.1:9/", "https://127.0.0.1:9/", "https://127.0.0.1", "org.velmora.lab", {}};
        ApiClient api(nowhere);
        Backend backend(api);
        FakeNavigator navigator;
        FakeMessenger messenger;
        HomeController home(store, backend, navigator, messenger, Clock::system());
        QCoro::waitFor(home.getServers(false));
        QCOMPARE(home.serverList().countries.size(), 1);

        LocalTunnelService tunnel(socketPath());
        // The probe runs the system ping inside the client's namespace, with the product's arguments.
        const QString ip = QStandardPaths::findExecutable("ip", {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
        QVERIFY(!ip.isEmpty());
        SystemPinger pinger(ip,
                            QStringList{"netns", "exec", kNamespace, SystemPinger::program()} + SystemPinger::arguments());
        TunnelSession session({&home, &store, &tunnel, &pinger, &messenger, &Clock::system(), "org.velmora.lab",
                               [](int) { return 0; }});
        auto screen = std::make_unique<HomeScreenState>(session);
        screen->startUp();
        QTest::qWait(1500);

        screen->power(); // 443: nobody answers
        QTRY_COMPARE_WITH_TIMEOUT(screen->status(), QStringLiteral("disconnected"), 60000);
        QCOMPARE(session.endpointPort(), QStringLiteral("3075"));
        QVERIFY(!store.value("index"));

        screen->power(); // 3075: the exit answers
        QTRY_COMPARE_WITH_TIMEOUT(screen->status(), QStringLiteral("connected"), 30000);
        QVERIFY(screen->probeSucceeded());
        QCOMPARE(store.value("review"), QStringLiteral("0"));

        screen->power();
        QTRY_COMPARE_WITH_TIMEOUT(screen->status(), QStringLiteral("disconnected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(tunnelStageFromQuery(QCoro::waitFor(tunnel.queryStage())),
                                  TunnelStage::disconnected, 15000);
    }
};

QTEST_GUILESS_MAIN(HomeLabTest)
#include "test_home_lab.moc"
