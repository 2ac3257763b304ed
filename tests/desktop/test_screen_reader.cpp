// The client's window as a screen reader gets it: the program on a virtual display, on a session bus
// of its own with the accessibility bus of the desktop (at-spi2-core), read from outside over AT-SPI
// by screen_reader.py. On the sign-in and sign-up screens every control a user presses or types into
// is there, with its role and a name that is its visible label, and a hidden password is readable in
// none of what the bus offers.
#include "ClientSession.h"
#include "PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace velmora::test;

namespace {

using Control = QPair<QString, QString>; // role, name
using Controls = QList<Control>;

// What screen_reader.py printed about one screen.
struct Screen {
    Controls controls;
    QStringList labels; // per control: for a field, the text shown just before it
};

} // namespace

class TestScreenReader : public QObject {
    Q_OBJECT

    QProcess m_display;
    PrivateBus m_bus;
    QProcess m_launcher;
    ClientSession m_session;
    QProcess m_client;
    QString m_clientOutput;
    QMap<QString, Screen> m_screens;
    int m_secretLength = 0;
    QStringList m_exposed;

    QString clientOutput() {
        m_clientOutput += QString::fromUtf8(m_client.readAll());
        return m_clientOutput;
    }

    // A virtual display on a free number; its name (":N"), or empty.
    QString startDisplay() {
        m_display.start(QStringLiteral("Xvfb"),
                        {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        if (!m_display.waitForStarted(5000))
            return {};
        while (!m_display.canReadLine())
            if (!m_display.waitForReadyRead(10000))
                return {};
        return QLatin1Char(':') + QString::fromLatin1(m_display.readLine()).trimmed();
    }

    // The accessibility bus's address, as the desktop's launcher hands it out on the session bus.
    QString accessibilityBus() {
        QDBusConnection bus = m_bus.connect(QStringLiteral("test"));
        // Asked only once the launcher owns the name, so that the session bus does not start one of
        // its own.
        for (int i = 0; !bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")); ++i) {
            if (i == 100)
                return {};
            QTest::qWait(100);
        }
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().first().toString()
                   : QString();
    }

private slots:
    void initTestCase() {
        // Without a way to read the window, the test fails: it never passes on what it did not read.
        const QString launcher = QStandardPaths::findExecutable(QStringLiteral("at-spi-bus-launcher"),
                                                                {"/usr/libexec", "/usr/lib/at-spi2-core"});
        QVERIFY2(!launcher.isEmpty(),
                 "no at-spi-bus-launcher: install at-spi2-core (scripts/install-deps.sh)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(),
                 "no Xvfb: install xvfb (scripts/install-deps.sh)");
        QVERIFY2(QFile::exists(QStringLiteral(VELMORA_PYTHON)),
                 VELMORA_PYTHON " is missing: install python3 (scripts/install-deps.sh)");
        QVERIFY(m_session.isValid());

        const QString display = startDisplay();
        QVERIFY2(!display.isEmpty(),
                 qPrintable("no virtual display: " + QString::fromUtf8(m_display.readAllStandardError())));
        QVERIFY2(m_bus.start(), "no private session bus (dbus-daemon)");

        // The accessibility bus is found through the session bus and the display, never another one's.
        QProcessEnvironment desktop = m_session.environment(m_bus.address);
        desktop.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        desktop.insert(QStringLiteral("DISPLAY"), display);
        m_launcher.setProcessEnvironment(desktop);
        m_launcher.setProcessChannelMode(QProcess::MergedChannels);
        m_launcher.start(launcher, {"--launch-immediately", "--a11y=1"});
        QVERIFY2(m_launcher.waitForStarted(5000), qPrintable(launcher + ": " + m_launcher.errorString()));
        const QString a11yBus = accessibilityBus();
        QVERIFY2(!a11yBus.isEmpty(), qPrintable("no AT-SPI bus from " + launcher + ": " +
                                                QString::fromUtf8(m_launcher.readAll())));

        // A user who has been through the introduction, signed out: the program opens at sign-in.
        QFile store(m_session.home() + QStringLiteral("/Documents/velmora_store.json"));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.write(R"({"onboard":"true"})");
        store.close();

        QProcessEnvironment client = desktop;
        client.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        client.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        client.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_client.setProcessEnvironment(client);
        m_client.setProcessChannelMode(QProcess::MergedChannels);
        m_client.start(QStringLiteral(VELMORA_CLIENT_PATH), {});
        QVERIFY2(m_client.waitForStarted(10000), qPrintable(m_client.errorString()));

        QProcess reader;
        reader.setProcessEnvironment(desktop);
        reader.start(QStringLiteral(VELMORA_PYTHON),
                     {QStringLiteral(VELMORA_SCREEN_READER_SCRIPT), QString::number(m_client.processId())});
        const bool finished = reader.waitForFinished(60000);
        const QString out = QString::fromUtf8(reader.readAllStandardOutput());
        const QString err = QString::fromUtf8(reader.readAllStandardError());
        QVERIFY2(finished && reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0,
                 qPrintable("screen_reader.py failed:\n" + err + "\nit printed:\n" + out +
                            "\nthe client printed:\n" + clientOutput()));
        qInfo().noquote() << "read over AT-SPI:\n" + out;

        // screen NAME | control ROLE NAME LABEL | secret LENGTH | exposed ROLE NAME WHERE | done
        QString screen;
        bool done = false;
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f[0] == QLatin1String("screen") && f.size() == 2) {
                screen = f[1];
            } else if (f[0] == QLatin1String("control") && f.size() == 4 && !screen.isEmpty()) {
                m_screens[screen].controls << Control(f[1], f[2]);
                m_screens[screen].labels << f[3];
            } else if (f[0] == QLatin1String("secret") && f.size() == 2) {
                m_secretLength = f[1].toInt();
            } else if (f[0] == QLatin1String("exposed") && f.size() == 4) {
                m_exposed << QStringLiteral("%1 \"%2\" (%3)").arg(f[1], f[2], f[3]);
            } else if (f[0] == QLatin1String("done")) {
                done = true;
            } else {
                QFAIL(qPrintable("unexpected line from screen_reader.py: " + line));
            }
        }
        QVERIFY2(done, "screen_reader.py did not get to the end");
    }

