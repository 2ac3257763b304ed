/*
 * Replaces real network traffic with answers held in memory. A FakeNetwork fills the routes and
 * queues of a shared State; the access objects made by its factory record each request there, pick
 * an answer and return a FakeReply that plays it through the usual QNetworkReply signals. Replies
 * advance by timer, so nothing arrives until the event loop turns. The network, its factories,
 * access objects and replies share ownership of the State, so any of them may be destroyed first.
 */
#include "FakeNetworkAccess.h"

#include <QHash>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace velmora::test {

struct FakeNetwork::State {
    // Route keys carry a leading slash, as QUrl::path() gives it; the query is not part of the
    // key, so "/a?x=1" matches "/a".
    QHash<QString, FakeAnswer> anyHost;                // by path
    QHash<QPair<QString, QString>, FakeAnswer> byHost; // by (host, path)
    // One-shot answers by (host, path); an empty host is any host. Taken before the routes.
    QHash<QPair<QString, QString>, QList<FakeAnswer>> queued;
    FakeAnswer unrouted = FakeAnswer::text(404, {}, std::nullopt);
    QList<FakeRequest> requests;
    int inFlight = 0;
    int accessObjects = 0;
    // Becomes null when the FakeNetwork is destroyed, while access objects may still be using this
    // state.
    QPointer<FakeNetwork> network;

    // Removes a queued answer when it finds one, so call it exactly once per request. Routes stay
    // in place and serve again.
    FakeAnswer takeAnswerFor(const QUrl &url) {
        // Most specific first: this host and path, any host and this path, this host and any path.
        const QPair<QString, QString> keys[] = {{url.host().toLower(), url.path()},
                                                {QString(), url.path()},
                                                {url.host().toLower(), QStringLiteral("*")}};
        for (const auto &key : keys) {
            const auto queue = queued.find(key);
            // takeFirst() leaves an empty list behind in the hash, so finding the key does not
            // mean that an answer is waiting.
            if (queue != queued.end() && !queue->isEmpty())
                return queue->takeFirst();
        }
        return answerFor(url);
    }

    // The reference points into the tables and holds only until a route changes; takeAnswerFor()
    // returns a copy.
    const FakeAnswer &answerFor(const QUrl &url) const {
        const auto hostRoute = byHost.constFind({url.host().toLower(), url.path()});
        if (hostRoute != byHost.constEnd())
            return *hostRoute;
        const auto anyRoute = anyHost.constFind(url.path());
        return anyRoute != anyHost.constEnd() ? *anyRoute : unrouted;
    }
};

