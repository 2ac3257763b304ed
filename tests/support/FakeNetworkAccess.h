#pragma once

// An in-process stand-in for the network, for tests that need the backend's answers but not real
// sockets or TLS. Answers are routed by URL path (and optionally host), so a test can say
// "/vpn-auth.php hangs while /vpn-servers.php answers" whatever order the requests come in.
//
//     FakeNetwork net;
//     net.route("/vpn-servers.php", FakeAnswer::json(R"([{"country_name":"X"}])"));
//     net.route("/vpn-auth.php", FakeAnswer::hanging());
//     net.route(FakeNetwork::kCdnHost, "/vpn-keys.php", FakeAnswer::failing());  // CDN only
//     ApiClient api(net.settings(), net.factory());
//     ...                                       // start the work under test
//     QVERIFY(net.waitUntilIdle());              // or QTRY_COMPARE(net.inFlight(), 0)
//     QCOMPARE(net.requests().size(), 2);
//
// Replies behave like Qt's HTTP replies as the client sees them: they finish asynchronously (never
// inside get()/post()), headers come with metaDataChanged, the body with readyRead in chunks, a
// 4xx/5xx status sets the matching QNetworkReply error while the body stays readable, and abort()
// ends a reply at once with OperationCanceledError (emitting finished) at any point, hangs
// included. Replies and access objects may outlive the FakeNetwork that made them.

#include "utils/ApiClient.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace velmora::test {

// How one route answers. Every request on the route gets the same answer (queued answers: one each).
struct FakeAnswer {
    int status = 200;
    // Sent exactly as given, in order; no Content-Length unless listed (as with a chunked answer),
    // and one listed is announced whatever the body's real size.
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json; charset=utf-8"}};
    QByteArray body;
    std::chrono::milliseconds delay{0}; // before the headers (or the error) arrive
    bool hang = false;                  // never finishes on its own; only abort() ends it
    // A transport failure (no status, no headers, no body) in place of an answer.
    std::optional<QNetworkReply::NetworkError> error;

    // 200 (or `status`) with a JSON body, Content-Type "application/json; charset=utf-8".
    static FakeAnswer json(QByteArray body, int status = 200);
    // Any status and body with the given Content-Type; without one, no Content-Type header.
    static FakeAnswer text(int status, QByteArray body, std::optional<QByteArray> contentType);
    static FakeAnswer hanging();
    static FakeAnswer failing(QNetworkReply::NetworkError error = QNetworkReply::ConnectionRefusedError);
};

// One request as the client made it.
struct FakeRequest {
    QByteArray method; // "GET", "POST", ...
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers; // as set on the QNetworkRequest
    QByteArray body;
    int access = 0; // which access object (see factory()) made it, counting from 1

    QString path() const { return url.path(); }
    // The value of the header `name` (case-insensitive); absent when not set.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// The routing table, the record of requests and the count of replies still in flight. Routes,
// records and counts are shared with every access object and reply it hands out, so those may
// outlive it and keep answering from the routes as they were.
class FakeNetwork : public QObject {
    Q_OBJECT
public:
    // Hosts of settings(): the client's two attempts can be told apart by host.
    static constexpr char kCdnHost[] = "cdn.velmora.test";
    static constexpr char kDirectHost[] = "direct.velmora.test";

    explicit FakeNetwork(QObject *parent = nullptr);
    ~FakeNetwork() override;

    // Answers requests whose URL path is `path` ("/vpn-auth.php"; the leading "/" may be left
    // out), on any host. Routing the same path again replaces the answer for later requests.
    void route(const QString &path, FakeAnswer answer);
    // The same for one host only; a host route wins over an any-host route of the same path.
    void route(const QString &host, const QString &path, FakeAnswer answer);
    // A one-shot answer for the next request on `path` (any host, or `host` only), before the
    // routes; several queue up in order. Host queues are taken before any-host queues. With a host,
    // the path "*" queues answers for whatever that host is asked next, after the path's own queues.
    void enqueue(const QString &path, FakeAnswer answer);
    void enqueue(const QString &host, const QString &path, FakeAnswer answer);
    // For requests no route matches. Until set: status 404, empty body, no Content-Type.
    void setUnrouted(FakeAnswer answer);

    // Settings whose API base URLs are https://kCdnHost/ and https://kDirectHost/, no extra CA.
    AppSettings settings() const;
    // For ApiClient: each call makes a new FakeNetworkAccess on this network.
    NetworkAccessFactory factory() const;

    // Every request so far, in the order made.
    QList<FakeRequest> requests() const;
    // Paths of requests(), in order.
    QStringList paths() const;
    // Replies handed out and not yet destroyed: those still running (hangs too) and finished ones
    // their owner still holds. 0 means the client has taken in every answer.
    int inFlight() const;
    // Runs the event loop until inFlight() is 0; false when `timeout` passed first.
    bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    struct State; // shared with the access objects and replies

Q_SIGNALS:
    void requestReceived(); // after the request was recorded, before it is answered

private:
    friend class FakeNetworkAccess;
    std::shared_ptr<State> m_state;
};

// A network access object that answers from a FakeNetwork instead of the network. Only its
// createRequest() differs from QNetworkAccessManager: get(), post() and the rest work as usual,
// each reply a child of this object.
class FakeNetworkAccess : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit FakeNetworkAccess(const FakeNetwork &network, QObject *parent = nullptr);
    ~FakeNetworkAccess() override;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    friend class FakeNetwork;
    FakeNetworkAccess(std::shared_ptr<FakeNetwork::State> state, QObject *parent);

    std::shared_ptr<FakeNetwork::State> m_state;
    int m_id = 0;
};

} // namespace velmora::test
