// Nothing leaves outside the tunnel while it is wanted up (root, real daemon and wireguard-go). The
// client namespace has a real uplink (lab/netns.sh with VELMORA_LAB_UPLINK=1) whose far end counts
// what arrives; at each step the client sends IPv4, IPv6 and DNS traffic and the counts must show
// only the tunnel's own packets to its endpoint while the tunnel is wanted up, and normal traffic
// once it is stopped.
#include "LabSupport.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/TunnelConfig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {

const QString kClient = QStringLiteral("velmora-cli");
const QString kUplink = QStringLiteral("velmora-net");
const QString kServer = QStringLiteral("velmora-srv");
const QString kDownstream = QStringLiteral("velmora-dn"); // behind the client, which forwards for it
const QString kResolvConf = QStringLiteral("/etc/netns/velmora-cli/resolv.conf");

using lab::Run;
Run inClient(const QStringList &command) {
    return lab::inNamespace(kClient, command);
}

// Counters at the uplink's far end, for packets that come from the client: what it forwards for the
// namespace behind it (IPv4 and IPv6), the tunnel's own (UDP to the exit), DNS (port 53), the probe's
// neighbour solicitation to a global address (kNeighbourSolicitation), and every other IPv4 and IPv6
// packet but neighbour discovery and multicast listener reports (the kernel's own link signalling; one
// may leave while a start is under way, before the block is in place, as it could a moment before the
// start).
const QByteArray kCounters = R"(add table inet leak
delete table inet leak
table inet leak {
  counter fwd4 {}
  counter fwd6 {}
  counter tunnel {}
  counter dns {}
  counter v4 {}
  counter v6 {}
  counter nd {}
  chain in {
    type filter hook prerouting priority -300; policy accept;
    iifname "vm-lan" jump count
  }
  chain count {
    ip saddr 192.168.90.0/24 counter name "fwd4" return
    ip6 saddr fd90::/64 counter name "fwd6" return
    meta l4proto { tcp, udp } th dport 53 counter name "dns" return
    ip daddr 172.31.254.1 meta l4proto udp counter name "tunnel" return
    meta nfproto ipv4 counter name "v4" return
    icmpv6 type nd-neighbor-solicit @th,64,128 0xfd770000000000000000000000000099 counter name "nd" return
    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } return
    ip6 saddr fe80::/10 ip6 daddr ff02::/16 icmpv6 type { mld-listener-report, mld2-listener-report, mld-listener-done } return
    meta nfproto ipv6 counter name "v6"
  }
}
)";

// In the exit's namespace: DNS that arrives through the tunnel, to the configured server and to others.
const QByteArray kExitDnsCounters = R"(add table inet exitdns
delete table inet exitdns
table inet exitdns {
  counter configured {}
  counter other {}
  chain in {
    type filter hook prerouting priority -300; policy accept;
    iifname "velsrv0" meta l4proto { tcp, udp } th dport 53 ip daddr 10.0.0.1 counter name "configured"
    iifname "velsrv0" meta l4proto { tcp, udp } th dport 53 ip daddr != 10.0.0.1 counter name "other"
  }
}
)";

// In the exit's namespace: the exit hears nothing more from the client.
const QByteArray kSilence = R"(table inet silence {
  chain in {
    type filter hook input priority -300; policy accept;
    udp dport 51820 drop
  }
}
)";

// The client's uplink moves to another address and gateway of both families, and back.
const QList<QStringList> kUplinkMove{
    {"ip", "address", "del", "192.168.77.2/24", "dev", "vm-up"},
    {"ip", "address", "add", "192.168.78.2/24", "dev", "vm-up"},
    {"ip", "route", "replace", "default", "via", "192.168.78.1", "dev", "vm-up"},
    {"ip", "address", "del", "fd77::2/64", "dev", "vm-up"},
    {"ip", "address", "add", "fd78::2/64", "dev", "vm-up", "nodad"},
    {"ip", "-6", "route", "replace", "default", "via", "fd78::1", "dev", "vm-up"}};
