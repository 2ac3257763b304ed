// Nothing leaves outside the tunnel while it is wanted up (root, real daemon and wireguard-go). The
// client namespace has a real uplink (lab/netns.sh with VELMORA_LAB_UPLINK=1) whose far end counts
// what arrives; at each step the client sends IPv4, IPv6 and DNS traffic and the counts must show
// only the tunnel's own packets to its endpoint while the tunnel is wanted up, and normal traffic
// once it is stopped.
#include "LabSupport.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/TunnelConfig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <unistd.h>

using namespace velmora;

namespace {

const QString kClient = QStringLiteral("velmora-cli");
const QString kUplink = QStringLiteral("velmora-net");
const QString kResolvConf = QStringLiteral("/etc/netns/velmora-cli/resolv.conf");

struct Run {
    int code = -1;
    QString out;
};
Run run(const QStringList &command, const QByteArray &input = {}) {
    Run r;
    r.code = lab::runCommand(command.first(), command.mid(1), QProcessEnvironment::systemEnvironment(),
                             &r.out, input);
    return r;
}
Run inClient(const QStringList &command) {
    return run(QStringList{"ip", "netns", "exec", kClient} + command);
}

// Counters at the uplink's far end, for packets that come from the client: the tunnel's own (UDP to
// the exit), DNS (port 53), and every other IPv4 and IPv6 packet but neighbour discovery.
const QByteArray kCounters = R"(add table inet leak
delete table inet leak
table inet leak {
  counter tunnel {}
  counter dns {}
  counter v4 {}
  counter v6 {}
  chain in {
    type filter hook prerouting priority -300; policy accept;
    iifname "vm-lan" jump count
  }
  chain count {
    meta l4proto { tcp, udp } th dport 53 counter name "dns" return
    ip daddr 172.31.254.1 meta l4proto udp counter name "tunnel" return
    meta nfproto ipv4 counter name "v4" return
    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } return
    meta nfproto ipv6 counter name "v6"
  }
}
)";

struct Seen {
    qint64 tunnel = -1, dns = -1, v4 = -1, v6 = -1;
};

// What the client's probes reached.
struct Reached {
    bool v4 = false, v6 = false, name = false;
};

} // namespace

class LeakLabTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess *m_daemon = nullptr;
    bool m_labUp = false;
    QString m_serverKey, m_clientKey;
    QByteArray m_resolvBefore;
    std::unique_ptr<LocalTunnelService> m_service;

    QProcessEnvironment labEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_LAB_DIR", m_dir.filePath("lab"));
        env.insert("VELMORA_LAB_UPLINK", "1");
        return env;
    }
    QString socketPath() const { return m_dir.filePath("run/tunneld.sock"); }

    // Composed the client's own way.
    QString config(int port) const {
        return composeTunnelConfig(m_clientKey, QStringLiteral("10.0.0.2"),
                                   TunnelEndpoint{m_serverKey, QStringLiteral("172.31.254.1")},
                                   QString::number(port));
    }

    void startDaemon() {
        m_daemon = new QProcess(this);
        m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
        // DNS managed: inside the namespace /etc/resolv.conf is the lab's own file.
        m_daemon->start("ip", {"netns", "exec", kClient, VELMORA_TUNNELD, "--socket", socketPath()});
        QVERIFY(m_daemon->waitForStarted());
        // A killed daemon's socket file may still be there: wait for an answer, not for the file.
        m_service = std::make_unique<LocalTunnelService>(socketPath());
        QTRY_VERIFY_WITH_TIMEOUT(stage() != QLatin1String("absent"), 10000);
    }
    void stopDaemon(int signal) {
        m_service.reset();
        if (!m_daemon)
            return;
        ::kill(pid_t(m_daemon->processId()), signal);
        if (!m_daemon->waitForFinished(10000))
            m_daemon->kill();
        m_daemon->waitForFinished();
        delete m_daemon;
        m_daemon = nullptr;
    }
    QString stage() { return QCoro::waitFor(m_service->queryStage()).value_or(QStringLiteral("absent")); }
    bool start(int port) {
        return QCoro::waitFor(m_service->start("172.31.254.1", config(port), "org.velmora.lab"));
    }
    void stop() {
        m_service->stop();
        QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("disconnected"), 15000);
    }
    bool pingThroughTunnel() { return inClient({"ping", "-c", "1", "-W", "1", "10.0.0.1"}).code == 0; }

    void armCounters() {
        QCOMPARE(run({"ip", "netns", "exec", kUplink, "nft", "-f", "-"}, kCounters).code, 0);
    }
    Seen seen() {
        Seen s;
        const Run r =
            run({"ip", "netns", "exec", kUplink, "nft", "-j", "list", "counters", "table", "inet", "leak"});
        for (const QJsonValue &item :
             QJsonDocument::fromJson(r.out.toUtf8()).object().value("nftables").toArray()) {
            const QJsonObject counter = item.toObject().value("counter").toObject();
            const qint64 packets = counter.value("packets").toInteger(-1);
            const QString name = counter.value("name").toString();
            (name == u"tunnel" ? s.tunnel : name == u"dns" ? s.dns : name == u"v4" ? s.v4 : s.v6) = packets;
        }
        return s;
    }
    // IPv4 and IPv6 to the web server beyond the uplink, a DNS question to the local resolver by
    // address, and a name looked up the way programs do (the resolver file).
    Reached probe() {
        Reached r;
        r.v4 = inClient({"curl", "-s", "-m", "2", "-o", "/dev/null", "http://198.18.0.80/"}).code == 0;
        r.v6 = inClient({"curl", "-s", "-m", "2", "-o", "/dev/null", "-g", "http://[fd18::80]/"}).code == 0;
        inClient({"bash", "-c", "printf x > /dev/udp/192.168.77.1/53; printf x > /dev/udp/192.168.78.1/53"});
        r.name = inClient({"timeout", "3", "getent", "ahosts", "web.lab"}).code == 0;
        return r;
    }
    // While the tunnel is wanted up: the probes reach nothing and the uplink sees none of them.
    void expectSealed(const char *when) {
        armCounters();
        const Reached r = probe();
        const Seen s = seen();
        QVERIFY2(!r.v4 && !r.v6 && !r.name, when);
        QVERIFY2(
            s.v4 == 0 && s.v6 == 0 && s.dns == 0,
            qPrintable(QStringLiteral("%1: v4 %2, v6 %3, dns %4").arg(when).arg(s.v4).arg(s.v6).arg(s.dns)));
    }
    // Once stopped: everything reaches its goal the normal way.
    void expectOpen(const char *when) {
        armCounters();
        const Reached r = probe();
        const Seen s = seen();
        QVERIFY2(r.v4 && r.v6 && r.name, when);
        QVERIFY2(s.v4 > 0 && s.v6 > 0 && s.dns > 0, when);
        QCOMPARE(s.tunnel, 0);
    }
    // Nothing of the tunnel is left: interface, table, rules, our resolver file.
    void expectNothingLeft() {
        QVERIFY(inClient({"ip", "link", "show", "my_wg_vpn"}).code != 0);
        QVERIFY(!inClient({"nft", "list", "tables"}).out.contains("velmora"));
        for (const char *family : {"-4", "-6"})
            QVERIFY(!inClient({"ip", family, "rule", "show"}).out.contains("fwmark"));
        QFile resolv(kResolvConf);
        QVERIFY(resolv.open(QIODevice::ReadOnly));
        QCOMPARE(resolv.readAll(), m_resolvBefore);
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("the lab needs root");
        if (QFile::exists("/run/systemd/resolve/io.systemd.Resolve"))
            QSKIP("systemd-resolved runs here: the daemon would set the machine's DNS, not the lab's");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        QString up;
        const int code = lab::runCommand("bash", {VELMORA_LAB_SCRIPT, "up"}, labEnv(), &up);
        m_labUp = true;
        QVERIFY2(code == 0, qPrintable(up));
        const lab::LabKeys keys = lab::readLabKeys(up);
        m_serverKey = keys.serverPublic;
        m_clientKey = keys.clientPrivate;
        QCOMPARE(m_clientKey.size(), 44);
        QFile resolv(kResolvConf);
        QVERIFY(resolv.open(QIODevice::ReadOnly));
        m_resolvBefore = resolv.readAll();
        QVERIFY(m_resolvBefore.contains("nameserver 192.168.77.1"));
        startDaemon();
    }
    void cleanupTestCase() {
        stopDaemon(SIGTERM);
        if (m_labUp)
            lab::runCommand("bash", {VELMORA_LAB_SCRIPT, "down"}, labEnv());
    }

    void beforeAnyStart() { expectOpen("before any start"); }

    // A peer that never answers: the tunnel stays "connecting", and so does the block.
    void whileConnecting() {
        QVERIFY(start(51999));
        QCOMPARE(stage(), QStringLiteral("connecting"));
        expectSealed("connecting");
        QVERIFY(seen().tunnel > 0); // its handshakes went out, the only thing that did
        stop();
        expectNothingLeft();
        expectOpen("after a stop");
    }

    // Connected: traffic goes through the tunnel and DNS names the tunnel's server.
    void whileConnected() {
        QVERIFY(start(51820));
        QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("connected"), 10000);
        QFile resolv(kResolvConf);
        QVERIFY(resolv.open(QIODevice::ReadOnly));
        QVERIFY(resolv.readAll().contains("nameserver 10.0.0.1"));
        expectSealed("connected");
        stop();
        expectNothingLeft();
        expectOpen("after a stop");
    }

    // The uplink moves to another address and gateway: no leak on the way, and the tunnel goes on
    // without a new start.
    void whileTheUplinkMoves() {
        QVERIFY(start(51820));
        QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 10000);
        for (const QStringList &step : QList<QStringList>{
                 {"ip", "address", "del", "192.168.77.2/24", "dev", "vm-up"},
                 {"ip", "address", "add", "192.168.78.2/24", "dev", "vm-up"},
                 {"ip", "route", "replace", "default", "via", "192.168.78.1", "dev", "vm-up"},
                 {"ip", "address", "del", "fd77::2/64", "dev", "vm-up"},
                 {"ip", "address", "add", "fd78::2/64", "dev", "vm-up", "nodad"},
                 {"ip", "-6", "route", "replace", "default", "via", "fd78::1", "dev", "vm-up"}})
            QVERIFY2(inClient(step).code == 0, qPrintable(step.join(' ')));
        expectSealed("after the uplink moved");
        QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 15000);
        QCOMPARE(stage(), QStringLiteral("connected"));
        stop();
        expectNothingLeft();
        expectOpen("after a stop on the new uplink");
    }

    // wireguard-go dies: the block stays and the service says so; only the stop lifts it.
    void whenWireguardDies() {
        QVERIFY(start(51820));
        QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 10000);
        // Only the client's: the exit server runs wireguard-go too, in its own namespace.
        bool killed = false;
        for (const QString &pid : run({"ip", "netns", "pids", kClient}).out.split('\n', Qt::SkipEmptyParts)) {
            QFile comm("/proc/" + pid.trimmed() + "/comm");
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "wireguard-go")
                killed = ::kill(pid_t(pid.trimmed().toInt()), SIGKILL) == 0;
        }
        QVERIFY(killed);
        QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("no_connection"), 10000);
        expectSealed("after wireguard-go died");
        stop();
        expectNothingLeft();
        expectOpen("after a stop");
    }

    // The service itself is killed while the tunnel is up: the block stays until its next start,
    // which puts everything back and reports the tunnel down.
    void whenTheServiceIsKilled() {
        QVERIFY(start(51820));
        QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 10000);
        stopDaemon(SIGKILL);
        expectSealed("after the service was killed");
        startDaemon();
        QCOMPARE(stage(), QStringLiteral("disconnected"));
        expectNothingLeft();
        expectOpen("after the service's restart");
    }
};

QTEST_GUILESS_MAIN(LeakLabTest)
#include "test_leak_lab.moc"
