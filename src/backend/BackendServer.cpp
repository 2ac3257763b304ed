#include "BackendServer.h"

#include "HttpRequestReader.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <QCoroTask>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHttp, "velmora.backend.http")

namespace velmora::backend {

static_assert(HttpRequestReader::kMaxBody == BackendService::kMaxBody);

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

HttpReply plainRefusal(int status, const char *message) {
    HttpReply r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.body = QByteArray(R"({"success":false,"message":")") + message + "\"}";
    r.closeConnection = true;
    return r;
}

} // namespace

// Counts connections from their acceptance, per client address too: one over a cap is closed before TLS
// starts. QSslServer counts the sockets in their TLS handshake (and those it waits on to start one)
// against maxPendingConnections and stops accepting there. It deletes a socket whose handshake fails or
// whose client leaves, but only its handshake timeout starts accepting again: so the pending limit stays
// above the cap on connections, and accepting resumes whenever a counted socket goes, however it ends.
class BackendServer::Listener : public QSslServer {
public:
    Listener(BackendServer &server) : QSslServer(&server), m_server(server) {
        setMaxPendingConnections(server.m_limits.maxConnections + 1);
    }

    void resume() {
        // Queued: QSslServer forgets a handshake's socket when it is destroyed, after this is called.
        QMetaObject::invokeMethod(this, &QTcpServer::resumeAccepting, Qt::QueuedConnection);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        const ConnectionLimits &limits = m_server.m_limits;
        if (m_server.m_open >= limits.maxConnections) {
            qCWarning(lcHttp) << "connection refused: at the cap of" << limits.maxConnections;
            ::close(int(descriptor));
            return;
        }
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const QHostAddress address =
            ::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &length) == 0
                ? QHostAddress(reinterpret_cast<sockaddr *>(&peer))
                : QHostAddress();
        const QByteArray group = addressGroup(address);
        if (m_server.m_openPerGroup.value(group) >= limits.maxPerAddress) {
            qCWarning(lcHttp) << "connection refused:" << address.toString() << "is at its cap of"
                              << limits.maxPerAddress;
            ::close(int(descriptor));
            return;
        }
        QSslServer::incomingConnection(descriptor);
        // The socket QSslServer just made for it: its newest child on that descriptor.
        QSslSocket *socket = nullptr;
        const QObjectList &made = children();
        for (auto it = made.crbegin(); it != made.crend() && !socket; ++it) {
            auto *candidate = qobject_cast<QSslSocket *>(*it);
            if (candidate && candidate->socketDescriptor() == descriptor)
                socket = candidate;
        }
        if (!socket)
            return; // QSslServer could not take the descriptor
        m_server.admitted(socket, group);
    }

private:
    BackendServer &m_server;
};

// One client connection: its socket, its deadline and its answers; the framing is the reader's.
// Between requests the idle timeout runs. While the reader holds part of a request, the request's
// deadline runs: from its first byte, or (for bytes that came before the previous request was
// answered) from that answer. While answers wait to be written and nothing else is awaited from the
// client, the write timeout runs, from the last byte the client took. While the service handles a
// request no deadline of the client's runs, and what arrives is read as far as the reader has room; the
// rest waits in the socket, whose buffer is capped too. Once the answers waiting reach their bound, the
// next request waits in the reader until the client has taken them: the write timeout runs then.
// Closing: the last answer is on its way (the write timeout), and the rest of a refused body is read and
// dropped (the request's timeout).
class BackendServer::Connection : public QObject {
public:
    Connection(BackendServer &server, QSslSocket *socket)
        : QObject(&server), m_server(server), m_socket(socket) {
        socket->setParent(this);
        socket->setReadBufferSize(kSocketBuffer);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Connection::timedOut);
        connect(socket, &QSslSocket::readyRead, this, &Connection::received);
        connect(socket, &QSslSocket::bytesWritten, this, &Connection::written);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &Connection::written);
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
        received();
    }