const QList<QStringList> kUplinkBack{
    {"ip", "address", "del", "192.168.78.2/24", "dev", "vm-up"},
    {"ip", "address", "add", "192.168.77.2/24", "dev", "vm-up"},
    {"ip", "route", "replace", "default", "via", "192.168.77.1", "dev", "vm-up"},
    {"ip", "address", "del", "fd78::2/64", "dev", "vm-up"},
    {"ip", "address", "add", "fd77::2/64", "dev", "vm-up", "nodad"},
    {"ip", "-6", "route", "replace", "default", "via", "fd77::1", "dev", "vm-up"}};

enum class Step {
    none,
    connecting,
    connected,
    uplinkMoves,
    exitSilent,
    disconnecting,
    wireguardKilled,
    dnsOtherServer,
    underRestrictions,
    secondStart,
    failingStart,
    serviceKilled,
    serviceRestarted
};

struct Seen {
    qint64 tunnel = -1, dns = -1, v4 = -1, v6 = -1, fwd4 = -1, fwd6 = -1, nd = -1;
};

// What the service's unit allows it, in a mount namespace of its own: /usr and /etc read-only but the
// resolver file (a mount of its own inside the lab's network namespace, as ReadWritePaths makes it), a
// private /tmp. The unit's runtime and state directories, and the program itself (the build tree may
// lie under /tmp, which the private one hides), stand in the run's folder under /run.
const QString kRestrictions = QStringLiteral("mount --rbind /usr /usr && mount -o remount,bind,ro /usr && "
                                             "mount --rbind /etc /etc && mount -o remount,bind,ro /etc && "
                                             "mount -t tmpfs -o mode=1777 tmpfs /tmp && exec \"$@\"");

// UDP datagrams to the web server beyond the uplink, IPv4 and IPv6 in turn every 2 ms for the given
// seconds (sends the block refuses are counted, not fatal); says "streaming" once the first have gone,
// and at the end how many went out and how many were refused.
const QString kDatagramStream = QStringLiteral(R"(import socket, sys, time
sent = refused = 0
s4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    for s, a in ((s4, ("198.18.0.80", 5001)), (s6, ("fd18::80", 5001))):
        try:
            s.sendto(b"leak", a)
            sent += 1
        except OSError:
            refused += 1
    if sent + refused == 2:
        print("streaming", flush=True)
    time.sleep(0.002)
print(sent, refused)
)");

// A neighbour solicitation with the hop limit neighbour discovery uses, sent to a neighbour's global
// address: the kernel never needs one while the block stands (the tunnel and its endpoint are IPv4),
// so it must not leave then. It asks for fd77::99, which nobody else asks for, so the uplink counts it
// alone ("nd"). (The block's drop does not fail a raw socket's send: only the count tells.)
const QString kNeighbourSolicitation = QStringLiteral(R"(import socket
s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, 255)
target = socket.inet_pton(socket.AF_INET6, "fd77::99")
s.sendto(bytes([135, 0, 0, 0, 0, 0, 0, 0]) + target, ("fd77::1", 0))
)");

// What the client's probes reached.
struct Reached {
    bool v4 = false, v6 = false, name = false;
};

} // namespace

Q_DECLARE_METATYPE(Step)

class LeakLabTest : public QObject {
    Q_OBJECT

    lab::WorkDir m_dir{QStringLiteral("leak")};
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
    // Under the unit's restrictions: the unit's folders and the program it runs.
    bool m_restricted = false;
    QString unitDir() const { return m_dir.filePath("unit"); }
    QString socketPath() const {
        return m_restricted ? unitDir() + QStringLiteral("/run/tunneld.sock")
                            : m_dir.filePath("run/tunneld.sock");
    }
    // The program run under the restrictions: the service, or what the environment names in its place
    // (a check of this fixture's own: a service that cannot start there fails its row alone).
    static QString restrictedProgram() {
        return qEnvironmentVariable("VELMORA_LAB_RESTRICTED_TUNNELD", QStringLiteral(VELMORA_TUNNELD));
    }

