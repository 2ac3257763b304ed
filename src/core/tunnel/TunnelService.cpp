#include "TunnelService.h"

#include <array>
#include <utility>

namespace velmora {

namespace {
constexpr std::array<std::pair<TunnelStage, const char *>, 11> kStages{{
    {TunnelStage::connected, "connected"},
    {TunnelStage::connecting, "connecting"},
    {TunnelStage::disconnecting, "disconnecting"},
    {TunnelStage::disconnected, "disconnected"},
    {TunnelStage::waitingConnection, "wait_connection"},
    {TunnelStage::authenticating, "authenticating"},
    {TunnelStage::reconnect, "reconnect"},
    {TunnelStage::noConnection, "no_connection"},
    {TunnelStage::preparing, "prepare"},
    {TunnelStage::denied, "denied"},
    {TunnelStage::exiting, "exiting"},
}};

std::optional<TunnelStage> fromText(const QString &text) {
    for (const auto &[stage, serviceText] : kStages)
        if (text == QLatin1String(serviceText))
            return stage;
    return std::nullopt;
}
} // namespace

QString tunnelStageName(TunnelStage stage) {
    switch (stage) {
    case TunnelStage::connected: return QStringLiteral("connected");
    case TunnelStage::connecting: return QStringLiteral("connecting");
    case TunnelStage::disconnecting: return QStringLiteral("disconnecting");
    case TunnelStage::disconnected: return QStringLiteral("disconnected");
    case TunnelStage::waitingConnection: return QStringLiteral("waitingConnection");
    case TunnelStage::authenticating: return QStringLiteral("authenticating");
    case TunnelStage::reconnect: return QStringLiteral("reconnect");
    case TunnelStage::noConnection: return QStringLiteral("noConnection");
    case TunnelStage::preparing: return QStringLiteral("preparing");
    case TunnelStage::denied: return QStringLiteral("denied");
    case TunnelStage::exiting: return QStringLiteral("exiting");
    }
    return QStringLiteral("disconnected");
}

QString tunnelStageText(TunnelStage stage) {
    for (const auto &[s, serviceText] : kStages)
        if (s == stage)
            return QString::fromLatin1(serviceText);
    return QStringLiteral("disconnected");
}

TunnelStage tunnelStageFromQuery(const std::optional<QString> &text) {
    if (!text)
        return TunnelStage::disconnected;
    return fromText(*text).value_or(TunnelStage::disconnected);
}

TunnelStage tunnelStageFromEvent(const QString &text) {
    const auto stage = fromText(text);
    if (!stage)
        return TunnelStage::noConnection;
    return *stage == TunnelStage::denied ? TunnelStage::disconnected : *stage;
}

} // namespace velmora
