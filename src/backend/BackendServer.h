#pragma once

#include "BackendService.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>

namespace velmora::backend {

// What one listener lets its clients do. Every connection runs under one deadline at a time: its TLS
// handshake's, its request's (head and body), its idle time between requests, or, while answers wait to
// be written, its writes'. While the service handles a request none runs: the service answers every
// request it is handed.
struct ConnectionLimits {
    // Open connections, TLS handshakes and connections that never start one included; more are closed
    // at once, before TLS.
    int maxConnections = 512;
    // Open connections from one client address (IPv6: from one /64); more from it are closed at once,
    // before TLS, while other addresses are served.
    int maxPerAddress = 64;
    int handshakeTimeoutMs = 5000; // TLS, from the connection's acceptance on
    int headerTimeoutMs = 10000;   // from a request's first byte until the whole request is in
    int idleTimeoutMs = 60000;     // a kept-alive connection with no request in progress
    // Answers wait to be written and the client takes none of their bytes: the connection is dropped.
    int writeTimeoutMs = 30000;
    // The next request is read only while less than this waits to be written on its connection, so that
    // a client that sends requests and reads no answers holds at most this and one answer more.
    qint64 maxAnswerBacklog = 64 * 1024;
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
    // The most answer bytes any connection held waiting to be written, since the server started.
    qint64 largestAnswerBacklog() const { return m_largestBacklog; }

    // What the cap per client address counts by: an IPv4 address (IPv4-mapped IPv6 ones too), or an
    // IPv6 address's /64.
    static QByteArray addressGroup(const QHostAddress &address);

private:
    class Listener;
    class Connection;
    friend class Connection;

    void admitted(QObject *socket, const QByteArray &group);
    void released(const QByteArray &group);

    BackendService &m_service;
    ConnectionLimits m_limits;
    Listener *m_listener = nullptr;
    int m_open = 0;
    QHash<QByteArray, int> m_openPerGroup;
    qint64 m_largestBacklog = 0;
};

} // namespace velmora::backend
