// What the desktop window's changes mean as lifecycle notifications, in the order they arrive.
#include "platform/Lifecycle.h"

#include <QtTest>

using namespace velmora;

namespace {
// A window change: shown (visible and not minimised), active (has focus).
struct Change {
    bool shown;
    bool active;
};
} // namespace
// Stays at global scope because the macro specialises a Qt template; the list can then be stored
// as a table column and fetched.
Q_DECLARE_METATYPE(QList<Change>)

class LifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void windowChangesInOrder_data() {
        QTest::addColumn<QList<Change>>("changes");
        QTest::addColumn<QStringList>("states");
        QTest::newRow("focus lost and back")
            << QList<Change>{{true, false}, {true, true}} << QStringList{"inactive", "resumed"};
        // One change can cross several states, and each step is expected: {false, false} gives
        // inactive, hidden, paused, and {true, true} walks back through hidden and inactive to
        // resumed.
        QTest::newRow("minimised, restored")
            << QList<Change>{{false, false}, {true, true}}
            << QStringList{"inactive", "hidden", "paused", "hidden", "inactive", "resumed"};
        // The first change already reported inactive, so minimising adds only hidden and paused.
        QTest::newRow("minimised after losing focus")
            << QList<Change>{{true, false}, {false, false}} << QStringList{"inactive", "hidden", "paused"};
        QTest::newRow("restored without focus")
            << QList<Change>{{false, false}, {true, false}}
            << QStringList{"inactive", "hidden", "paused", "hidden", "inactive"};
        // A new tracker counts as shown and active, so even the first change reports nothing.
        QTest::newRow("nothing changed") << QList<Change>{{true, true}, {true, true}} << QStringList{};
        QTest::newRow("hidden twice")
            << QList<Change>{{false, false}, {false, false}} << QStringList{"inactive", "hidden", "paused"};
    }
    void windowChangesInOrder() {
        QFETCH(QList<Change>, changes);
        WindowLifecycleTracker tracker;
        QStringList seen;
        // Connected before the first change so no state is missed; delivery is direct within one
        // thread, so the list is complete when the loop ends.
        connect(&tracker, &Lifecycle::stateChanged, this,
                [&seen](LifecycleState state) { seen << lifecycleStateName(state); });
        for (const Change &change : changes)
            tracker.windowChanged(change.shown, change.active);
        QTEST(seen, "states");
    }
};

QTEST_GUILESS_MAIN(LifecycleTest)
#include "test_lifecycle.moc"
