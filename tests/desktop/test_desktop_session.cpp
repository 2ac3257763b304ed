// The client as a desktop program: a second launch hands over to the first and ends; a socket left
// by a client that died does not keep the next one from starting; the login entry is valid and goes.
#include "ChildSignal.h"
#include "ClientSession.h"
#include "platform/Platform.h"
#include "platform/linux/DesktopSession.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using velmora::linuxdesktop::Autostart;
using velmora::test::ClientSession;

namespace {

// A client process in a session of its own, with no session bus, its diagnostic output collected.
class Launch {
public:
    explicit Launch(const ClientSession &session) {
        m_process.setProcessEnvironment(session.environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(VELMORA_CLIENT_PATH), {});
    }
    ~Launch() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString output() {
        m_text += QString::fromUtf8(m_process.readAll());
        return m_text;
    }
    // The first screen's state ran: it reports the connection kinds on the log channel.
    bool started() { return output().contains(QStringLiteral("log: [")); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_text;
};

} // namespace

class TestDesktopSession : public QObject {
    Q_OBJECT
private slots:
    void secondLaunchHandsOverToTheFirst() {
        ClientSession session;
        QVERIFY(session.isValid());
        Launch first(session);
        QTRY_VERIFY_WITH_TIMEOUT(first.started(), 30000);

        Launch second(session);
        QVERIFY(second.process().waitForFinished(30000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(!second.started(), qPrintable(second.output())); // it never built a window of its own
        QTRY_VERIFY_WITH_TIMEOUT(
            first.output().contains(QStringLiteral("showing the window at another launch's request")), 10000);
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    void aSocketLeftByADeadClientIsTakenOver() {
        ClientSession session;
        QVERIFY(session.isValid());
        {
            Launch crashed(session);
            QTRY_VERIFY_WITH_TIMEOUT(crashed.started(), 30000);
            QVERIFY(velmora::test::signalChild(crashed.process(), SIGKILL));
            QVERIFY(crashed.process().waitForFinished(10000));
        }
        QVERIFY(QFile::exists(session.path() + QStringLiteral("/runtime/velmora/instance")));

        Launch next(session);
        QTRY_VERIFY_WITH_TIMEOUT(next.started(), 30000);
        QCOMPARE(next.process().state(), QProcess::Running);
    }

    // The lock that makes claims one at a time: a second holder waits and gives up; a holder that is
    // killed leaves the lock free at once.
    void claimLockIsExclusiveAndDiesWithItsHolder() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/instance.lock");
        {
            const auto held = velmora::platform::lockFile(path, 0);
            QVERIFY(held);
            QElapsedTimer waited;
            waited.start();
            QVERIFY(!velmora::platform::lockFile(path, 100));
            QVERIFY(waited.elapsed() >= 100);
        }
        QVERIFY(velmora::platform::lockFile(path, 0));

        // Another process holds it (flock(1) from util-linux, in a shell that then becomes the
        // sleep) until it is killed.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty(),
                 "flock (util-linux) is not installed");
        QProcess holder;
        holder.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("exec 9>\"$0\"; flock 9; echo held; exec sleep 60"), path});
        QVERIFY(holder.waitForReadyRead(10000));
        QVERIFY(!velmora::platform::lockFile(path, 0));
        holder.kill();
        QVERIFY(holder.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(velmora::platform::lockFile(path, 0), 10000);
    }

    void loginEntryIsValidAndGoesAway() {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils) is not installed");
        QTemporaryDir dir;
        Autostart autostart(dir.path() + QStringLiteral("/autostart"));
        QVERIFY(!autostart.enabled());

        // A path with the characters an Exec line must escape.
        const QString program = QStringLiteral("/opt/Velmora VPN/$bin/vel\"mora%1");
        QVERIFY(autostart.setEnabled(true, program));
        QVERIFY(autostart.enabled());
        QFile entry(autostart.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY2(text.contains("\nExec=\"/opt/Velmora VPN/\\\\$bin/vel\\\\\"mora%%1\" --minimized\n"),
                 text.constData());

        QProcess validate;
        validate.start(validator, {autostart.entryPath()});
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0,
                 validate.readAllStandardOutput() + validate.readAllStandardError());

        QVERIFY(autostart.setEnabled(false, program));
        QVERIFY(!autostart.enabled());
        QVERIFY(autostart.setEnabled(false, program)); // removing what is not there is no failure
    }
};

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "test_desktop_session.moc"
