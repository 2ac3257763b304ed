// The main shell's own logic: what it starts with, the back request, and what the application's
// lifecycle does to the catalogue refresh and `lastTime`, all on the fake clock.
#include "ControllerRig.h"
#include "LogCapture.h"
#include "screens/BottomNavState.h"

#include <QSignalSpy>

using namespace velmora;
using namespace velmora::test;

namespace {
std::unique_ptr<BottomNavState> openShell(ControllerRig &rig) {
    auto shell = std::make_unique<BottomNavState>();
    shell->setContext(rig.context.get());
    shell->componentComplete();
    return shell;
}

bool isCatalogueRequest(const QString &path) {
    return path.endsWith(QStringLiteral("servers.php"));
}
} // namespace

class MainShellTest : public QObject {
    Q_OBJECT
private slots:
    void startsRefreshAndAccountCheck() {
        ControllerRig rig;
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}, {"logged", "true"}});
        auto shell = openShell(rig);
        QVERIFY(rig.home->refreshTimerRunning());
        QTRY_COMPARE(rig.paths().size(), 1); // the account check, not waited for
        QVERIFY(rig.form(0).contains(QPair<QString, QString>{"email", "a@example.org"}));
    }

    void backRequest_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("tabAfter");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("Locations goes Home") << 1 << 0 << false;
        QTest::newRow("Settings goes Home") << 2 << 0 << false;
        QTest::newRow("Home leaves") << 0 << 0 << true;
    }
    void backRequest() {
        QFETCH(int, tab);
        ControllerRig rig;
        auto shell = openShell(rig);
        rig.home->setTabIndex(tab);
        QSignalSpy leave(shell.get(), &BottomNavState::leaveRequested);
        QVERIFY(!shell->backRequest()); // the shell's route is never popped
        QTEST(rig.home->tabIndex(), "tabAfter");
        QTEST(!leave.isEmpty(), "leaves");
        rig.settle();
    }

    // The fake clock stands at 2026-01-01 12:00:00.000 local time.
    void resume_data() {
        QTest::addColumn<QString>("lastTime"); // empty: absent
        QTest::addColumn<bool>("timerRestarted");
        QTest::addColumn<bool>("refreshes");
        QTest::addColumn<QString>("elapsedLog"); // the whole seconds logged; empty: none
        QTest::newRow("absent") << "" << false << false << "";
        QTest::newRow("61 minutes") << "2026-01-01 10:59:00.000" << true << true << "3660";
        QTest::newRow("60 minutes 59 seconds") << "2026-01-01 10:59:01.000" << true << false << "3659";
        QTest::newRow("microsecond form, 60 whole minutes")
            << "2026-01-01 10:59:00.500123" << true << false << "3659";
        QTest::newRow("a day") << "2025-12-31 12:00:00.000" << true << true << "86400";
        QTest::newRow("clock moved back") << "2026-01-01 13:00:00.000" << true << false << "-3600";
        QTest::newRow("not a moment") << "yesterday" << true << false << "";
        QTest::newRow("no such date") << "2026-02-30 10:00:00.000" << true << false << "";
    }
    void resume() {
        QFETCH(QString, lastTime);
        QFETCH(bool, refreshes);
        QFETCH(QString, elapsedLog);
        ControllerRig rig;
        if (!lastTime.isEmpty())
            rig.seed({{"lastTime", lastTime}});
        auto shell = openShell(rig);
        rig.settle();
        // A pause, then the moment of the row stands in for the one it recorded.
        rig.lifecycle.emitState(LifecycleState::paused);
        QVERIFY(!rig.home->refreshTimerRunning());
        if (lastTime.isEmpty())
            rig.store->remove("lastTime");
        else
            rig.store->write("lastTime", lastTime);
        LogCapture log;

        rig.lifecycle.emitState(LifecycleState::resumed);
        rig.settle();
        QTEST(rig.home->refreshTimerRunning(), "timerRestarted");
        // The refresh's requests start on a worker thread's schedule: wait for them when one is due.
        auto catalogueRequests = [&rig] {
            const QStringList paths = rig.paths();
            return int(std::count_if(paths.cbegin(), paths.cend(), isCatalogueRequest));
        };
        QTRY_COMPARE(catalogueRequests(), refreshes ? 1 : 0);
        rig.settle();
        const QStringList lines = log.texts(QStringLiteral("log"));
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines.mid(0, 2), (QStringList{"resumed", "online"}));
        QCOMPARE(lines.contains(elapsedLog), !elapsedLog.isEmpty());
        QCOMPARE(lines.contains("refresh"), refreshes);
        QCOMPARE(rig.store->value("lastTime"), lastTime.isEmpty() ? std::nullopt : std::optional(lastTime));
    }

    // Only a return from a pause is a resume: focus leaving and coming back (alt-tab, a browser
    // opened from Settings) neither refreshes nor restarts anything, however old the last pause.
    // Steps: a lifecycle state, or -1 for 61 minutes passing.
    void resumeOnlyAfterPause_data() {
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<int>("refreshes");
        const int R = int(LifecycleState::resumed), I = int(LifecycleState::inactive),
                  H = int(LifecycleState::hidden), P = int(LifecycleState::paused), W = -1;
        QTest::newRow("focus out and in") << QList<int>{I, W, R} << 0;
        QTest::newRow("minimised 61 minutes") << QList<int>{I, H, P, W, H, I, R} << 1;
        QTest::newRow("then focus out and in, twice") << QList<int>{I, H, P, W, H, I, R, I, W, R, I, R} << 1;
        QTest::newRow("minimised twice") << QList<int>{I, H, P, W, H, I, R, I, H, P, W, H, I, R} << 2;
        QTest::newRow("short minimise, then focus") << QList<int>{I, H, P, H, I, R, W, I, R} << 0;
    }
    void resumeOnlyAfterPause() {
        QFETCH(QList<int>, steps);
        QFETCH(int, refreshes);
        ControllerRig rig;
        rig.seed({{"lastTime", "2025-12-31 12:00:00.000"}}); // a pause of a day ago, from an earlier run
        auto shell = openShell(rig);
        rig.settle();
        const int requestsBefore = int(rig.paths().size());
        for (const int step : steps) {
            if (step < 0)
                rig.clock.elapsedMs += 61 * 60 * 1000;
            else
                rig.lifecycle.emitState(LifecycleState(step));
            rig.settle();
        }
        // A refresh is the catalogue request, then the closest-server request.
        auto count = [&](const char *suffix) {
            const QStringList after = rig.paths().mid(requestsBefore);
            return int(std::count_if(after.cbegin(), after.cend(), [suffix](const QString &p) {
                return p.endsWith(QLatin1String(suffix));
            }));
        };
        QTRY_COMPARE(count("closest.php"), refreshes);
        rig.settle();
        QCOMPARE(count("servers.php"), refreshes);
        QVERIFY(rig.home->refreshTimerRunning());
    }

    // Paused: the refresh stops and the moment is recorded; the resume restarts the one timer
    // rather than adding a second, and a later focus-only resume adds none either.
    void pauseRecordsTheMoment() {
        ControllerRig rig;
        auto shell = openShell(rig);
        rig.settle();
        const int timers = rig.clock.activeTimers();
        rig.clock.elapsedMs = 61 * 1000 + 234;
        LogCapture log;
        for (LifecycleState state :
             {LifecycleState::inactive, LifecycleState::hidden, LifecycleState::paused})
            rig.lifecycle.emitState(state);
        QVERIFY(!rig.home->refreshTimerRunning());
        QCOMPARE(rig.store->value("lastTime"), QStringLiteral("2026-01-01 12:01:01.234"));
        QCOMPARE(log.texts(QStringLiteral("log")),
                 (QStringList{"inactive", "hidden", "paused", "offline", "2026-01-01 12:01:01.234"}));

        rig.lifecycle.emitState(LifecycleState::resumed);
        rig.settle();
        QVERIFY(rig.home->refreshTimerRunning());
        rig.lifecycle.emitState(LifecycleState::resumed);
        rig.settle();
        QCOMPARE(rig.clock.activeTimers(), timers);
    }

    // A shell that is gone no longer listens.
    void teardownStopsListening() {
        ControllerRig rig;
        auto shell = openShell(rig);
        rig.settle();
        shell.reset();
        rig.lifecycle.emitState(LifecycleState::paused);
        QVERIFY(!rig.store->value("lastTime"));
        QVERIFY(rig.home->refreshTimerRunning());
    }
};

QTEST_MAIN(MainShellTest)
#include "test_main_shell.moc"
