// A new user's whole life with the real client against the lab (lab/lab.sh): the real views and
// services, the backend, the exit server and the tunnel service, the client driven by real mouse
// clicks and key presses on its window. Runs inside the client namespace on a private Secret
// Service (tests/lab/journey.sh); a PNG per step goes to build/screenshots/journey/.
#include "AppMain.h"
#include "AppRoot.h"
#include "LabSupport.h"
#include "LogCapture.h"
#include "WindowInput.h"
#include "navigation/Screens.h"
#include "screens/HomeScreenState.h"
#include "storage/KeychainSecretStore.h"
#include "storage/PersistentStore.h"
#include "tunnel/LocalTunnelService.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <functional>

using namespace velmora;
using velmora::test::LogCapture;

namespace {

const QString kEmail = QStringLiteral("journey@example.org");

// KEY=VALUE lines; surrounding double quotes dropped.
QMap<QString, QString> readEnvFile(const QString &path) {
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(eq), value);
    }
    return values;
}

QList<QQuickItem *> findAll(QQuickItem *root, const QString &name) {
    return test::findVisualAll(root, name);
}
QQuickItem *findItem(QQuickItem *root, const QString &name) {
    return test::findVisual(root, name);
}

// Polls `done` while events run; false after `ms`.
template <typename F> bool waitUntil(F done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Every file under `root` whose bytes contain one of `needles`.
QStringList filesContaining(const QString &root, const QList<QByteArray> &needles) {
    QStringList hits;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
            continue;
        const QByteArray bytes = file.readAll();
        for (const QByteArray &needle : needles)
            if (bytes.contains(needle))
                hits << path;
    }
    return hits;
}

} // namespace

class JourneyTest : public QObject {
    Q_OBJECT

    QMap<QString, QString> m_lab;
    AppSettings m_settings;
    QString m_storeDir;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<app::Client> m_client;
    QString m_password;
    QString m_shotDir;
    int m_shot = 0;

    QQuickWindow *window() const { return m_client->window(); }
    QQuickItem *stack() const { return window()->findChild<QQuickItem *>(QStringLiteral("navigationStack")); }
    QQuickItem *screen() const { return stack()->property("currentItem").value<QQuickItem *>(); }
    bool showing(Screen which) const {
        QQuickItem *current = screen();
        return current && current->objectName() == screenName(which) && !stack()->property("busy").toBool();
    }
    QQuickItem *item(const char *name) const { return findItem(screen(), QString::fromLatin1(name)); }
    HomeScreenState *home() const {
        QQuickItem *current = screen();
        return current ? current->findChild<HomeScreenState *>(QStringLiteral("homeState")) : nullptr;
    }
    QString status() const { return home() ? home()->status() : QString(); }
    QString text(const char *name) const {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    static QQuickItem *inputOf(QQuickItem *field) {
        return field ? field->property("input").value<QQuickItem *>() : nullptr;
    }

    void click(QQuickItem *target) {
        QVERIFY(target);
        QVERIFY(target->isVisible());
        QTest::mouseClick(window(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    void type(const QString &text) { test::typeText(window(), text); }
    void shot(const QString &name) {
        QTest::qWait(400); // transitions and the software renderer's next frame
        const QImage image = window()->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(
            QStringLiteral("%1/%2-%3.png").arg(m_shotDir).arg(++m_shot, 2, 10, QChar(u'0')).arg(name)));
    }

    void startClient() {
        m_client = std::make_unique<app::Client>(
            m_settings,
            app::ClientPlaces{m_storeDir, m_lab.value(QStringLiteral("VELMORA_LAB_SOCKET")), nullptr});
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        m_client->start();
    }

    // The daemon's own word on the tunnel, asked on a connection of our own.
    TunnelStage daemonStage() const {
        LocalTunnelService service(m_lab.value(QStringLiteral("VELMORA_LAB_SOCKET")));
        return tunnelStageFromQuery(QCoro::waitFor(service.queryStage()));
    }

    // Whether the service's block is loaded in this (the client's) namespace.
    static bool blockLoaded() {
        QProcess nft;
        nft.start(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("tables")});
        return nft.waitForFinished(10000) && nft.readAllStandardOutput().contains("velmora");
    }

    // The tunnel service SIGKILLed and started again by the lab, as its unit would.
    bool crashTunnelService() const {
        QProcess lab;
        lab.setProcessChannelMode(QProcess::ForwardedChannels);
        lab.start(QStringLiteral("bash"),
                  {m_lab.value(QStringLiteral("VELMORA_LAB_SCRIPT")), QStringLiteral("crash-tunneld")});
        return lab.waitForFinished(30000) && lab.exitStatus() == QProcess::NormalExit && lab.exitCode() == 0;
    }

    // From the Locations tab, the Netherlands' `city`; back on Home.
    void chooseCity(const QString &city) {
        click(findItem(screen(), QStringLiteral("tab1")));
        QQuickItem *netherlands = nullptr;
        QVERIFY(waitUntil(
            [&] {
                for (QQuickItem *row : findAll(screen(), QStringLiteral("allRow")))
                    if (row->property("name").toString() == QLatin1String("Netherlands"))
                        netherlands = row;
                return netherlands != nullptr;
            },
            10000));
        const auto cityButton = [&]() -> QQuickItem * {
            for (QQuickItem *button : findAll(netherlands, QStringLiteral("connectButton")))
                if (button->isVisible() && button->property("city").toString() == city)
                    return button;
            return nullptr;
        };
        if (!cityButton())
            click(findItem(netherlands, QStringLiteral("locationHeader")));
        QVERIFY(waitUntil([&] { return cityButton() != nullptr; }, 5000));
        shot(QStringLiteral("locations-") + city.toLower());
        click(cityButton());
        QVERIFY(waitUntil([&] { return home() != nullptr; }, 10000));
    }

    // The activation link of the newest mail to `kEmail` in the lab's outbox.
    QString activationLink() const {
        QDir outbox(m_lab.value(QStringLiteral("VELMORA_LAB_OUTBOX")));
        const QStringList mails = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Time);
        for (const QString &name : mails) {
            QFile mail(outbox.filePath(name));
            if (!mail.open(QIODevice::ReadOnly))
                continue;
            const QString body = QString::fromUtf8(mail.readAll());
            if (!body.contains(QStringLiteral("To: ") + kEmail))
                continue;
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral(R"((https://\S+/activate\?token=[A-Za-z0-9_-]+))"))
                    .match(body);
            if (m.hasMatch())
                return m.captured(1);
        }
        return {};
    }

