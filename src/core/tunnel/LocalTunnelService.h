#pragma once

#include "TunnelService.h"
#include "async/Async.h"

#include <QHash>
#include <QJsonObject>
#include <QTimer>

#include <optional>
#include <vector>

class QLocalSocket;

namespace velmora {

struct LocalTunnelOptions {
    // How long connecting and every request but start may take.
    int timeoutMs = 5000;
    // Who must serve the socket before a configuration (it holds the private key) is written to it.
    uint serverUid = 0; // root
};

// The tunnel service reached through velmora-tunneld's local socket (TunnelProtocol.h): one JSON object
// per line, each request answered once by id, stage events pushed in between. Connects on first use
// and again after the daemon went away; a daemon that cannot be reached or does not answer within the
// time limit makes a request fail.
class LocalTunnelService : public TunnelService {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = LocalTunnelOptions{}.timeoutMs;
    // A start is given longer than the daemon's own bound for answering one: giving up earlier would
    // report a failure for a tunnel that then comes up, and the retry would tear it down again.
    static constexpr int kStartTimeoutMs = shared::kStartAnswerWithinMs + 5000;
    static_assert(kStartTimeoutMs > shared::kStartAnswerWithinMs);
    static constexpr auto &kDefaultSocketPath = shared::kSocketPath;

    explicit LocalTunnelService(QString socketPath, QObject *parent = nullptr,
                                LocalTunnelOptions options = {});
    ~LocalTunnelService() override;

    QCoro::Task<bool> initialize(QString description, QString serviceName) override;
    QCoro::Task<bool> start(QString serverAddress, QString configuration, QString providerId) override;
    void stop() override;
    QCoro::Task<std::optional<QString>> queryStage() override;

private:
    using Answer = Completion<std::optional<QJsonObject>>;

    QCoro::Task<std::optional<QJsonObject>> request(QJsonObject message, int timeoutMs,
                                                    bool onlyToExpectedServer = false);
    QCoro::Task<> sendStop();
    QCoro::Task<bool> ensureConnected();
    bool servedByExpectedUser() const;
    void onReadyRead();
    void failAll();
    void reconnectLater();

    QString m_path;
    LocalTunnelOptions m_options;
    QLocalSocket *m_socket;
    qint64 m_nextId = 1;
    QHash<qint64, Answer> m_pending;
    std::vector<Completion<bool>> m_connectWaiters;
    QTimer m_reconnect;
    int m_reconnectAttempts = 0;
    Lifetime m_lifetime;
};

} // namespace velmora
