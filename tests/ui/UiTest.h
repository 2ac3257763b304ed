#pragma once

// The base of every view test in the real root: a fresh UiRig per test function, started before it
// and stopped after it, and what the tests read of the accessibility tree. A test class derives
// from UiTest and adds its test functions as private slots; its source imports the two QML modules
// (Q_IMPORT_QML_PLUGIN), once per program, which is why this header does not.
#include "UiRig.h"

#include <QAccessible>

namespace velmora::test {

inline QString accessibleName(QObject *item) {
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

inline QAccessible::Role accessibleRole(QObject *item) {
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->role() : QAccessible::NoRole;
}

// An item's rectangle in window coordinates.
inline QRectF sceneRect(QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

class UiTest : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<UiRig> ui;

private slots:
    void initTestCase() { ui::configureApplication(*qGuiApp); }
    void init() {
        ui = std::make_unique<UiRig>();
        QVERIFY(ui->start());
    }
    void cleanup() {
        ui->stop();
        ui.reset();
    }
};

} // namespace velmora::test
