// The backend over real HTTPS on 127.0.0.1, as velmora-backend runs it (production argon2id limits,
// TLS 1.2 or later). The server runs on the main thread; the clients run on a thread of their own,
// each with one persistent TLS connection on which it sends a request, reads the whole answer and
// sends the next. Prints:
//   - sign-in and catalogue requests per second with p50/p99 latency, 32 clients;
//   - a 40,000-server catalogue to one client against reading its file from disk, with where the
//     time goes: the service call alone, and the same bytes over the same TLS with no server work.
// Usage: bench_backend [seconds per load, default 10] [rounds for the large catalogue, default 15]
#include "AccountStore.h"
#include "BackendServer.h"
#include "BackendService.h"
#include "Crypto.h"
#include "Outbox.h"
#include "PasswordWorker.h"
#include "PeerRegistrar.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace velmora::backend;
using velmora::test::TestCertificates;

namespace {

const QString kEmail = QStringLiteral("bench@example.test");
const QString kPassword = QStringLiteral("correct horse battery staple");

// Stands in for the VPN exit: each call reports success, changes nothing and leaves the error
// string untouched, so the figures contain no time spent registering peers.
class NoExit final : public PeerRegistrar {
public:
    bool addPeer(const QString &, const QString &, QString *) override { return true; }
    bool removePeer(const QString &, QString *) override { return true; }
};

// countries x cities x servers; addresses and keys differ per server and are the same every run.
QByteArray makeCatalogue(int countries, int cities, int servers) {
    // The fixed seed, together with the fixed order of the fillRange() calls below, is what makes
    // the keys repeat from run to run. Adding another draw inside the loops would change the keys
    // after it.
    QRandomGenerator random(20240611);
    QJsonArray list;
    int n = 0;
    for (int c = 0; c < countries; ++c) {
        QJsonArray cityList;
        for (int t = 0; t < cities; ++t) {
            QJsonArray serverList;
            for (int s = 0; s < servers; ++s, ++n) {
                quint32 key[8];
                random.fillRange(key);
                // n runs on across cities and countries, so the first three octets alone tell
                // servers apart: n = 39,999 gives 23.156.63.122. The last octet stays within 1 to
                // 254.
                serverList.append(QJsonObject{
                    {"ip", QStringLiteral("%1.%2.%3.%4")
                               .arg(23 + n / 65536)
                               .arg(n / 256 % 256)
                               .arg(n % 256)
                               .arg(1 + n % 254)},
                    {"publickey",
                     QString::fromLatin1(
                         QByteArray(reinterpret_cast<const char *>(key), sizeof key).toBase64())}});
            }
            cityList.append(QJsonObject{{"city_name", QStringLiteral("City %1-%2").arg(c).arg(t)},
                                        {"servers", serverList}});
        }
        // The code is two letters counted in base 26: c = 29 gives "bd" and c = 99 gives "dv".
        // Codes repeat from 676 countries on.
        list.append(QJsonObject{{"country_name", QStringLiteral("Country %1").arg(c)},
                                {"country_code", QString(QChar(u'a' + c / 26 % 26)) + QChar(u'a' + c % 26)},
                                {"cities", cityList}});
    }
    // Plans compare the length of a served body with the length of this text, so the compact form
    // here has to agree with what the service sends.
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

double ms(qint64 ns) {
    return ns / 1e6;
}

// Nearest rank.
qint64 percentile(std::vector<qint64> v, double p) {
    // v is the function's own copy, so sorting it leaves the caller's samples in arrival order.
    // main() relies on that order when it drops the first answers as warm-up.
    std::sort(v.begin(), v.end());
    // Fifteen samples at p = 50 give ceil(7.5) = 8, the eighth smallest; 50 samples at p = 99 give
    // ceil(49.5) = 50, the largest. The lower bound of 1 keeps a tiny p from indexing before the
    // start. v must not be empty.
    const auto rank = std::max<size_t>(1, size_t(std::ceil(p / 100.0 * double(v.size()))));
    return v[rank - 1];
}

// Times each call of f on its own and returns the nearest-rank median, so one slow round hardly
// moves the result. rounds must be at least 1, because percentile() needs a sample.
template <typename F> qint64 medianNs(int rounds, F &&f) {
    std::vector<qint64> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(t.nsecsElapsed());
    }
    return percentile(times, 50);
}

// The same TLS, socket and client, but every request answered with bytes made once: what serving
// the catalogue costs with no server work at all.
class FixedAnswerServer : public QSslServer {
public:
    FixedAnswerServer(const QSslConfiguration &tls, QByteArray body)
        : m_answer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body) {
        setSslConfiguration(tls);
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained each
            // time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Each connection has its own buffer for a request that arrives in pieces. The
                // readyRead lambda holds the shared pointer, so the buffer goes away together with
                // the socket's connections.
                auto pending = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    *pending += socket->readAll();
                    // A blank line ends a request, which is enough here because the only requests
                    // sent to this server are GETs without a body. Two requests in one read get
                    // two answers, and an unfinished rest waits for the next read.
                    for (qsizetype end; (end = pending->indexOf("\r\n\r\n")) >= 0;) {
                        pending->remove(0, end + 4);
                        socket->write(m_answer);
                    }
                });
                // The socket is still emitting when this runs, so its deletion is left to the
                // event loop.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_answer;
};

