#include "LocalTunnelService.h"

#include "log/Log.h"
#include "platform/Platform.h"

#include <QJsonDocument>
#include <QLocalSocket>

namespace velmora {

namespace {

namespace field = shared::field;
namespace op = shared::op;

// The daemon's lines are short; anything this long without a line feed is not the daemon talking.
constexpr qint64 kMaxLineBytes = 1024 * 1024;
// After the daemon went away: how often to look for it again, so its events reach us without a request.
constexpr int kReconnectFirstMs = 250;
constexpr int kReconnectMaxMs = 2000;
constexpr int kReconnectAttempts = 12;

// The service's reason for a refused start, fit for the message bar: one line, printable, short.
QString userText(const QString &reason) {
    QString text;
    for (const QChar c : reason) {
        if (text.size() >= 200)
            break;
        text += c.isPrint() ? c : QChar(u' ');
    }
    text = text.simplified();
    return text.isEmpty() ? QStringLiteral("The tunnel service refused to start the tunnel.")
                          : QStringLiteral("The tunnel service refused to start the tunnel: ") + text;
}

} // namespace

LocalTunnelService::LocalTunnelService(QString socketPath, QObject *parent, LocalTunnelOptions options)
    : TunnelService(parent), m_path(std::move(socketPath)), m_options(options),
      m_socket(new QLocalSocket(this)) {
    connect(m_socket, &QLocalSocket::readyRead, this, &LocalTunnelService::onReadyRead);
    connect(m_socket, &QLocalSocket::connected, this, [this] {
        m_reconnectAttempts = 0;
        m_reconnect.stop();
        for (const auto &waiter : std::exchange(m_connectWaiters, {}))
            waiter.complete(true);
        emit serviceReached();
    });
    // A daemon that went away is looked for again for a while (a restart takes about a second), so its
    // events reach us without waiting for the next request. A daemon that was never there is not.
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        failAll();
        m_reconnectAttempts = 0;
        reconnectLater();
        emit serviceLost();
    });
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this] {
        if (m_socket->state() != QLocalSocket::UnconnectedState)
            return;
        failAll();
        if (m_reconnectAttempts > 0)
            reconnectLater();
    });
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            m_socket->connectToServer(m_path);
    });
}

LocalTunnelService::~LocalTunnelService() {
    // Suspended requests resume after this object is gone: they see it ended and fail.
    m_lifetime.end();
    m_socket->disconnect(this);
    failAll();
}

void LocalTunnelService::failAll() {
    for (const auto &waiter : std::exchange(m_connectWaiters, {}))
        waiter.complete(false);
    for (const Answer &answer : std::exchange(m_pending, {}))
        answer.complete(std::nullopt);
}

void LocalTunnelService::reconnectLater() {
    if (m_reconnect.isActive() || m_reconnectAttempts >= kReconnectAttempts)
        return;
    const int delay = qMin(kReconnectMaxMs, kReconnectFirstMs << qMin(m_reconnectAttempts, 4));
    ++m_reconnectAttempts;
    m_reconnect.start(delay);
}

QCoro::Task<bool> LocalTunnelService::ensureConnected() {
    if (m_socket->state() == QLocalSocket::ConnectedState)
        co_return true;
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        m_socket->connectToServer(m_path); // a Unix socket usually connects or fails right here
    if (m_socket->state() == QLocalSocket::ConnectedState)
        co_return true;
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        co_return false;
    const AliveGuard alive = m_lifetime.guard();
    Completion<bool> connected;
    m_connectWaiters.push_back(connected);
    QTimer::singleShot(m_options.timeoutMs, this, [connected] { connected.complete(false); });
    const bool ok = co_await connected;
    if (!alive)
        co_return false;
    co_return ok && m_socket->state() == QLocalSocket::ConnectedState;
}

// The socket's path proves nothing: whoever can create the file can serve it. The system records who
// serves the socket, and that is what is checked before a private key goes out.
bool LocalTunnelService::servedByExpectedUser() const {
    const std::optional<uint> uid = platform::localServerUid(m_socket->socketDescriptor());
    if (!uid) {
        qCWarning(lcLog) << "tunnel service: cannot tell who serves the socket";
        return false;
    }
    if (*uid != m_options.serverUid) {
        qCWarning(lcLog) << "tunnel service: the socket is served by uid" << *uid << "instead of"
                         << m_options.serverUid;
        return false;
    }
    return true;
}

