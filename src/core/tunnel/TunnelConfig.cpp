/*
 * Both functions flatten the endpoint into five strings and forward them to the shared code.
 */
#include "TunnelConfig.h"

#include "TunnelValues.h"

namespace velmora {

QString composeTunnelConfig(const QString &privateKey, const QString &address, const TunnelEndpoint &server,
                            const QString &port) {
    return shared::composeTunnelConfig({privateKey, address, server.publicKey, server.host, port});
}

QString checkTunnelConfigValues(const QString &privateKey, const QString &address,
                                const TunnelEndpoint &server, const QString &port) {
    // Same order as in composeTunnelConfig: all five are QString, so a swapped pair would still
    // compile.
    return shared::checkTunnelValues({privateKey, address, server.publicKey, server.host, port});
}

} // namespace velmora
