#include "BackendServer.h"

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

bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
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

// One client connection. States: idle (no byte of a request yet; idle timeout), receiving (part of
// a request is in; request timeout), handling (the service has the request; no timer, incoming
// bytes wait), closing (the last answer is on its way).
class BackendServer::Connection : public QObject {
public:
    Connection(BackendServer &server, QSslSocket *socket)
        : QObject(&server), m_server(server), m_socket(socket) {
        socket->setParent(this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Connection::timedOut);
        connect(socket, &QSslSocket::readyRead, this, &Connection::received);
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
        arm();
        received();
    }

private:
    void arm() {
        if (m_handling || m_closing)
            m_timer.stop();
        else if (m_in.isEmpty())
            m_timer.start(m_server.m_limits.idleTimeoutMs), m_receiving = false;
        else if (!m_receiving)
            m_timer.start(m_server.m_limits.headerTimeoutMs), m_receiving = true;
    }

    void timedOut() {
        if (m_closing) {
            m_socket->abort();
            deleteLater();
            return;
        }
        if (m_handling)
            return;
        if (m_in.isEmpty()) {
            m_socket->disconnectFromHost();
            return;
        }
        send(plainRefusal(408, "The request took too long."), false);
    }

    void received() {
        if (m_closing) {
            // After a refusal, the rest of a body that is still on its way: read to the end so
            // the client sees the answer rather than a reset connection.
            m_drain -= m_socket->readAll().size();
            if (m_drain <= 0)
                m_socket->disconnectFromHost();
            return;
        }
        m_in += m_socket->readAll();
        if (m_in.size() > ConnectionLimits::kMaxHead + BackendService::kMaxBody) {
            // More than any one request may be, while one is being handled or already refused.
            m_in.clear();
            if (m_handling) {
                m_socket->abort();
                deleteLater();
            } else {
                send(plainRefusal(413, "The request is too large."), false);
            }
            return;
        }
        if (!m_handling)
            next();
    }

    // Takes the next whole request from the buffer and hands it to the service.
    void next() {
        if (m_handling || m_closing)
            return;
        arm();
        const qsizetype headEnd = m_in.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_in.size() > ConnectionLimits::kMaxHead)
                send(plainRefusal(431, "The request head is too large."), false);
            return;
        }
        if (headEnd > ConnectionLimits::kMaxHead)
            return send(plainRefusal(431, "The request head is too large."), false);

        // Up to the last line's "\r", so that every line ends in one.
        const QList<QByteArray> lines = m_in.left(headEnd + 1).split('\n');
        auto bad = [this](const char *why) { send(plainRefusal(400, why), false); };
        QByteArray requestLine = lines.first();
        if (!requestLine.endsWith('\r'))
            return bad("The request line is malformed.");
        requestLine.chop(1);
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3 || !isToken(parts[0]) || parts[0].size() > 16 || !parts[1].startsWith('/'))
            return bad("The request line is malformed.");
        const QByteArray &version = parts[2];
        if (version != "HTTP/1.1" && version != "HTTP/1.0")
            return send(plainRefusal(505, "HTTP/1.1 only."), false);

        HttpRequest request;
        request.method = parts[0];
        qint64 length = 0;
        bool haveLength = false, expectContinue = false;
        bool keepAlive = version == "HTTP/1.1";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (!line.endsWith('\r'))
                return bad("A header line is malformed.");
            line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
                return bad("A header line is malformed.");
            const QByteArray name = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) {
                    return c >= '0' && c <= '9';
                });
                if (!ok || !digits || (haveLength && n != length))
                    return bad("The Content-Length is malformed.");
                length = n;
                haveLength = true;
            } else if (name == "transfer-encoding") {
                return send(plainRefusal(501, "Send the body with a Content-Length."), false);
            } else if (name == "content-type") {
                request.contentType = value;
            } else if (name == "connection") {
                const QByteArray v = value.toLower();
                if (v.contains("close"))
                    keepAlive = false;
                else if (v.contains("keep-alive"))
                    keepAlive = true;
            } else if (name == "expect") {
                expectContinue = value.toLower() == "100-continue";
            }
        }
        if (length > BackendService::kMaxBody) {
            constexpr qint64 kMaxDrain = 1024 * 1024;
            const qint64 rest = length - (m_in.size() - (headEnd + 4));
            m_drain = length <= kMaxDrain ? rest : 0;
            return send(plainRefusal(413, "The request is too large."), false);
        }
        const qsizetype bodyAt = headEnd + 4;
        if (m_in.size() < bodyAt + length) {
            if (expectContinue && !m_continued) {
                m_continued = true;
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        m_continued = false;
        request.body = m_in.mid(bodyAt, length);
        m_in.remove(0, bodyAt + length);

        const QByteArray &target = parts[1];
        const qsizetype question = target.indexOf('?');
        request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
        request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        request.peer = m_socket->peerAddress().toString();
        m_handling = true;
        m_headOnly = request.method == "HEAD";
        arm();
        serve(std::move(request), keepAlive);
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
            QMetaObject::invokeMethod(this, &Connection::next, Qt::QueuedConnection);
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
            m_in.clear();
            if (m_drain > 0) {
                m_timer.start(m_server.m_limits.headerTimeoutMs); // no longer than a request may take
                return;
            }
            m_timer.stop();
            m_socket->disconnectFromHost();
        }
    }

    BackendServer &m_server;
    QSslSocket *m_socket;
    QByteArray m_in;
    QTimer m_timer;
    qint64 m_drain = 0; // body bytes still to be read and dropped before closing
    bool m_receiving = false, m_handling = false, m_closing = false, m_continued = false, m_headOnly = false;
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
