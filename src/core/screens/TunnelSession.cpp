/*
 * Flips the endpoint port between 443 and 3075, signalling each change.
 */
#include "TunnelSession.h"

namespace velmora {

void TunnelSession::toggleEndpointPort() {
    m_port = m_port == QLatin1String("443") ? QStringLiteral("3075") : QStringLiteral("443");
    emit endpointPortChanged();
}

} // namespace velmora
