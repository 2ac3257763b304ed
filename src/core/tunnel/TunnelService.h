#pragma once

#include "TunnelProtocol.h"
#include "TunnelStages.h" // TunnelStage and tunnelStageText(), shared with the service

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace velmora {

// How the client reads the service's stage texts. Only `connected` is acted upon; every other stage
// counts as not connected.

// The stage's own name ("waitingConnection"), as written to the logs.
QString tunnelStageName(TunnelStage stage);
// The answer to a stage query: a missing answer or an unknown text reads as `disconnected`.
TunnelStage tunnelStageFromQuery(const std::optional<QString> &text);
// A stage event: "denied" arrives as `disconnected`, an unknown text as `noConnection`.
TunnelStage tunnelStageFromEvent(const QString &text);

// The local privileged service that brings the WireGuard tunnel up and down.
class TunnelService : public QObject {
    Q_OBJECT
public:
    static constexpr auto &kTunnelName = shared::kTunnelName; // "my_wg_vpn"

    using QObject::QObject;

    // Prepares the service for the named tunnel; may be called repeatedly. False on failure.
    virtual QCoro::Task<bool> initialize(QString description, QString serviceName) = 0;
    // Hands a configuration to the service; completes once the service took the request.
    // False on failure.
    virtual QCoro::Task<bool> start(QString serverAddress, QString configuration, QString providerId) = 0;
    // Asks the service to take the tunnel down. Never waited for.
    virtual void stop() = 0;
    // The stage text the service reports now; absent when it did not answer.
    virtual QCoro::Task<std::optional<QString>> queryStage() = 0;

    // Why the last start that failed failed, as a short text for the user: the service's own reason,
    // or that it could not be reached or did not answer. Read it right after start() returned false.
    QString startError() const { return m_startError; }

signals:
    // A stage text pushed by the service.
    void stageEvent(const QString &text);
    // The connection to the service was lost (the service stopped or crashed), and was made again.
    void serviceLost();
    void serviceReached();

protected:
    void setStartError(QString text) { m_startError = std::move(text); }

private:
    QString m_startError;
};

} // namespace velmora
