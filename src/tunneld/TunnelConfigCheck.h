#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::tunneld {

// A WireGuard client configuration that passed every check. Keys are the raw 32 bytes.
struct TunnelConfig {
    QByteArray privateKey;
    quint32 address = 0; // IPv4, host order; always a /32
    quint32 dns = 0;
    int mtu = 0;
    QByteArray peerPublicKey;
    QString endpointHost; // an IPv4 literal or a host name still to be resolved
    quint16 endpointPort = 0;
};

struct ConfigCheck {
    std::optional<TunnelConfig> config;
    QString error; // set when config is absent; a line number and the kind of fault, never text from it
};

// Accepts exactly the texts the client composes (TunnelValues.h) from values that pass the shared
// checks: one [Interface] with PrivateKey, Address, DNS and MTU, one [Peer] with PublicKey, AllowedIPs
// and Endpoint, laid out byte for byte as the client writes them. Everything else is refused, because
// the text comes from an unprivileged caller and is applied by root.
ConfigCheck parseTunnelConfig(const QString &text);

} // namespace velmora::tunneld
