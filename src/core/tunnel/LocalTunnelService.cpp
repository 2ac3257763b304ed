#include "LocalTunnelService.h"

#include "log/Log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLocalSocket>

namespace velmora {

namespace {

// The daemon's lines are short; anything this long without a line feed is not the daemon talking.
constexpr qint64 kMaxLineBytes = 1024 * 1024;
// After the daemon went away: how often to look for it again, so its events reach us without a request.
constexpr int kReconnectFirstMs = 250;
constexpr int kReconnectMaxMs = 2000;
constexpr int kReconnectAttempts = 12;

} // namespace

LocalTunnelService::LocalTunnelService(QString socketPath, QObject *parent, int timeoutMs)
    : TunnelService(parent), m_path(std::move(socketPath)), m_timeoutMs(timeoutMs),
      m_socket(new QLocalSocket(this)) {
    connect(m_socket, &QLocalSocket::readyRead, this, &LocalTunnelService::onReadyRead);
    connect(m_socket, &QLocalSocket::connected, this, [this] {
        m_reconnectAttempts = 0;
        m_reconnect.stop();
        for (const auto &slot : std::exchange(m_connectWaiters, {}))
            fill(slot, QJsonObject{});
    });
    // A daemon that went away is looked for again for a while (a restart takes about a second), so its
    // events reach us without waiting for the next request. A daemon that was never there is not.
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        failAll();
        m_reconnectAttempts = 0;
        reconnectLater();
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
    // Suspended requests resume after this object is gone: they see the token dead and fail.
    m_alive.reset();
    m_socket->disconnect(this);
    failAll();
}

void LocalTunnelService::fill(const std::shared_ptr<Slot> &slot, std::optional<QJsonObject> value) {
    if (slot->done)
        return;
    slot->done = true;
    slot->value = std::move(value);
    // Resumed from the event loop, never from inside a socket signal that is still running.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [slot] {
            if (auto h = std::exchange(slot->waiter, {}))
                h.resume();
        },
        Qt::QueuedConnection);
}

void LocalTunnelService::failAll() {
    for (const auto &slot : std::exchange(m_connectWaiters, {}))
        fill(slot, std::nullopt);
    const auto pending = std::exchange(m_pending, {});
    for (const auto &slot : pending)
        fill(slot, std::nullopt);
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
    if (m_socket->state() == QLocalSocket::UnconnectedState) {
        m_socket->connectToServer(m_path); // a Unix socket usually connects or fails right here
    }
    if (m_socket->state() == QLocalSocket::ConnectedState)
        co_return true;
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        co_return false;
    auto slot = std::make_shared<Slot>();
    m_connectWaiters.push_back(slot);
    QTimer::singleShot(m_timeoutMs, this, [slot] { fill(slot, std::nullopt); });
    const std::weak_ptr<int> alive = m_alive;
    // A named awaiter: g++ 12 destroys a temporary one inside co_await twice.
    SlotAwaiter awaiter{slot};
    const auto connected = co_await awaiter;
    if (alive.expired())
        co_return false;
    co_return connected.has_value() && m_socket->state() == QLocalSocket::ConnectedState;
}

QCoro::Task<std::optional<QJsonObject>> LocalTunnelService::request(QJsonObject message) {
    const std::weak_ptr<int> alive = m_alive;
    const bool connected = co_await ensureConnected();
    if (alive.expired())
        co_return std::nullopt;
    if (!connected) {
        qCInfo(lcLog) << "tunnel service unreachable";
        co_return std::nullopt;
    }
    const qint64 id = m_nextId++;
    message.insert(QStringLiteral("id"), id);
    auto slot = std::make_shared<Slot>();
    m_pending.insert(id, slot);
    m_socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    QTimer::singleShot(m_timeoutMs, this, [this, id] {
        if (const auto late = m_pending.take(id)) {
            qCInfo(lcLog) << "tunnel service did not answer";
            fill(late, std::nullopt);
        }
    });
    // Nothing of this object is touched after the answer: it may be gone by then.
    SlotAwaiter awaiter{slot};
    auto answer = co_await awaiter;
    co_return answer;
}

void LocalTunnelService::onReadyRead() {
    const std::weak_ptr<int> alive = m_alive;
    while (m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine();
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        if (message.value(QStringLiteral("event")) == QStringLiteral("stage")) {
            const QJsonValue stage = message.value(QStringLiteral("stage"));
            if (stage.isString()) {
                emit stageEvent(stage.toString());
                if (alive.expired())
                    return;
            }
            continue;
        }
        const QJsonValue id = message.value(QStringLiteral("id"));
        if (!id.isDouble())
            continue; // a refusal without id is followed by the daemon closing the connection
        if (const auto slot = m_pending.take(id.toInteger()))
            fill(slot, message);
    }
    if (m_socket->bytesAvailable() > kMaxLineBytes) {
        qCWarning(lcLog) << "tunnel service sent an over-long line";
        m_socket->abort();
    }
}

QCoro::Task<bool> LocalTunnelService::initialize(QString description, QString serviceName) {
    // Built first: g++ 12 rejects a braced list inside a co_await expression.
    QJsonObject message{{QStringLiteral("op"), QStringLiteral("initialize")},
                        {QStringLiteral("description"), description},
                        {QStringLiteral("service"), serviceName}};
    const auto answer = co_await request(std::move(message));
    co_return answer && answer->value(QStringLiteral("ok")).toBool();
}

QCoro::Task<bool> LocalTunnelService::start(QString serverAddress, QString configuration,
                                            QString providerId) {
    QJsonObject message{{QStringLiteral("op"), QStringLiteral("start")},
                        {QStringLiteral("server"), serverAddress},
                        {QStringLiteral("config"), configuration},
                        {QStringLiteral("provider"), providerId}};
    const auto answer = co_await request(std::move(message));
    co_return answer && answer->value(QStringLiteral("ok")).toBool();
}

QCoro::Task<> LocalTunnelService::sendStop() {
    QJsonObject message{{QStringLiteral("op"), QStringLiteral("stop")}};
    co_await request(std::move(message));
}

void LocalTunnelService::stop() {
    // Not awaited: the task finishes on its own once the answer or the timeout arrives.
    sendStop();
}

QCoro::Task<std::optional<QString>> LocalTunnelService::queryStage() {
    QJsonObject message{{QStringLiteral("op"), QStringLiteral("stage")}};
    const auto answer = co_await request(std::move(message));
    if (!answer || !answer->value(QStringLiteral("ok")).toBool())
        co_return std::nullopt;
    const QJsonValue stage = answer->value(QStringLiteral("stage"));
    if (!stage.isString())
        co_return std::nullopt;
    co_return stage.toString();
}

} // namespace velmora
