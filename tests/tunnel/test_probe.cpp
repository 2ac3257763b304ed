#include "platform/Platform.h"
#include "platform/linux/LinuxPing.h"
#include "platform/windows/WindowsPing.h"
#include "tunnel/Probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

enum class System { iputils, windows };

QByteArray recorded(const QString &name) {
    QFile file(QStringLiteral(VELMORA_PING_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recorded output %s", qPrintable(name));
    return file.readAll();
}

QStringList errors(std::initializer_list<const char *> phrases, int exitCode = 0) {
    QStringList list;
    for (const char *phrase : phrases)
        list.append(QString::fromLatin1(phrase));
    if (exitCode != 0)
        list.append(probe_error::exitCode(exitCode));
    return list;
}

const QByteArray kStatistics = "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n";

// A stand-in for ping: /bin/sh runs `script` in the system ping's environment, and its output is
// read as the system ping's.
SystemPinger standIn(const QByteArray &script, PingLimits limits = {}) {
    PingCommand command = platform::pingCommand();
    command.program = QStringLiteral("/bin/sh");
    command.arguments = QStringList{QStringLiteral("-c"), QString::fromLatin1(script)};
    return SystemPinger(std::move(command), limits);
}

} // namespace

Q_DECLARE_METATYPE(System)

class TestProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesRecordedOutput_data() {
        QTest::addColumn<System>("system");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("hasSummary");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("received");
        QTest::addColumn<QStringList>("errors");

        using namespace probe_error;
        // Linux: recorded with iputils 20221126, LC_ALL=C, standard error merged; the exit codes are ping's.
        QTest::newRow("linux reply") << System::iputils << "linux_reply.txt" << 0 << true << 1 << 1
                                     << errors({});
        QTest::newRow("linux timeout")
            << System::iputils << "linux_timeout.txt" << 1 << true << 1 << 0 << errors({}, 1);
        QTest::newRow("linux host unreachable") << System::iputils << "linux_host_unreachable.txt" << 1
                                                << true << 1 << 0 << errors({unreachable}, 1);
        QTest::newRow("linux port unreachable") << System::iputils << "linux_port_unreachable.txt" << 1
                                                << true << 1 << 0 << errors({unreachable}, 1);
        QTest::newRow("linux TTL exceeded")
            << System::iputils << "linux_ttl_exceeded.txt" << 1 << true << 1 << 0 << errors({ttlExpired}, 1);
        QTest::newRow("linux unknown host")
            << System::iputils << "linux_unknown_host.txt" << 2 << false << 0 << 0 << QStringList();
        // Windows: ping.exe, English, CRLF line ends.
        QTest::newRow("windows reply")
            << System::windows << "windows_reply.txt" << 0 << true << 1 << 1 << errors({});
        QTest::newRow("windows timed out")
            << System::windows << "windows_timed_out.txt" << 1 << true << 1 << 0 << errors({timedOut}, 1);
        // The unreachable notice counts as a reply in the statistics and ping exits 0.
        QTest::newRow("windows host unreachable") << System::windows << "windows_host_unreachable.txt" << 0
                                                  << true << 1 << 1 << errors({unreachable});
        // "transmit failed" and "General failure" on one line: one error.
        QTest::newRow("windows general failure") << System::windows << "windows_general_failure.txt" << 1
                                                 << true << 1 << 0 << errors({generalFailure}, 1);
        QTest::newRow("windows TTL expired")
            << System::windows << "windows_ttl_expired.txt" << 1 << true << 1 << 1 << errors({ttlExpired}, 1);
        QTest::newRow("windows host not found")
            << System::windows << "windows_host_not_found.txt" << 1 << false << 0 << 0 << QStringList();
        // Cut off before the statistics: whatever came before says nothing final.
        QTest::newRow("linux cut short")
            << System::iputils << "linux_host_unreachable.txt#cut" << 1 << false << 0 << 0 << QStringList();
    }

    void parsesRecordedOutput() {
        QFETCH(System, system);
        QFETCH(QString, file);
        QFETCH(int, exitCode);
        QFETCH(bool, hasSummary);

        QByteArray output = recorded(file.section(u'#', 0, 0));
        if (file.endsWith(QStringLiteral("#cut")))
            output.truncate(output.indexOf("packets transmitted"));
        const ProbeResult result = system == System::iputils
                                       ? linuxdesktop::parseLinuxPing(output, exitCode)
                                       : windowsdesktop::parseWindowsPing(output, exitCode);

        QCOMPARE(result.summary.has_value(), hasSummary);
        if (!hasSummary)
            return;
        QTEST(result.summary->sent, "sent");
        QTEST(result.summary->received, "received");
        QTEST(result.summary->errors, "errors");
    }

    void usesTheFixedCommand() {
        // /usr/bin/ping and /bin/ping both exist here; the first one wins.
        const PingCommand command = platform::pingCommand();
        QCOMPARE(command.program, QStringLiteral("/usr/bin/ping"));
        QCOMPARE(command.arguments, QStringList({"-4", "-n", "-c", "1", "-t", "255", "-W", "1", "10.0.0.1"}));
        QVERIFY(command.parse == &linuxdesktop::parseLinuxPing);
    }

    // Windows' ping.exe lives in the system folder; without it (or without the folder's name) there
    // is no program to run.
    void findsWindowsPing() {
        QTemporaryDir root;
        QVERIFY(windowsdesktop::windowsPingCommand(root.path()).program.isEmpty());
        QVERIFY(windowsdesktop::windowsPingCommand(QString()).program.isEmpty());
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("System32")));
        QFile exe(root.filePath(QStringLiteral("System32/ping.exe")));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();
        const PingCommand command = windowsdesktop::windowsPingCommand(root.path());
        QCOMPARE(command.program, QDir::toNativeSeparators(exe.fileName()));
        QCOMPARE(command.arguments, QStringList({"-4", "-n", "1", "-i", "255", "-w", "1000", "10.0.0.1"}));
        QVERIFY(command.parse == &windowsdesktop::parseWindowsPing);
    }

    // The real ping. This machine has no 10.0.0.1: the echo goes unanswered (here a router answers
    // "Destination Port Unreachable") and ping exits 1. Ping carries cap_net_raw, so it gets its
    // socket as root and as any other user alike, and prints its statistics.
    void runsTheSystemPing() {
        SystemPinger pinger(platform::pingCommand());
        const ProbeResult result = QCoro::waitFor(pinger.probe());
        QVERIFY(result.summary.has_value());
        QCOMPARE(result.summary->sent, 1);
        QCOMPARE(result.summary->received, 0);
        QVERIFY(!result.summary->errors.isEmpty());
        QCOMPARE(result.summary->errors.last(), probe_error::exitCode(1));
    }

    void handlesTheProcess_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<qint64>("maxOutputBytes");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<bool>("hasSummary");
        QTest::addColumn<QStringList>("errors");

        const QByteArray printStatistics = "printf '%s\\n' '" + kStatistics.trimmed() + "'; ";
        // Fills the output up to `total` bytes with "x".
        auto fillTo = [&](qint64 total) {
            return "head -c " + QByteArray::number(total - kStatistics.size()) + " /dev/zero | tr '\\0' x";
        };
        // Fails (exit 1 -> one error) unless ping was given the C locale.
        QTest::newRow("C locale") << printStatistics + "test \"$LC_ALL\" = C" << qint64(64 * 1024) << 5000
                                  << true << QStringList();
        QTest::newRow("error output read too")
            << QByteArray("echo 'From 10.0.0.9 icmp_seq=1 Destination Host Unreachable' >&2; ") +
                   printStatistics
            << qint64(64 * 1024) << 5000 << true
            << QStringList(QString::fromLatin1(probe_error::unreachable));
        QTest::newRow("output at the cap")
            << printStatistics + fillTo(1000) << qint64(1000) << 5000 << true << QStringList();
        QTest::newRow("output over the cap")
            << printStatistics + fillTo(1001) << qint64(1000) << 5000 << false << QStringList();
        QTest::newRow("crash") << printStatistics + "kill -SEGV $$" << qint64(64 * 1024) << 5000 << false
                               << QStringList();
        // Would exit 0 after its statistics if left to run.
        QTest::newRow("past the deadline")
            << printStatistics + "exec sleep 10" << qint64(64 * 1024) << 300 << false << QStringList();
    }

    void handlesTheProcess() {
        QFETCH(QByteArray, script);
        QFETCH(qint64, maxOutputBytes);
        QFETCH(int, deadlineMs);
        QFETCH(bool, hasSummary);

        SystemPinger pinger = standIn(script, {maxOutputBytes, std::chrono::milliseconds(deadlineMs)});
        const ProbeResult result = QCoro::waitFor(pinger.probe());
        QCOMPARE(result.summary.has_value(), hasSummary);
        if (hasSummary)
            QTEST(result.summary->errors, "errors");
    }

    void missingProgramGivesNoSummary() {
        PingCommand command = platform::pingCommand();
        command.program = QStringLiteral("/nonexistent/ping");
        SystemPinger pinger(std::move(command));
        QVERIFY(!QCoro::waitFor(pinger.probe()).summary.has_value());
    }

    // The run must not depend on the pinger once started.
    void outlivesThePinger() {
        auto pinger = std::make_unique<SystemPinger>(
            standIn("sleep 0.2; printf '%s\\n' '" + kStatistics.trimmed() + "'"));
        QCoro::Task<ProbeResult> task = pinger->probe();
        pinger.reset();
        const ProbeResult result = QCoro::waitFor(std::move(task));
        QVERIFY(result.summary.has_value());
        QCOMPARE(result.summary->received, 1);
    }
};

QTEST_GUILESS_MAIN(TestProbe)
#include "test_probe.moc"