    // A GET with the lab's CA trusted, as a browser of a person trying the lab would make it; with
    // `form`, the POST of the page's button instead.
    int follow(const QString &link, const QByteArray &form = {}) const {
        QNetworkAccessManager network;
        QNetworkRequest request{QUrl(link)};
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromData(m_settings.extraCaPem));
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply *reply = form.isEmpty() ? network.get(request) : network.post(request, form);
        if (!waitUntil([&] { return reply->isFinished(); }, 15000))
            return -1;
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private slots:
    void initTestCase() {
        m_lab = readEnvFile(qEnvironmentVariable("VELMORA_LAB_ENV"));
        if (m_lab.isEmpty())
            QSKIP("no lab (run through tests/lab/journey.sh as root)");
        QFile ca(m_lab.value(QStringLiteral("VELMORA_LAB_CA")));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        const QString api = m_lab.value(QStringLiteral("VELMORA_LAB_API"));
        m_settings = {api, api, m_lab.value(QStringLiteral("VELMORA_LAB_WEB")),
                      QStringLiteral("org.velmora.lab"), ca.readAll()};
        m_storeDir = QDir::home().filePath(QStringLiteral("Documents"));
        m_shotDir = QStringLiteral(VELMORA_SCREENSHOT_DIR "/journey");
        QDir(m_shotDir).removeRecursively();
        QVERIFY(QDir().mkpath(m_shotDir));
        m_log = std::make_unique<LogCapture>();
        ui::configureApplication(*qGuiApp);
        startClient();
    }

    // Onboarding, "Get Started", a sign-up with a generated password, the activation screen.
    void signUp() {
        QVERIFY(waitUntil([&] { return showing(Screen::Onborading); }, 20000));
        shot(QStringLiteral("onboarding"));
        click(item("getStartedButton"));
        QVERIFY(waitUntil([&] { return showing(Screen::SignUpScreen); }, 5000));

        click(inputOf(item("emailField")));
        type(kEmail);
        click(findItem(item("passwordField"), QStringLiteral("generateButton")));
        QVERIFY(waitUntil(
            [&] { return inputOf(item("passwordField"))->property("text").toString().size() == 16; }, 5000));
        m_password = inputOf(item("passwordField"))->property("text").toString();
        shot(QStringLiteral("signup"));
        click(item("signUpButton"));
        QVERIFY(waitUntil([&] { return showing(Screen::VerifyScreen); }, 30000));
        shot(QStringLiteral("activation"));
    }

