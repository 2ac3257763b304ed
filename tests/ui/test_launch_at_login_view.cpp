// Settings' "Launch at login" switch in the real root, on the fakes and the real autostart entry
// (under a temporary XDG_CONFIG_HOME), driven by real mouse clicks and key presses.
#include "UiTest.h"

#include <QAccessible>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;

class LaunchAtLoginViewTest : public UiTest {
    Q_OBJECT

    // The config folder of this test alone, set before any screen reads it.
    QTemporaryDir m_config;

    QString entryPath() const {
        return m_config.path() + QStringLiteral("/autostart/net.velmora.client.desktop");
    }
    bool entryExists() const { return QFile::exists(entryPath()); }

    QQuickItem *row() const { return ui->find(QStringLiteral("launchAtLoginRow")); }
    bool shownOn() const { return row()->property("on").toBool(); }
    bool accessibleChecked() const {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(row());
        return iface && iface->state().checked;
    }
    QString snackBar() const {
        QQuickItem *bar = ui->findAnywhere(QStringLiteral("snackBar"));
        QQuickItem *message = ui->findAnywhere(QStringLiteral("snackBarMessage"));
        return bar && bar->isVisible() && message ? message->property("text").toString() : QString();
    }

    bool showSettings() {
        ui->rig->seed(
            {{"onboard", "true"}, {"logged", "true"}, {"email", "a@example.org"}, {"password", "pw"}});
        return ui->show(Screen::Settings);
    }

    // What the user can check of the entry: desktop-file-validate accepts it, and it starts this
    // program minimised.
    void verifyEntry() {
        QFile file(entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(
            text.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" --minimized\n"),
            text.constData());
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            return;
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entryPath()});
        QVERIFY(validate.waitForFinished(10000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
    }

public:
    LaunchAtLoginViewTest() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path())); }

private slots:
    // Off at first; a click writes the entry and shows the switch on, a second click removes it.
    void byMouse() {
        QVERIFY(m_config.isValid());
        QFile::remove(entryPath());
        QVERIFY(showSettings());
        QVERIFY(row());
        QCOMPARE(accessibleRole(row()), QAccessible::CheckBox);
        QCOMPARE(accessibleName(row()), QStringLiteral("Launch at login"));
        QVERIFY(!shownOn());
        QVERIFY(!accessibleChecked());
        ui->save("settings-launch-at-login-off");

        ui->click(row());
        QVERIFY(entryExists());
        verifyEntry();
        QVERIFY(shownOn());
        QVERIFY(accessibleChecked());
        // The knob stands at the right end of the track.
        QQuickItem *track = UiRig::findVisual(row(), QStringLiteral("track"));
        QQuickItem *knob = UiRig::findVisual(row(), QStringLiteral("knob"));
        QVERIFY(track && knob);
        QCOMPARE(sceneRect(track).right(), ui->window->width() - 23);
        QCOMPARE(sceneRect(knob).right(), sceneRect(track).right() - 2);
        ui->save("settings-launch-at-login-on");

        ui->click(row());
        QVERIFY(!entryExists());
        QVERIFY(!shownOn());
        QVERIFY(!accessibleChecked());
        QVERIFY(snackBar().isEmpty());
    }

    // Each activation key flips it, as on every row.
    void byKeys_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Select") << int(Qt::Key_Select);
    }
    void byKeys() {
        QFETCH(int, key);
        QFile::remove(entryPath());
        QVERIFY(showSettings());
        QVERIFY(ui->tabTo(row()) > 0);
        ui->key(Qt::Key(key));
        QVERIFY(entryExists());
        QVERIFY(shownOn());
        ui->key(Qt::Key(key));
        QVERIFY(!entryExists());
        QVERIFY(!shownOn());
    }

    // An entry made before the screen opened shows the switch on; a folder the entry cannot be
    // written to says so and the switch stays off.
    void systemDecides() {
        QVERIFY(QDir().mkpath(m_config.path() + QStringLiteral("/autostart")));
        QFile made(entryPath());
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        QVERIFY(showSettings());
        QVERIFY(shownOn());
        ui->click(row());
        QVERIFY(!entryExists());
        QVERIFY(!shownOn());

        // A file where the autostart folder belongs: nothing can be written (even as root).
        QVERIFY(QDir(m_config.path() + QStringLiteral("/autostart")).removeRecursively());
        QFile blocker(m_config.path() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ui->click(row());
        QTRY_COMPARE(snackBar(), QStringLiteral("Could not turn on launch at login"));
        QVERIFY(!shownOn());
        ui->save("settings-launch-at-login-refused");
        QVERIFY(QFile::remove(m_config.path() + QStringLiteral("/autostart")));
    }
};

QTEST_MAIN(LaunchAtLoginViewTest)
#include "test_launch_at_login_view.moc"