// Both the backend listener and FixedAnswerServer use this configuration, which keeps their
// timings comparable. The certificate is one that the clients' test CA vouches for, and VerifyNone
// means that clients are not asked for a certificate of their own.
QSslConfiguration serverTls() {
    const auto &identity = TestCertificates::instance().trustedServer;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.privateKey);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

// One service and its HTTPS listener over a catalogue file, set up as velmora-backend does it.
struct Backend {
    // The order of these two members matters: the server is built on *service, and reverse
    // destruction takes the server down before the service it refers to.
    std::unique_ptr<BackendService> service;
    std::unique_ptr<BackendServer> server;

    Backend(const QString &catalogueFile, AccountStore &store, Outbox &outbox, PeerRegistrar &registrar,
            PasswordWorker &passwords) {
        QFile file(catalogueFile);
        QString error;
        // readCatalogue() runs only if the file opens. Both kinds of failure end up as an empty
        // optional, and the check below then stops the whole benchmark.
        const std::optional<QJsonArray> list = file.open(QIODevice::ReadOnly)
                                                   ? BackendService::readCatalogue(file.readAll(), &error)
                                                   : std::nullopt;
        if (!list)
            qFatal("bench_backend: the catalogue %s is not usable: %s", qPrintable(catalogueFile),
                   qPrintable(error));
        BackendConfig config;
        config.websiteUrl = QStringLiteral("https://127.0.0.1");
        config.poolFirst = 0x0A000002;
        config.poolLast = 0x0A00FFFE;
        config.catalogue = *list;
        // These are the names makeCatalogue() gives its first country and city (c = 0, t = 0), so
        // they exist in the small catalogue and in the large one.
        config.closestCountry = QStringLiteral("Country 0");
        config.closestCity = QStringLiteral("City 0-0");
        config.limits = BackendConfig::noLimits(); // one address sends everything here
        service = std::make_unique<BackendService>(config, store, outbox, registrar, passwords);

        server = std::make_unique<BackendServer>(*service);
        // Port 0 lets the system choose a free port, so several backends can listen at once. Plans
        // have to read the chosen one from server->port().
        if (!server->listen(QHostAddress::LocalHost, 0, serverTls()))
            qFatal("bench_backend: cannot listen on 127.0.0.1");
    }
};

// What one load sends, what it accepts as an answer and when it stops. The request holds the port
// in its Host header, so a plan moved to another server needs both port and request replaced.
struct Plan {
    quint16 port = 0;
    QByteArray request;
    QByteArray expect;       // the body must contain this
    qsizetype bodySize = -1; // and be this long, when set
    int clients = 32;
    // Counted from the moment the last client has finished its TLS handshake, so connecting is in
    // neither the warm-up nor the measurement.
    qint64 warmupMs = 2000;
    qint64 measureMs = 10000;
    size_t maxSamples = 0; // the measurement ends after this many answers; 0: by time only
};

struct Outcome {
    std::vector<qint64> latencies; // ns, of the answers that arrived in the measured window
    // Zero if the load never started because a client failed while connecting; check latencies for
    // being empty before dividing by it.
    double windowSecs = 0;
    int failures = 0;
    QString firstFailure;
};

// Lives on the client thread.
class Load : public QObject {
public:
    explicit Load(QByteArray caPem) : m_ca(QSslCertificate::fromData(caPem)) {}

