// Settings' "Launch at login" on a stand-in for the system's start at login: what the switch shows
// is what the system has, and a refusal is said once and changes nothing.
#include "ControllerRig.h"
#include "screens/SettingsState.h"

using namespace velmora;
using namespace velmora::test;

namespace {
class FakeStartAtLogin : public StartAtLogin {
public:
    bool on = false;
    bool refuse = false;
    QList<bool> asked;
    bool enabled() const override { return on; }
    bool setEnabled(bool value) override {
        asked << value;
        if (refuse)
            return false;
        on = value;
        return true;
    }
};
} // namespace

class LaunchAtLoginTest : public QObject {
    Q_OBJECT
private slots:
    void followsTheSystem_data() {
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("after");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("off, turned on") << false << false << true << QStringList();
        QTest::newRow("on, turned off") << true << false << false << QStringList();
        QTest::newRow("off, refused")
            << false << true << false << QStringList{"Could not turn on launch at login"};
        QTest::newRow("on, refused") << true << true << true
                                     << QStringList{"Could not turn off launch at login"};
    }
    void followsTheSystem() {
        QFETCH(bool, before);
        QFETCH(bool, refuse);
        QFETCH(bool, after);
        QFETCH(QStringList, messages);
        ControllerRig rig;
        FakeStartAtLogin system;
        system.on = before;
        system.refuse = refuse;
        SettingsState state;
        state.setStartAtLogin(&system);
        state.setContext(rig.context.get());
        state.componentComplete();
        QCOMPARE(state.launchAtLogin(), before);
        QSignalSpy changed(&state, &SettingsState::launchAtLoginChanged);

        state.toggleLaunchAtLogin();
        QCOMPARE(system.asked, QList<bool>{!before});
        QCOMPARE(state.launchAtLogin(), after);
        QCOMPARE(changed.size(), before == after ? 0 : 1);
        QCOMPARE(rig.messenger.snackBars, messages);
        rig.settle(); // the screen's own start-up (its e-mail read) ends before the screen does
    }

    // Changed elsewhere while the screen is open: a press asks for the opposite of what the system
    // has now, not of what the switch showed.
    void changedElsewhere() {
        ControllerRig rig;
        FakeStartAtLogin system;
        SettingsState state;
        state.setStartAtLogin(&system);
        state.setContext(rig.context.get());
        state.componentComplete();
        QVERIFY(!state.launchAtLogin());
        system.on = true;
        state.toggleLaunchAtLogin();
        QCOMPARE(system.asked, QList<bool>{false});
        QVERIFY(!state.launchAtLogin());
        rig.settle();
    }
};

QTEST_GUILESS_MAIN(LaunchAtLoginTest)
#include "test_launch_at_login.moc"
