// The real daemon against real wireguard-go in the lab's network namespaces (root only).
#include "LabSupport.h"
#include "Launched.h"
#include "tunnel/LocalTunnelService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;
using velmora::test::launch;

namespace {

// Runs the real daemon inside a network namespace and checks from outside what it creates and
// leaves there: interface, routes, rules, nft table, processes, sockets and state file.
// initTestCase builds the lab, reads its keys and records the routes before the daemon first
// starts; the tests then drive the daemon with one-line JSON requests over its Unix socket, and
// verifyNothingLeft compares the namespace with that record. One daemon process is shared by the
// tests, so cleanup replaces it if it has ended and sends a stop before the next test. Without
// root or usable namespaces the tests are skipped.
const QString kNamespace = QStringLiteral("velmora-cli");
const QString kInterface = QStringLiteral("my_wg_vpn");
// Network namespaces do not separate socket files, so this path is shared with the whole machine;
// a tunnel of the same name outside the lab would meet the lab's here.
const QString kUapiSocket = QStringLiteral("/var/run/wireguard/my_wg_vpn.sock");
const QString kEndpointHost = QStringLiteral("172.31.254.1");

using lab::Run;
using lab::run;

Run inNamespace(const QStringList &command) {
    return lab::inNamespace(kNamespace, command);
}

// The client namespace's routes and rules of both families, every table; without the local route of
// the uplink's link-local address, which the kernel adds once its duplicate check is over.
QString routes() {
    QString all;
    for (const QString family : {"-4", "-6"})
        all += run("ip", {"-n", kNamespace, family, "route", "show", "table", "all"}).out +
               run("ip", {"-n", kNamespace, family, "rule", "show"}).out;
    // Listing the tables in the same text makes a leftover block count as a difference, just as a
    // leftover route does.
    all += run("ip", {"netns", "exec", kNamespace, "nft", "list", "tables"}).out; // the block's table
    // (?m) lets ^ match at each line start, and the trailing newline is part of the match, so the
    // whole line goes and no empty line stays behind to upset the comparison.
    static const QRegularExpression linkLocal(QStringLiteral("(?m)^local fe80::\\S+ dev vm-cli .*\n"));
    return all.remove(linkLocal);
}
bool interfaceExists() {
    // ip exits with a non-zero code when the device does not exist, so the exit code alone is the
    // answer.
    return run("ip", {"-n", kNamespace, "link", "show", "dev", kInterface}).code == 0;
}
QStringList namespacePids() {
    return run("ip", {"netns", "pids", kNamespace}).out.split('\n', Qt::SkipEmptyParts);
}

// Talks to the daemon line by line and keeps the events it receives on the way.
class RawClient {
public:
    bool connectTo(const QString &path) {
        socket.connectToServer(path);
        return socket.waitForConnected(3000);
    }
    // The first line that is not an event (an answer, or a refusal without id); absent on EOF/timeout.
    std::optional<QJsonObject> readAnswer(int timeoutMs = 15000) {
        // One timer covers the whole wait: events that arrive meanwhile are stored but do not
        // extend the time allowed for the answer.
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (socket.canReadLine()) {
                // A line that does not parse gives an empty object; it has no "event" field and is
                // therefore returned as an answer without any fields.
                const QJsonObject message = QJsonDocument::fromJson(socket.readLine()).object();
                if (message.contains("event"))
                    events << message.value("stage").toString();
                else
                    return message;
            }
            // Tested only after the buffered lines are used up, so an answer sent just before the
            // daemon closes the connection is still returned.
            if (timer.elapsed() > timeoutMs || socket.state() != QLocalSocket::ConnectedState)
                return std::nullopt;
            // Short waits bring the loop back to the timeout check at least every 100 ms or so.
            socket.waitForReadyRead(100);
        }
    }
    // Pairs request and answer by order, not by id, so there must be no other request pending on
    // this connection.
    std::optional<QJsonObject> call(const QJsonObject &request) {
        // The newline ends a request. Compact JSON has no line breaks of its own, and those inside
        // the configuration text are escaped.
        socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
        return readAnswer();
    }
    // Collects the events that arrived so far.
    void pump() {
        // Waits at most 20 ms, which suits repeated calls from a polling check. Lines that are not
        // events are dropped here, so it must not run while an answer is pending.
        socket.waitForReadyRead(20);
        while (socket.canReadLine()) {
            const QJsonObject message = QJsonDocument::fromJson(socket.readLine()).object();
            if (message.contains("event"))
                events << message.value("stage").toString();
        }
    }
    bool closedByDaemon() {
        // The state comes first because waitForDisconnected() returns false on a socket that is
        // already unconnected.
        return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(3000);
    }
    QLocalSocket socket;
    // Stage names in the order they were read; filled by both readAnswer and pump, and never
    // cleared.
    QStringList events;
};