    // Connects the clients, lets them run through warm-up and measurement, then hands the outcome
    // to `done` (on this thread) once every client has its last answer.
    void run(const Plan &plan, std::function<void(Outcome)> done) {
        // A Load handles one plan at a time, since everything below is reset here. Loads that are
        // to overlap need a Load object each.
        m_plan = plan;
        m_done = std::move(done);
        m_out = {};
        m_clients.clear();
        m_connected = 0;
        m_active = plan.clients;
        m_clock.start();
        // The maximum value marks a run that has not begun. begin() replaces both limits, and
        // retire() looks for the marker to report a window of zero.
        m_warmupEnd = m_end = std::numeric_limits<qint64>::max();
        for (int i = 0; i < plan.clients; ++i) {
            auto client = std::make_shared<Client>();
            client->socket = new QSslSocket(this);
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // This replaces the whole CA list, so a client accepts only servers whose certificate
            // chains to the test CA.
            tls.setCaCertificates(m_ca);
            client->socket->setSslConfiguration(tls);
            // The slots can hold a plain pointer because m_clients keeps the client until the next
            // run, and retire() disconnects them before that.
            Client *c = client.get();
            // The handshakes act as a barrier: the first request goes out only when all clients
            // are encrypted, so all of them share one warm-up and one window.
            connect(c->socket, &QSslSocket::encrypted, this, [this] {
                if (++m_connected == m_plan.clients)
                    begin();
            });
            connect(c->socket, &QSslSocket::readyRead, this, [this, c] { onData(*c); });
            connect(c->socket, &QSslSocket::errorOccurred, this,
                    [this, c] { fail(*c, QStringLiteral("socket: ") + c->socket->errorString()); });
            m_clients.push_back(client);
            c->socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), plan.port);
        }
    }

