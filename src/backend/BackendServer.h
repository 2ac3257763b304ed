#pragma once

#include "BackendService.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>

namespace velmora::backend {

// What one listener lets its clients do.
struct ConnectionLimits {
    int maxConnections = 512;      // open connections, TLS handshakes included; more are closed at once
    int headerTimeoutMs = 10000;   // from a request's first byte until the whole request is in
    int idleTimeoutMs = 60000;     // a kept-alive connection with no request in progress
    int handshakeTimeoutMs = 5000; // TLS
};

// HTTPS only: HTTP/1.1 with keep-alive over TLS, one request at a time per connection, each
// handed to the service; the answer is written when the service has it (password hashing runs
// on other threads meanwhile). A connection that goes away while its request is being handled
// gets nothing written, and nothing else is harmed. The framing and its caps are
// HttpRequestReader's: bodies need a Content-Length of at most the service's cap; chunked bodies
// are refused. Pipelined requests are answered in order; what the reader has no room for is left
// in the socket until it has.
class BackendServer : public QObject {
    Q_OBJECT
public:
    explicit BackendServer(BackendService &service, ConnectionLimits limits = {}, QObject *parent = nullptr);
    ~BackendServer() override;

    // False when the address cannot be bound or TLS is not set up (no certificate or key).
    bool listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls);
    quint16 port() const;
    int openConnections() const { return m_open; }

private:
    class Listener;
    class Connection;
    friend class Connection;

    BackendService &m_service;
    ConnectionLimits m_limits;
    Listener *m_listener = nullptr;
    int m_open = 0;
};

} // namespace velmora::backend