    void cleanupTestCase() {
        for (QProcess *process : {&m_client, &m_launcher, &m_display}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished(5000);
                }
            }
        }
    }

    // Each screen's controls on show, in reading order, with the names a sighted user reads on them
    // (an icon button has no text: its name says what it does).
    void controlsAreNamedAsShown_data() {
        QTest::addColumn<Controls>("expected");
        const QString button = QStringLiteral("push button");
        QTest::newRow("signin") << Controls{{"text", "Email"},         {"password text", "Password"},
                                            {button, "Show password"}, {button, "Forgot Password?"},
                                            {button, "Log In"},        {button, "Sign Up"}};
        QTest::newRow("signup") << Controls{{button, "Back"},
                                            {"text", "Email"},
                                            {"password text", "Password"},
                                            {button, "Show password"},
                                            {button, "Generate Password"},
                                            {button, "Sign Up"},
                                            {button, "Log In"}};
    }
    void controlsAreNamedAsShown() {
        QFETCH(Controls, expected);
        const Screen screen = m_screens.value(QString::fromLatin1(QTest::currentDataTag()));
        QStringList unnamed, misnamed;
        for (qsizetype i = 0; i < screen.controls.size(); ++i) {
            const auto &[role, name] = screen.controls[i];
            const QString label = screen.labels[i];
            if (name.trimmed().isEmpty())
                unnamed << QStringLiteral("%1 (shown as \"%2\")").arg(role, label);
            else if (!label.isEmpty() && name != label)
                misnamed << QStringLiteral("%1 \"%2\" (shown as \"%3\")").arg(role, name, label);
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable("no accessible name: " + unnamed.join(QStringLiteral(", "))));
        QVERIFY2(misnamed.isEmpty(),
                 qPrintable("named unlike its label: " + misnamed.join(QStringLiteral(", "))));
        QCOMPARE(screen.controls, expected);
    }

    // A generated password, read while the field shows it, is nowhere once the field hides it again.
    void hiddenPasswordIsNotExposed() {
        QCOMPARE(m_secretLength, 16);
        QVERIFY2(m_exposed.isEmpty(),
                 qPrintable("the hidden password is readable in: " + m_exposed.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(TestScreenReader)
#include "test_screen_reader.moc"
