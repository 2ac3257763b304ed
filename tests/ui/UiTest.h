#pragma once

// The base of every view test in the real root: a fresh UiRig per test function, started before it
// and stopped after it, and what the tests read of the accessibility tree. A test class derives
// from UiTest and adds its test functions as private slots; its source imports the two QML modules
// (Q_IMPORT_QML_PLUGIN), once per program, which is why this header does not.
#include "UiRig.h"

namespace velmora::test {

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
