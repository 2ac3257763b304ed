// velmora-tunneld's request handling on a real local socket, with a backend that touches nothing: runs
// without root.
#include "FakeTunnelBackend.h"
#include "Launched.h"
#include "SocketDirectory.h"
#include "TunnelDaemon.h"
#include "WishRecord.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/TunnelConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    QString lastError() const {
        return answers.isEmpty() ? QString() : answers.last().value("error").toString();
    }

    QLocalSocket socket;
    QList<QJsonObject> answers;
    QStringList events;
};

// A caller on a plain socket, which reads only when told to.
class RawCaller {
public:
    explicit RawCaller(const QString &path) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawCaller() { ::close(fd); }
    // Never blocks: what the socket does not take now goes first next time, so lines stay whole.
    void send(const QByteArray &bytes) {
        unsent += bytes;
        const auto n = ::send(fd, unsent.constData(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            unsent.remove(0, n);
    }
    // Reads what has come so far; true once anything has.
    bool receivedSome() {
        char buffer[4096];
        for (qint64 n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received += n;
        return received > 0;
    }
    // The daemon closed its end; seen without reading what it sent before.
    bool hungUp() const {
        pollfd p{fd, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

    int fd;
    bool connected = false;
    qint64 received = 0;
    QByteArray unsent;
};

} // namespace

class TestTunnelDaemon : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeTunnelBackend *m_backend = nullptr;
    TunnelDaemon *m_daemon = nullptr;

    QString path() const { return m_dir.filePath("tunneld.sock"); }
    QString wishPath() const { return m_dir.filePath("tunneld.wanted"); }

    // A daemon on a fresh socket; the test's own group may use it, so it runs as any user.
    void serve(DaemonOptions options = {}) {
        m_backend = new FakeTunnelBackend;
        options.socketPath = path();
        options.group = ::getegid();
        m_daemon = new TunnelDaemon(options, m_backend);
        QString error;
        QVERIFY2(m_daemon->listen(&error), qPrintable(error));
    }

private Q_SLOTS:
    // Ends the daemon in order. The wish it leaves (an orderly end keeps it) is the test's to clear.
    void cleanup() {
        QLoggingCategory::setFilterRules({});
        delete m_daemon;
        delete m_backend;
        m_daemon = nullptr;
        m_backend = nullptr;
    }
    void init() { QFile::remove(wishPath()); }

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
            << "line 6: unknown key" << false;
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

    // The cap counts the bytes of a line before its line feed.
    void lineCap_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("lineFeed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("exactly the cap") << 1024 << true << false;
        QTest::newRow("one byte over the cap") << 1025 << true << true;
        QTest::newRow("far over, no line feed yet") << 8000 << false << true;
    }
    void lineCap() {
        QFETCH(int, length);
        QFETCH(bool, lineFeed);
        QFETCH(bool, refused);
        DaemonOptions options;
        options.maxLineBytes = 1024;
        serve(options);
        Client client(path());
        QTRY_VERIFY(client.connected());
        const qsizetype bare = line({{"id", 4}, {"op", "stage"}, {"padding", ""}}).size() - 1;
        QByteArray bytes = line({{"id", 4}, {"op", "stage"}, {"padding", QString(length - bare, u'x')}});
        QCOMPARE(bytes.size(), length + 1);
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

    // A description may be 64 printable characters long, not one more.
    void descriptionLimit_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit") << 64 << true;
        QTest::newRow("one over the limit") << 65 << false;
    }
    void descriptionLimit() {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        serve();
        Client client(path());
        QTRY_VERIFY(client.connected());
        client.send(line({{"id", 1},
                          {"op", "initialize"},
                          {"description", QString(length, u'd')},
                          {"service", "my_wg_vpn"}}));
        QTRY_COMPARE(client.answerIds(), QList<int>{1});
        QCOMPARE(client.answers[0].value("ok").toBool(), accepted);
        if (!accepted)
            QCOMPARE(client.lastError(), QStringLiteral("bad description"));
    }

    // The wish "tunnel wanted up" stands from a start until the stop, whatever the starts' outcomes;
    // while it stands, a tunnel that is down is "no_connection" and never "disconnected".
    void wishFollowsStartsAndStops_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<QString>("stage");
        QTest::newRow("a start that succeeds") << QStringList{"start"} << true << "connected";
        QTest::newRow("a start that fails") << QStringList{"fail"} << true << "no_connection";
        QTest::newRow("a second start that fails") << QStringList{"start", "fail"} << true << "no_connection";
        QTest::newRow("the tunnel lost while up") << QStringList{"start", "lost"} << true << "no_connection";
        QTest::newRow("a failed start, then the stop")
            << QStringList{"fail", "stop"} << false << "disconnected";
        QTest::newRow("the stop") << QStringList{"start", "stop"} << false << "disconnected";
        QTest::newRow("the stop, then a start that fails")
            << QStringList{"start", "stop", "fail"} << true << "no_connection";
    }
    void wishFollowsStartsAndStops() {
        QFETCH(QStringList, steps);
        QFETCH(bool, wanted);
        QFETCH(QString, stage);
        DaemonOptions options;
        options.wishFile = wishPath();
        serve(options);
        m_backend->manual = true;
        Client client(path());
        QTRY_VERIFY(client.connected());
        int id = 0;
        qsizetype eventsAfterStop = 0;
        for (const QString &step : steps) {
            if (step == u"lost") {
                emit m_backend->stageChanged(stage::disconnected);
                continue;
            }
            ++id;
            client.send(line(step == u"stop" ? QJsonObject{{"id", id}, {"op", "stop"}} : startRequest(id)));
            QTRY_COMPARE(m_backend->calls.size(), id);
            // Recorded (or cleared) before the backend acts on it.
            QCOMPARE(WishRecord(wishPath()).wanted(), step != u"stop");
            m_backend->finishNext(step != u"fail", QStringLiteral("failed"));
            QTRY_COMPARE(client.answers.size(), id);
            if (step == u"stop")
                eventsAfterStop = client.events.size();
        }
        QCOMPARE(WishRecord(wishPath()).wanted(), wanted);
        QCOMPARE(m_daemon->stage(), stage);
        client.send(line({{"id", ++id}, {"op", "stage"}}));
        QTRY_COMPARE(client.answers.size(), id);
        QCOMPARE(client.answers.last().value("stage").toString(), stage);
        // While wanted, callers never hear "disconnected" (before a stop, or since the last one).
        if (wanted)
            QVERIFY2(client.events.indexOf("disconnected", eventsAfterStop) < 0,
                     qPrintable(client.events.join(' ')));
    }

    // A daemon that finds the wish of this boot recorded (it crashed, or ended in order, while the
    // tunnel was wanted) has the backend hold the block before anyone is served, and reports
    // "no_connection" until the stop.
    void wishSurvivesACrash_data() {
        QTest::addColumn<QByteArray>("record"); // empty: none
        QTest::addColumn<bool>("held");
        QTest::newRow("wanted in this boot") << QByteArray("this boot") << true;
        QTest::newRow("wanted in an earlier boot") << QByteArray("wanted 0a0b0c0d-earlier-boot\n") << false;
        QTest::newRow("nothing recorded") << QByteArray() << false;
    }
    void wishSurvivesACrash() {
        QFETCH(QByteArray, record);
        QFETCH(bool, held);
        if (record == "this boot") {
            QVERIFY(WishRecord(wishPath()).set());
        } else if (!record.isEmpty()) {
            QFile file(wishPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(record);
        }
        DaemonOptions options;
        options.wishFile = wishPath();
        serve(options);
        QCOMPARE(m_backend->ops(), held ? QStringList{"hold"} : QStringList{});
        QCOMPARE(m_daemon->stage(), held ? QStringLiteral("no_connection") : QStringLiteral("disconnected"));
        Client client(path());
        QTRY_VERIFY(client.connected());
        client.send(line({{"id", 1}, {"op", "stage"}}));
        QTRY_COMPARE(client.answerIds(), QList<int>{1});
        QCOMPARE(client.answers[0].value("stage").toString(), m_daemon->stage());
        if (held) {
            client.send(line({{"id", 2}, {"op", "stop"}}));
            QTRY_COMPARE(client.answerIds(), QList<int>({1, 2}));
            QCOMPARE(client.answers[1].value("stage").toString(), QStringLiteral("disconnected"));
            QVERIFY(!QFile::exists(wishPath()));
        }
        // Wanted again, then the daemon ends in order (a restart, say an upgrade's, is not a stop): the
        // wish stands, and the next run holds the block before it serves anyone.
        client.send(line(startRequest(3)));
        QTRY_COMPARE(client.answers.size(), held ? 3 : 2);
        QVERIFY(WishRecord(wishPath()).wanted());
        cleanup();
        QVERIFY(WishRecord(wishPath()).wanted());
        serve(options);
        QCOMPARE(m_backend->ops(), QStringList{"hold"});
        QCOMPARE(m_daemon->stage(), QStringLiteral("no_connection"));
    }

    // One caller cannot fill the backend's queue: past its share its requests are refused at once,
    // and another caller is still served.
    void queuedRequestsPerCallerAreBounded() {
        DaemonOptions options;
        options.maxQueuedPerCaller = 3;
        serve(options);
        m_backend->manual = true;
        Client greedy(path());
        Client other(path());
        QTRY_VERIFY(greedy.connected() && other.connected());
        greedy.send(line(startRequest(1)) + line(startRequest(2)) + line({{"id", 3}, {"op", "stop"}}) +
                    line(startRequest(4)) + line({{"id", 5}, {"op", "stop"}}));
        QTRY_COMPARE(greedy.answerIds(), QList<int>({4, 5}));
        QCOMPARE(greedy.answers[0].value("error").toString(), QStringLiteral("too many requests waiting"));
        QCOMPARE(greedy.answers[1].value("error").toString(), QStringLiteral("too many requests waiting"));
        other.send(line({{"id", 9}, {"op", "stop"}}));
        QTRY_COMPARE(m_backend->ops(), QStringList({"start", "start", "stop", "stop"}));
        // Once answered, its place is free again.
        m_backend->finishNext();
        QTRY_COMPARE(greedy.answerIds(), QList<int>({4, 5, 1}));
        greedy.send(line(startRequest(6)));
        QTRY_COMPARE(m_backend->ops().size(), 5);
    }

    void tooManyCallers() {
        DaemonOptions options;
        options.maxClients = 2;
        serve(options);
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

    // What waits unread for a caller is capped, whether stage events or answers pile up: past the cap
    // the caller is dropped, and the others are served on.
    void callerThatDoesNotReadIsDropped_data() {
        QTest::addColumn<bool>("byEvents"); // otherwise by answers to its own requests
        QTest::newRow("stage events") << true;
        QTest::newRow("answers") << false;
    }
    void callerThatDoesNotReadIsDropped() {
        QFETCH(bool, byEvents);
        DaemonOptions options;
        options.maxUnsentBytes = 64 * 1024;
        serve(options);
        RawCaller stalled(path());
        QVERIFY(stalled.connected);
        stalled.send(line({{"id", 1}, {"op", "stage"}}));
        QTRY_VERIFY(stalled.receivedSome()); // served once; from now on it reads nothing
        Client reader(path());
        QTRY_VERIFY(reader.connected());
        reader.send(line({{"id", 1}, {"op", "stage"}}));
        QTRY_COMPARE(reader.answers.size(), 1);

        QLoggingCategory::setFilterRules(QStringLiteral("velmora.tunneld.info=false")); // a line per stage
        // Far more than the cap and what the kernel buffers for a socket.
        int events = 0;
        QByteArray requests;
        for (int i = 0; i < 1000; ++i)
            requests += line({{"id", i}, {"op", "stage"}});
        for (int round = 0; round < 200 && !stalled.hungUp(); ++round) {
            if (byEvents) {
                for (int i = 0; i < 200; ++i, ++events)
                    emit m_backend->stageChanged(events % 2 ? stage::connected : stage::connecting);
            } else {
                stalled.send(requests);
            }
            QTest::qWait(1);
        }
        QVERIFY(stalled.hungUp());
        QTRY_COMPARE(reader.events.size(), events);
        QVERIFY(reader.connected());
        reader.send(line({{"id", 2}, {"op", "stage"}}));
        QTRY_COMPARE(reader.answerIds(), QList<int>({1, 2}));
    }

    // A line must end within the line timeout of its first bytes; a caller that has made its requests
    // and waits for events, or that has sent nothing, stays.
    void idleCallers_data() {
        QTest::addColumn<QList<QByteArray>>("pieces"); // sent 50 ms apart
        QTest::addColumn<bool>("dropped");
        const QByteArray request = line({{"id", 1}, {"op", "stage"}});
        QList<QByteArray> trickle;
        for (char c : request)
            trickle << QByteArray(1, c);
        QTest::newRow("part of a line, then nothing") << QList<QByteArray>{request.left(9)} << true;
        QTest::newRow("a request, then part of the next")
            << QList<QByteArray>{request + line({{"id", 2}, {"op", "stage"}}).left(9)} << true;
        QTest::newRow("a line a byte at a time") << trickle << true;
        QTest::newRow("a line in two parts, in time")
            << QList<QByteArray>{request.left(9), request.mid(9)} << false;
        QTest::newRow("a request, then waiting for events") << QList<QByteArray>{request} << false;
        QTest::newRow("nothing at all") << QList<QByteArray>{} << false;
    }
    void idleCallers() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, dropped);
        DaemonOptions options;
        options.lineTimeoutMs = 300;
        options.silentTimeoutMs = 300; // matters only when all places are taken
        serve(options);
        Client client(path());
        QTRY_VERIFY(client.connected());
        for (const QByteArray &piece : std::as_const(pieces)) {
            if (client.connected())
                client.send(piece);
            QTest::qWait(50);
        }
        if (dropped) {
            QTRY_VERIFY(!client.connected());
            QCOMPARE(client.lastError(), QStringLiteral("request not completed in time"));
            return;
        }
        QTest::qWait(3 * options.lineTimeoutMs);
        QVERIFY(client.connected());
        emit m_backend->stageChanged(stage::connecting);
        QTRY_COMPARE(client.events, QStringList{"connecting"});
        QCOMPARE(client.answerIds(), pieces.isEmpty() ? QList<int>{} : QList<int>{1});
    }

    // When all places are taken, one held by a caller that never asked anything for too long goes to
    // the newcomer; one held by a caller that asked before (and now waits for events) does not.
    void silentCallerGivesWayWhenFull_data() {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("silentTimeoutMs");
        QTest::addColumn<bool>("givesWay");
        QTest::newRow("silent past the limit") << false << 100 << true;
        QTest::newRow("silent within the limit") << false << 60000 << false;
        QTest::newRow("asked before, idle past the limit") << true << 100 << false;
    }
    void silentCallerGivesWayWhenFull() {
        QFETCH(bool, asked);
        QFETCH(int, silentTimeoutMs);
        QFETCH(bool, givesWay);
        DaemonOptions options;
        options.maxClients = 1;
        options.silentTimeoutMs = silentTimeoutMs;
        serve(options);
        Client first(path());
        QTRY_VERIFY(first.connected());
        if (asked) {
            first.send(line({{"id", 1}, {"op", "stage"}}));
            QTRY_COMPARE(first.answers.size(), 1);
        }
        QTest::qWait(250);
        Client second(path());
        QTRY_VERIFY(second.connected());
        second.send(line({{"id", 2}, {"op", "stage"}}));
        if (givesWay) {
            QTRY_VERIFY(!first.connected());
            QCOMPARE(first.lastError(), QStringLiteral("no request in time"));
            QTRY_COMPARE(second.answerIds(), QList<int>{2});
        } else {
            QTRY_COMPARE(second.lastError(), QStringLiteral("too many clients"));
            QVERIFY(first.connected());
            emit m_backend->stageChanged(stage::connecting);
            QTRY_COMPARE(first.events, QStringList{"connecting"});
        }
    }

    // The directory of the socket and the state file: created when missing, refused when anyone but
    // its owner could change what is inside.
    void socketDirectory_data() {
        QTest::addColumn<QString>("kind"); // missing, dir, symlink, file, no parent
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("missing: created") << "missing" << 0 << false << QString();
        QTest::newRow("0755") << "dir" << 0755 << false << QString();
        QTest::newRow("0700") << "dir" << 0700 << false << QString();
        QTest::newRow("symlink to a fit directory") << "symlink" << 0755 << false << "symbolic link";
        QTest::newRow("group-writable") << "dir" << 0775 << false << "writable by group or others";
        QTest::newRow("world-writable") << "dir" << 0757 << false << "writable by group or others";
        QTest::newRow("world-writable, sticky") << "dir" << 01777 << false << "writable by group or others";
        QTest::newRow("another owner") << "dir" << 0755 << true << "belongs to uid";
        QTest::newRow("regular file") << "file" << 0644 << false << "not a directory";
        QTest::newRow("parent missing") << "no parent" << 0 << false << "cannot create";
    }
    void socketDirectory() {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(QString, error);
        QTemporaryDir base;
        const QString path = base.filePath(kind == u"no parent" ? "gone/run" : "run");
        const QByteArray name = QFile::encodeName(path);
        const QByteArray target = QFile::encodeName(base.filePath("target"));
        if (kind == u"dir" || kind == u"symlink") {
            const QByteArray made = kind == u"dir" ? name : target;
            QCOMPARE(::mkdir(made.constData(), 0700), 0);
            QCOMPARE(::chmod(made.constData(), mode_t(mode)), 0);
            if (kind == u"symlink")
                QCOMPARE(::symlink(target.constData(), name.constData()), 0);
        } else if (kind == u"file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        uid_t owner = ::geteuid();
        if (otherOwner) {
            if (owner == 0)
                QCOMPARE(::chown(name.constData(), 65534, 65534), 0); // nobody
            else
                owner += 1; // cannot give it away: expect someone else instead
        }

        const mode_t umask = ::umask(0077); // what is created must not depend on it
        const QString problem = ensureSocketDirectory(path, owner);
        ::umask(umask);

        if (!error.isEmpty()) {
            QVERIFY2(problem.contains(error), qPrintable(problem));
            QVERIFY2(problem.contains(path), qPrintable(problem));
            return;
        }
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        struct stat st {};
        QCOMPARE(::lstat(name.constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(kind == u"missing" ? 0755 : mode));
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