private:
    using State = HttpRequestReader::State;
    static constexpr qint64 kSocketBuffer = 64 * 1024;
    enum class Deadline { none, idle, request, write, discard };

    // Answer bytes not yet handed to the kernel, before and after encryption.
    qint64 queued() const { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); }
    bool backedUp() const { return queued() >= m_server.m_limits.maxAnswerBacklog; }
    bool discarding() const { return m_reader.state() == State::Refused && m_reader.toDiscard() > 0; }

    Deadline wanted() const {
        const bool waiting = queued() > 0;
        if (m_closing)
            return discarding() ? Deadline::discard : waiting ? Deadline::write : Deadline::none;
        if (waiting && (m_handling || backedUp() || m_reader.state() == State::Idle))
            return Deadline::write;
        if (m_handling)
            return Deadline::none;
        return m_reader.state() == State::Idle ? Deadline::idle : Deadline::request;
    }

    // The deadline for what the connection waits for now; one already running is left to run.
    void arm() {
        const Deadline deadline = wanted();
        if (deadline == m_deadline)
            return;
        m_deadline = deadline;
        const ConnectionLimits &limits = m_server.m_limits;
        switch (deadline) {
        case Deadline::none:
            return m_timer.stop();
        case Deadline::idle:
            return m_timer.start(limits.idleTimeoutMs);
        case Deadline::request:
        case Deadline::discard:
            return m_timer.start(limits.headerTimeoutMs);
        case Deadline::write:
            return m_timer.start(limits.writeTimeoutMs);
        }
    }

    void timedOut() {
        switch (m_deadline) {
        case Deadline::none:
            return;
        case Deadline::idle:
            m_closing = true;
            m_socket->disconnectFromHost();
            return arm();
        case Deadline::request:
            return send(plainRefusal(408, "The request took too long."), false);
        case Deadline::write:
            qCInfo(lcHttp) << "connection dropped:" << m_socket->peerAddress().toString()
                           << "took no answer for" << m_server.m_limits.writeTimeoutMs << "ms";
            [[fallthrough]];
        case Deadline::discard:
            m_socket->abort();
            deleteLater();
            return;
        }
    }

    // The client took some of its answers.
    void written() {
        if (m_deadline == Deadline::write)
            m_timer.start(m_server.m_limits.writeTimeoutMs); // from the last byte taken
        if (m_backedUp && !backedUp()) {
            m_backedUp = false;
            return received();
        }
        arm();
    }

    void received() {
        if (m_closing)
            return drain();
        fill();
        next();
    }

    // Moves what has arrived into the reader, as far as it has room.
    void fill() {
        for (qsizetype room = m_reader.room(); room > 0 && m_socket->bytesAvailable() > 0;
             room = m_reader.room()) {
            const QByteArray bytes = m_socket->read(room);
            if (bytes.isEmpty())
                break;
            m_reader.feed(bytes);
        }
    }

    // Hands the next whole request to the service, answers a refusal, or waits for more.
    void next() {
        if (m_handling || m_closing)
            return;
        if (backedUp()) {
            m_backedUp = true; // until the client takes its answers
            return arm();
        }
        if (std::optional<HttpRequestReader::Request> request = m_reader.take())
            return start(std::move(*request));
        if (m_reader.state() == State::Refused) {
            const HttpRequestReader::Refusal &refusal = m_reader.refusal();
            return send(plainRefusal(refusal.status, refusal.message.constData()), false);
        }
        if (m_reader.awaitsContinue() && !m_continued) {
            m_continued = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        arm();
    }
    void start(HttpRequestReader::Request message) {
        HttpRequest request;
        const qsizetype question = message.target.indexOf('?');
        request.method = message.method;
        request.path =
            QUrl::fromPercentEncoding(message.target.left(question < 0 ? message.target.size() : question));
        request.query = question < 0 ? QByteArray() : message.target.mid(question + 1);
        request.contentType = message.header("content-type");
        request.body = std::move(message.body);
        request.peer = m_socket->peerAddress().toString();
        m_handling = true;
        m_continued = false;
        m_headOnly = request.method == "HEAD";
        arm();
        fill(); // the reader has room again
        serve(std::move(request), message.keepAlive());
    }

    QCoro::Task<> serve(HttpRequest request, bool keepAlive) {
        QPointer<Connection> self(this);
        QCoro::Task<HttpReply> pending = m_server.m_service.handle(std::move(request));
        const HttpReply reply = co_await pending;
        if (!self)
            co_return; // the client went away meanwhile
        m_handling = false;
        send(reply, keepAlive && !reply.closeConnection);
        if (!m_closing)
            QMetaObject::invokeMethod(this, &Connection::received, Qt::QueuedConnection);
    }

    void send(const HttpReply &reply, bool keepAlive) {
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto &[name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (!m_headOnly)
            out += reply.body;
        m_headOnly = false;
        m_socket->write(out);
        m_server.m_largestBacklog = std::max(m_server.m_largestBacklog, queued());
        if (!keepAlive) {
            m_closing = true;
            drain();
        }
        arm();
    }

    // After the last answer: the rest of a refused body that is still on its way is read to its end,
    // so that the client sees the answer rather than a reset connection.
    void drain() {
        while (m_socket->bytesAvailable() > 0) {
            const QByteArray dropped = m_socket->read(kSocketBuffer);
            if (m_reader.state() == State::Refused)
                m_reader.feed(dropped);
        }
        if (m_reader.state() != State::Refused || m_reader.toDiscard() <= 0)
            m_socket->disconnectFromHost();
    }

    BackendServer &m_server;
    QSslSocket *m_socket;
    HttpRequestReader m_reader;
    QTimer m_timer;
    Deadline m_deadline = Deadline::none;
    bool m_handling = false, m_closing = false, m_continued = false, m_headOnly = false, m_backedUp = false;
};

BackendServer::BackendServer(BackendService &service, ConnectionLimits limits, QObject *parent)
    : QObject(parent), m_service(service), m_limits(limits) {}

BackendServer::~BackendServer() = default;

QByteArray BackendServer::addressGroup(const QHostAddress &address) {
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    if (ipv4) {
        QByteArray group(4, '\0');
        qToBigEndian(v4, group.data());
        return group;
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), 8);
}

void BackendServer::admitted(QObject *socket, const QByteArray &group) {
    ++m_open;
    ++m_openPerGroup[group];
    QPointer<BackendServer> owner(this);
    connect(socket, &QObject::destroyed, this, [owner, group] {
        if (owner)
            owner->released(group);
    });
}

void BackendServer::released(const QByteArray &group) {
    --m_open;
    if (const auto it = m_openPerGroup.find(group); it != m_openPerGroup.end() && --*it <= 0)
        m_openPerGroup.erase(it);
    if (m_listener)
        m_listener->resume();
}

bool BackendServer::listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls) {
    if (tls.localCertificate().isNull() || tls.privateKey().isNull())
        return false;
    auto listener = new Listener(*this);
    listener->setSslConfiguration(tls);
    listener->setHandshakeTimeout(m_limits.handshakeTimeoutMs);
    if (!listener->listen(address, port)) {
        delete listener;
        return false;
    }
    connect(listener, &QSslServer::pendingConnectionAvailable, this, [this, listener] {
        while (QTcpSocket *socket = listener->nextPendingConnection())
            new Connection(*this, static_cast<QSslSocket *>(socket));
    });
    m_listener = listener;
    return true;
}

quint16 BackendServer::port() const {
    return m_listener ? m_listener->serverPort() : 0;
}

} // namespace velmora::backend
