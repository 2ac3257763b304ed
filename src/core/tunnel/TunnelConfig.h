#pragma once

#include <QString>

namespace velmora {

// A server as the catalogue lists it: its WireGuard public key ("publickey") and address ("ip").
struct TunnelEndpoint {
    QString publicKey;
    QString host;
};

// The WireGuard configuration handed to the tunnel service. It carries the private key: never log it.
// The layout and its fixed parts are shared with the service (TunnelValues.h).
QString composeTunnelConfig(const QString &privateKey, const QString &address, const TunnelEndpoint &server,
                            const QString &port);

// Empty when the service will accept the configuration composed from these values; otherwise a short
// reason that quotes none of them (one of them is a private key). This is the service's own check, so
// a value refused here would be refused there, and the other way round.
QString checkTunnelConfigValues(const QString &privateKey, const QString &address,
                                const TunnelEndpoint &server, const QString &port);

} // namespace velmora
