// The backend over real HTTPS, asked by the client's own ApiClient and Backend: what one sends the
// other understands, member names and JSON types included.
#include "AccountStore.h"
#include "BackendServer.h"
#include "BackendService.h"
#include "Crypto.h"
#include "LogCapture.h"
#include "Outbox.h"
#include "PeerRegistrar.h"
#include "TestCertificates.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <vector>

using namespace velmora;
using namespace velmora::backend;
using velmora::test::TestCertificates;

namespace {

const QString kEmail = QStringLiteral("ann+vpn@example.test");
const QString kPassword = QStringLiteral("p&ss=w rd ü");

class RecordingRegistrar final : public PeerRegistrar {
public:
    QList<QPair<QString, QString>> calls;
    bool addPeer(const QString &publicKey, const QString &address, QString *) override {
        calls.append({publicKey, address});
        return true;
    }
    bool removePeer(const QString &, QString *) override { return true; }
};

template <typename T> T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

QSslConfiguration serverTls() {
    const auto &identity = TestCertificates::instance().trustedServer;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.privateKey);
    return tls;
}

std::unique_ptr<QSslSocket> openTls(quint16 port) {
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.setCaCertificates(QSslCertificate::fromData(TestCertificates::instance().caPem));
    socket->setSslConfiguration(client);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return socket;
}

// A plain TCP connection from `from`, connected (the kernel completes it whether or not the server has
// taken it yet).
std::unique_ptr<QTcpSocket> openRaw(quint16 port, const QHostAddress &from = QHostAddress::LocalHost) {
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(from, 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket->waitForConnected(2000) ? std::move(socket) : nullptr;
}

// Until the server closes, or `ms` pass. The server runs on this thread: wait by running its event
// loop, never by blocking.
QByteArray readUntilClosed(QAbstractSocket &socket, int ms = 10000) {
    QByteArray in;
    QElapsedTimer waited;
    waited.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < ms) {
        QTest::qWait(10);
        in += socket.readAll();
    }
    return in + socket.readAll();
}

enum Abuse {
    PipelinedPartial,
    ClosedInHandshake,
    SilentTcp,
    PlainHttp,
    UnreadAnswers,
    UnreadLastAnswer,
    OverAddressCap
};

QList<int> statuses(const QByteArray &answers) {
    QList<int> found;
    for (qsizetype at = answers.indexOf("HTTP/1.1 "); at >= 0; at = answers.indexOf("HTTP/1.1 ", at + 1))
        found.append(answers.mid(at + 9, 3).toInt());
    return found;
}

} // namespace

