// The Linux tunnel's start keeps to its deadline whatever hangs on the way, fails when it cannot set
// DNS and then keeps its block, a lost kernel device is noticed, and the clean-up after a crash stops only
// the wireguard-go it started. Stand-ins for ip, nft, wg and wireguard-go and a resolver that never answers
// make it run without root and without a network.
#include "ChildSignal.h"
#include "LinuxTunnel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <unistd.h>

#include <memory>

using namespace velmora::tunneld;

namespace {

bool writeScript(const QString &path, const QByteArray &body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Field 22 of /proc/PID/stat: when the process started.
QString startTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return QString::fromLatin1(text.mid(text.lastIndexOf(')') + 2).split(' ').value(19));
}

TunnelConfig sampleConfig(const QString &host) {
    TunnelConfig config;
    config.privateKey = QByteArray(32, 'k');
    config.address = 0x0a070002;
    config.dns = 0x0a000001;
    config.mtu = 1320;
    config.peerPublicKey = QByteArray(32, 'p');
    config.endpointHost = host;
    config.endpointPort = 443;
    return config;
}

// Options with every tool a stand-in in `dir` (ip, nft) and the kernel's device set up by a `wg` that
// succeeds; no routing, so the machine's own sysctl stays untouched.
LinuxTunnelOptions standIns(const QTemporaryDir &dir, const QString &interfaceName) {
    LinuxTunnelOptions options;
    options.interfaceName = interfaceName;
    options.ipPath = dir.filePath("ip");
    options.nftPath = dir.filePath("nft");
    options.wgPath = QStringLiteral("/bin/true");
    options.routeAll = false;
    options.stateFile = dir.filePath("tunneld.state");
    return options;
}

} // namespace

class TestLinuxTunnelStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failsWithinItsDeadline_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("linkAddHangs"); // the kernel module is tried, and its `ip link add` hangs
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("wireguardGoRan");
        QTest::newRow("name lookup never answers")
            << "vpn.example.test" << false << "name lookup timed out" << false;
        QTest::newRow("a command hangs") << "198.51.100.7" << true << "ran out of time" << false;
        QTest::newRow("wireguard-go never opens its control socket")
            << "198.51.100.7" << false << "did not open its control socket in time" << true;
    }
    void failsWithinItsDeadline() {
        QFETCH(QString, host);
        QFETCH(bool, linkAddHangs);
        QFETCH(QString, error);
        QFETCH(bool, wireguardGoRan);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray d = QFile::encodeName(dir.path());
        // `exec` so that killing the command kills what hangs, not only its shell.
        QVERIFY(writeScript(dir.filePath("ip"),
                            "echo \"$*\" >> '" + d + "/ip.log'\n" + "case \"$*\" in *-batch*) cat >> '" + d +
                                "/ip.log';; esac\n" +
                                (linkAddHangs ? "case \"$*\" in *'link add'*) exec sleep 60;; esac\n" : "") +
                                "case \"$1 $2\" in 'link show') exit 1;; esac\nexit 0\n"));
        QVERIFY(writeScript(dir.filePath("wireguard-go"), "echo $$ > '" + d + "/wg.pid'\nexec sleep 60\n"));

        // The resolver blocks until the test ends; the start must not wait for it.
        auto release = std::make_shared<QSemaphore>();
        LinuxTunnelOptions options;
        options.interfaceName = QStringLiteral("vt%1").arg(::getpid());
        options.ipPath = dir.filePath("ip");
        options.wireguardGoPath = dir.filePath("wireguard-go");
        options.stateFile = dir.filePath("tunneld.state");
        options.tryKernel = linkAddHangs;
        options.wgPath = linkAddHangs ? QStringLiteral("/bin/true") : QString();
        options.resolveHost = [release](const QString &) {
            release->tryAcquire(1, 60000);
            return QList<quint32>{0xc6336407};
        };
        options.tearDownReserveMs = 1000;
        LinuxTunnel tunnel(options);
        QSignalSpy finished(&tunnel, &TunnelBackend::startFinished);
        QSignalSpy stages(&tunnel, &TunnelBackend::stageChanged);

        const TunnelConfig config = sampleConfig(host);

        const QDeadlineTimer deadline(3000);
        tunnel.start(config, deadline);
        const bool inTime = !deadline.hasExpired();
        release->release();

        QCOMPARE(finished.size(), 1);
        QVERIFY(inTime);
        QCOMPARE(finished[0][0].toBool(), false);
        QVERIFY2(finished[0][1].toString().contains(error), qPrintable(finished[0][1].toString()));
        QCOMPARE(stages.size(), 2);
        QCOMPARE(stages[1][0].toString(), stage::disconnected);

        // Nothing of the failed start is left running or recorded.
        QCOMPARE(QFile::exists(dir.filePath("wg.pid")), wireguardGoRan);
        if (wireguardGoRan) {
            QFile pidFile(dir.filePath("wg.pid"));
            QVERIFY(pidFile.open(QIODevice::ReadOnly));
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
            QVERIFY(pid > 1);
            QVERIFY(!velmora::test::signalPid(pid, 0)); // no such process any more
        }
        QVERIFY(!QFile::exists(options.stateFile));
        QFile log(dir.filePath("ip.log"));
        const QByteArray commands = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        QVERIFY2(!commands.contains("address add"), commands.constData());
    }

    // A start whose DNS cannot be set fails and takes down what it brought up but the block: the block
    // of the tunnel is replaced in one step by the one that holds while no tunnel runs (no endpoint, no
    // tunnel interface), recorded for a crash, and reported as "no_connection" until the stop lifts it.
    void failedStartKeepsTheBlock() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray d = QFile::encodeName(dir.path());
        const QByteArray log = "echo \"$0 $*\" >> '" + d + "/commands.log'\n";
        QVERIFY(writeScript(dir.filePath("ip"),
                            log + "case \"$*\" in *-batch*) cat > /dev/null;; esac\nexit 0\n"));
        QVERIFY(writeScript(dir.filePath("nft"), log + "cat >> '" + d + "/rules.log'\necho ---- >> '" + d +
                                                     "/rules.log'\nexit 0\n"));
        LinuxTunnelOptions options = standIns(dir, QStringLiteral("vd%1").arg(::getpid()));
        options.resolvConfPath = dir.filePath("missing/resolv.conf");
        LinuxTunnel tunnel(options);
        QSignalSpy finished(&tunnel, &TunnelBackend::startFinished);
        QSignalSpy stages(&tunnel, &TunnelBackend::stageChanged);

        tunnel.start(sampleConfig(QStringLiteral("198.51.100.7")), QDeadlineTimer(20000));

        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toBool(), false);
        QCOMPARE(finished[0][1].toString(), QStringLiteral("cannot read %1").arg(options.resolvConfPath));
        QCOMPARE(stages.last()[0].toString(), stage::noConnection);
        QFile commands(dir.filePath("commands.log"));
        QVERIFY(commands.open(QIODevice::ReadOnly));
        const QByteArray ran = commands.readAll();
        QCOMPARE(ran.count("nft -f -"), 2);
        QVERIFY2(!ran.contains("nft delete"), ran.constData());
        QFile rulesLog(dir.filePath("rules.log"));
        QVERIFY(rulesLog.open(QIODevice::ReadOnly));
        const QStringList loads =
            QString::fromLatin1(rulesLog.readAll()).split(QStringLiteral("----\n"), Qt::SkipEmptyParts);
        QCOMPARE(loads.size(), 2);
        QVERIFY(loads[0].contains("198.51.100.7") && loads[0].contains(options.interfaceName));
        QVERIFY2(!loads[1].contains("198.51.100.7") && !loads[1].contains(options.interfaceName),
                 qPrintable(loads[1]));
        QVERIFY(loads[1].contains("policy drop"));
        QFile state(options.stateFile);
        QVERIFY(state.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(state.readAll()).object(), QJsonObject({{"block", true}}));

        tunnel.stop();
        QCOMPARE(stages.last()[0].toString(), stage::disconnected);
        commands.seek(0);
        QVERIFY(commands.readAll().endsWith("nft delete table inet velmora\n"));
        QVERIFY(!QFile::exists(options.stateFile));
    }

    // The resolver file's original is kept where the options say (the state directory) and put back on
    // stop; a file of ours left by an earlier run whose copy is lost is never kept as the original.
    void resolverFileKeptAndPutBack_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the machine's own") << QByteArray("nameserver 192.0.2.53\n") << true;
        QTest::newRow("ours, its original lost")
            << QByteArray("# written by velmora-tunneld while the tunnel is up; put back when it goes down\n"
                          "nameserver 10.9.9.9\n")
            << false;
    }
    void resolverFileKeptAndPutBack() {
        QFETCH(QByteArray, before);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeScript(dir.filePath("ip"), "case \"$*\" in *-batch*) cat > /dev/null;; esac\nexit 0\n"));
        QVERIFY(writeScript(dir.filePath("nft"), "cat > /dev/null\nexit 0\n"));
        LinuxTunnelOptions options = standIns(dir, QStringLiteral("vr%1").arg(::getpid()));
        options.resolvConfPath = dir.filePath("resolv.conf");
        QVERIFY(QDir(dir.path()).mkdir("state"));
        options.resolvConfBackup = dir.filePath("state/resolv.conf.orig");
        QFile resolv(options.resolvConfPath);
        QVERIFY(resolv.open(QIODevice::WriteOnly));
        resolv.write(before);
        resolv.close();
        LinuxTunnel tunnel(options);
        QSignalSpy finished(&tunnel, &TunnelBackend::startFinished);
        tunnel.start(sampleConfig(QStringLiteral("198.51.100.7")), QDeadlineTimer(20000));
        QCOMPARE(finished.size(), 1);
        QVERIFY2(finished[0][0].toBool(), qPrintable(finished[0][1].toString()));
        QVERIFY(resolv.open(QIODevice::ReadOnly));
        QVERIFY(resolv.readAll().endsWith("\nnameserver 10.0.0.1\n"));
        resolv.close();
        QCOMPARE(QFile::exists(options.resolvConfBackup), kept);
        if (kept) {
            QFile backup(options.resolvConfBackup);
            QVERIFY(backup.open(QIODevice::ReadOnly));
            QCOMPARE(backup.readAll(), before);
        }
        tunnel.stop();
        QVERIFY(!QFile::exists(options.resolvConfBackup));
        if (kept) {
            QVERIFY(resolv.open(QIODevice::ReadOnly));
            QCOMPARE(resolv.readAll(), before);
        }
    }

    // The kernel's device has no process to watch: a tunnel whose interface is gone, or whose `wg show`
    // fails, is lost like a wireguard-go that died (block kept, "no_connection").
    void kernelTunnelLost_data() {
        QTest::addColumn<bool>("interfaceExists");
        QTest::addColumn<bool>("wgShowWorks");
        QTest::addColumn<QString>("stage");
        QTest::newRow("interface gone") << false << true << QString(stage::noConnection);
        QTest::newRow("wg show fails") << true << false << QString(stage::noConnection);
        QTest::newRow("all well") << true << true << QString(stage::connected);
    }
    void kernelTunnelLost() {
        QFETCH(bool, interfaceExists);
        QFETCH(bool, wgShowWorks);
        QFETCH(QString, stage);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeScript(dir.filePath("ip"), "case \"$*\" in *-batch*) cat > /dev/null;; esac\nexit 0\n"));
        QVERIFY(writeScript(dir.filePath("nft"), "cat > /dev/null\nexit 0\n"));
        // A handshake a moment ago, or no answer at all.
        QVERIFY(writeScript(dir.filePath("wg"), wgShowWorks
                                                    ? "case \"$1\" in show) printf 'peer\\t%s\\n' "
                                                      "$(date +%s);; esac\nexit 0\n"
                                                    : "case \"$1\" in show) exit 1;; esac\nexit 0\n"));
        // The machine's loopback stands for an interface that exists; the stand-ins never touch it.
        LinuxTunnelOptions options =
            standIns(dir, interfaceExists ? QStringLiteral("lo") : QStringLiteral("vk%1").arg(::getpid()));
        options.wgPath = dir.filePath("wg");
        LinuxTunnel tunnel(options);
        QSignalSpy finished(&tunnel, &TunnelBackend::startFinished);
        QSignalSpy stages(&tunnel, &TunnelBackend::stageChanged);
        tunnel.start(sampleConfig(QStringLiteral("198.51.100.7")), QDeadlineTimer(20000));
        QCOMPARE(finished.size(), 1);
        QVERIFY2(finished[0][0].toBool(), qPrintable(finished[0][1].toString()));
        QTRY_VERIFY_WITH_TIMEOUT(stages.size() >= 2, 5000);
        QTest::qWait(300); // a few more polls: the stage stays
        QCOMPARE(stages.last()[0].toString(), stage);
        tunnel.stop();
    }

    // Name lookups that hang are left running on threads of their own, but only so many: past that a
    // start fails at once without starting another.
    void hungNameLookupsAreBounded() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto release = std::make_shared<QSemaphore>();
        auto lookups = std::make_shared<std::atomic<int>>(0);
        LinuxTunnelOptions options;
        options.interfaceName = QStringLiteral("vn%1").arg(::getpid());
        options.ipPath = QStringLiteral("/bin/false");
        options.wireguardGoPath = dir.filePath("missing");
        options.tryKernel = false;
        options.stateFile = dir.filePath("tunneld.state");
        options.tearDownReserveMs = 0;
        options.resolveHost = [release, lookups](const QString &) {
            ++*lookups;
            release->acquire();
            release->release(); // one released lookup releases the next
            return QList<quint32>{0xc6336407};
        };
        LinuxTunnel tunnel(options);
        QSignalSpy finished(&tunnel, &TunnelBackend::startFinished);
        QStringList errors;
        for (int i = 0; i < 6; ++i) {
            tunnel.start(sampleConfig(QStringLiteral("vpn.example.test")), QDeadlineTimer(200));
            errors << finished.last()[1].toString();
        }
        release->release();
        QCOMPARE(*lookups, 4);
        QCOMPARE(errors.filter("name lookup timed out").size(), 4);
        QCOMPARE(errors.filter("too many name lookups still running").size(), 2);
        // Once they are over, lookups run again.
        for (const QDeadlineTimer until(5000); !until.hasExpired(); QTest::qWait(20)) {
            tunnel.start(sampleConfig(QStringLiteral("vpn.example.test")), QDeadlineTimer(2000));
            if (!finished.last()[1].toString().contains("too many"))
                break;
        }
        QCOMPARE(*lookups, 5);
    }

    // The clean-up after a crash signals a recorded process only when it is the wireguard-go program
    // and started at the recorded moment: a forged or stale state file cannot make root kill anything.
    void leftoversStopOnlyOurWireguardGo_data() {
        QTest::addColumn<bool>("sameProgram");
        QTest::addColumn<bool>("sameStart");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("ours") << true << true << true;
        QTest::newRow("another program") << false << true << false;
        QTest::newRow("a later process with the recorded PID") << true << false << false;
    }
    void leftoversStopOnlyOurWireguardGo() {
        QFETCH(bool, sameProgram);
        QFETCH(bool, sameStart);
        QFETCH(bool, stopped);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeScript(dir.filePath("ip"), "cat > /dev/null\nexit 1\n"));
        QVERIFY(writeScript(dir.filePath("wireguard-go"), "exit 0\n"));
        const QString sleep =
            QFileInfo(QStandardPaths::findExecutable(QStringLiteral("sleep"))).canonicalFilePath();
        QVERIFY(!sleep.isEmpty());
        QProcess process;
        process.start(sleep, {QStringLiteral("60")});
        QVERIFY(process.waitForStarted());

        LinuxTunnelOptions options;
        options.interfaceName = QStringLiteral("vl%1").arg(::getpid());
        options.ipPath = dir.filePath("ip");
        options.wireguardGoPath = sameProgram ? sleep : dir.filePath("wireguard-go");
        options.stateFile = dir.filePath("tunneld.state");
        QFile state(options.stateFile);
        QVERIFY(state.open(QIODevice::WriteOnly));
        const QString started = startTime(process.processId());
        QVERIFY(!started.isEmpty());
        state.write(
            QJsonDocument(QJsonObject{{"pid", process.processId()},
                                      {"pidStart", sameStart ? started : started + QStringLiteral("1")}})
                .toJson());
        state.close();

        LinuxTunnel::cleanUpLeftovers(options);

        QCOMPARE(process.waitForFinished(stopped ? 5000 : 300), stopped);
        QVERIFY(!QFile::exists(options.stateFile));
    }
};

QTEST_GUILESS_MAIN(TestLinuxTunnelStart)
#include "test_linux_tunnel_start.moc"