QCoro::Task<std::optional<QJsonObject>> LocalTunnelService::request(QJsonObject message, int timeoutMs,
                                                                    bool onlyToExpectedServer) {
    const AliveGuard alive = m_lifetime.guard();
    const bool connected = co_await ensureConnected();
    if (!alive)
        co_return std::nullopt;
    if (!connected) {
        qCInfo(lcLog) << "tunnel service unreachable";
        co_return std::nullopt;
    }
    if (onlyToExpectedServer && !servedByExpectedUser())
        co_return std::nullopt;
    const qint64 id = m_nextId++;
    message.insert(field::id, id);
    Answer answer;
    m_pending.insert(id, answer);
    m_socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    QTimer::singleShot(timeoutMs, this, [this, id] {
        const auto late = m_pending.find(id);
        if (late == m_pending.end())
            return;
        qCInfo(lcLog) << "tunnel service did not answer";
        const Answer expired = *late;
        m_pending.erase(late);
        expired.complete(std::nullopt);
    });
    // Nothing of this object is touched after the answer: it may be gone by then.
    const auto reply = co_await answer;
    co_return reply;
}

void LocalTunnelService::onReadyRead() {
    const AliveGuard alive = m_lifetime.guard();
    while (m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine();
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        if (message.value(field::event).toString() == shared::kStageEvent) {
            const QJsonValue stage = message.value(field::stage);
            if (stage.isString()) {
                emit stageEvent(stage.toString());
                if (!alive)
                    return;
            }
            continue;
        }
        const QJsonValue id = message.value(field::id);
        if (!id.isDouble())
            continue; // a refusal without id is followed by the daemon closing the connection
        const auto pending = m_pending.find(id.toInteger());
        if (pending == m_pending.end())
            continue;
        const Answer answer = *pending;
        m_pending.erase(pending);
        answer.complete(message);
    }
    if (m_socket->bytesAvailable() > kMaxLineBytes) {
        qCWarning(lcLog) << "tunnel service sent an over-long line";
        m_socket->abort();
    }
}

QCoro::Task<bool> LocalTunnelService::initialize(QString description, QString serviceName) {
    // Built first: g++ 12 rejects a braced list inside a co_await expression.
    QJsonObject message{
        {field::op, op::initialize}, {field::description, description}, {field::service, serviceName}};
    const auto answer = co_await request(std::move(message), m_options.timeoutMs);
    co_return answer && answer->value(field::ok).toBool();
}

QCoro::Task<bool> LocalTunnelService::start(QString serverAddress, QString configuration,
                                            QString providerId) {
    QJsonObject message{{field::op, op::start},
                        {field::server, serverAddress},
                        {field::config, configuration},
                        {field::provider, providerId}};
    const AliveGuard alive = m_lifetime.guard();
    const auto answer = co_await request(std::move(message), kStartTimeoutMs, true);
    const bool ok = answer && answer->value(field::ok).toBool();
    if (alive && !ok)
        setStartError(answer ? userText(answer->value(field::error).toString())
                             : QStringLiteral("The tunnel service cannot be reached or did not answer."));
    co_return ok;
}

QCoro::Task<> LocalTunnelService::sendStop() {
    QJsonObject message{{field::op, op::stop}};
    co_await request(std::move(message), m_options.timeoutMs);
}

void LocalTunnelService::stop() {
    // Not awaited: the task finishes on its own once the answer or the time limit arrives.
    sendStop();
}

QCoro::Task<std::optional<QString>> LocalTunnelService::queryStage() {
    QJsonObject message{{field::op, op::stage}};
    const auto answer = co_await request(std::move(message), m_options.timeoutMs);
    if (!answer || !answer->value(field::ok).toBool())
        co_return std::nullopt;
    const QJsonValue stage = answer->value(field::stage);
    if (!stage.isString())
        co_return std::nullopt;
    co_return stage.toString();
}

} // namespace velmora
