#pragma once

#include "TunnelConfigCheck.h"

#include <QObject>
#include <QString>

namespace velmora::tunneld {

// The stage texts the daemon reports.
namespace stage {
inline const QString connected = QStringLiteral("connected");
inline const QString connecting = QStringLiteral("connecting");
inline const QString disconnecting = QStringLiteral("disconnecting");
inline const QString disconnected = QStringLiteral("disconnected");
} // namespace stage

// What brings the tunnel up and down. Calls arrive queued, one at a time, in request order; each
// start() ends with exactly one startFinished() and each stop() with exactly one stopFinished(), so
// the caller can match answers to requests by order.
class TunnelBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(const velmora::tunneld::TunnelConfig &config) = 0;
    virtual void stop() = 0;

signals:
    void stageChanged(const QString &stage);
    void startFinished(bool ok, const QString &error);
    void stopFinished();
};

} // namespace velmora::tunneld
