#include "BackendServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QMetaEnum>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>

#include <limits>
#include <memory>

namespace velmora::backend {

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    const char *key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
    return key ? QByteArray(key).toUpper() : QByteArray("UNKNOWN");
}

QByteArray headerOf(const QHttpServerRequest &request, QByteArrayView name) {
    for (const auto &[key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

} // namespace

QTcpSocket *GuardedSslServer::nextPendingConnection() {
    QTcpSocket *socket = QSslServer::nextPendingConnection();
    if (!socket)
        return nullptr;
    // Connected before the HTTP server's own reader, so this sees each chunk before it is parsed.
    auto received = std::make_shared<qint64>(0);
    QPointer<QTcpSocket> guarded(socket);
    connect(socket, &QTcpSocket::readyRead, socket, [received, guarded] {
        if (!guarded)
            return;
        constexpr qint64 refused = std::numeric_limits<qint64>::max();
        if (*received == refused) {
            // Already answered 413: drain until the peer goes.
            guarded->readAll();
            return;
        }
        *received += guarded->bytesAvailable();
        if (*received <= kAllowance)
            return;
        *received = refused;
        guarded->readAll();
        const QByteArray body = R"({"success":false,"message":"The request is too large."})";
        guarded->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json; charset=utf-8\r\n"
                       "Connection: close\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body);
        guarded->disconnectFromHost();
    });
    // An answer was written: the next request starts its own allowance.
    connect(socket, &QTcpSocket::bytesWritten, socket, [received] {
        if (*received != std::numeric_limits<qint64>::max())
            *received = 0;
    });
    return socket;
}

BackendServer::BackendServer(BackendService &service, QObject *parent)
    : QObject(parent), m_service(service), m_http(this) {
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        HttpRequest r;
        r.method = methodName(request.method());
        r.path = request.url().path(QUrl::FullyDecoded);
        r.query = request.url().query(QUrl::FullyEncoded).toUtf8();
        r.contentType = headerOf(request, "Content-Type");
        r.body = request.body();
        const HttpReply reply = m_service.handle(r);
        QHttpServerResponse response(reply.contentType, reply.body,
                                     static_cast<QHttpServerResponse::StatusCode>(reply.status));
        for (const auto &[name, value] : reply.headers)
            response.addHeader(name, value);
        response.write(std::move(responder));
    });
}

bool BackendServer::listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls) {
    if (tls.localCertificate().isNull() || tls.privateKey().isNull())
        return false;
    auto listener = new GuardedSslServer(this);
    listener->setSslConfiguration(tls);
    if (!listener->listen(address, port)) {
        delete listener;
        return false;
    }
    m_listener = listener;
    m_http.bind(listener);
    return true;
}

quint16 BackendServer::port() const {
    return m_listener ? m_listener->serverPort() : 0;
}

} // namespace velmora::backend