    // The mail's link, followed; "Continue" leads into the main shell.
    void activate() {
        QVERIFY(!m_password.isEmpty());
        QString link;
        QVERIFY(waitUntil([&] { return !(link = activationLink()).isEmpty(); }, 10000));
        QCOMPARE(follow(link), 200); // the page with the button
        const QUrl url(link);
        QCOMPARE(follow(url.adjusted(QUrl::RemoveQuery).toString(), url.query(QUrl::FullyEncoded).toUtf8()),
                 200);
        click(item("continueButton"));
        QVERIFY(waitUntil([&] { return showing(Screen::BottomNavScreen); }, 30000));
        QVERIFY(waitUntil([&] { return home() != nullptr; }, 10000));
        shot(QStringLiteral("main-shell"));
    }

    // Power with no location chosen: the closest one, up through the tunnel by a real probe.
    void connectToClosest() {
        QVERIFY(home());
        QVERIFY(home()->canConnect());
        QElapsedTimer powerToConnected;
        powerToConnected.start();
        click(item("powerButton"));
        QQuickItem *toast = window()->findChild<QQuickItem *>(QStringLiteral("toast"));
        QVERIFY(toast);
        QVERIFY(waitUntil(
            [&] {
                return toast->property("text").toString() == QLatin1String("Connecting to closest server");
            },
            5000));
        shot(QStringLiteral("connecting"));
        QVERIFY(waitUntil([&] { return status() == QLatin1String("connected"); }, 60000));
        qInfo("journey: power -> connected in %lld ms", powerToConnected.elapsed());
        QVERIFY(home()->probeSucceeded());
        QCOMPARE(text("cardCity"), QStringLiteral("Amsterdam"));
        QCOMPARE(text("cardAddress"), QStringLiteral("IP 172.31.254.1 : 443"));
        QVERIFY(waitUntil([&] { return daemonStage() == TunnelStage::connected; }, 10000));
        shot(QStringLiteral("connected"));
    }

