/*
 * Converts stage texts to TunnelStage values, and values to their names for the logs. Both readers
 * parse through tunnelStageForText and differ in what they make of a text it does not know and of
 * `denied`: a query keeps that stage, an event does not.
 */
#include "TunnelService.h"

namespace velmora {

QString tunnelStageName(TunnelStage stage) {
    switch (stage) {
    case TunnelStage::connected:
        return QStringLiteral("connected");
    case TunnelStage::connecting:
        return QStringLiteral("connecting");
    case TunnelStage::disconnecting:
        return QStringLiteral("disconnecting");
    case TunnelStage::disconnected:
        return QStringLiteral("disconnected");
    case TunnelStage::waitingConnection:
        return QStringLiteral("waitingConnection");
    case TunnelStage::authenticating:
        return QStringLiteral("authenticating");
    case TunnelStage::reconnect:
        return QStringLiteral("reconnect");
    case TunnelStage::noConnection:
        return QStringLiteral("noConnection");
    case TunnelStage::preparing:
        return QStringLiteral("preparing");
    case TunnelStage::denied:
        return QStringLiteral("denied");
    case TunnelStage::exiting:
        return QStringLiteral("exiting");
    }
    // Reached only by a value that has no case above, such as one cast from an integer.
    return QStringLiteral("disconnected");
}

TunnelStage tunnelStageFromQuery(const std::optional<QString> &text) {
    if (!text)
        return TunnelStage::disconnected;
    return tunnelStageForText(*text).value_or(TunnelStage::disconnected);
}

TunnelStage tunnelStageFromEvent(const QString &text) {
    const auto stage = tunnelStageForText(text);
    if (!stage)
        return TunnelStage::noConnection;
    // Past the check above, `stage` holds a value, so it can be dereferenced here.
    return *stage == TunnelStage::denied ? TunnelStage::disconnected : *stage;
}

} // namespace velmora
