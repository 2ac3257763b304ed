#pragma once

#include "TunnelService.h"

#include <QHash>
#include <QJsonObject>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QLocalSocket;

namespace velmora {

// The tunnel service reached through velmora-tunneld's local socket: one JSON object per line, each
// request answered once by id, stage events pushed in between. Connects on first use and again after
// the daemon went away; a daemon that cannot be reached or does not answer within the timeout makes
// a request fail.
class LocalTunnelService : public TunnelService {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 5000;
    static constexpr char kDefaultSocketPath[] = "/run/velmora/tunneld.sock";

    explicit LocalTunnelService(QString socketPath, QObject *parent = nullptr,
                                int timeoutMs = kDefaultTimeoutMs);
    ~LocalTunnelService() override;

    QCoro::Task<bool> initialize(QString description, QString serviceName) override;
    QCoro::Task<bool> start(QString serverAddress, QString configuration, QString providerId) override;
    void stop() override;
    QCoro::Task<std::optional<QString>> queryStage() override;

private:
    // One awaited answer: filled once, then the waiting coroutine is resumed from the event loop.
    struct Slot {
        std::optional<QJsonObject> value;
        bool done = false;
        std::coroutine_handle<> waiter;
    };
    struct SlotAwaiter {
        std::shared_ptr<Slot> slot;
        bool await_ready() const noexcept { return slot->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
        std::optional<QJsonObject> await_resume() const { return slot->value; }
    };
    static void fill(const std::shared_ptr<Slot> &slot, std::optional<QJsonObject> value);

    QCoro::Task<std::optional<QJsonObject>> request(QJsonObject message);
    QCoro::Task<> sendStop();
    QCoro::Task<bool> ensureConnected();
    void onReadyRead();
    void failAll();
    void reconnectLater();

    QString m_path;
    int m_timeoutMs;
    QLocalSocket *m_socket;
    qint64 m_nextId = 1;
    QHash<qint64, std::shared_ptr<Slot>> m_pending;
    std::vector<std::shared_ptr<Slot>> m_connectWaiters;
    QTimer m_reconnect;
    int m_reconnectAttempts = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace velmora