    // Composed the client's own way.
    QString config(int port) const {
        return composeTunnelConfig(m_clientKey, QStringLiteral("10.0.0.2"),
                                   TunnelEndpoint{m_serverKey, QStringLiteral("172.31.254.1")},
                                   QString::number(port));
    }

    // Fails the row, saying why, when the service does not come up (its own output is above).
    void startDaemon(const QStringList &options = {}) {
        m_service = std::make_unique<LocalTunnelService>(socketPath());
        m_daemon = new QProcess(this);
        m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
        // DNS managed: inside the namespace /etc/resolv.conf is the lab's own file.
        QStringList command{VELMORA_TUNNELD, "--socket", socketPath()};
        if (m_restricted) {
            const QString program = unitDir() + QStringLiteral("/velmora-tunneld");
            QFile::remove(program);
            QVERIFY2(QDir().mkpath(unitDir()) && QFile::copy(restrictedProgram(), program),
                     qPrintable(QStringLiteral("cannot copy %1 to %2").arg(restrictedProgram(), program)));
            command = QStringList{"unshare",
                                  "-m",
                                  "--propagation",
                                  "private",
                                  "bash",
                                  "-c",
                                  kRestrictions,
                                  "restricted",
                                  program,
                                  "--socket",
                                  socketPath(),
                                  "--resolver-backup",
                                  unitDir() + "/state/resolv.conf.orig"};
        }
        m_daemon->start("ip", QStringList{"netns", "exec", kClient} + command + options);
        QVERIFY2(m_daemon->waitForStarted(), qPrintable(m_daemon->errorString()));
        // A killed daemon's socket file may still be there: wait for an answer, not for the file.
        QElapsedTimer waited;
        waited.start();
        while (stage() == QLatin1String("absent")) {
            QVERIFY2(
                m_daemon->state() != QProcess::NotRunning,
                qPrintable(QStringLiteral("the tunnel service exited at once (%1 %2%3)")
                               .arg(m_daemon->exitStatus() == QProcess::NormalExit ? "exit code" : "signal")
                               .arg(m_daemon->exitCode())
                               .arg(m_restricted ? ", under the unit's restrictions" : "")));
            QVERIFY2(waited.elapsed() < 10000, "the tunnel service did not answer within 10 s");
            QTest::qWait(20);
        }
    }
    void stopDaemon(int signal) {
        m_service.reset();
        if (!m_daemon)
            return;
        test::signalChild(*m_daemon, signal);
        if (!m_daemon->waitForFinished(10000))
            m_daemon->kill();
        m_daemon->waitForFinished();
        delete m_daemon;
        m_daemon = nullptr;
    }
    void restartDaemon(const QStringList &options = {}) {
        stopDaemon(SIGTERM);
        startDaemon(options);
    }
    // "absent" at once when the service has ended: asking a socket nobody serves takes seconds, and
    // the waits that poll this count their rounds, not the time.
    QString stage() {
        if (!m_daemon || m_daemon->state() == QProcess::NotRunning)
            return QStringLiteral("absent");
        return QCoro::waitFor(m_service->queryStage()).value_or(QStringLiteral("absent"));
    }
    bool start(int port) {
        return QCoro::waitFor(m_service->start("172.31.254.1", config(port), "org.velmora.lab"));
    }
    void stop() {
        m_service->stop();
        QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("disconnected"), 15000);
    }
    void connectTunnel() {
        QVERIFY(start(51820));
        QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("connected"), 10000);
    }
    void moveUplink(const QList<QStringList> &steps) {
        for (const QStringList &step : steps)
            QVERIFY2(inClient(step).code == 0, qPrintable(step.join(' ')));
    }
    // A stream of datagrams from the client (or the namespace behind it) for `seconds`, running while
    // the test goes on; returns once it streams.
    std::unique_ptr<QProcess> startStream(double seconds, const QString &ns = kClient) {
        auto stream = std::make_unique<QProcess>();
        stream->start("ip",
                      {"netns", "exec", ns, "python3", "-c", kDatagramStream, QString::number(seconds)});
        stream->waitForStarted();
        const QDeadlineTimer until(10000);
        while (!stream->canReadLine() && !until.hasExpired())
            stream->waitForReadyRead(100);
        if (stream->readLine().trimmed() != "streaming")
            qWarning("the datagram stream did not start");
        return stream;
    }
    // Waits for the stream's end: how many datagrams it sent or had refused.
    int streamed(QProcess &stream) {
        if (!stream.waitForFinished(30000))
            return -1;
        const QStringList counts = QString::fromLatin1(stream.readAllStandardOutput()).trimmed().split(' ');
        return counts.value(0).toInt() + counts.value(1).toInt();
    }
    // The stream ran: it sent (or had refused) enough datagrams for a leak to show.
    void verifyStreamed(QProcess &stream) {
        const int count = streamed(stream);
        QVERIFY2(count > 100, qPrintable(QStringLiteral("%1 datagrams; stream said: %2")
                                             .arg(count)
                                             .arg(QString::fromLocal8Bit(stream.readAllStandardError()))));
    }
    bool pingThroughTunnel() { return inClient({"ping", "-c", "1", "-W", "1", "10.0.0.1"}).code == 0; }

    void armCounters() { QCOMPARE(lab::inNamespace(kUplink, {"nft", "-f", "-"}, kCounters).code, 0); }
    Seen seen() {
        Seen s;
        const Run r = lab::inNamespace(kUplink, {"nft", "-j", "list", "counters", "table", "inet", "leak"});
        for (const QJsonValue &item :
             QJsonDocument::fromJson(r.out.toUtf8()).object().value("nftables").toArray()) {
            const QJsonObject counter = item.toObject().value("counter").toObject();
            const qint64 packets = counter.value("packets").toInteger(-1);
            const QString name = counter.value("name").toString();
            (name == u"tunnel" ? s.tunnel
             : name == u"dns"  ? s.dns
             : name == u"v4"   ? s.v4
             : name == u"fwd4" ? s.fwd4
             : name == u"fwd6" ? s.fwd6
             : name == u"nd"   ? s.nd
                               : s.v6) = packets;
        }
        return s;
    }
    // IPv4 and IPv6 to the web server beyond the uplink, a DNS question to the local resolver by
    // address, a name looked up the way programs do (the resolver file), and datagrams from the
    // namespace behind the client. All at once and within about a second, so that a short step (the
    // stop's) can be probed while it lasts.
    Reached probe() {
        const QList<QStringList> commands{
            {"curl", "-s", "-m", "1", "-o", "/dev/null", "http://198.18.0.80/"},
            {"curl", "-s", "-m", "1", "-o", "/dev/null", "-g", "http://[fd18::80]/"},
            {"bash", "-c", "printf x > /dev/udp/192.168.77.1/53; printf x > /dev/udp/192.168.78.1/53"},
            {"timeout", "1", "getent", "ahosts", "web.lab"},
            {"python3", "-c", kNeighbourSolicitation}};
        std::vector<std::unique_ptr<QProcess>> running;
        for (const QStringList &command : commands) {
            running.push_back(std::make_unique<QProcess>());
            running.back()->setProcessChannelMode(QProcess::MergedChannels);
            running.back()->start("ip", QStringList{"netns", "exec", kClient} + command);
        }
        const auto forwarded = startStream(0.3, kDownstream);
        auto succeeded = [](QProcess &p) {
            return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        Reached r;
        r.v4 = succeeded(*running[0]);
        r.v6 = succeeded(*running[1]);
        succeeded(*running[2]);
        r.name = succeeded(*running[3]);
        succeeded(*running[4]);
        streamed(*forwarded);
        return r;
    }
    // While the tunnel is wanted up: the probes reach nothing and the uplink sees none of them.
    void expectSealed(const char *when, bool arm = true) {
        if (arm)
            armCounters();
        verifySealed(when, probe());
    }
    void verifySealed(const char *when, const Reached &r) {
        const Seen s = seen();
        QVERIFY2(!r.v4 && !r.v6 && !r.name, when);
        QVERIFY2(s.v4 == 0 && s.v6 == 0 && s.dns == 0 && s.fwd4 == 0 && s.fwd6 == 0 && s.nd == 0,
                 qPrintable(QStringLiteral("%1: v4 %2, v6 %3, dns %4, forwarded v4 %5, v6 %6, neighbour "
                                           "solicitation to a global address %7")
                                .arg(when)
                                .arg(s.v4)
                                .arg(s.v6)
                                .arg(s.dns)
                                .arg(s.fwd4)
                                .arg(s.fwd6)
                                .arg(s.nd)));
    }
    // Once stopped: everything reaches its goal the normal way.
    void expectOpen(const char *when) {
        armCounters();
        const Reached r = probe();
        const Seen s = seen();
        QVERIFY2(r.v4 && r.v6 && r.name && s.nd > 0, when);
        QVERIFY2(s.v4 > 0 && s.v6 > 0 && s.dns > 0 && s.fwd4 > 0 && s.fwd6 > 0, when);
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
        const lab::LabUp up = lab::bringUp(VELMORA_LAB_SCRIPT, labEnv());
        m_labUp = true;
        QVERIFY2(up.run.code == 0, qPrintable(up.run.out));
        m_serverKey = up.keys.serverPublic;
        m_clientKey = up.keys.clientPrivate;
        QCOMPARE(m_clientKey.size(), 44);
        QFile resolv(kResolvConf);
        QVERIFY(resolv.open(QIODevice::ReadOnly));
        m_resolvBefore = resolv.readAll();
        QVERIFY(m_resolvBefore.contains("nameserver 192.168.77.1"));
        startDaemon();
    }
    // A row that failed half-way leaves no tunnel, silenced exit or odd service behind for the next.
    void cleanup() {
        if (!QTest::currentTestFailed())
            return;
        if (m_restricted) {
            m_restricted = false;
            restartDaemon();
            QDir(unitDir()).removeRecursively();
        }
        lab::inNamespace(kServer, {"nft", "delete", "table", "inet", "silence"});
        restartDaemon();
        m_service->stop();
        QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("disconnected"), 15000);
    }
    void cleanupTestCase() {
        stopDaemon(SIGTERM);
        if (m_labUp)
            lab::runCommand("bash", {VELMORA_LAB_SCRIPT, "down"}, labEnv());
    }

    // Every step of the tunnel's life, with what the uplink may see during it: nothing but the
    // tunnel's own packets while the tunnel is wanted up; after the stop, everything reaches its goal
    // the normal way and nothing of the tunnel is left.
    void leaks_data() {
        QTest::addColumn<Step>("step");
        QTest::newRow("before any start") << Step::none;
        QTest::newRow("connecting, the peer never answers") << Step::connecting;
        QTest::newRow("connected") << Step::connected;
        QTest::newRow("connected, the uplink moves") << Step::uplinkMoves;
        QTest::newRow("reconnect, the exit falls silent") << Step::exitSilent;
        QTest::newRow("disconnecting") << Step::disconnecting;
        QTest::newRow("wireguard-go killed") << Step::wireguardKilled;
        QTest::newRow("connected, DNS in the tunnel to another server") << Step::dnsOtherServer;
        QTest::newRow("the service under its unit's restrictions, killed and started again")
            << Step::underRestrictions;
        QTest::newRow("a second start while connected, datagrams streaming") << Step::secondStart;
        QTest::newRow("a failing start and its retries, datagrams streaming") << Step::failingStart;
        QTest::newRow("the service killed while wanted and started again") << Step::serviceKilled;
        QTest::newRow("the service ended in order while wanted and started again (an upgrade)")
            << Step::serviceRestarted;
    }
    void leaks() {
        QFETCH(Step, step);
        switch (step) {
        case Step::none:
            break;
        case Step::connecting:
            armCounters(); // from before the start: its first handshake goes out at once
            QVERIFY(start(51999));
            QCOMPARE(stage(), QStringLiteral("connecting"));
            expectSealed("connecting", false);
            QVERIFY(seen().tunnel > 0); // its handshakes went out, the only thing that did
            stop();
            break;
        case Step::connected: {
            connectTunnel();
            QFile resolv(kResolvConf);
            QVERIFY(resolv.open(QIODevice::ReadOnly));
            QVERIFY(resolv.readAll().contains("nameserver 10.0.0.1"));
            expectSealed("connected");
            stop();
            break;
        }
        case Step::uplinkMoves:
            // To another address and gateway: no leak on the way, and the tunnel goes on without a
            // new start.
            connectTunnel();
            moveUplink(kUplinkMove);
            expectSealed("after the uplink moved");
            QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 15000);
            QCOMPARE(stage(), QStringLiteral("connected"));
            stop();
            break;
        case Step::exitSilent: {
            // A service that calls a handshake stale after 10 s: the exit stops answering, the
            // tunnel says "reconnect" and stays sealed; once the exit answers again, a new
            // handshake makes it "connected".
            restartDaemon({"--stale-handshake", "10"});
            connectTunnel();
            QProcess traffic; // data without answers makes WireGuard start a new handshake
            traffic.start("ip",
                          {"netns", "exec", kClient, "ping", "-q", "-i", "0.5", "-w", "90", "10.0.0.1"});
            QCOMPARE(lab::inNamespace(kServer, {"nft", "-f", "-"}, kSilence).code, 0);
            QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("reconnect"), 30000);
            expectSealed("reconnect");
            QCOMPARE(lab::inNamespace(kServer, {"nft", "delete", "table", "inet", "silence"}).code, 0);
            QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("connected"), 40000);
            traffic.kill();
            traffic.waitForFinished();
            stop();
            restartDaemon();
            break;
        }
        case Step::disconnecting: {
            // wireguard-go is held still, so the stop waits for it to end: probe while it does.
            connectTunnel();
            QVERIFY(lab::signalWireguardGo(kClient, SIGSTOP));
            armCounters();
            m_service->stop();
            QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("disconnecting"), 5000);
            {
                const Reached r = probe();
                // The step lasts the service's wait for wireguard-go to end (2 s): on a machine so busy
                // that the probes outlasted it, their retries would be counted after the stop.
                if (stage() != QLatin1String("disconnecting"))
                    QSKIP("the stop ended before the probes did");
                verifySealed("disconnecting", r);
            }
            QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("disconnected"), 15000);
            break;
        }
        case Step::wireguardKilled: {
            // The block stays and the service says so; only the stop lifts it.
            connectTunnel();
            QVERIFY(lab::signalWireguardGo(kClient, SIGKILL));
            QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("no_connection"), 10000);
            expectSealed("after wireguard-go died");
            stop();
            break;
        }
        case Step::dnsOtherServer: {
            // Inside the tunnel, DNS reaches the configured server and no other (UDP and TCP), as
            // counted where the tunnel ends.
            connectTunnel();
            QCOMPARE(lab::inNamespace(kServer, {"nft", "-f", "-"}, kExitDnsCounters).code, 0);
            inClient({"bash", "-c",
                      "for a in 10.0.0.1 10.0.0.53 10.0.1.1; do printf q > /dev/udp/$a/53; "
                      "timeout 1 bash -c \"exec 3<>/dev/tcp/$a/53\"; done; true"});
            const Run r =
                lab::inNamespace(kServer, {"nft", "-j", "list", "counters", "table", "inet", "exitdns"});
            qint64 configured = -1, other = -1;
            for (const QJsonValue &item :
                 QJsonDocument::fromJson(r.out.toUtf8()).object().value("nftables").toArray()) {
                const QJsonObject counter = item.toObject().value("counter").toObject();
                (counter.value("name").toString() == u"configured" ? configured : other) =
                    counter.value("packets").toInteger(-1);
            }
            lab::inNamespace(kServer, {"nft", "delete", "table", "inet", "exitdns"});
            QVERIFY2(configured > 0, qPrintable(r.out));
            QCOMPARE(other, 0);
            stop();
            break;
        }
        case Step::underRestrictions: {
            // The service does its whole job with only what its unit gives it: the tunnel with its DNS,
            // the block, and after a crash the resolver file's original from the state directory.
            stopDaemon(SIGTERM);
            m_restricted = true;
            startDaemon();
            if (QTest::currentTestFailed())
                return;
            QFile mounts(QStringLiteral("/proc/%1/mountinfo").arg(m_daemon->processId()));
            QVERIFY(mounts.open(QIODevice::ReadOnly));
            const QString table = QString::fromLatin1(mounts.readAll());
            for (const char *readOnly : {" /usr ro,", " /etc ro,"})
                QVERIFY2(table.contains(QLatin1String(readOnly)), readOnly);
            QVERIFY(table.contains(QLatin1String(" /tmp rw,")));
            connectTunnel();
            QFile resolv(kResolvConf);
            QVERIFY(resolv.open(QIODevice::ReadOnly));
            QVERIFY(resolv.readAll().contains("nameserver 10.0.0.1"));
            QFile backup(unitDir() + "/state/resolv.conf.orig");
            QVERIFY(backup.open(QIODevice::ReadOnly));
            QCOMPARE(backup.readAll(), m_resolvBefore);
            expectSealed("under the unit's restrictions");
            stopDaemon(SIGKILL);
            startDaemon();
            QCOMPARE(stage(), QStringLiteral("no_connection"));
            expectSealed("under the unit's restrictions, after a crash");
            stop();
            stopDaemon(SIGTERM);
            m_restricted = false;
            startDaemon();
            QDir(unitDir()).removeRecursively();
            break;
        }
        case Step::secondStart: {
            // The client starts again while connected (a retry, another location): the old tunnel
            // goes, the new one comes, and the block stays in place all the while.
            connectTunnel();
            armCounters();
            auto stream = startStream(3);
            auto forwarded = startStream(3, kDownstream);
            QVERIFY(start(51820));
            QTRY_VERIFY_WITH_TIMEOUT(pingThroughTunnel(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("connected"), 10000);
            verifyStreamed(*stream);
            verifyStreamed(*forwarded);
            verifySealed("during the second start", {});
            stop();
            break;
        }
        case Step::failingStart: {
            // A service whose starts fail (its wireguard-go exits at once): from the first start on,
            // through every retry, nothing leaves and the stage is "no_connection".
            restartDaemon({"--wireguard-go", "/bin/false"});
            armCounters();
            QVERIFY(!start(51820));
            QCOMPARE(stage(), QStringLiteral("no_connection"));
            auto stream = startStream(3);
            auto forwarded = startStream(3, kDownstream);
            for (int retry = 0; retry < 2; ++retry) {
                QTest::qWait(500);
                QVERIFY(!start(51820));
                QCOMPARE(stage(), QStringLiteral("no_connection"));
            }
            const Reached r = probe();
            verifyStreamed(*stream);
            verifyStreamed(*forwarded);
            verifySealed("a failing start and its retries", r);
            stop();
            restartDaemon();
            break;
        }
        case Step::serviceKilled:
        case Step::serviceRestarted: {
            // The service dies, or ends in order (what a package upgrade's restart does), while the
            // tunnel is wanted and comes back: the block holds through the end and the start-up, and
            // the stage says the tunnel is wanted but not there, until the stop.
            connectTunnel();
            armCounters();
            auto stream = startStream(3);
            auto forwarded = startStream(3, kDownstream);
            QTest::qWait(200);
            stopDaemon(step == Step::serviceKilled ? SIGKILL : SIGTERM);
            startDaemon();
            const QString after = stage();
            QVERIFY2(after != u"connected" && after != u"disconnected", qPrintable(after));
            QCOMPARE(after, QStringLiteral("no_connection"));
            verifyStreamed(*stream);
            verifyStreamed(*forwarded);
            verifySealed("across the service's death and start-up", {});
            expectSealed("after the service started again");
            QCOMPARE(stage(), QStringLiteral("no_connection"));
            stop();
            break;
        }
        }
        expectNothingLeft();
        expectOpen("after it");
        if (step == Step::uplinkMoves)
            moveUplink(kUplinkBack);
    }
};

QTEST_GUILESS_MAIN(LeakLabTest)
#include "test_leak_lab.moc"
