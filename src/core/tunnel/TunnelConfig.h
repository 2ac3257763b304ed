#pragma once

#include <QString>

namespace velmora {

// A server as the catalogue lists it: its WireGuard public key ("publickey") and address ("ip").
struct TunnelEndpoint {
    QString publicKey;
    QString host;
};

// The WireGuard configuration handed to the tunnel service. It carries the private key: never log it.
// The layout (ten-space indent, trailing indent without a line feed) is what the service has always
// been given; keep it byte for byte.
QString composeTunnelConfig(const QString &privateKey, const QString &address, const TunnelEndpoint &server,
                            const QString &port);

// Empty when the values are safe to put into the configuration; otherwise a short reason that quotes
// none of them (one of them is a private key). Whatever passes cannot add lines or keys to the text.
QString checkTunnelConfigValues(const QString &privateKey, const QString &address,
                                const TunnelEndpoint &server, const QString &port);

// 44 characters of standard base64 with one "=" of padding, decoding to exactly 32 bytes, in the one
// canonical spelling (unused low bits zero) that WireGuard itself accepts.
bool isWireGuardKey(const QString &text);
// A dotted quad of decimal numbers 0-255, ASCII digits only. Leading zeros ("010.0.0.1") are refused:
// some resolvers read them as octal, so the address would mean something else to the tunnel.
bool isIPv4Address(const QString &text);
// Labels of ASCII letters, digits and "-" (1-63 characters, no "-" at either end) joined by single
// dots, 253 characters at most, no trailing dot. A name whose last label is all digits is refused:
// it is a mistyped address ("10.0.0.256"), not a name.
bool isHostName(const QString &text);

} // namespace velmora
