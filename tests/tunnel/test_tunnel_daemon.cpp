// velmora-tunneld's request handling on a real local socket, with a backend that touches nothing: runs
// without root.
#include "FakeTunnelBackend.h"
#include "Launched.h"
#include "TunnelDaemon.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/TunnelConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace velmora;
using velmora::test::launch;
using namespace velmora::tunneld;
using velmora::test::FakeTunnelBackend;

namespace {

const QString kServer = QStringLiteral("198.51.100.7");

QString goodConfig() {
    return composeTunnelConfig(
        QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="), QStringLiteral("10.7.0.2"),
        {QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="), kServer}, QStringLiteral("443"));
}

QJsonObject startRequest(int id, const QString &config = goodConfig(), const QString &server = kServer) {
    return {
        {"id", id}, {"op", "start"}, {"server", server}, {"config", config}, {"provider", "org.example.vpn"}};
}

QByteArray line(const QJsonObject &message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// Reads the daemon's lines as they come; answers and events are kept apart.
class Client : public QObject {
public:
    explicit Client(const QString &path) {
        connect(&socket, &QLocalSocket::readyRead, this, [this] {
            while (socket.canReadLine()) {
                const QJsonObject message = QJsonDocument::fromJson(socket.readLine()).object();
                if (message.contains("event"))
                    events << message.value("stage").toString();
                else
                    answers << message;
            }
        });
        socket.connectToServer(path);
    }
    void send(const QByteArray &bytes) {
        socket.write(bytes);
        socket.flush();
    }
    QList<int> answerIds() const {
        QList<int> ids;
        for (const QJsonObject &a : answers)
            ids << a.value("id").toInt(-1);
        return ids;
    }
    bool connected() const { return socket.state() == QLocalSocket::ConnectedState; }

    QLocalSocket socket;
    QList<QJsonObject> answers;
    QStringList events;
};

} // namespace

class TestTunnelDaemon : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeTunnelBackend *m_backend = nullptr;
    TunnelDaemon *m_daemon = nullptr;

    QString path() const { return m_dir.filePath("tunneld.sock"); }

    // A daemon on a fresh socket; the test's own group may use it, so it runs as any user.
    void serve(qsizetype maxLineBytes = 64 * 1024, int maxClients = 16) {
        m_backend = new FakeTunnelBackend;
        DaemonOptions options;
        options.socketPath = path();
        options.group = ::getegid();
        options.maxLineBytes = maxLineBytes;
        options.maxClients = maxClients;
        m_daemon = new TunnelDaemon(options, m_backend);
        QString error;
        QVERIFY2(m_daemon->listen(&error), qPrintable(error));
    }

private Q_SLOTS:
    void cleanup() {
        delete m_daemon;
        delete m_backend;
        m_daemon = nullptr;
        m_backend = nullptr;
    }

    void listensWithAPrivateSocket() {
        serve();
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0660));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_gid, ::getegid());
    }

    // Starts and stops are answered in the order they reach the backend, each to its own caller and id;
    // stage queries are answered at once, in between.
    void answersMatchedByIdAndOrder() {
        serve();
        m_backend->manual = true;
        Client a(path());
        Client b(path());
        QTRY_VERIFY(a.connected() && b.connected());
        a.send(line(startRequest(7)) + line({{"id", 3}, {"op", "stop"}}) +
               line({{"id", 5}, {"op", "stage"}}));
        QTRY_COMPARE(a.answerIds(), QList<int>{5});
        b.send(line({{"id", 7}, {"op", "stop"}}) + line(startRequest(8)));
        QTRY_COMPARE(m_backend->ops(), QStringList({"start", "stop", "stop", "start"}));
        QCOMPARE(a.answers[0].value("ok").toBool(), true);

        m_backend->finishNext(true);
        QTRY_COMPARE(a.answerIds(), QList<int>({5, 7}));
        QCOMPARE(a.answers[1].value("ok").toBool(), true);
        QCOMPARE(a.answers[1].value("stage").toString(), QStringLiteral("connected"));
        m_backend->finishNext();
        QTRY_COMPARE(a.answerIds(), QList<int>({5, 7, 3}));
        QVERIFY(b.answers.isEmpty());
        m_backend->finishNext();
        QTRY_COMPARE(b.answerIds(), QList<int>{7});
        m_backend->finishNext(false, QStringLiteral("wireguard-go exited at start-up"));
        QTRY_COMPARE(b.answerIds(), QList<int>({7, 8}));
        QCOMPARE(b.answers[1].value("ok").toBool(), false);
        QCOMPARE(b.answers[1].value("error").toString(), QStringLiteral("wireguard-go exited at start-up"));
        QCOMPARE(a.answers.size(), 3);

        // The configuration reached the backend as the client meant it.
        QCOMPARE(m_backend->calls[0].config.endpointHost, kServer);
        QCOMPARE(m_backend->calls[0].config.endpointPort, quint16(443));
    }

    // A caller that leaves before its answer does not put later answers out of step.
    void callerGoneBeforeItsAnswer() {
        serve();
        m_backend->manual = true;
        auto leaving = std::make_unique<Client>(path());
        Client staying(path());
        QTRY_VERIFY(leaving->connected() && staying.connected());
        leaving->send(line(startRequest(1)));
        QTRY_COMPARE(m_backend->calls.size(), 1);
        staying.send(line({{"id", 2}, {"op", "stop"}}));
        QTRY_COMPARE(m_backend->calls.size(), 2);
        leaving.reset();
        QTest::qWait(20);
        m_backend->finishNext(true);
        m_backend->finishNext();
        QTRY_COMPARE(staying.answerIds(), QList<int>{2});
    }

    void stageEventsReachEveryCaller() {
        serve();
        Client a(path());
        Client b(path());
        QTRY_VERIFY(a.connected() && b.connected());
        QTest::qWait(20); // both accepted by the daemon
        emit m_backend->stageChanged(stage::connecting);
        emit m_backend->stageChanged(stage::connecting); // not a change: not sent again
        emit m_backend->stageChanged(stage::connected);
        QTRY_COMPARE(a.events, QStringList({"connecting", "connected"}));
        QTRY_COMPARE(b.events, QStringList({"connecting", "connected"}));
        a.send(line({{"id", 1}, {"op", "stage"}}));
        QTRY_COMPARE(a.answers.size(), 1);
        QCOMPARE(a.answers[0].value("stage").toString(), QStringLiteral("connected"));
        QCOMPARE(m_daemon->stage(), QStringLiteral("connected"));
    }

    void badRequests_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("disconnects"); // refused without id, or answered by id

        auto json = [](const QJsonObject &o) { return line(o); };
        QTest::newRow("not JSON") << QByteArray("{\"id\":1,\n") << "malformed request" << true;
        QTest::newRow("array") << QByteArray("[1,2]\n") << "malformed request" << true;
        QTest::newRow("no id") << json({{"op", "stage"}}) << "malformed request" << true;
        QTest::newRow("negative id") << json({{"id", -1}, {"op", "stage"}}) << "malformed request" << true;
        QTest::newRow("fractional id") << json({{"id", 1.5}, {"op", "stage"}}) << "malformed request" << true;
        QTest::newRow("id beyond 2^53")
            << json({{"id", 1e300}, {"op", "stage"}}) << "malformed request" << true;
        QTest::newRow("id as text") << json({{"id", "1"}, {"op", "stage"}}) << "malformed request" << true;
        QTest::newRow("op not text") << json({{"id", 1}, {"op", 5}}) << "malformed request" << true;
        QTest::newRow("unknown op") << json({{"id", 1}, {"op", "reboot"}}) << "unknown op" << false;
        QTest::newRow("other tunnel")
            << json({{"id", 1}, {"op", "initialize"}, {"description", "x"}, {"service", "wg0"}})
            << "unknown tunnel service" << false;
        QTest::newRow("description with a line break")
            << json({{"id", 1}, {"op", "initialize"}, {"description", "a\nb"}, {"service", "my_wg_vpn"}})
            << "bad description" << false;
        QTest::newRow("configuration refused")
            << json(startRequest(1, goodConfig().replace("MTU = 1320", "MTU = 1320\nPostUp = reboot")))
            << "key PostUp is not allowed" << false;
        QTest::newRow("server other than the endpoint")
            << json(startRequest(1, goodConfig(), QStringLiteral("198.51.100.8")))
            << "server does not match the configuration's endpoint" << false;
        QJsonObject badProvider = startRequest(1);
        badProvider.insert("provider", "org.example\u0001");
        QTest::newRow("provider with a control character") << json(badProvider) << "bad provider" << false;
    }
    void badRequests() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(bool, disconnects);
        serve();
        Client client(path());
        QTRY_VERIFY(client.connected());
        client.send("\n  \n" + bytes); // blank lines are skipped
        QTRY_COMPARE(client.answers.size(), 1);
        const QJsonObject answer = client.answers[0];
        QCOMPARE(answer.value("ok").toBool(true), false);
        QVERIFY2(answer.value("error").toString().contains(error),
                 qPrintable(answer.value("error").toString()));
        QCOMPARE(answer.contains("id"), !disconnects);
        QVERIFY(m_backend->calls.isEmpty());
        if (disconnects) {
            QTRY_VERIFY(!client.connected());
        } else {
            client.send(line({{"id", 2}, {"op", "stage"}}));
            QTRY_COMPARE(client.answerIds(), QList<int>({1, 2}));
        }
    }

    void lineCap_data() {
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("lineFeed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("just under the cap") << 950 << true << false;
        QTest::newRow("just over the cap") << 1000 << true << true;
        QTest::newRow("far over, no line feed yet") << 8000 << false << true;
    }
    void lineCap() {
        QFETCH(int, padding);
        QFETCH(bool, lineFeed);
        QFETCH(bool, refused);
        serve(1024);
        Client client(path());
        QTRY_VERIFY(client.connected());
        QByteArray bytes = line({{"id", 4}, {"op", "stage"}, {"padding", QString(padding, u'x')}});
        if (!lineFeed)
            bytes.chop(1);
        client.send(bytes);
        QTRY_COMPARE(client.answers.size(), 1);
        if (refused) {
            QCOMPARE(client.answers[0].value("error").toString(), QStringLiteral("message too long"));
            QVERIFY(!client.answers[0].contains("id"));
            QTRY_VERIFY(!client.connected());
        } else {
            QCOMPARE(client.answerIds(), QList<int>{4});
        }
        // Others are still served.
        Client next(path());
        QTRY_VERIFY(next.connected());
        next.send(line({{"id", 5}, {"op", "stage"}}));
        QTRY_COMPARE(next.answerIds(), QList<int>{5});
    }

    void tooManyCallers() {
        serve(64 * 1024, 2);
        Client a(path());
        Client b(path());
        QTRY_VERIFY(a.connected() && b.connected());
        QTest::qWait(20);
        Client c(path());
        QTRY_COMPARE(c.answers.size(), 1);
        QCOMPARE(c.answers[0].value("error").toString(), QStringLiteral("too many clients"));
        QTRY_VERIFY(!c.connected());
        a.send(line({{"id", 1}, {"op", "stage"}}));
        QTRY_COMPARE(a.answerIds(), QList<int>{1});
    }

    // A start that takes the backend longer than the client's usual time limit (name lookup, a slow
    // command) is still answered to the client, within the daemon's own bound for starts.
    void slowStartIsAnswered() {
        serve();
        m_backend->startDelayMs = 5500;
        LocalTunnelOptions options; // production limits; only the expected server differs
        options.serverUid = ::geteuid();
        LocalTunnelService service(path(), nullptr, options);
        const auto start = launch(service.start(kServer, goodConfig(), QStringLiteral("org.example.vpn")));
        QTRY_VERIFY_WITH_TIMEOUT(start->done, 15000);
        QCOMPARE(*start->value, true);
        QCOMPARE(m_backend->calls.size(), 1);
        // The deadline handed to the backend is the bound the client relies on.
        QVERIFY(m_backend->calls[0].remainingMs <= shared::kStartAnswerWithinMs);
        QVERIFY(m_backend->calls[0].remainingMs > shared::kStartAnswerWithinMs - 2000);
    }

    void callerDecision_data() {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<uint>("gid");
        QTest::addColumn<QList<uint>>("groups");
        QTest::addColumn<int>("allowedGroup"); // -1: none configured
        QTest::addColumn<bool>("allowed");
        QTest::newRow("root") << 0u << 0u << QList<uint>{} << -1 << true;
        QTest::newRow("root with a group configured") << 0u << 0u << QList<uint>{} << 900 << true;
        QTest::newRow("root in another primary group") << 0u << 5u << QList<uint>{} << 900 << true;
        QTest::newRow("user, no group configured") << 1000u << 900u << QList<uint>{900} << -1 << false;
        QTest::newRow("user in the group as primary") << 1000u << 900u << QList<uint>{} << 900 << true;
        QTest::newRow("user in the group as supplementary")
            << 1000u << 1000u << QList<uint>{4, 900, 27} << 900 << true;
        QTest::newRow("user outside the group") << 1000u << 1000u << QList<uint>{4, 27} << 900 << false;
        QTest::newRow("root's group, not root") << 1000u << 0u << QList<uint>{0} << -1 << false;
    }
    void callerDecision() {
        QFETCH(uint, uid);
        QFETCH(uint, gid);
        QFETCH(QList<uint>, groups);
        QFETCH(int, allowedGroup);
        QFETCH(bool, allowed);
        CallerCredentials caller;
        caller.uid = uid;
        caller.gid = gid;
        caller.groups.assign(groups.begin(), groups.end());
        const std::optional<gid_t> group =
            allowedGroup < 0 ? std::nullopt : std::optional<gid_t>(allowedGroup);
        QCOMPARE(callerAllowed(caller, group), allowed);
    }

    // What the kernel says about a real caller: this process, with its own groups.
    void peerCredentialsOfARealCaller() {
        serve();
        QLocalSocket socket;
        socket.connectToServer(path());
        QVERIFY(socket.waitForConnected(1000));
        const auto caller = peerCredentials(int(socket.socketDescriptor()));
        QVERIFY(caller);
        QCOMPARE(caller->pid, ::getpid());
        QCOMPARE(caller->uid, ::geteuid());
        QCOMPARE(caller->gid, ::getegid());
        QCOMPARE(peerCredentials(-1), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTunnelDaemon)
#include "test_tunnel_daemon.moc"