namespace {

QString normalisedPath(const QString &path) {
    return path.startsWith(u'/') ? path : QLatin1Char('/') + path;
}

// What Qt's HTTP reply reports for an error status; the body stays readable.
QNetworkReply::NetworkError errorForStatus(int status) {
    switch (status) {
    case 400:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    // The ranges are tested from the top down, since each test has no upper bound. 502 ends as
    // UnknownServerError and 429 as UnknownContentError, while a 302 is no error and is delivered
    // as it is.
    if (status >= 600)
        return QNetworkReply::ProtocolFailure;
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}

QByteArray methodOf(QNetworkAccessManager::Operation op, const QNetworkRequest &request) {
    switch (op) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    default:
        // A custom request carries its verb in this attribute; the result is empty when it is not
        // set.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

// Plays one FakeAnswer: after the delay the headers, then the body in chunks, one per turn of the
// event loop (so a client can stop it half way), then finished.
class FakeReply : public QNetworkReply {
public:
    // A body of 150000 bytes arrives as 65536, 65536 and 18928.
    static constexpr qsizetype kChunk = 64 * 1024;

    FakeReply(std::shared_ptr<FakeNetwork::State> state, FakeAnswer answer,
              QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent), m_state(std::move(state)), m_answer(std::move(answer)) {
        // Counted until the reply is destroyed, not until it finishes, so a reply the client never
        // deletes keeps the network busy.
        ++m_state->inFlight;
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        // Unbuffered keeps QIODevice from holding bytes of its own, so m_buffer remains the one
        // place where unread data waits.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_step.setSingleShot(true);
        connect(&m_step, &QTimer::timeout, this, [this] { step(); });
        // Even a zero delay goes through the timer, so the caller has the reply and can connect to
        // it before the first signal. A hanging reply never starts the timer and ends only by
        // abort() or deletion.
        if (!m_answer.hang)
            m_step.start(m_answer.delay);
    }
    ~FakeReply() override { --m_state->inFlight; }

    void abort() override {
        if (isFinished())
            return;
        // Without this a pending step would go on delivering after the cancellation. The signals
        // of end() are emitted before abort() returns.
        m_step.stop();
        end(OperationCanceledError, QStringLiteral("Operation canceled"));
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return (m_buffer.size() - m_read) + QNetworkReply::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, m_buffer.size() - m_read);
        // 0 means nothing to read yet, -1 means the end of the data, so the difference rests on
        // whether the reply has finished.
        if (n <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, m_buffer.constData() + m_read, size_t(n));
        m_read += n;
        // Once all is read the buffer starts afresh; until then new chunks are appended behind the
        // unread bytes and m_read marks where they begin.
        if (m_read == m_buffer.size()) {
            m_buffer.clear();
            m_read = 0;
        }
        return n;
    }

private:
    // One turn sends either the headers or one chunk. The 150000-byte body takes four turns, the
    // last chunk and the finish sharing one; an empty body finishes in the turn that sends the
    // headers.
    void step() {
        if (!m_headersSent) {
            // A network error comes before any header, so such a reply has no status code and no
            // body.
            if (m_answer.error) {
                end(*m_answer.error, QStringLiteral("fake network error"));
                return;
            }
            sendHeaders();
            if (isFinished()) // aborted by a metaDataChanged handler
                return;
        } else if (m_sent < m_answer.body.size()) {
            const QByteArray chunk = m_answer.body.mid(m_sent, kChunk);
            m_sent += chunk.size();
            m_buffer.append(chunk);
            Q_EMIT readyRead();
            // A readyRead handler may abort the reply; going on would emit finished() a second
            // time.
            if (isFinished())
                return;
            Q_EMIT downloadProgress(m_sent, m_answer.body.size());
            if (isFinished())
                return;
        }
        if (m_sent < m_answer.body.size()) {
            m_step.start(0);
            return;
        }
        // An error status is reported only after the whole body was delivered.
        const NetworkError error = errorForStatus(m_answer.status);
        end(error, error == NoError ? QString() : QStringLiteral("server replied: %1").arg(m_answer.status));
    }

    void sendHeaders() {
        m_headersSent = true;
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_answer.status);
        for (const auto &[name, value] : m_answer.headers)
            setRawHeader(name, value);
        Q_EMIT metaDataChanged();
    }

    void end(NetworkError error, const QString &text) {
        if (error != NoError) {
            setError(error, text);
            Q_EMIT errorOccurred(error);
        }
        // Set before the signal, so handlers of finished() see a finished reply, and an abort()
        // from them does nothing.
        setFinished(true);
        Q_EMIT finished();
    }

    std::shared_ptr<FakeNetwork::State> m_state;
    FakeAnswer m_answer;
    QTimer m_step;
    bool m_headersSent = false;
    qsizetype m_sent = 0;
    QByteArray m_buffer; // delivered, not yet read from m_read on
    qsizetype m_read = 0;
};

} // namespace

FakeAnswer FakeAnswer::json(QByteArray body, int status) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

FakeAnswer FakeAnswer::text(int status, QByteArray body, std::optional<QByteArray> contentType) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    // Drops the headers a default FakeAnswer may carry, so without a content type the answer has
    // no headers at all.
    answer.headers.clear();
    if (contentType)
        answer.headers.append({"Content-Type", *contentType});
    return answer;
}

FakeAnswer FakeAnswer::hanging() {
    FakeAnswer answer;
    answer.hang = true;
    return answer;
}

FakeAnswer FakeAnswer::failing(QNetworkReply::NetworkError error) {
    FakeAnswer answer;
    answer.error = error;
    return answer;
}

