/*
 * Runs LocalTunnelService against a fake daemon listening on a local socket in this same process
 * and thread, so one event loop drives the daemon and the test. Messages are JSON objects, one per
 * line; a request carries an id that its answer repeats, while events carry none. Operations are
 * started through launch, and the test then spins the event loop with the QTRY macros until the
 * holder's done is set; only after that is its value read. The cases cover request contents,
 * matching of answers, timeouts, lost and restarted daemons, destruction with requests pending,
 * and who may receive the configuration.
 */
#include "Launched.h"
#include "tunnel/LocalTunnelService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <unistd.h>

#include <functional>
#include <memory>

using namespace velmora;
using velmora::test::launch;

namespace {

// A stand-in for velmora-tunneld: records every line it receives and lets the test decide the answers.
class FakeDaemon : public QObject {
public:
    // Listens from the moment of construction. A test can still set onRequest and onConnect
    // afterwards, because connections are only handled once the event loop runs.
    explicit FakeDaemon(const QString &path) {
        // A socket file left at the path would make listen fail, and the tests here share one
        // path.
        QLocalServer::removeServer(path);
        if (!server.listen(path))
            qFatal("fake daemon cannot listen on %s", qPrintable(path));
        // One signal may stand for several waiting connections, so the loop drains them all.
        connect(&server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *client = server.nextPendingConnection()) {
                // The sockets remain children of the server, so these pointers die with it.
                clients.append(client);
                connect(client, &QLocalSocket::readyRead, this, [this, client] { read(client); });
                // Runs after readyRead is connected, so a greeting written here cannot cause a
                // quick reply to be missed.
                if (onConnect)
                    onConnect(client);
            }
        });
    }

    // Handles whole lines only. An incomplete line stays in the socket's buffer until a later
    // readyRead brings the rest.
    void read(QLocalSocket *client) {
        while (client->canReadLine()) {
            const QByteArray line = client->readLine();
            // The line is kept with its line feed, which operations() counts.
            rawLines.append(line);
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            // Recorded before the handler runs, so a handler can already look the request up in
            // requests.
            requests.append(request);
            if (onRequest)
                onRequest(client, request);
        }
    }
    static void write(QLocalSocket *client, const QJsonObject &message) {
        // Compact JSON contains no raw line feed, so the one added here is the only one and ends
        // the message.
        client->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    }
    // Builds an answer from a copy of the fields plus the request's own id, the value by which the
    // service pairs the two.
    static QJsonObject answer(const QJsonObject &request, QJsonObject fields) {
        fields.insert("id", request.value("id"));
        return fields;
    }
    // Lists the op of each request in order of arrival, for tests that check what was sent and in
    // which order.
    QStringList ops() const {
        QStringList result;
        for (const QJsonObject &r : requests)
            result << r.value("op").toString();
        return result;
    }

    QLocalServer server;
    QList<QLocalSocket *> clients;
    QList<QByteArray> rawLines;
    QList<QJsonObject> requests;
    // While this is unset the daemon records requests and stays silent, which the timeout and
    // destruction tests rely on.
    std::function<void(QLocalSocket *, const QJsonObject &)> onRequest;
    std::function<void(QLocalSocket *)> onConnect;
};

constexpr int kLongTimeoutMs = 60000; // longer than any QTRY below: a completion cannot come from it

// The fake daemon is served by this very process.
LocalTunnelOptions servedByUs(int timeoutMs = kLongTimeoutMs) {
    // First the time allowed for an answer, then the user id the server must run as. Our own
    // effective id matches because the daemon lives in this process.
    return {timeoutMs, ::geteuid()};
}

} // namespace

class TestLocalTunnelService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The directory belongs to the test object and lasts for the whole run, so the tests reuse one
    // socket path one after another.
    QString path() const { return m_dir.filePath("tunneld.sock"); }

