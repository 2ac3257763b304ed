#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace velmora {

// The stages the local tunnel service reports. The service uses four of them (disconnected,
// connecting, connected, disconnecting); the client reads any of the eleven.
enum class TunnelStage {
    connected,
    connecting,
    disconnecting,
    disconnected,
    waitingConnection,
    authenticating,
    reconnect,
    noConnection,
    preparing,
    denied,
    exiting,
};

// The text that stands for the stage on the wire ("wait_connection").
QString tunnelStageText(TunnelStage stage);
// The stage whose text this is exactly; absent for any other text.
std::optional<TunnelStage> tunnelStageForText(QStringView text);

} // namespace velmora
