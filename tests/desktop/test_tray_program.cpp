// The program with a tray: started at login with a panel on its session bus, it waits in the tray,
// signed in as its store says; a click on the icon brings the window up; Quit ends it with status 0.
#include "ClientSession.h"
#include "StandInPanel.h"

#include <QFile>
#include <QStandardPaths>

using namespace velmora::test;

class TestTrayProgram : public QObject {
    Q_OBJECT

    PrivateBus m_bus;
    StandInWatcher m_watcher;

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/install-deps.sh)");
        QVERIFY(m_bus.start());
        QDBusConnection panel = m_bus.connect(QStringLiteral("panel"));
        QVERIFY(m_watcher.exportOn(panel));
        QVERIFY(panel.registerService(StandInWatcher::kService));
    }

    void startedAtLoginWaitsInTheTray() {
        ClientSession session;
        QVERIFY(session.isValid());
        QFile store(session.home() + QStringLiteral("/Documents/velmora_store.json"));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.write(R"({"onboard":"true","logged":"true"})");
        store.close();

        QProcess program;
        program.setProcessEnvironment(session.environment(m_bus.address));
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VELMORA_CLIENT_PATH), {QStringLiteral("--minimized")});
        QString output;
        const auto said = [&](const char *line) {
            output += QString::fromUtf8(program.readAll());
            return output.contains(QLatin1String(line));
        };

        QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.items.isEmpty(), 30000);
        PanelView view(m_bus.connect(QStringLiteral("panel")), m_watcher.items.first());
        QTRY_VERIFY2_WITH_TIMEOUT(said("started minimised: the window waits in the tray"), qPrintable(output),
                                  10000);
        // Signed in: the tunnel's entry (which one depends on what this machine's service says) first.
        QTRY_COMPARE_WITH_TIMEOUT(view.menuLabels().size(), 3, 30000);
        QCOMPARE(view.menuLabels().mid(1), (QStringList{"Show window", "Quit"}));

        QVERIFY(view.activate());
        QTRY_VERIFY2_WITH_TIMEOUT(said("showing the window from the tray"), qPrintable(output), 10000);

        QVERIFY(view.click(QStringLiteral("Quit")));
        QVERIFY2(program.waitForFinished(10000), qPrintable(output + QString::fromUtf8(program.readAll())));
        output += QString::fromUtf8(program.readAll());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(output));
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTrayProgram)
#include "test_tray_program.moc"