class TestBackendServer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<Outbox> m_outbox;
    RecordingRegistrar m_registrar;
    std::unique_ptr<PasswordWorker> m_passwords;
    std::unique_ptr<BackendService> m_service;
    std::unique_ptr<BackendServer> m_server;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<Backend> m_backend;

    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_server->port()); }

    QNetworkReply *rawPost(QNetworkAccessManager &access, const QByteArray &body) {
        QNetworkRequest request(QUrl(baseUrl() + QStringLiteral("vpn-auth.php")));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromData(TestCertificates::instance().caPem));
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply *reply = access.post(request, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(20000);
        return reply;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(initCrypto());
        m_store = std::make_unique<AccountStore>();
        QVERIFY(m_store->open(m_dir.filePath(QStringLiteral("backend.db"))));
        m_outbox = std::make_unique<Outbox>(m_dir.filePath(QStringLiteral("outbox")));
        QVERIFY(m_outbox->prepare());

        BackendConfig config;
        config.websiteUrl = QStringLiteral("https://127.0.0.1");
        config.minVersion = parseVersion(QStringLiteral("1.2.14"));
        config.poolFirst = 0x0A000002; // 10.0.0.2
        config.poolLast = 0x0A0000FE;
        config.catalogue =
            QJsonDocument::fromJson(R"([{"country_name":"Testland","country_code":"tl","cities":[)"
                                    R"({"city_name":"Alpha","servers":[{"ip":"192.0.2.1",)"
                                    R"("publickey":"YjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjI="}]}]}])")
                .array();
        config.closestCountry = QStringLiteral("Testland");
        config.closestCity = QStringLiteral("Alpha");
        m_passwords = std::make_unique<PasswordWorker>(PasswordHashing::fastest(), 2);
        m_service = std::make_unique<BackendService>(config, *m_store, *m_outbox, m_registrar, *m_passwords);

        const auto &identity = TestCertificates::instance().trustedServer;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(identity.certificate);
        tls.setPrivateKey(identity.privateKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server = std::make_unique<BackendServer>(*m_service);
        // No certificate, no server.
        QVERIFY(!BackendServer(*m_service)
                     .listen(QHostAddress::LocalHost, 0, QSslConfiguration::defaultConfiguration()));
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0, tls));
        QVERIFY(m_server->port() != 0);

        AppSettings settings;
        settings.apiCdnUrl = baseUrl();
        settings.apiDirectUrl = baseUrl();
        settings.websiteUrl = QStringLiteral("https://127.0.0.1");
        settings.extraCaPem = TestCertificates::instance().caPem;
        m_api = std::make_unique<ApiClient>(settings);
        m_backend = std::make_unique<Backend>(*m_api);
    }

    void clientAndBackendAgree() {
        const auto registered = run(m_backend->registerAccount(kEmail, kPassword));
        QVERIFY(registered && registered->success);

        const auto again = run(m_backend->registerAccount(kEmail, kPassword));
        QVERIFY(again && !again->success);
        QCOMPARE(again->message, QStringLiteral("An account with this email already exists."));

        const auto signedIn = run(m_backend->signIn(kEmail, kPassword));
        QVERIFY(signedIn && signedIn->authenticated);
        const auto refused = run(m_backend->signIn(kEmail, QStringLiteral("wrong")));
        QVERIFY(refused && !refused->authenticated && refused->message);

        const auto checked = run(m_backend->checkAccount(kEmail, kPassword));
        QVERIFY(checked && checked->authenticated);
        QVERIFY(!checked->activated);
        QVERIFY(!checked->versionOutdated); // the client's own version is the minimum here

        // Activated through the mailed link's button.
        const QString link = m_outbox->list().first().body.section(QLatin1Char('\n'), 3, 3);
        QVERIFY2(link.contains(QStringLiteral("/activate?token=")), qPrintable(link));
        const QByteArray token = "token=" + link.section(QStringLiteral("token="), 1).toLatin1();
        QCOMPARE(run(m_service->handle({"POST", QStringLiteral("/activate"), {}, {}, token, {}})).status,
                 200);
        const auto active = run(m_backend->checkAccount(kEmail, kPassword));
        QVERIFY(active && active->activated);

        const auto pair = run(m_backend->fetchKeyPair());
        QVERIFY(pair && pair->privateKey && pair->publicKey);
        const auto key = run(m_backend->registerKey(kEmail, kPassword, pair->publicKey));
        QVERIFY(key);
        QCOMPARE(key->ip, QStringLiteral("10.0.0.2"));
        QCOMPARE(m_registrar.calls.size(), 1);
        QCOMPARE(m_registrar.calls[0].first, *pair->publicKey);

        const auto catalogue = run(m_backend->fetchCatalogue());
        QVERIFY(catalogue);
        QCOMPARE(catalogue->countries.size(), 1);
        QCOMPARE(catalogue->countries[0].cities[0].servers[0].ip, QStringLiteral("192.0.2.1"));
        const auto closest = run(m_backend->fetchClosestServer());
        QVERIFY(closest);
        QCOMPARE(closest->countryName, QStringLiteral("Testland"));
        QCOMPARE(closest->cityName, QStringLiteral("Alpha"));

        const auto reset = run(m_backend->resetPassword(kEmail));
        QVERIFY(reset && reset->success);
        const auto noAccount = run(m_backend->resetPassword(QStringLiteral("nobody@example.test")));
        QVERIFY(noAccount && !noAccount->success);
    }

    // Registrations of one address in flight at once, each on its own connection: one account.
    void parallelRegistrationsMakeOneAccount() {
        const QString email = QStringLiteral("race@example.test");
        std::vector<QCoro::Task<std::optional<AuthAnswer>>> tasks;
        for (int i = 0; i < 8; ++i)
            tasks.push_back(m_backend->registerAccount(email, QStringLiteral("pw%1").arg(i)));
        int created = 0;
        for (auto &task : tasks) {
            const auto answer = run(std::move(task));
            QVERIFY(answer);
            created += answer->success ? 1 : 0;
        }
        QCOMPARE(created, 1);
        int mails = 0;
        for (const Outbox::Mail &mail : m_outbox->list())
            mails += mail.to == email ? 1 : 0;
        QCOMPARE(mails, 1);
    }

    void oversizedBodiesAreRefused() {
        QNetworkAccessManager access;
        velmora::test::LogCapture log;
        // Over the body cap: refused from its Content-Length, before the body is taken in.
        std::unique_ptr<QNetworkReply> capped(
            rawPost(access, "create=big%40example.test&password=" + QByteArray(70 * 1024, 'a')));
        QCOMPARE(capped->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 413);
        QCOMPARE(QJsonDocument::fromJson(capped->readAll())["success"], false);
        // Far over: cut off before it is taken in whole; either way it is not accepted.
        std::unique_ptr<QNetworkReply> huge(
            rawPost(access, "create=big%40example.test&password=" + QByteArray(4 * 1024 * 1024, 'a')));
        QVERIFY(huge->isFinished());
        QVERIFY(huge->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200);
        QVERIFY(!m_store->findAccount(QStringLiteral("big@example.test")));
        // Neither got as far as the service.
        QCOMPARE(log.texts(QStringLiteral("velmora.backend")).filter(QStringLiteral("POST")).size(), 0);
        // And the server still answers.
        QVERIFY(run(m_backend->fetchCatalogue()));
    }

    // A server with small limits of its own: the cap on connections (TLS handshakes included), the
    // time a request may take to arrive, the idle time of a kept-alive connection, and a client
    // that leaves while its password is being checked.
    void connectionLimits() {
        PasswordWorker slow(PasswordHashing::interactive(), 1);
        BackendConfig config;
        config.websiteUrl = QStringLiteral("https://127.0.0.1");
        config.catalogue = QJsonArray{QJsonObject{{"country_name", "Testland"}}};
        BackendService service(config, *m_store, *m_outbox, m_registrar, slow);
        ConnectionLimits limits;
        limits.maxConnections = 2;
        limits.headerTimeoutMs = 300;
        limits.idleTimeoutMs = 300;
        limits.handshakeTimeoutMs = 1000;
        BackendServer server(service, limits);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0, serverTls()));
        auto open = [&server] { return openTls(server.port()); };

        std::unique_ptr<QSslSocket> partial = open(), idle = open();
        QTRY_VERIFY_WITH_TIMEOUT(partial->isEncrypted(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(idle->isEncrypted(), 5000);
        QTRY_COMPARE(server.openConnections(), 2);
        std::unique_ptr<QSslSocket> third = open();
        // Over the cap: closed before TLS.
        QTRY_COMPARE_WITH_TIMEOUT(third->state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(!third->isEncrypted());

        partial->write("GET /vpn-servers.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"); // never finished
        QVERIFY(readUntilClosed(*partial).startsWith("HTTP/1.1 408 "));
        QVERIFY(readUntilClosed(*idle).isEmpty()); // closed without a word
        QTRY_COMPARE(server.openConnections(), 0);
        // One that never starts TLS: closed at the handshake's deadline.
        std::unique_ptr<QTcpSocket> silent = openRaw(server.port());
        QVERIFY(silent);
        QTRY_COMPARE(server.openConnections(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 5000);
        QTRY_COMPARE(server.openConnections(), 0);

        // Gone while the hash runs: nothing is written to it, and the server carries on.
        velmora::test::LogCapture log;
        std::unique_ptr<QSslSocket> leaving = open();
        QTRY_VERIFY_WITH_TIMEOUT(leaving->isEncrypted(), 5000);
        const QByteArray body = "email=a%40b.test&password=x";
        leaving->write("POST /vpn-auth.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QTRY_COMPARE(leaving->encryptedBytesToWrite() + leaving->bytesToWrite(), 0);
        QTest::qWait(20); // the request reaches the server and its hash starts
        leaving->abort();
        std::unique_ptr<QSslSocket> next = open();
        QTRY_VERIFY_WITH_TIMEOUT(next->isEncrypted(), 5000);
        next->write("GET /vpn-servers.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const QByteArray answer = readUntilClosed(*next);
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(answer.endsWith(R"([{"country_name":"Testland"}])"));
        QTRY_COMPARE(server.openConnections(), 0);
        // The sign-in of the client that left was still finished (and its answer dropped).
        QTRY_COMPARE_WITH_TIMEOUT(
            log.texts(QStringLiteral("velmora.backend")).filter(QStringLiteral("POST")).size(), 1, 20000);
    }

    void abuseLeavesOthersServed_data() {
        QTest::addColumn<int>("abuse");
        QTest::newRow("pipelined partial request") << int(PipelinedPartial);
        QTest::newRow("closed during the TLS handshake") << int(ClosedInHandshake);
        QTest::newRow("TCP without TLS, silent") << int(SilentTcp);
        QTest::newRow("TCP without TLS, plain HTTP") << int(PlainHttp);
        QTest::newRow("pipelined answers never read") << int(UnreadAnswers);
        QTest::newRow("last answer never read") << int(UnreadLastAnswer);
        QTest::newRow("one address over its cap") << int(OverAddressCap);
    }

    // One kind of abuse against a server of its own, and then a well-behaved client is still answered
    // at once.
    void abuseLeavesOthersServed() {
        QFETCH(int, abuse);
        // A catalogue of some 190 KB, so that a few unread answers are far over the server's bound; for
        // one answer to be, of some 5.7 MB, over what the kernel holds too (4 MB at most on Linux).
        QJsonArray servers;
        for (int i = 0, n = abuse == UnreadLastAnswer ? 60000 : 2000; i < n; ++i)
            servers.append(QJsonObject{{"ip", QStringLiteral("192.0.2.%1").arg(i % 250)},
                                       {"publickey", QString(44, QLatin1Char('k'))}});
        BackendConfig config;
        config.websiteUrl = QStringLiteral("https://127.0.0.1");
        config.catalogue = QJsonArray{
            QJsonObject{{"country_name", "Testland"},
                        {"cities", QJsonArray{QJsonObject{{"city_name", "Alpha"}, {"servers", servers}}}}}};
        config.closestCountry = QStringLiteral("Testland");
        config.closestCity = QStringLiteral("Alpha");
        const qint64 answerSize = QJsonDocument(config.catalogue).toJson(QJsonDocument::Compact).size() + 512;
        BackendService service(config, *m_store, *m_outbox, m_registrar, *m_passwords);

        ConnectionLimits limits;
        limits.maxConnections = 200;
        limits.maxPerAddress = 50;
        // Longer than the well-behaved client waits: only a handshake that ended frees its place sooner.
        limits.handshakeTimeoutMs = 10000;
        limits.headerTimeoutMs = 300;
        limits.writeTimeoutMs = 300;
        BackendServer server(service, limits);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0, serverTls()));
        const quint16 port = server.port();
        // More than the 30 connections QTcpServer holds pending by default (handshakes count there).
        constexpr int kBurst = 40;
        std::vector<std::unique_ptr<QTcpSocket>> held;
        auto openHeld = [&](const QHostAddress &from) {
            held.push_back(openRaw(port, from));
            return held.back() != nullptr;
        };

        switch (abuse) {
        case PipelinedPartial: {
            // The start of a request behind a whole one, in one read: once the whole one is answered,
            // the rest has the same time to arrive as any request.
            std::unique_ptr<QSslSocket> pipelined = openTls(port);
            pipelined->write("GET /vpn-closest.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                             "GET /vpn-closest.php HTTP/1.1\r\n");
            const QByteArray answers = readUntilClosed(*pipelined, 5000);
            QCOMPARE(statuses(answers), (QList<int>{200, 408}));
            break;
        }
        case ClosedInHandshake:
            // 80 in all, over the address's cap had they stayed counted.
            for (int round = 0; round < 2; ++round) {
                std::vector<std::unique_ptr<QTcpSocket>> burst;
                for (int i = 0; i < kBurst; ++i) {
                    burst.push_back(openRaw(port));
                    QVERIFY(burst.back());
                }
                // Give the server the chance to take them all (a server that stopped taking them fails
                // below, where the fresh client waits).
                static_cast<void>(QTest::qWaitFor([&] { return server.openConnections() >= kBurst; }, 2000));
                for (int i = 0; i < kBurst; ++i) {
                    // The start of a ClientHello's record, then gone: half with FIN, half with RST.
                    burst[i]->write(QByteArray::fromHex("160301020001"));
                    burst[i]->flush();
                    if (i % 2)
                        burst[i]->abort();
                    else
                        burst[i]->disconnectFromHost();
                }
                // Let go at once, long before the handshake deadline.
                QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 2000);
            }
            break;
        case SilentTcp:
        case PlainHttp:
            for (int i = 0; i < kBurst; ++i) {
                QVERIFY(openHeld(QHostAddress::LocalHost));
                if (abuse == PlainHttp)
                    held.back()->write("GET /vpn-closest.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            }
            if (abuse == PlainHttp) {
                // No answer to plain HTTP, and closed long before the handshake deadline.
                for (const auto &socket : held)
                    QVERIFY(!readUntilClosed(*socket, 3000).contains("HTTP/"));
                QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 2000);
            }
            break;
        case UnreadAnswers: {
            std::unique_ptr<QSslSocket> client = openTls(port);
            client->setReadBufferSize(16 * 1024); // and never read: what the server sends waits
            QTRY_VERIFY_WITH_TIMEOUT(client->isEncrypted(), 5000);
            QByteArray requests;
            for (int i = 0; i < 200; ++i) // some 38 MB of answers
                requests += "GET /vpn-servers.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            client->write(requests);
            // Dropped once its reader stalled for the write timeout...
            QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
            // ... and meanwhile the server held no more than its bound of answers and the one it took
            // last.
            QVERIFY2(server.largestAnswerBacklog() < limits.maxAnswerBacklog + answerSize,
                     QByteArray::number(server.largestAnswerBacklog()).constData());
            break;
        }
        case UnreadLastAnswer: {
            // One answer, then the connection closes: the client reads none of it, and the connection is
            // dropped once nothing moved for the write timeout.
            auto client = std::make_unique<QSslSocket>();
            client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
            client->setReadBufferSize(4096);
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslCertificate::fromData(TestCertificates::instance().caPem));
            client->setSslConfiguration(tls);
            client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            client->write("GET /vpn-servers.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            QTRY_VERIFY_WITH_TIMEOUT(server.largestAnswerBacklog() > 0, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
            break;
        }
        case OverAddressCap: {
            const QHostAddress other(QStringLiteral("127.0.0.2"));
            for (int i = 0; i < limits.maxPerAddress; ++i)
                QVERIFY(openHeld(other));
            QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), limits.maxPerAddress, 3000);
            // Over its cap: closed at once, long before the handshake deadline.
            for (int i = 0; i < 5; ++i) {
                std::unique_ptr<QTcpSocket> over = openRaw(port, other);
                QVERIFY(over);
                QTRY_COMPARE_WITH_TIMEOUT(over->state(), QAbstractSocket::UnconnectedState, 2000);
            }
            QCOMPARE(server.openConnections(), limits.maxPerAddress);
            break; // while its connections stay, 127.0.0.1 is served below
        }
        }

        std::unique_ptr<QSslSocket> fresh = openTls(port);
        fresh->write("GET /vpn-closest.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const QByteArray answer = readUntilClosed(*fresh, 3000);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(100).constData());
        QVERIFY(answer.contains("\"Alpha\""));
    }

    void addressGroups_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("IPv4: by address") << "127.0.0.1"
                                          << "127.0.0.2" << false;
        QTest::newRow("IPv4-mapped is IPv4") << "::ffff:127.0.0.1"
                                             << "127.0.0.1" << true;
        QTest::newRow("IPv6: one /64") << "2001:db8:1:2::1"
                                       << "2001:db8:1:2:ffff:ffff:ffff:ffff" << true;
        QTest::newRow("IPv6: next /64") << "2001:db8:1:2::1"
                                        << "2001:db8:1:3::1" << false;
        QTest::newRow("IPv4 vs IPv6 of the same bytes") << "1.2.3.4"
                                                        << "102:304::" << false;
    }

    void addressGroups() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(BackendServer::addressGroup(QHostAddress(a)) == BackendServer::addressGroup(QHostAddress(b)),
                 same);
    }

    // Far more pipelined requests than the server holds at once, in one write: what it has no room for
    // waits in the socket, and every request is answered, in order.
    void pipelinedRequestsAreAllAnswered() {
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromData(TestCertificates::instance().caPem));
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_server->port());
        QTRY_VERIFY_WITH_TIMEOUT(socket.isEncrypted(), 5000);

        const QByteArray body = "email=a%40b.test&password=" + QByteArray(2000, 'x');
        const QByteArray pair = "GET /vpn-closest.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const int pairs = 100; // some 200 KiB
        QByteArray out;
        for (int i = 0; i < pairs; ++i)
            out += pair;
        out += "GET /vpn-closest.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.backend.info=false"));
        socket.write(out);

        QByteArray in;
        QElapsedTimer waited;
        waited.start();
        while (socket.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < 20000) {
            QTest::qWait(10);
            in += socket.readAll();
        }
        in += socket.readAll();
        QLoggingCategory::setFilterRules(QString());
        QList<int> expected;
        for (int i = 0; i < pairs; ++i)
            expected << 200 << 405;
        QCOMPARE(statuses(in), expected << 200);
    }

    void plainHttpIsNotServed() {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /vpn-servers.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray received;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(3000))
            received += socket.readAll();
        received += socket.readAll();
        QVERIFY(!received.startsWith("HTTP/"));
        QVERIFY(!received.contains("Testland"));
    }
};

QTEST_GUILESS_MAIN(TestBackendServer)
#include "test_backend_server.moc"
