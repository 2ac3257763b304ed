#pragma once

#include "BackendService.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>

namespace velmora::backend {

// Refuses a connection as soon as it has sent more than its allowance since the last answer
// written to it: the HTTP server would otherwise take in a body of any size before our handler
// sees it.
class GuardedSslServer : public QSslServer {
    Q_OBJECT
public:
    static constexpr qint64 kAllowance = BackendService::kMaxBody + 16 * 1024; // body and headers

    using QSslServer::QSslServer;
    QTcpSocket *nextPendingConnection() override;
};

// HTTPS only: the service behind QHttpServer, on a TLS listener.
class BackendServer : public QObject {
    Q_OBJECT
public:
    explicit BackendServer(BackendService &service, QObject *parent = nullptr);

    // False when the address cannot be bound or TLS is not set up (no certificate or key).
    bool listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls);
    quint16 port() const;

private:
    BackendService &m_service;
    QHttpServer m_http;
    GuardedSslServer *m_listener = nullptr;
};

} // namespace velmora::backend