std::optional<QByteArray> FakeRequest::header(const QByteArray &name) const {
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

FakeNetwork::FakeNetwork(QObject *parent) : QObject(parent), m_state(std::make_shared<State>()) {
    m_state->network = this;
}

FakeNetwork::~FakeNetwork() = default;

// A second route for the same path replaces the first, whereas enqueue() adds to a list that is
// served in order.
void FakeNetwork::route(const QString &path, FakeAnswer answer) {
    m_state->anyHost.insert(normalisedPath(path), std::move(answer));
}

void FakeNetwork::route(const QString &host, const QString &path, FakeAnswer answer) {
    m_state->byHost.insert({host.toLower(), normalisedPath(path)}, std::move(answer));
}

void FakeNetwork::enqueue(const QString &path, FakeAnswer answer) {
    m_state->queued[{QString(), normalisedPath(path)}].append(std::move(answer));
}

void FakeNetwork::enqueue(const QString &host, const QString &path, FakeAnswer answer) {
    const QString key = path == QLatin1String("*") ? path : normalisedPath(path);
    m_state->queued[{host.toLower(), key}].append(std::move(answer));
}

void FakeNetwork::setUnrouted(FakeAnswer answer) {
    m_state->unrouted = std::move(answer);
}

AppSettings FakeNetwork::settings() const {
    AppSettings settings;
    settings.apiCdnUrl = QStringLiteral("https://%1/").arg(QLatin1String(kCdnHost));
    settings.apiDirectUrl = QStringLiteral("https://%1/").arg(QLatin1String(kDirectHost));
    settings.websiteUrl = QStringLiteral("https://www.velmora.test");
    settings.providerId = QStringLiteral("com.velmora.vpn.test");
    return settings;
}

// Each call makes a new access object without a parent, owned by the caller and with its own
// number in the recorded requests.
NetworkAccessFactory FakeNetwork::factory() const {
    // Holds the shared state, not this object, so the factory may outlive the network.
    return [state = m_state]() -> std::unique_ptr<QNetworkAccessManager> {
        return std::unique_ptr<QNetworkAccessManager>(new FakeNetworkAccess(state, nullptr));
    };
}

QList<FakeRequest> FakeNetwork::requests() const {
    return m_state->requests;
}

QStringList FakeNetwork::paths() const {
    QStringList out;
    for (const FakeRequest &request : m_state->requests)
        out << request.path();
    return out;
}

int FakeNetwork::inFlight() const {
    return m_state->inFlight;
}

FakeNetworkAccess::FakeNetworkAccess(const FakeNetwork &network, QObject *parent)
    : FakeNetworkAccess(network.m_state, parent) {}

// m_id is counted through m_state, so m_state must be declared before m_id in the class. Numbers
// start at 1.
FakeNetworkAccess::FakeNetworkAccess(std::shared_ptr<FakeNetwork::State> state, QObject *parent)
    : QNetworkAccessManager(parent), m_state(std::move(state)), m_id(++m_state->accessObjects) {}

FakeNetworkAccess::~FakeNetworkAccess() = default;

QNetworkReply *FakeNetworkAccess::createRequest(Operation op, const QNetworkRequest &request,
                                                QIODevice *outgoingData) {
    FakeRequest recorded;
    recorded.method = methodOf(op, request);
    recorded.url = request.url();
    for (const QByteArray &name : request.rawHeaderList())
        recorded.headers.append({name, request.rawHeader(name)});
    if (outgoingData)
        recorded.body = outgoingData->readAll();
    recorded.access = m_id;
    // Recorded before the answer is chosen and the signal sent, so a requestReceived handler
    // already finds this request in requests(). The answer is fixed here too: routes changed later
    // do not affect a reply under way.
    m_state->requests.append(recorded);
    auto *reply = new FakeReply(m_state, m_state->takeAnswerFor(request.url()), op, request, this);
    if (FakeNetwork *network = m_state->network)
        Q_EMIT network->requestReceived();
    return reply;
}

bool FakeNetwork::waitUntilIdle(std::chrono::milliseconds timeout) const {
    // Runs the event loop while it waits, which lets replies advance and deferred deletions
    // happen. Returns false when replies still exist at the timeout, as with a hanging one nobody
    // deleted.
    return QTest::qWaitFor([this] { return m_state->inFlight == 0; }, int(timeout.count()));
}

} // namespace velmora::test
