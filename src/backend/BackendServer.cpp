#include "BackendServer.h"

#include "HttpRequestReader.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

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

// Counts connections from their first byte: one over the cap is closed before TLS starts.
class BackendServer::Listener : public QSslServer {
public:
    Listener(BackendServer &server) : QSslServer(&server), m_server(server) {
        connect(this, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
            ++m_server.m_open;
            QPointer<BackendServer> owner(&m_server);
            connect(socket, &QObject::destroyed, &m_server, [owner] {
                if (owner)
                    --owner->m_open;
            });
        });
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        if (m_server.m_open >= m_server.m_limits.maxConnections) {
            qCWarning(lcHttp) << "connection refused: at the cap of" << m_server.m_limits.maxConnections;
            ::close(int(descriptor));
            return;
        }
        QSslServer::incomingConnection(descriptor);
    }

private:
    BackendServer &m_server;
};

// One client connection: its socket, its deadline and its answers; the framing is the reader's.
// Between requests the idle timeout runs. While the reader holds part of a request, the request's
// deadline runs: from its first byte, or (for bytes that came before the previous request was
// answered) from that answer. While the service handles a request no deadline runs, and what arrives
// is read as far as the reader has room; the rest waits in the socket, whose buffer is capped too.
// Closing: the last answer is on its way, and the rest of a refused body is read and dropped.
class BackendServer::Connection : public QObject {
public:
    Connection(BackendServer &server, QSslSocket *socket)
        : QObject(&server), m_server(server), m_socket(socket) {
        socket->setParent(this);
        socket->setReadBufferSize(kSocketBuffer);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Connection::timedOut);
        connect(socket, &QSslSocket::readyRead, this, &Connection::received);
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
    enum class Deadline { none, idle, request };

    // The deadline for what the connection waits for now; one already running is left to run.
    void arm() {
        const Deadline wanted = m_handling                        ? Deadline::none
                                : m_reader.state() == State::Idle ? Deadline::idle
                                                                  : Deadline::request;
        if (wanted == m_deadline)
            return;
        m_deadline = wanted;
        if (wanted == Deadline::none)
            m_timer.stop();
        else
            m_timer.start(wanted == Deadline::idle ? m_server.m_limits.idleTimeoutMs
                                                   : m_server.m_limits.headerTimeoutMs);
    }

    void timedOut() {
        if (m_closing) {
            m_socket->abort();
            deleteLater();
            return;
        }
        if (m_deadline == Deadline::idle)
            m_socket->disconnectFromHost();
        else if (m_deadline == Deadline::request)
            send(plainRefusal(408, "The request took too long."), false);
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
        if (!keepAlive) {
            m_closing = true;
            m_deadline = Deadline::none;
            if (m_reader.state() == State::Refused && m_reader.toDiscard() > 0)
                m_timer.start(m_server.m_limits.headerTimeoutMs); // no longer than a request may take
            else
                m_timer.stop();
            drain();
        }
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
    bool m_handling = false, m_closing = false, m_continued = false, m_headOnly = false;
};

BackendServer::BackendServer(BackendService &service, ConnectionLimits limits, QObject *parent)
    : QObject(parent), m_service(service), m_limits(limits) {}

BackendServer::~BackendServer() = default;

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