// Writes everything it can (a refused sender sees the connection end), then reads until the daemon
// closes the connection or 3 s pass without data.
QByteArray exchange(const QString &path, const QByteArray &bytes, bool *closed) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // The caller's flag is not written on this path, so it has to be initialised before the
        // call.
        return {};
    }
    // Limits how long a single send may block when the daemon has stopped reading.
    const timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    for (qsizetype sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test program.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        // send may take only part of the data, and a message of several megabytes will hardly fit
        // in one call, so the loop goes on from the first unsent byte.
        sent += n;
    }
    QByteArray received;
    *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Running out of time leaves *closed false, which tells a silent daemon from one that hung
        // up.
        if (::poll(&p, 1, 3000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // End of stream (0) and an error such as a reset (-1) both count as closed; a close with
        // unread input can show up as a reset.
        if (n <= 0) {
            *closed = true;
            break;
        }
        received.append(buffer, n);
        // An answer with an id means the request was accepted and the connection stays open, so
        // waiting for its end would only cost the 3 s timeout. Refusals without an id are read
        // until the close.
        if (received.contains("\"id\""))
            break;
    }
    ::close(fd);
    return received;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls cleanup after each data
// row, not just after each test function.
class TestTunneldLab : public QObject {
    Q_OBJECT

    lab::WorkDir m_dir{QStringLiteral("tunneld")};
    QString m_serverPublicKey;
    QString m_clientPrivateKey;
    // Output of routes() with the lab up and no daemon started yet; verifyNothingLeft measures
    // against it.
    QString m_routesBefore;
    // Null means that no process is held. startDaemon insists on null, and stopDaemon restores it.
    QProcess *m_daemon = nullptr;
    bool m_labUp = false;

    QString socketPath() const { return m_dir.filePath("run/tunneld.sock"); }
    // The daemon is given no option for this path; the tests expect the file beside the socket.
    QString stateFile() const { return m_dir.filePath("run/tunneld.state"); }

    QProcessEnvironment labEnv() const {
        // The script's "up" and "down" runs both get this environment, so they work on the same
        // directory.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_LAB_DIR", m_dir.filePath("lab"));
        return env;
    }

    // The configuration exactly as the client composes it.
    QString config(const QString &endpoint = kEndpointHost + ":51820") const {
        // The rows of refusedConfigurations search this text for pieces such as "MTU = 1320" and
        // ":51820", so a change of spelling here has to be carried over there.
        const QString pad(10, u' ');
        return "[Interface]\n" + pad + "PrivateKey = " + m_clientPrivateKey + "\n" + pad +
               "Address = 10.0.0.2/32\n" + pad + "DNS = 10.0.0.1\n" + pad + "MTU = 1320\n\n" + pad +
               "[Peer]\n" + pad + "PublicKey = " + m_serverPublicKey + "\n" + pad +
               "AllowedIPs = 0.0.0.0/0\n" + pad + "Endpoint = " + endpoint + "\n" + pad;
    }
    QJsonObject startRequest(int id, const QString &text) const {
        return {{"id", id},
                {"op", "start"},
                {"server", kEndpointHost},
                {"config", text},
                {"provider", "org.velmora.lab"}};
    }

    void startDaemon() {
        // Starting over a held process would lose the pointer to it. A failed check in this helper
        // returns from the helper only; the calling test is marked as failed but runs on.
        QVERIFY(!m_daemon);
        m_daemon = new QProcess(this);
        m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
        // ip replaces itself with the given command, so the process id, signals and exit status of
        // this QProcess are the daemon's own.
        m_daemon->start("ip", {"netns", "exec", kNamespace, VELMORA_TUNNELD, "--socket", socketPath(),
                               "--group", "nogroup", "--no-dns"});
        QVERIFY(m_daemon->waitForStarted());
        // A started process is not listening yet, so readiness is measured by a real answer to a
        // request.
        QTRY_VERIFY_WITH_TIMEOUT(daemonAnswers(), 10000);
    }
    bool daemonAnswers() {
        RawClient client;
        // Opens a new connection for each attempt, which also shows that the daemon still accepts
        // clients.
        return client.connectTo(socketPath()) && client.call({{"id", 0}, {"op", "stage"}}).has_value();
    }
    // The daemon's exit status: its exit code, or -1 when a signal ended it.
    int stopDaemon(int signal) {
        if (!m_daemon)
            return -1;
        // A daemon that has already ended gets no signal, but its exit status is still collected
        // below.
        if (m_daemon->state() != QProcess::NotRunning) {
            test::signalChild(*m_daemon, signal);
            // A daemon that ignores the signal for 10 s is killed, and the result is then -1, so
            // comparing with 0 also catches a hang.
            if (!m_daemon->waitForFinished(10000)) {
                m_daemon->kill();
                m_daemon->waitForFinished();
            }
        }
        // Has to be read before the QProcess is deleted.
        const int status = m_daemon->exitStatus() == QProcess::NormalExit ? m_daemon->exitCode() : -1;
        delete m_daemon;
        m_daemon = nullptr;
        return status;
    }
    bool wireguardGoRuns() const {
        for (const QString &pid : namespacePids()) {
            QFile comm("/proc/" + pid.trimmed() + "/comm");
            // A process that ended after the listing has no comm file to open and counts as not
            // running.
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "wireguard-go")
                return true;
        }
        return false;
    }
    // Nothing of the tunnel is left in the client namespace or on the machine.
    void verifyNothingLeft() {
        QVERIFY(!interfaceExists());
        const QString now = routes();
        // Lines are compared as sets, so a different order of routes is no difference. Both
        // directions matter: a lost route of the uplink is as wrong as an added one of the tunnel.
        QStringList gone, added;
        for (const QString &line : m_routesBefore.split(u'\n'))
            if (!now.split(u'\n').contains(line))
                gone << line;
        for (const QString &line : now.split(u'\n'))
            if (!m_routesBefore.split(u'\n').contains(line))
                added << line;
        QVERIFY2(gone.isEmpty() && added.isEmpty(),
                 qPrintable(QStringLiteral("gone: %1\nadded: %2").arg(gone.join(u'|'), added.join(u'|'))));
        QVERIFY(!wireguardGoRuns());
        QVERIFY(!QFile::exists(kUapiSocket));
        QVERIFY(!QFile::exists(stateFile()));
    }
    // A failed attempt takes about a second, which sets the pace of the polling checks that call
    // this.
    bool pingOnce() { return inNamespace({"ping", "-c", "1", "-W", "1", "10.0.0.1"}).code == 0; }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("the lab needs root");
        if (run("ip", {"netns", "list"}).code != 0)
            QSKIP("ip netns is not available");
        // Being root is not enough everywhere, for instance in a restricted container, so a
        // namespace is actually created to find out. The process id keeps simultaneous runs apart.
        const QString probe = QStringLiteral("velmora-probe-%1").arg(::getpid());
        if (run("ip", {"netns", "add", probe}).code != 0)
            QSKIP("network namespaces cannot be created here");
        run("ip", {"netns", "del", probe});
        // The comma expression connects first and then yields the result of the wait. Only a
        // socket that accepts a connection causes the skip; a dead file left by an earlier run
        // does not.
        if (QLocalSocket probe; probe.connectToServer(kUapiSocket), probe.waitForConnected(500))
            QSKIP("another my_wg_vpn tunnel runs on this machine");

        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        // Other users must reach the socket (and the helper) for the caller checks.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(m_dir.filePath("run")).constData(), 0755);

        const Run up = run("bash", {VELMORA_LAB_SCRIPT, "up"}, labEnv());
        // Set before the result is checked, so cleanupTestCase also takes down a lab that came up
        // only halfway.
        m_labUp = true;
        QVERIFY2(up.code == 0, qPrintable(up.out));
        for (const QString &line : up.out.split('\n')) {
            // section('=', 1) returns everything after the first '=', including later ones, so the
            // base64 padding survives: "NAME=abc=" gives "abc=".
            if (line.startsWith("LAB_SERVER_PUBLIC_KEY="))
                m_serverPublicKey = line.section('=', 1);
            if (line.startsWith("LAB_CLIENT_PRIVATE_KEY_FILE=")) {
                QFile key(line.section('=', 1));
                QVERIFY(key.open(QIODevice::ReadOnly));
                m_clientPrivateKey = QString::fromLatin1(key.readAll().trimmed());
            }
        }
        // A 32-byte key in base64 takes 11 groups of 4 characters, which is 44 with padding.
        QCOMPARE(m_serverPublicKey.size(), 44);
        QCOMPARE(m_clientPrivateKey.size(), 44);
        // Must come before the daemon's first start, or the tunnel's own traces would pass as part
        // of the original state.
        m_routesBefore = routes();
        startDaemon();
    }

    void cleanupTestCase() {
        // Comes before the lab is taken down, because the daemon lives in one of its namespaces.
        // With no daemon held it does nothing.
        stopDaemon(SIGTERM);
        if (m_labUp) {
            const Run down = run("bash", {VELMORA_LAB_SCRIPT, "down"}, labEnv());
            QVERIFY2(down.code == 0, qPrintable(down.out));
            QVERIFY(!run("ip", {"netns", "list"}).out.contains("velmora-"));
        }
        // After a skip in initTestCase the socket may belong to someone else's tunnel, so it is
        // left alone.
        if (!m_labUp)
            return;
        // Only a dead socket: a live one belongs to a tunnel this test did not start.
        QLocalSocket probe;
        probe.connectToServer(kUapiSocket);
        if (QFile::exists(kUapiSocket) && !probe.waitForConnected(500))
            QFile::remove(kUapiSocket);
    }

    // Whatever a test did, the next one starts with a running daemon and no tunnel.
    void cleanup() {
        if (!m_daemon || m_daemon->state() == QProcess::NotRunning) {
            // If the process has already ended, this sends no signal; it frees the QProcess and
            // clears the pointer, which startDaemon requires.
            stopDaemon(SIGKILL);
            startDaemon();
        }
        RawClient client;
        // call waits for the answer, so the next test does not begin with the stop still
        // unanswered.
        if (client.connectTo(socketPath()))
            client.call({{"id", 1}, {"op", "stop"}});
    }

    void socketIsPrivate() {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(socketPath()).constData(), &st), 0);
        // Connecting to a Unix socket needs write permission, so this mode admits the owner and
        // the group only. The mask removes the file type bits.
        QCOMPARE(st.st_mode & 0777, mode_t(0660));
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_gid, gid_t(65534)); // nogroup, as configured
    }

    void connectsPingsAndStops() {
        // Uses the client's own service class instead of RawClient, so both ends of the protocol
        // are exercised together.
        LocalTunnelService service(socketPath());
        QSignalSpy events(&service, &TunnelService::stageEvent);
        const auto init = launch(service.initialize("my_wg_vpn", "my_wg_vpn"));
        // The coroutine needs a running event loop to finish; QTRY_VERIFY keeps it turning while
        // it waits.
        QTRY_VERIFY(init->done);
        QVERIFY(*init->value);

        QElapsedTimer sinceStart;
        sinceStart.start();
        const auto start = launch(service.start(kEndpointHost, config(), "org.velmora.lab"));
        QTRY_VERIFY_WITH_TIMEOUT(start->done, 10000);
        QVERIFY(*start->value);
        QTRY_VERIFY_WITH_TIMEOUT(pingOnce(), 10000);
        qInfo("start to first ping reply: %lld ms", sinceStart.elapsed());
        // The first ping reply can arrive before the "connected" event, so the event gets a wait
        // of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && events.last()[0].toString() == "connected", 10000);
        QCOMPARE(events.first()[0].toString(), QStringLiteral("connecting"));
        const auto stage = launch(service.queryStage());
        QTRY_VERIFY(stage->done);
        QCOMPARE(stage->value->value_or("absent"), QStringLiteral("connected"));

        // Traffic really takes the tunnel, IPv6 too; the tunnel's own packets (marked) take the uplink.
        QVERIFY(
            run("ip", {"-n", kNamespace, "-4", "route", "get", "10.0.0.1"}).out.contains("dev my_wg_vpn"));
        // AllowedIPs in the configuration names IPv4 only, yet an IPv6 destination must also lead
        // to the tunnel interface instead of the uplink.
        QVERIFY(
            run("ip", {"-n", kNamespace, "-6", "route", "get", "2001:db8::1"}).out.contains("dev my_wg_vpn"));
        // 0x5643 is 22083 in decimal, also the number of the routing table in the rule that the
        // killed-daemon test looks for. That rule sends packets without the mark to the table;
        // marked ones skip it, so the tunnel's packets do not loop back into the tunnel.
        QVERIFY(run("ip", {"-n", kNamespace, "-4", "route", "get", kEndpointHost, "mark", "0x5643"})
                    .out.contains("dev vm-cli"));

        // Drops the events of the start, so that indexes 0 and 1 below belong to the stop.
        events.clear();
        service.stop();
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 2, 10000);
        QCOMPARE(events[0][0].toString(), QStringLiteral("disconnecting"));
        QCOMPARE(events[1][0].toString(), QStringLiteral("disconnected"));
        verifyNothingLeft();
        QVERIFY(!pingOnce());
    }

    void peerThatNeverAnswersStaysConnecting() {
        RawClient client;
        QVERIFY(client.connectTo(socketPath()));
        // Nothing listens on this port: the interface comes up, no handshake ever completes.
        const auto answer = client.call(startRequest(5, config(kEndpointHost + ":51999")));
        QVERIFY(answer);
        // The start succeeds once the interface is up; whether the peer answers shows only in the
        // stage.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        // Leaves time for a wrong "connected" to turn up; the stage call below collects the events
        // that came before its answer.
        QTest::qWait(1500);
        QVERIFY(interfaceExists());
        const auto stage = client.call({{"id", 6}, {"op", "stage"}});
        QCOMPARE(stage->value("stage").toString(), QStringLiteral("connecting"));
        QVERIFY(!client.events.contains("connected"));
        QVERIFY(client.call({{"id", 7}, {"op", "stop"}}));
        verifyNothingLeft();
    }

    void refusedConfigurations_data() {
        QTest::addColumn<QString>("find"); // PRIV and SRV stand for the lab's keys
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("error");
        QTest::newRow("PostUp line") << "MTU = 1320"
                                     << "MTU = 1320\n          PostUp = touch /tmp/velmora-owned"
                                     << "unknown key";
        QTest::newRow("line break smuggled into a key value") << ":51820"
                                                              << ":51820\nPostUp = touch /tmp/velmora-owned"
                                                              << "unknown key";
        // Repeating the section is refused even though the second one carries the lab's valid key.
        QTest::newRow("second [Peer]") << ":51820"
                                       << ":51820\n[Peer]\nPublicKey = SRV"
                                       << "more than one [Peer]";
        QTest::newRow("unknown key") << "DNS = 10.0.0.1"
                                     << "DNS = 10.0.0.1\nFwMark = 51820"
                                     << "unknown key";
        QTest::newRow("bad base64") << "PrivateKey = PRIV"
                                    << "PrivateKey = *~PRIV"
                                    << "PrivateKey";
        // 31 bytes also encode to 44 characters, the same as a real key, so only the decoded
        // length gives this row away.
        QTest::newRow("31-byte key") << "PrivateKey = PRIV"
                                     << "PrivateKey = " + QString::fromLatin1(QByteArray(31, 'k').toBase64())
                                     << "PrivateKey";
        QTest::newRow("prefix other than /32") << "10.0.0.2/32"
                                               << "10.0.0.2/24"
                                               << "Address";
        QTest::newRow("non-numeric port") << ":51820"
                                          << ":wireguard"
                                          << "port";
    }
    void refusedConfigurations() {
        QFETCH(QString, find);
        QFETCH(QString, replacement);
        QFETCH(QString, error);
        auto keys = [this](QString text) {
            return text.replace("PRIV", m_clientPrivateKey).replace("SRV", m_serverPublicKey);
        };
        QString configuration = config();
        // Without a match the replacement would change nothing, and the row would send a valid
        // configuration.
        QVERIFY(configuration.contains(keys(find)));
        configuration.replace(keys(find), keys(replacement));
        // Cuts the first two characters of the key behind "*~", so the value keeps its 44
        // characters (2 + 42) and is wrong by its alphabet alone, not by its length.
        if (replacement.startsWith("PrivateKey = *~"))
            configuration.replace("*~" + m_clientPrivateKey, "*~" + m_clientPrivateKey.mid(2));

        RawClient client;
        QVERIFY(client.connectTo(socketPath()));
        const auto answer = client.call(startRequest(9, configuration));
        QVERIFY(answer);
        // A refused configuration is answered under its own id, and the connection stays usable
        // for the stage request at the end.
        QCOMPARE(answer->value("id").toInt(), 9);
        QCOMPARE(answer->value("ok").toBool(), false);
        QVERIFY2(answer->value("error").toString().contains(error),
                 qPrintable(answer->value("error").toString()));
        // A refused line's text never comes back: it may be key material.
        for (const char *text : {"PostUp", "FwMark", "touch"})
            QVERIFY(!answer->value("error").toString().contains(QLatin1String(text)));
        // Refused before anything ran.
        QVERIFY(client.events.isEmpty());
        QVERIFY(!interfaceExists());
        QVERIFY(!wireguardGoRuns());
        // The PostUp rows would create this file if their command were ever run.
        QVERIFY(!QFile::exists("/tmp/velmora-owned"));
        QCOMPARE(client.call({{"id", 10}, {"op", "stage"}})->value("stage").toString(),
                 QStringLiteral("disconnected"));
    }

    void callers_data() {
        QTest::addColumn<QStringList>("identity"); // setpriv options
        QTest::addColumn<bool>("allowed");
        QTest::newRow("daemon's group as primary group")
            << QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} << true;
        QTest::newRow("daemon's group as supplementary group")
            << QStringList{"--reuid=nobody", "--regid=daemon", "--groups=65534"} << true;
        QTest::newRow("other user outside the group")
            << QStringList{"--reuid=nobody", "--regid=daemon", "--clear-groups"} << false;
        // Group 0 without user 0 must not pass: the check asks for root itself or the configured
        // group.
        QTest::newRow("root's group without root")
            << QStringList{"--reuid=nobody", "--regid=0", "--clear-groups"} << false;
    }
    void callers() {
        QFETCH(QStringList, identity);
        QFETCH(bool, allowed);
        // Copied where every user can run it; the build tree may be private.
        const QString helper = m_dir.filePath("lab_socket_client");
        // The copy stays in place for the later rows and for fileModeKeepsOthersOut.
        if (!QFile::exists(helper)) {
            QVERIFY(QFile::copy(VELMORA_LAB_SOCKET_CLIENT, helper));
            QFile(helper).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner |
                                         QFileDevice::ExeOther | QFileDevice::ReadOther |
                                         QFileDevice::ExeGroup | QFileDevice::ReadGroup);
        }
        // Let anyone connect(), so what refuses the caller is the daemon's own check.
        QCOMPARE(::chmod(QFile::encodeName(socketPath()).constData(), 0666), 0);
        const Run r =
            run("setpriv", identity + QStringList{helper, socketPath(), R"({"id":3,"op":"stage"})"});
        ::chmod(QFile::encodeName(socketPath()).constData(), 0660);
        // The helper succeeds even for a refused caller, because the connection itself worked;
        // only the text it prints tells the two apart.
        QCOMPARE(r.code, 0);
        if (allowed) {
            QVERIFY2(r.out.contains(R"("id":3)") && r.out.contains(R"("ok":true)"), qPrintable(r.out));
        } else {
            QVERIFY2(r.out.contains("caller not allowed") && !r.out.contains(R"("id":3)"), qPrintable(r.out));
        }
    }

    // The counterpart of callers: with the socket's mode left at 0660, the kernel turns the same
    // outsider away at connect(), before the daemon sees anything.
    void fileModeKeepsOthersOut() {
        const QString helper = m_dir.filePath("lab_socket_client");
        // Makes the copy itself when callers has not run, as when this test is chosen alone.
        QVERIFY(QFile::exists(helper) || QFile::copy(VELMORA_LAB_SOCKET_CLIENT, helper));
        ::chmod(QFile::encodeName(helper).constData(), 0755);
        const Run r = run("setpriv", {"--reuid=nobody", "--regid=daemon", "--clear-groups", helper,
                                      socketPath(), R"({"id":3,"op":"stage"})"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains("Permission denied"), qPrintable(r.out));
    }

    void messageSize_data() {
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("refused");
        // The rest of the request adds 36 bytes with its newline, so this row sends 65036 bytes,
        // below 65536, and the next one 70036, above it.
        QTest::newRow("just under 64 KiB") << 65000 << false;
        QTest::newRow("over 64 KiB") << 70000 << true;
        QTest::newRow("megabytes") << 4 * 1024 * 1024 << true;
    }
    void messageSize() {
        QFETCH(int, padding);
        QFETCH(bool, refused);
        const QJsonObject request{{"id", 11}, {"op", "stage"}, {"padding", QString(padding, u'x')}};
        bool closed = false;
        const QByteArray received =
            exchange(socketPath(), QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n', &closed);
        const QJsonObject answer = QJsonDocument::fromJson(received.left(received.indexOf('\n'))).object();
        if (refused) {
            QCOMPARE(answer.value("error").toString(), QStringLiteral("message too long"));
            // The refusal cannot be matched to a request by id, unlike the answer to a message of
            // permitted size.
            QVERIFY(!answer.contains("id"));
            QVERIFY(closed);
        } else {
            QCOMPARE(answer.value("id").toInt(), 11);
            QVERIFY(answer.value("ok").toBool());
        }
        // Whatever happened to that connection, the daemon must go on serving others.
        QVERIFY(daemonAnswers());
    }

    void malformedRequestDisconnects() {
        RawClient client;
        QVERIFY(client.connectTo(socketPath()));
        // Unlike a refused configuration, a request without an id ends the connection after the
        // error.
        client.socket.write("{\"op\":\"stage\"}\n"); // no id
        const auto answer = client.readAnswer();
        QVERIFY(answer);
        QCOMPARE(answer->value("error").toString(), QStringLiteral("malformed request"));
        QVERIFY(client.closedByDaemon());
    }

    // An orderly end (what systemd does on stop, and on the restart of an upgrade) is not a stop: while
    // the tunnel is wanted its block stays, the next run holds it and says so, and only a stop lifts it.
    // Once stopped, an orderly end leaves nothing.
    void terminatedDaemonKeepsTheBlockOnlyWhileWanted() {
        RawClient client;
        QVERIFY(client.connectTo(socketPath()));
        QVERIFY(client.call(startRequest(30, config()))->value("ok").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(pingOnce(), 10000);
        QCOMPARE(stopDaemon(SIGTERM), 0); // with a client still connected
        QVERIFY(!QFile::exists(socketPath()));
        QVERIFY(!interfaceExists());
        QVERIFY(!wireguardGoRuns());
        // The table with its drop policy is still there although interface, process and socket are
        // gone.
        QVERIFY(inNamespace({"nft", "list", "table", "inet", "velmora"}).out.contains("policy drop"));

        startDaemon();
        RawClient again;
        QVERIFY(again.connectTo(socketPath()));
        // "no_connection" means that a tunnel is wanted but not up, with traffic blocked;
        // "disconnected" appears only after the stop below.
        QCOMPARE(again.call({{"id", 31}, {"op", "stage"}})->value("stage").toString(),
                 QStringLiteral("no_connection"));
        QVERIFY(!pingOnce());
        QVERIFY(again.call({{"id", 32}, {"op", "stop"}})->value("ok").toBool());
        QCOMPARE(stopDaemon(SIGTERM), 0);
        verifyNothingLeft();
        startDaemon();
        QVERIFY(again.connectTo(socketPath()));
        QCOMPARE(again.call({{"id", 33}, {"op", "stage"}})->value("stage").toString(),
                 QStringLiteral("disconnected"));
    }

    // An administrator lifts the block without the client: a running service is asked to stop; with
    // none running (ended in order, or killed), what the last one left is undone and the next run starts
    // disconnected.
    void liftBlockWithoutAClient_data() {
        QTest::addColumn<int>("ending"); // 0: the service still runs; else the signal that ended it
        QTest::newRow("service running") << 0;
        QTest::newRow("service ended in order while wanted") << int(SIGTERM);
        QTest::newRow("service killed while wanted") << int(SIGKILL);
    }
    void liftBlockWithoutAClient() {
        QFETCH(int, ending);
        {
            // The scope closes the client's connection before the block is lifted, so no client
            // takes part in it.
            RawClient client;
            QVERIFY(client.connectTo(socketPath()));
            QVERIFY(client.call(startRequest(34, config()))->value("ok").toBool());
            QTRY_VERIFY_WITH_TIMEOUT(pingOnce(), 10000);
        }
        if (ending)
            stopDaemon(ending);
        // The same program run in another mode. It gets the daemon's socket path and runs in the
        // same namespace, where the block's table is.
        const Run lift = inNamespace({VELMORA_TUNNELD, "--socket", socketPath(), "--lift-block"});
        QVERIFY2(lift.code == 0, qPrintable(lift.out));
        verifyNothingLeft();
        // With 0 the original daemon is still running and has to report the new stage itself.
        if (ending)
            startDaemon();
        RawClient after;
        QVERIFY(after.connectTo(socketPath()));
        QCOMPARE(after.call({{"id", 35}, {"op", "stage"}})->value("stage").toString(),
                 QStringLiteral("disconnected"));
    }

    // Leftovers the state file knows nothing about are found by name.
    void unrecordedLeftoversAreRemovedAtStart() {
        // The daemon has to be down while the leftovers are planted, since it is its start that
        // should remove them.
        stopDaemon(SIGTERM);
        // A veth device carries the tunnel's name here, so the removal must go by the name and not
        // by the kind of interface.
        QCOMPARE(run("ip",
                     {"-n", kNamespace, "link", "add", kInterface, "type", "veth", "peer", "name", "vm-left"})
                     .code,
                 0);
        {
            // A control socket whose process is gone: bound, never listened on, never unlinked.
            QDir().mkpath("/var/run/wireguard");
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, "/var/run/wireguard/my_wg_vpn.sock");
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            ::close(fd);
        }
        // Confirms that the leftovers really exist; otherwise the checks after the start would
        // prove nothing.
        QVERIFY(interfaceExists());
        QVERIFY(QFile::exists(kUapiSocket));
        startDaemon();
        QVERIFY(!interfaceExists());
        QVERIFY(!QFile::exists(kUapiSocket));

        RawClient client;
        QVERIFY(client.connectTo(socketPath()));
        // A full start shows that the interface name and the control socket path are free to use
        // again.
        QVERIFY(client.call(startRequest(40, config()))->value("ok").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(pingOnce(), 10000);
    }

    void killedDaemonIsCleanedUpByTheNext() {
        RawClient client;
        QVERIFY(client.connectTo(socketPath()));
        QVERIFY(client.call(startRequest(20, config()))->value("ok").toBool());
        // RawClient sees events only when it reads, so each round of the polling first pumps the
        // socket and then looks.
        QTRY_VERIFY_WITH_TIMEOUT((client.pump(), client.events.contains("connected")), 10000);

        // SIGKILL cannot be handled, so the daemon gets no chance to undo anything.
        stopDaemon(SIGKILL);
        // Only a daemon removes its rules; the crash left them behind.
        QVERIFY(routes().contains("not from all fwmark 0x5643 lookup 22083"));
        // The record through which the next daemon can learn what was set up and that the tunnel
        // was wanted.
        QVERIFY(QFile::exists(stateFile()));

        // The tunnel was still wanted: the next daemon undoes everything but the block, which it holds
        // until the stop, and says so.
        startDaemon();
        RawClient again;
        QVERIFY(again.connectTo(socketPath()));
        QCOMPARE(again.call({{"id", 23}, {"op", "stage"}})->value("stage").toString(),
                 QStringLiteral("no_connection"));
        QVERIFY(!interfaceExists());
        QVERIFY(!wireguardGoRuns());
        QVERIFY(!routes().contains("fwmark 0x5643"));
        QVERIFY(inNamespace({"nft", "list", "table", "inet", "velmora"}).out.contains("policy drop"));
        QFile state(stateFile());
        QVERIFY(state.open(QIODevice::ReadOnly));
        // An exact comparison: the entries for what has been undone must be gone, and only the
        // held block stays recorded.
        QCOMPARE(QJsonDocument::fromJson(state.readAll()).object(), QJsonObject({{"block", true}}));

        // A new start has to work from the held block, without a stop in between.
        QVERIFY(again.call(startRequest(21, config()))->value("ok").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(pingOnce(), 10000);
        QVERIFY(again.call({{"id", 22}, {"op", "stop"}}));
        verifyNothingLeft();
    }
};

QTEST_GUILESS_MAIN(TestTunneldLab)
#include "test_tunneld_lab.moc"
