#pragma once

#include "settings/AppSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <optional>

class QSslSocket;

namespace velmora::test {

// How the fake server answers one request.
struct FakeResponse {
    int status = 200;
    QByteArray body;
    std::optional<QByteArray> contentType =
        QByteArray("application/json; charset=utf-8"); // absent: no header
    std::chrono::milliseconds delay{0};                // before anything is sent
    bool hang = false;                                 // never answer
    // When set: status and headers at once, then the body one byte per interval.
    std::chrono::milliseconds trickle{0};
    // Announced in place of the body's real size; the body is sent as it is (a larger announcement
    // leaves the client waiting for bytes that never come).
    std::optional<qint64> contentLength;

    static FakeResponse json(QByteArray body, int status = 200) {
        FakeResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static FakeResponse hanging() {
        FakeResponse r;
        r.hang = true;
        return r;
    }
};

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // request target as sent, e.g. "/vpn-auth.php"
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body;
    int connection = 0; // which accepted connection carried it, counting from 1

    // Values of the header `name` (case-insensitive), in arrival order.
    QList<QByteArray> headerValues(QByteArrayView name) const;
    // The single value of `name`; absent when missing.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// A scripted HTTPS/1.1 server on 127.0.0.1 with a random port. Each request takes the next
// scripted answer (or the default one when the script has run out). Connections stay open until
// the client closes them, so tests can see how the client uses connections.
class FakeHttpsServer : public QObject {
    Q_OBJECT
public:
    enum class Certificate { Trusted, Untrusted };

    explicit FakeHttpsServer(Certificate certificate = Certificate::Trusted, QObject *parent = nullptr);
    ~FakeHttpsServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const; // "https://127.0.0.1:PORT/"

    void enqueue(FakeResponse response);
    void setDefaultResponse(FakeResponse response) { m_default = std::move(response); }

    const QList<RecordedRequest> &requests() const { return m_requests; }
    int connectionsOpened() const { return m_opened; }
    int connectionsClosed() const { return m_closed; }

Q_SIGNALS:
    void requestReceived();

private:
    void accept(qintptr descriptor);
    void readFrom(QSslSocket *socket);
    void answer(QSslSocket *socket, const FakeResponse &response);

    struct Connection {
        int id = 0;
        QByteArray buffer;
    };

    class Listener : public QTcpServer {
    public:
        explicit Listener(FakeHttpsServer *owner) : m_owner(owner) {}

    protected:
        void incomingConnection(qintptr descriptor) override { m_owner->accept(descriptor); }

    private:
        FakeHttpsServer *m_owner;
    };

    Listener m_server{this};
    Certificate m_certificate;
    QQueue<FakeResponse> m_script;
    FakeResponse m_default;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket *, Connection> m_connections;
    int m_opened = 0;
    int m_closed = 0;
};

// Settings that point both API hosts at fake servers and trust the test CA.
AppSettings settingsFor(const FakeHttpsServer &cdn, const FakeHttpsServer &direct);

} // namespace velmora::test
