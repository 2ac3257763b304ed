#pragma once

#include "TunnelConfigCheck.h"
#include "TunnelStages.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

namespace velmora::tunneld {

// The stage texts the daemon reports, from the table the client reads them with.
namespace stage {
inline const QString connected = tunnelStageText(TunnelStage::connected);
inline const QString connecting = tunnelStageText(TunnelStage::connecting);
inline const QString disconnecting = tunnelStageText(TunnelStage::disconnecting);
inline const QString disconnected = tunnelStageText(TunnelStage::disconnected);
inline const QString reconnect = tunnelStageText(TunnelStage::reconnect);
inline const QString noConnection = tunnelStageText(TunnelStage::noConnection);
} // namespace stage

// What brings the tunnel up and down. Calls arrive queued, one at a time, in request order; each
// start() ends with exactly one startFinished() and each stop() with exactly one stopFinished(), so
// the caller can match answers to requests by order.
//
// From a start until the stop, nothing may leave the machine outside the tunnel: a start that fails or
// replaces a running tunnel, and a tunnel that is lost while up, keep everything else blocked and report
// "no_connection" until the next successful start or the stop. Only stop() lifts the block.
class TunnelBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // startFinished() comes by `deadline` at the latest: what is not up by then is taken down again
    // and the start fails.
    virtual void start(const velmora::tunneld::TunnelConfig &config, QDeadlineTimer deadline) = 0;
    virtual void stop() = 0;
    // The tunnel is wanted up but none runs (the service starts again after a crash): block everything
    // as after a failed start and report "no_connection". Synchronous; called before callers are served.
    virtual void hold() = 0;

signals:
    void stageChanged(const QString &stage);
    void startFinished(bool ok, const QString &error);
    void stopFinished();
};

} // namespace velmora::tunneld