    // The tunnel lost under a connected window, twice: its WireGuard process killed, then the tunnel
    // service killed and started again. Each time the window leaves "Connected" within seconds, and
    // comes back up by itself, with the block held throughout.
    void recoversFromFaults() {
        QVERIFY(waitUntil([&] { return status() == QLatin1String("connected"); }, 10000));
        const auto recover = [&](const char *fault, const std::function<bool()> &inflict) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY2(inflict(), fault);
            QVERIFY2(waitUntil([&] { return status() != QLatin1String("connected"); }, 5000), fault);
            const qint64 left = clock.elapsed();
            QVERIFY2(blockLoaded(), fault);
            QVERIFY2(waitUntil([&] { return status() == QLatin1String("connected"); }, 60000), fault);
            qInfo("journey: %s: left Connected after %lld ms, back after %lld ms", fault, left,
                  clock.elapsed());
            QVERIFY(home()->probeSucceeded());
            QVERIFY(waitUntil([&] { return daemonStage() == TunnelStage::connected; }, 10000));
        };
        recover("wireguard-go killed", [] { return lab::signalWireguardGo(lab::kClientNamespace, SIGKILL); });
        if (QTest::currentTestFailed())
            return;
        recover("tunnel service killed and restarted", [&] { return crashTunnelService(); });
        shot(QStringLiteral("recovered"));
    }

    // A city whose server never answers: the probe run fails and the next attempt's port is 3075;
    // back to the real exit, on that port, it comes up again.
    void fallBackAndReturn() {
        chooseCity(QStringLiteral("Rotterdam"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitUntil([&] { return text("cardCity") == QLatin1String("Rotterdam"); }, 10000));
        QVERIFY(waitUntil([&] { return status() == QLatin1String("connecting"); }, 20000));
        QVERIFY(waitUntil([&] { return status() == QLatin1String("disconnected"); }, 120000));
        QVERIFY(!home()->probeSucceeded());
        QVERIFY(
            waitUntil([&] { return text("cardAddress") == QLatin1String("IP 192.0.2.10 : 3075"); }, 5000));
        shot(QStringLiteral("unreachable-3075"));

        chooseCity(QStringLiteral("Amsterdam"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitUntil([&] { return status() == QLatin1String("connected"); }, 60000));
        QCOMPARE(text("cardAddress"), QStringLiteral("IP 172.31.254.1 : 3075"));
        shot(QStringLiteral("connected-3075"));
    }

    // "Log Out" while a connection is still being made (a city whose server never answers): the
    // tunnel goes down, the block is lifted, and the sign-in screen is the only screen.
    void logOut() {
        chooseCity(QStringLiteral("Rotterdam"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitUntil([&] { return status() == QLatin1String("connecting"); }, 20000));
        QVERIFY(blockLoaded());
        click(findItem(screen(), QStringLiteral("tab2")));
        QVERIFY(waitUntil([&] { return item("logOutRow") != nullptr; }, 10000));
        shot(QStringLiteral("settings"));
        click(item("logOutRow"));
        QVERIFY(waitUntil([&] { return showing(Screen::SigninScreen); }, 10000));
        QCOMPARE(stack()->property("depth").toInt(), 1);
        QVERIFY(waitUntil([&] { return daemonStage() == TunnelStage::disconnected; }, 20000));
        QProcess link;
        link.start(QStringLiteral("ip"),
                   {QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("my_wg_vpn")});
        QVERIFY(link.waitForFinished(10000));
        QVERIFY2(link.exitCode() != 0, "the tunnel interface outlived the log-out");
        QVERIFY2(!blockLoaded(), "the block outlived the log-out");
        shot(QStringLiteral("signed-out"));
    }

    // A new run of the client opens on the sign-in screen; signing in leads into the main shell.
    void restartAndSignIn() {
        m_client.reset();
        startClient();
        QVERIFY(waitUntil([&] { return showing(Screen::SigninScreen); }, 20000));
        QCOMPARE(stack()->property("depth").toInt(), 1);
        shot(QStringLiteral("restart-signin"));
        click(inputOf(item("emailField")));
        type(kEmail);
        click(inputOf(item("passwordField")));
        type(m_password);
        click(item("logInButton"));
        QVERIFY(waitUntil([&] { return showing(Screen::BottomNavScreen); }, 30000));
        QVERIFY(waitUntil([&] { return home() != nullptr; }, 10000));
        shot(QStringLiteral("signed-in"));
    }

    // What is left on the machine: the store's keys, the secrets only in the secret storage, and
    // neither the password nor the private key in any file or log line of the client, the backend
    // or the tunnel service.
    void secretsStayInTheSecretStorage() {
        QVERIFY(!m_password.isEmpty());
        m_client.reset();
        KeychainSecretStore keychain;
        PersistentStore store(m_storeDir, &keychain);
        QCoro::waitFor(store.open());
        QCOMPARE(store.value(QStringLiteral("email")), std::optional<QString>(kEmail));
        QCOMPARE(store.value(QStringLiteral("logged")), std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(store.value(QStringLiteral("onboard")), std::optional<QString>(QStringLiteral("true")));
        QVERIFY(store.value(QStringLiteral("ip")).value_or(QString()).startsWith(QLatin1String("10.0.0.")));
        QCOMPARE(store.value(QStringLiteral("public")).value_or(QString()).size(), 44);
        QVERIFY(
            store.value(QStringLiteral("servers")).value_or(QString()).contains(QLatin1String("Rotterdam")));

        const SecretStore::ReadResult password =
            QCoro::waitFor(keychain.readSecret(QStringLiteral("password")));
        QCOMPARE(int(password.status), int(SecretStore::Status::Ok));
        QCOMPARE(password.value, m_password);
        const SecretStore::ReadResult key = QCoro::waitFor(keychain.readSecret(QStringLiteral("private")));
        QCOMPARE(int(key.status), int(SecretStore::Status::Ok));
        QCOMPARE(key.value.size(), 44);

        const QList<QByteArray> secrets{m_password.toUtf8(), key.value.toUtf8()};
        QStringList places{QDir::homePath(), m_storeDir,
                           QFileInfo(m_lab.value("VELMORA_LAB_CA")).absolutePath() + "/..",
                           QFileInfo(m_lab.value("VELMORA_LAB_SOCKET")).absolutePath()};
        for (const QString &place : places) {
            const QStringList holding = filesContaining(place, secrets);
            QVERIFY2(holding.isEmpty(), qPrintable(holding.join(' ')));
        }
        for (const QString &log :
             m_lab.value(QStringLiteral("VELMORA_LAB_LOGS")).split(u' ', Qt::SkipEmptyParts)) {
            QFile file(log);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(log));
            const QByteArray lines = file.readAll();
            QVERIFY2(!lines.isEmpty(), qPrintable(log));
            for (const QByteArray &secret : secrets)
                QVERIFY2(!lines.contains(secret), qPrintable(log));
        }
        const QList<velmora::test::CapturedMessage> messages = m_log->messages();
        QVERIFY(!messages.isEmpty());
        for (const auto &message : messages)
            for (const QByteArray &secret : secrets)
                QVERIFY2(!message.text.contains(QString::fromUtf8(secret)), qPrintable(message.category));
    }

    void cleanupTestCase() { m_client.reset(); }
};

QTEST_MAIN(JourneyTest)
#include "test_journey.moc"