private:
    struct Client {
        QSslSocket *socket = nullptr;
        QByteArray in;
        // end < 0 means that the header of the current answer has not been read yet. Both are
        // offsets into `in`, so they hold only until that buffer is cleared.
        qsizetype bodyAt = -1, end = -1; // of the answer being read
        qint64 sentAt = 0;
        bool active = true;
    };

    void begin() {
        // The clock counts nanoseconds, hence the factor of 1,000,000. With the defaults the
        // window opens 2 s after this call and closes 10 s later.
        m_warmupEnd = m_clock.nsecsElapsed() + m_plan.warmupMs * 1000000;
        m_end = m_warmupEnd + m_plan.measureMs * 1000000;
        for (const auto &c : m_clients)
            send(*c);
    }

    void send(Client &c) {
        // Taken before the write, so a latency includes encrypting and sending the request.
        c.sentAt = m_clock.nsecsElapsed();
        c.socket->write(m_plan.request);
    }

    void onData(Client &c) {
        // An answer may take many readyRead signals: bytes pile up in c.in, the header is parsed
        // once when it is complete, and the method returns early until the whole body is there.
        c.in += c.socket->readAll();
        if (c.end < 0) {
            const qsizetype headerEnd = c.in.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            qsizetype length = -1;
            // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. 15 is the
            // length of "content-length:", and the name is matched in lower case because HTTP
            // header names ignore case.
            for (const QByteArray &line : c.in.left(headerEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // Only a 200 with a Content-Length is understood. An error status or a chunked answer
            // counts as a failure, with its header as the reason.
            if (!c.in.startsWith("HTTP/1.1 200 ") || length < 0)
                return fail(c, QStringLiteral("answer: ") + QString::fromLatin1(c.in.left(headerEnd)));
            c.bodyAt = headerEnd + 4;
            c.end = c.bodyAt + length;
        }
        if (c.in.size() < c.end)
            return;
        // The time is taken before the body is searched, so checking a body of several megabytes
        // is not added to this answer's latency.
        const qint64 now = m_clock.nsecsElapsed();
        const QByteArrayView body(c.in.constData() + c.bodyAt, c.end - c.bodyAt);
        if (!body.contains(m_plan.expect) || (m_plan.bodySize >= 0 && body.size() != m_plan.bodySize))
            return fail(c, QStringLiteral("unexpected body of %1 bytes").arg(body.size()));
        // A client has one request under way at a time, so bytes after the body cannot belong to a
        // later answer.
        if (c.in.size() > c.end)
            return fail(c, QStringLiteral("more than one answer to one request"));
        c.in.clear();
        c.end = -1;
        // The arrival time decides: a request sent during warm-up but answered inside the window
        // counts, and an answer after m_end is checked but not recorded.
        if (now >= m_warmupEnd && now <= m_end) {
            m_out.latencies.push_back(now - c.sentAt);
            // Moving m_end to now ends the measurement for all clients: this one retires just
            // below, the others when their outstanding answer arrives.
            if (m_plan.maxSamples && m_out.latencies.size() >= m_plan.maxSamples)
                m_end = now;
        }
        if (now < m_end)
            send(c);
        else
            retire(c);
    }

    void fail(Client &c, const QString &why) {
        // A retired client must not be counted or retired twice, because m_active would then drop
        // too far and the run would end early.
        if (!c.active)
            return;
        if (m_out.failures++ == 0)
            m_out.firstFailure = why;
        retire(c);
        // Before every client is connected nothing has started, and nothing will.
        if (m_connected < m_plan.clients)
            for (const auto &other : m_clients)
                if (other->active)
                    retire(*other);
    }

    // Each client passes through here once, whether it finished or failed, and the last one hands
    // over the outcome. m_active is the only sign that the run is over.
    void retire(Client &c) {
        c.active = false;
        // Disconnecting comes first because abort() can itself emit signals, which would otherwise
        // come back into fail(). deleteLater() is needed since this usually runs inside one of the
        // socket's own signals.
        c.socket->disconnect(this);
        c.socket->abort();
        c.socket->deleteLater();
        if (--m_active > 0)
            return;
        // If all clients fail before m_end, the window is cut at the present moment, so a rate is
        // not spread over time in which nothing ran. Otherwise m_end closes it, even when the last
        // answer came later.
        m_out.windowSecs = m_end == std::numeric_limits<qint64>::max()
                               ? 0
                               : double(std::min(m_end, m_clock.nsecsElapsed()) - m_warmupEnd) / 1e9;
        m_done(std::move(m_out));
    }

    QList<QSslCertificate> m_ca;
    Plan m_plan;
    std::function<void(Outcome)> m_done;
    Outcome m_out;
    std::vector<std::shared_ptr<Client>> m_clients;
    QElapsedTimer m_clock;
    qint64 m_warmupEnd = 0, m_end = 0;
    int m_connected = 0, m_active = 0;
};

// Runs `plan` on the client thread while this thread keeps serving.
Outcome drive(Load &load, const Plan &plan) {
    QEventLoop loop;
    Outcome outcome;
    // load lives on another thread, so this only queues the call there. Capturing by reference
    // works because this function stays in loop.exec() until the run is over.
    QMetaObject::invokeMethod(&load, [&] {
        load.run(plan, [&](Outcome o) {
            outcome = std::move(o);
            // The quit is queued to this thread's event loop, so it is not lost even if the run
            // ends before exec() has begun. The outcome is stored before it is posted, so it is
            // complete when the loop returns.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    });
    loop.exec();
    return outcome;
}

// Runs plans at once, each on its own Load (client thread), while this thread keeps serving.
std::vector<Outcome> driveAll(const std::vector<std::pair<Load *, Plan>> &runs) {
    QEventLoop loop;
    std::vector<Outcome> outcomes(runs.size());
    size_t pending = runs.size();
    for (size_t i = 0; i < runs.size(); ++i) {
        Load *load = runs[i].first;
        const Plan plan = runs[i].second;
        QMetaObject::invokeMethod(load, [&, load, plan, i] {
            load->run(plan, [&, i](Outcome o) {
                // The outcome is carried to this thread before it is stored, so outcomes and
                // pending are touched by one thread only and need no lock.
                QMetaObject::invokeMethod(&loop, [&, i, o = std::move(o)]() mutable {
                    outcomes[i] = std::move(o);
                    if (--pending == 0)
                        loop.quit();
                });
            });
        });
    }
    loop.exec();
    return outcomes;
}

// A single failed client fails the whole load, and so does a window without answers; returning
// early there also keeps percentile() and the divisions away from an empty list.
bool report(const char *what, const Plan &plan, const Outcome &o) {
    if (o.failures || o.latencies.empty()) {
        std::printf("%s: FAILED (%d failures, %zu answers): %s\n", what, o.failures, o.latencies.size(),
                    qPrintable(o.firstFailure));
        return false;
    }
    double mean = 0;
    for (const qint64 l : o.latencies)
        mean += double(l) / double(o.latencies.size());
    // The second rate is a cross-check: 32 clients that always have one request under way, at a
    // mean latency of 40 ms, must give 32 / 0.040 = 800 req/s. A clear gap between the two rates
    // means clients were idle or the window is wrong.
    std::printf("%s: %d keep-alive clients, %.1f s measured after %.1f s warm-up: %zu answers, %.1f req/s "
                "(clients / mean latency: %.1f req/s), p50 %.2f ms, p99 %.2f ms\n",
                what, plan.clients, o.windowSecs, plan.warmupMs / 1000.0, o.latencies.size(),
                o.latencies.size() / o.windowSecs, plan.clients / (mean / 1e9),
                ms(percentile(o.latencies, 50)), ms(percentile(o.latencies, 99)));
    return true;
}

QByteArray getRequest(quint16 port, const char *path) {
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nConnection: keep-alive\r\n\r\n";
}

QByteArray signInRequest(quint16 port) {
    // Both values are encoded before the length is taken: '@' becomes %40 and each space %20, and
    // Content-Length has to count the encoded bytes.
    const QByteArray body =
        "email=" + QUrl::toPercentEncoding(kEmail) + "&password=" + QUrl::toPercentEncoding(kPassword);
    return "POST /vpn-auth.php HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nConnection: keep-alive\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A message handler is a plain function pointer, so its lambda cannot capture the previous handler
// and has to find it here.
QtMessageHandler g_previousHandler = nullptr;

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // atoi() yields 0 for text that is not a number, so a bad argument falls back to the minimum
    // of 2 seconds, not to the default of 10.
    const qint64 seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(3, atoi(argv[2])) : 15;
    if (!initCrypto())
        qFatal("bench_backend: libsodium did not initialise");
    // The service logs a line per request; the line is still made, only not written to the terminal.
    g_previousHandler =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            // Only info and debug lines of the velmora.backend category are dropped; its warnings
            // and all other categories still reach the previous handler.
            if (g_previousHandler && (qstrcmp(context.category, "velmora.backend") != 0 ||
                                      (type != QtInfoMsg && type != QtDebugMsg)))
                g_previousHandler(type, context, text);
        });

    // Declared before the store, the outbox and the backends, so the directory is removed only
    // after they have been destroyed.
    QTemporaryDir dir;
    const QString smallFile = dir.filePath(QStringLiteral("catalogue-small.json"));
    const QString largeFile = dir.filePath(QStringLiteral("catalogue-large.json"));
    const QByteArray smallText = makeCatalogue(30, 3, 4);    // 360 servers
    const QByteArray largeText = makeCatalogue(100, 20, 20); // 40,000 servers
    for (const auto &[path, text] : {std::pair{smallFile, smallText}, std::pair{largeFile, largeText}}) {
        // f is closed at the end of each pass, which flushes the text before a Backend opens the
        // same path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            qFatal("bench_backend: cannot write %s", qPrintable(path));
    }

    // Run through scripts/with-postgres.sh, the accounts live in its PostgreSQL database, and a second
    // instance on the same database is measured beside the first.
    const QString postgres = qEnvironmentVariable("VELMORA_TEST_DATABASE");
    AccountStore store;
    if (!store.open(postgres.isEmpty() ? dir.filePath(QStringLiteral("backend.db")) : postgres))
        qFatal("bench_backend: cannot open the account store");
    Outbox outbox(dir.filePath(QStringLiteral("outbox")));
    if (!outbox.prepare())
        qFatal("bench_backend: cannot prepare the outbox");
    NoExit registrar;
    const PasswordHashing hashing = PasswordHashing::interactive();
    const std::optional<QString> hash = hashing.hash(kPassword);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The hash is tested first because *hash is read in the same condition. The account is the one
    // all sign-in loads use.
    if (!hash || store.createAccount(kEmail, *hash, tokenDigest(randomToken()), now + 3600, now) !=
                     AccountStore::Created::Yes)
        qFatal("bench_backend: cannot create the account");

    std::printf("backend bench: server on the main thread, clients on a second thread, TLS over 127.0.0.1\n");
    // Measured before any load runs, on this thread. The result is the basis of the sign-in
    // ceiling printed further down.
    const qint64 verify = medianNs(5, [&] {
        if (!PasswordHashing::verify(*hash, kPassword))
            qFatal("bench_backend: the password does not verify");
    });
    std::printf("argon2id verify (libsodium interactive: opslimit %llu, memlimit %zu MiB): median %.1f ms "
                "(5 runs, one thread)\n",
                hashing.opsLimit, hashing.memLimit / (1024 * 1024), ms(verify));

    // One pool serves both backends below. It and the other objects passed to them by reference
    // are declared earlier and so outlive them.
    PasswordWorker passwords(hashing);
    Backend small(smallFile, store, outbox, registrar, passwords);
    Backend large(largeFile, store, outbox, registrar, passwords);

    QThread clientThread;
    // Created without a parent, because an object with a parent cannot be moved to another thread.
    // It is deleted when that thread finishes.
    auto *load = new Load(TestCertificates::instance().caPem);
    load->moveToThread(&clientThread);
    QObject::connect(&clientThread, &QThread::finished, load, &QObject::deleteLater);
    clientThread.start();
    // Turns false when a report() finds a failed load. Missing a budget is only printed and does
    // not change it.
    bool ok = true;

    Plan signIn;
    signIn.port = small.server->port();
    signIn.request = signInRequest(signIn.port);
    // A 200 alone is not enough: an answer that refuses the sign-in lacks this text and is counted
    // as a failure.
    signIn.expect = R"("authentication":true)";
    signIn.warmupMs = 5000;
    signIn.measureMs = 3 * seconds * 1000;
    const Outcome signInAlone = drive(*load, signIn);
    ok &= report("sign-in   (POST /vpn-auth.php email,password)", signIn, signInAlone);
    // Each sign-in is one argon2id check on the worker pool: the cores can do no more than this.
    const int cores = QThread::idealThreadCount();
    // For example, 8 cores at 50 ms per check allow 8 / 0.050 = 160 sign-ins per second.
    const double ceiling = cores / (verify / 1e9);
    if (!signInAlone.latencies.empty())
        std::printf("  ceiling: %d cores / %.1f ms per hash = %.1f req/s; reached %.0f%%\n", cores,
                    ms(verify), ceiling,
                    100.0 * (signInAlone.latencies.size() / signInAlone.windowSecs) / ceiling);
    // The same checks straight on the worker pool, no HTTP or TLS, in this run's conditions (the
    // pool's threads run at a lower priority, so other programs on the machine slow them most).
    {
        QElapsedTimer poolTime;
        poolTime.start();
        // QCoro tasks start when they are created, so all checks are queued before the first one
        // is waited for; that keeps every pool thread busy. With 8 threads there are 32 checks.
        std::vector<QCoro::Task<PasswordWorker::Outcome>> checks;
        const int count = 4 * passwords.threads();
        for (int i = 0; i < count; ++i)
            checks.push_back(passwords.verify(*hash, kPassword));
        // The order of waiting does not matter, since the timer is read only after the last check
        // is done.
        for (auto &check : checks)
            if (QCoro::waitFor(std::move(check)) != PasswordWorker::Outcome::Match)
                qFatal("bench_backend: the password does not verify on the pool");
        const double poolRate = count / (poolTime.nsecsElapsed() / 1e9);
        std::printf(
            "  the worker pool alone (%d threads, %d checks): %.1f checks/s; sign-in reached %.0f%% of it\n",
            passwords.threads(), count, poolRate,
            100.0 * (signInAlone.latencies.size() / std::max(signInAlone.windowSecs, 1e-9)) / poolRate);
    }

    // The catalogue from a few clients, alone and while 32 clients sign in as fast as they can.
    QThread secondThread;
    auto *second = new Load(TestCertificates::instance().caPem);
    second->moveToThread(&secondThread);
    QObject::connect(&secondThread, &QThread::finished, second, &QObject::deleteLater);
    secondThread.start();
    Plan browse;
    browse.port = small.server->port();
    browse.request = getRequest(browse.port, "/vpn-servers.php");
    // The small catalogue has countries 0 to 29, so this name belongs to its last entry. Together
    // with the exact length it tells a full body from a shortened one.
    browse.expect = "Country 29";
    browse.bodySize = smallText.size();
    browse.clients = 4;
    browse.warmupMs = 3000;
    browse.measureMs = seconds * 1000;
    const Outcome browseAlone = drive(*second, browse);
    Plan underLoad = signIn;
    underLoad.warmupMs = 2000;
    // With the default of 10 s this is 3000 + 10000 + 2000 = 15,000 ms. The sign-ins are measured
    // from about 2 s to 17 s, the catalogue from 3 s to 13 s, so sign-ins continue through the
    // whole catalogue window.
    underLoad.measureMs = browse.warmupMs + browse.measureMs + 2000; // covers the catalogue's window
    const std::vector<Outcome> together = driveAll({{load, underLoad}, {second, browse}});
    const Outcome &signInLoad = together[0];
    const Outcome &browseLoaded = together[1];
    ok &= report("catalogue alone, 4 clients", browse, browseAlone);
    ok &= report("catalogue beside 32 sign-in clients", browse, browseLoaded);
    ok &= report("  the sign-ins meanwhile", underLoad, signInLoad);
    if (!browseAlone.latencies.empty() && !browseLoaded.latencies.empty()) {
        // Both p99 values come from the same plan, so the sign-in load is the only intended
        // difference between them.
        const double alone = ms(percentile(browseAlone.latencies, 99));
        const double loaded = ms(percentile(browseLoaded.latencies, 99));
        std::printf(
            "  catalogue p99 under sign-in load / alone: %.2f ms / %.2f ms = %.2f (budget 2.0) -> %s\n",
            loaded, alone, loaded / alone, loaded / alone <= 2.0 ? "within budget" : "OVER BUDGET");
    }
    if (!postgres.isEmpty()) {
        // Two instances, each its own connection and worker pool, sharing the accounts. 16 clients
        // sign in on each; the catalogue is asked of the first, alone and beside them.
        AccountStore otherStore;
        if (!otherStore.open(postgres))
            qFatal("bench_backend: the second instance cannot open the database");
        PasswordWorker otherPasswords(hashing);
        Backend other(smallFile, otherStore, outbox, registrar, otherPasswords);
        QThread thirdThread;
        auto *third = new Load(TestCertificates::instance().caPem);
        third->moveToThread(&thirdThread);
        QObject::connect(&thirdThread, &QThread::finished, third, &QObject::deleteLater);
        thirdThread.start();
        // Copied from underLoad, so it still points at the first instance and keeps a window long
        // enough to cover the catalogue's.
        Plan half = underLoad;
        half.clients = 16;
        Plan otherHalf = half;
        // The second instance listens on its own port, and the Host header names it, so the
        // request has to be built again.
        otherHalf.port = other.server->port();
        otherHalf.request = signInRequest(otherHalf.port);
        const std::vector<Outcome> both = driveAll({{load, half}, {third, otherHalf}});
        std::printf("two instances on one PostgreSQL database:\n");
        ok &= report("  sign-in, instance 1", half, both[0]);
        ok &= report("  sign-in, instance 2", otherHalf, both[1]);
        if (!both[0].latencies.empty() && !both[1].latencies.empty())
            std::printf("  sign-in together: %.1f req/s (ceiling of this machine's cores: %.1f)\n",
                        both[0].latencies.size() / both[0].windowSecs +
                            both[1].latencies.size() / both[1].windowSecs,
                        ceiling);
        // Index 2 is the catalogue load, the third entry of this list.
        const std::vector<Outcome> mixed = driveAll({{load, half}, {third, otherHalf}, {second, browse}});
        ok &= report("  catalogue beside 32 sign-in clients on both", browse, mixed[2]);
        if (!browseAlone.latencies.empty() && !mixed[2].latencies.empty()) {
            const double alone = ms(percentile(browseAlone.latencies, 99));
            const double loaded = ms(percentile(mixed[2].latencies, 99));
            std::printf(
                "  catalogue p99 under sign-in load / alone: %.2f ms / %.2f ms = %.2f (budget 2.0) -> %s\n",
                loaded, alone, loaded / alone, loaded / alone <= 2.0 ? "within budget" : "OVER BUDGET");
        }
        // The thread has to be stopped before this block ends, because destroying a QThread that
        // is still running aborts the program.
        thirdThread.quit();
        thirdThread.wait();
    }
    secondThread.quit();
    secondThread.wait();

    Plan catalogue;
    catalogue.port = small.server->port();
    catalogue.request = getRequest(catalogue.port, "/vpn-servers.php");
    catalogue.expect = "Country 29";
    catalogue.bodySize = smallText.size();
    catalogue.measureMs = seconds * 1000;
    std::printf("catalogue (GET /vpn-servers.php), %d servers, %lld-byte body:\n", 30 * 3 * 4,
                static_cast<long long>(smallText.size()));
    ok &= report("  catalogue small", catalogue, drive(*load, catalogue));

    // Port, request, expected text and length all change with the server; 32 clients, the warm-up
    // and the measuring time carry over from the small run.
    catalogue.port = large.server->port();
    catalogue.request = getRequest(catalogue.port, "/vpn-servers.php");
    catalogue.expect = "Country 99";
    catalogue.bodySize = largeText.size();
    std::printf("catalogue (GET /vpn-servers.php), %d servers, %lld-byte body:\n", 40000,
                static_cast<long long>(largeText.size()));
    ok &= report("  catalogue large", catalogue, drive(*load, catalogue));

    // The large catalogue to one client, its connection already up: request to the last body byte.
    Plan one = catalogue;
    one.clients = 1;
    one.warmupMs = 0;
    // Only an upper bound of ten minutes; the sample count below normally ends the run.
    one.measureMs = 600 * 1000;
    // The first two answers are thrown away later, so two extra are asked for: 15 rounds need 17
    // answers.
    one.maxSamples = size_t(rounds) + 2;
    Outcome served = drive(*load, one);
    // Runs on this thread, like the backend, and is served by the event loop inside drive(), so
    // the two runs differ only in the work behind an answer.
    FixedAnswerServer fixed(serverTls(), largeText);
    if (!fixed.listen(QHostAddress::LocalHost, 0))
        qFatal("bench_backend: cannot listen on 127.0.0.1");
    one.port = fixed.serverPort();
    one.request = getRequest(one.port, "/vpn-servers.php");
    Outcome floor = drive(*load, one);
    clientThread.quit();
    clientThread.wait();
    for (Outcome *o : {&served, &floor}) {
        // Three answers are the least that leaves one for the median after two have been removed.
        if (o->failures || o->latencies.size() < 3) {
            std::printf("large catalogue, one client: FAILED: %s\n", qPrintable(o->firstFailure));
            return 1;
        }
        o->latencies.erase(o->latencies.begin(), o->latencies.begin() + 2); // warm-up
    }

    // Opens the file anew each time, so the figure includes the open and the allocation for the
    // bytes, not just the copying.
    auto readFile = [&] {
        QFile f(largeFile);
        if (!f.open(QIODevice::ReadOnly) || f.readAll().size() != largeText.size())
            qFatal("bench_backend: cannot read the catalogue back");
    };
    readFile(); // into the page cache
    const qint64 disk = medianNs(rounds, readFile);
    const qint64 https = percentile(served.latencies, 50);
    // Medians of 9 ms over HTTPS and 4.5 ms from disk give exactly 2.0, which still counts as
    // within budget.
    const double ratio = double(https) / double(disk);
    std::printf("large catalogue (40000 servers, %lld bytes), one keep-alive client, %d runs each:\n",
                static_cast<long long>(largeText.size()), rounds);
    std::printf("  served over HTTPS (request -> full body): median %.2f ms\n", ms(https));
    std::printf("  disk read (QFile open + readAll, page-cached): median %.2f ms\n", ms(disk));
    std::printf("  ratio %.1f (budget 2.0) -> %s\n", ratio, ratio <= 2.0 ? "within budget" : "OVER BUDGET");

    // Where the time of one answer goes: the service call alone (the body is made once, at start-up).
    HttpRequest get;
    get.method = "GET";
    get.path = QStringLiteral("/vpn-servers.php");
    const qint64 handle = medianNs(rounds, [&] {
        if (QCoro::waitFor(large.service->handle(get)).body.size() != largeText.size())
            qFatal("bench_backend: the service answered another catalogue");
    });
    std::printf("  of which BackendService::handle() alone: median %.2f ms\n", ms(handle));
    const qint64 fixedNs = percentile(floor.latencies, 50);
    std::printf("  same bytes made once, same TLS and client, no HTTP server: median %.2f ms (ratio %.1f)\n",
                ms(fixedNs), double(fixedNs) / double(disk));
    return ok ? 0 : 1;
}
