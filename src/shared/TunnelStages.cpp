/*
 * Translates between tunnel stages and their wire texts. Both directions scan the same table, so
 * one row serves reading and writing alike.
 */
#include "TunnelStages.h"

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
} // namespace

QString tunnelStageText(TunnelStage stage) {
    for (const auto &[s, text] : kStages)
        if (s == stage)
            return QString::fromLatin1(text);
    // Reached only for a value without a row in kStages, which then reads as an ordinary stage
    // instead of failing.
    return QStringLiteral("disconnected");
}

std::optional<TunnelStage> tunnelStageForText(QStringView text) {
    // The comparison is exact and case-sensitive: "Connected" matches no row.
    for (const auto &[stage, stageText] : kStages)
        if (text == QLatin1String(stageText))
            return stage;
    return std::nullopt;
}

} // namespace velmora