private Q_SLOTS:
    void operations_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("expected"); // "true", "false", "absent" or a stage text
        QTest::newRow("initialize ok") << "initialize" << QJsonObject{{"ok", true}} << "true";
        QTest::newRow("initialize refused")
            << "initialize" << QJsonObject{{"ok", false}, {"error", "x"}} << "false";
        QTest::newRow("start ok") << "start" << QJsonObject{{"ok", true}, {"stage", "connecting"}} << "true";
        QTest::newRow("start refused") << "start" << QJsonObject{{"ok", false}, {"error", "bad"}} << "false";
        // A missing ok counts as a refusal, even beside a plausible stage.
        QTest::newRow("start answer without ok")
            << "start" << QJsonObject{{"stage", "connecting"}} << "false";
        QTest::newRow("stage") << "stage" << QJsonObject{{"ok", true}, {"stage", "connected"}} << "connected";
        QTest::newRow("stage text passed on as is")
            << "stage" << QJsonObject{{"ok", true}, {"stage", "wait_connection"}} << "wait_connection";
        // ok decides first: the stage text in a refused answer must not be reported.
        QTest::newRow("stage refused")
            << "stage" << QJsonObject{{"ok", false}, {"stage", "connected"}} << "absent";
        QTest::newRow("stage without text") << "stage" << QJsonObject{{"ok", true}} << "absent";
        QTest::newRow("stage not a text") << "stage" << QJsonObject{{"ok", true}, {"stage", 1}} << "absent";
    }
    // Sends one operation per row, compares the result with the expected text, then inspects the
    // line the daemon received. Results of both kinds are turned into text so that one column can
    // hold them.
    void operations() {
        QFETCH(QString, op);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, expected);
        FakeDaemon daemon(path());
        daemon.onRequest = [&](QLocalSocket *c, const QJsonObject &r) {
            FakeDaemon::write(c, FakeDaemon::answer(r, reply));
        };
        LocalTunnelService service(path(), nullptr, servedByUs());
        // The configuration's line feeds and indentation must travel inside one JSON line.
        const QString config = QStringLiteral("[Interface]\n          MTU = 1320\n          ");

        QString got;
        if (op == u"stage") {
            const auto out = launch(service.queryStage());
            QTRY_VERIFY(out->done);
            got = out->value->value_or(QStringLiteral("absent"));
        } else {
            const auto out = launch(op == u"start" ? service.start("198.51.100.7", config, "org.example.vpn")
                                                   : service.initialize("my_wg_vpn", "my_wg_vpn"));
            QTRY_VERIFY(out->done);
            got = *out->value ? QStringLiteral("true") : QStringLiteral("false");
        }
        QCOMPARE(got, expected);

        // Exactly one line must have gone out: the operation itself, with no greeting or repeat.
        QCOMPARE(daemon.rawLines.size(), 1);
        // The configuration has two line feeds of its own. JSON escapes them, so only the one
        // ending the line may remain in the raw bytes.
        QCOMPARE(daemon.rawLines[0].count('\n'), 1);
        const QJsonObject sent = daemon.requests[0];
        QCOMPARE(sent.value("op").toString(), op);
        // QJsonValue reports JSON numbers as double, so this checks for a numeric id.
        QVERIFY(sent.value("id").isDouble());
        if (op == u"start") {
            QCOMPARE(sent.value("server").toString(), QStringLiteral("198.51.100.7"));
            QCOMPARE(sent.value("config").toString(), config);
            QCOMPARE(sent.value("provider").toString(), QStringLiteral("org.example.vpn"));
        } else if (op == u"initialize") {
            QCOMPARE(sent.value("description").toString(), QStringLiteral("my_wg_vpn"));
            QCOMPARE(sent.value("service").toString(), QStringLiteral("my_wg_vpn"));
        }
    }

    // Answers are matched by id, not by order; events and strangers' answers in between are sorted out,
    // and a line may arrive in pieces.
    void answersMatchedByIdAmongEvents() {
        FakeDaemon daemon(path());
        LocalTunnelService service(path(), nullptr, servedByUs());
        QSignalSpy events(&service, &TunnelService::stageEvent);
        const auto first = launch(service.queryStage());
        // Started while the first is still unanswered, so two requests are pending at once.
        const auto second = launch(service.queryStage());
        QTRY_COMPARE(daemon.requests.size(), 2);
        QVERIFY(daemon.requests[0].value("id") != daemon.requests[1].value("id"));

        auto line = [](const QJsonObject &o) {
            return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        };
        // Five lines in one burst: the second request's answer, an event, an answer with an id
        // nobody asked for, the first request's answer, and another event.
        const QByteArray burst =
            line(FakeDaemon::answer(daemon.requests[1], {{"ok", true}, {"stage", "disconnecting"}})) +
            line({{"event", "stage"}, {"stage", "connecting"}}) +
            line({{"id", 987654}, {"ok", true}, {"stage", "x"}}) +
            line(FakeDaemon::answer(daemon.requests[0], {{"ok", true}, {"stage", "connected"}})) +
            line({{"event", "stage"}, {"stage", "denied"}});
        QLocalSocket *client = daemon.clients.first();
        // The shortest possible first line is longer than 30 bytes, so the cut falls inside it.
        // The flush and the wait let the service see the fragment alone before the rest arrives.
        client->write(burst.left(30));
        client->flush();
        QTest::qWait(20);
        client->write(burst.mid(30));

        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(first->value->value_or("absent"), QStringLiteral("connected"));
        QCOMPARE(second->value->value_or("absent"), QStringLiteral("disconnecting"));
        // The last event comes after both answers, so it may still be on its way when they are
        // done. Two events, not five, shows that answers are not reported as events.
        QTRY_COMPARE(events.size(), 2);
        QCOMPARE(events[0][0].toString(), QStringLiteral("connecting"));
        QCOMPARE(events[1][0].toString(), QStringLiteral("denied"));
    }

    // With nobody listening, operations must end in their failure values well before the 60-second
    // timeout, and stop() must simply return.
    void unreachableDaemonFailsAtOnce() {
        LocalTunnelService service(m_dir.filePath("nobody-listens.sock"), nullptr, servedByUs());
        const auto init = launch(service.initialize("my_wg_vpn", "my_wg_vpn"));
        const auto start = launch(service.start("198.51.100.7", "[Interface]", "org.example.vpn"));
        const auto stage = launch(service.queryStage());
        service.stop();
        QTRY_VERIFY(init->done && start->done && stage->done);
        QCOMPARE(*init->value, false);
        QCOMPARE(*start->value, false);
        QCOMPARE(*stage->value, std::nullopt);
    }

    void unansweredRequestTimesOut() {
        FakeDaemon daemon(path());
        // 200 ms is short enough for the service's own timeout to fire while QTRY_VERIFY is still
        // waiting.
        LocalTunnelService service(path(), nullptr, servedByUs(200));
        const auto silent = launch(service.queryStage());
        QTRY_VERIFY(silent->done);
        QCOMPARE(*silent->value, std::nullopt);

        // The late answer to the first request must not be taken for the answer to the next one.
        daemon.onRequest = [&](QLocalSocket *c, const QJsonObject &r) {
            // requests[0] is the request that has already timed out. Its answer is written first,
            // so a service that took the next line regardless of id would report "connecting".
            FakeDaemon::write(
                c, FakeDaemon::answer(daemon.requests[0], {{"ok", true}, {"stage", "connecting"}}));
            FakeDaemon::write(c, FakeDaemon::answer(r, {{"ok", true}, {"stage", "connected"}}));
        };
        const auto next = launch(service.queryStage());
        QTRY_VERIFY(next->done);
        QCOMPARE(next->value->value_or("absent"), QStringLiteral("connected"));
    }

    // The daemon hangs up instead of answering. The lost connection itself must fail the request,
    // since the long timeout cannot end it in time.
    void daemonGoneWhileWaiting() {
        FakeDaemon daemon(path());
        daemon.onRequest = [](QLocalSocket *c, const QJsonObject &) { c->disconnectFromServer(); };
        LocalTunnelService service(path(), nullptr, servedByUs());
        const auto start = launch(service.start("198.51.100.7", "[Interface]", "org.example.vpn"));
        QTRY_VERIFY(start->done);
        QCOMPARE(*start->value, false);
    }

    void daemonRestarted() {
        auto first = std::make_unique<FakeDaemon>(path());
        first->onRequest = [](QLocalSocket *c, const QJsonObject &r) {
            FakeDaemon::write(c, FakeDaemon::answer(r, {{"ok", true}, {"stage", "connected"}}));
        };
        LocalTunnelService service(path(), nullptr, servedByUs());
        QSignalSpy spy(&service, &TunnelService::stageEvent);
        const auto before = launch(service.queryStage());
        QTRY_VERIFY(before->done);
        QCOMPARE(before->value->value_or("absent"), QStringLiteral("connected"));

        first.reset(); // the daemon exits: its socket file and connection are gone
        // Gives the service time to notice the lost connection before a new daemon takes over the
        // path.
        QTest::qWait(50);
        // The event loop does not run again until the QTRY below, so both handlers are set before
        // a connection is taken.
        FakeDaemon second(path());
        // The restarted daemon's events reach the client without the client asking anything first.
        second.onConnect = [](QLocalSocket *c) {
            FakeDaemon::write(c, {{"event", "stage"}, {"stage", "disconnected"}});
        };
        second.onRequest = [](QLocalSocket *c, const QJsonObject &r) {
            FakeDaemon::write(c, FakeDaemon::answer(r, {{"ok", true}, {"stage", "disconnecting"}}));
        };
        // No request has been made since the restart, so this event can only arrive if the service
        // reconnects by itself.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("disconnected"));
        const auto after = launch(service.queryStage());
        QTRY_VERIFY(after->done);
        // The first daemon answered "connected", so this different text shows that the second one
        // replied.
        QCOMPARE(after->value->value_or("absent"), QStringLiteral("disconnecting"));
    }

    void stopIsSentWithoutWaiting() {
        FakeDaemon daemon(path());
        // stop is never answered; start is.
        daemon.onRequest = [](QLocalSocket *c, const QJsonObject &r) {
            if (r.value("op").toString() == u"start")
                FakeDaemon::write(c, FakeDaemon::answer(r, {{"ok", true}}));
        };
        LocalTunnelService service(path(), nullptr, servedByUs());
        // If start had to wait for an answer to stop, it would hang until the long timeout and the
        // QTRY below would fail. The order of ops then shows that stop was sent first and not
        // dropped.
        service.stop();
        const auto start = launch(service.start("198.51.100.7", "[Interface]", "org.example.vpn"));
        QTRY_VERIFY(start->done);
        QCOMPARE(*start->value, true);
        QCOMPARE(daemon.ops(), QStringList({"stop", "start"}));
    }

    // The configuration holds the private key: it goes out only on a socket served by the expected
    // user (root in production), whatever listens at the path.
    void configurationOnlyToTheExpectedServer_data() {
        QTest::addColumn<bool>("expectedServer");
        QTest::newRow("served by the expected user") << true;
        QTest::newRow("served by someone else") << false;
    }
    void configurationOnlyToTheExpectedServer() {
        QFETCH(bool, expectedServer);
        FakeDaemon daemon(path());
        daemon.onRequest = [](QLocalSocket *c, const QJsonObject &r) {
            FakeDaemon::write(c, FakeDaemon::answer(r, {{"ok", true}, {"stage", "connected"}}));
        };
        const uid_t us = ::geteuid();
        // Adding one to our id gives a user that the server is certainly not running as.
        LocalTunnelService service(path(), nullptr, {kLongTimeoutMs, expectedServer ? us : us + 1});
        const QString marker = QStringLiteral("PrivateKey = c2VjcmV0");
        const auto start = launch(service.start("198.51.100.7", "[Interface]\n" + marker, "org.example.vpn"));
        QTRY_VERIFY(start->done);
        // The daemon would answer ok, so false in the second row must come from the service's own
        // refusal to send.
        QCOMPARE(*start->value, expectedServer);
        // Requests without a secret are still made, so the client can tell the stage.
        const auto stage = launch(service.queryStage());
        QTRY_VERIFY(stage->done);
        QCOMPARE(stage->value->value_or("absent"), QStringLiteral("connected"));
        QCOMPARE(daemon.ops(), expectedServer ? QStringList({"start", "stage"}) : QStringList({"stage"}));
        // Searches the raw lines rather than parsed fields, so the marker is found wherever in a
        // message it might appear.
        bool sent = false;
        for (const QByteArray &line : std::as_const(daemon.rawLines))
            sent = sent || line.contains("c2VjcmV0");
        QCOMPARE(sent, expectedServer);
    }

    void destroyedWhileWaiting() {
        FakeDaemon daemon(path());
        auto service = std::make_unique<LocalTunnelService>(path(), nullptr, servedByUs());
        const auto stage = launch(service->queryStage());
        const auto start = launch(service->start("198.51.100.7", "[Interface]", "org.example.vpn"));
        // Both requests must have reached the daemon, so that destruction meets operations that
        // are truly waiting for answers.
        QTRY_COMPARE(daemon.requests.size(), 2);
        // The pending operations must still finish, with their failure values, rather than stay
        // suspended for good. Their holders belong to the test and outlive the service.
        service.reset();
        QTRY_VERIFY(stage->done && start->done);
        QCOMPARE(*stage->value, std::nullopt);
        QCOMPARE(*start->value, false);
    }
};

// Local sockets need an event loop but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestLocalTunnelService)
#include "test_local_tunnel_service.moc"
