#pragma once

// The WireGuard configuration the client composes and the tunnel service applies: its layout, its fixed
// parts and the checks on the values that vary. Both sides use these very functions, so a value the
// client lets through is one the service accepts, and the other way round.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmora::shared {

// The fixed parts of every configuration.
inline constexpr char kTunnelDns[] = "10.0.0.1";
inline constexpr int kTunnelMtu = 1320;
inline constexpr char kAllowedIps[] = "0.0.0.0/0";
inline constexpr char kAddressPrefix[] = "/32";

// Section and key names of the configuration text.
namespace configkey {
inline constexpr char interfaceSection[] = "[Interface]";
inline constexpr char peerSection[] = "[Peer]";
inline constexpr char privateKey[] = "PrivateKey";
inline constexpr char address[] = "Address";
inline constexpr char dns[] = "DNS";
inline constexpr char mtu[] = "MTU";
inline constexpr char publicKey[] = "PublicKey";
inline constexpr char allowedIps[] = "AllowedIPs";
inline constexpr char endpoint[] = "Endpoint";
} // namespace configkey

// What varies from one configuration to the next, as text, exactly as it goes into the configuration.
struct TunnelValues {
    QString privateKey; // the client's, from the store
    QString address;    // the client's tunnel address, without prefix
    QString serverKey;  // the server's public key
    QString host;       // the server's address or name
    QString port;       // the endpoint port
};

// The configuration text: "[Interface]" first, every further line indented by ten spaces, an empty
// line between the sections, and a last line of ten spaces without a line feed. It carries the private
// key: never log it. The values go in as they are; check them first.
QString composeTunnelConfig(const TunnelValues &values);

// Empty when the values make a configuration the service accepts; otherwise a short reason that
// names the configuration key at fault and quotes no value (one of them is a private key). Whatever
// passes cannot add lines, keys or blanks to the text.
QString checkTunnelValues(const TunnelValues &values);

// A WireGuard key: 44 characters of standard base64 with one "=" of padding, decoding to exactly 32
// bytes, in the one canonical spelling (unused low bits zero) that WireGuard itself accepts.
std::optional<QByteArray> decodeWireGuardKey(QStringView text);
bool isWireGuardKey(QStringView text);

// A dotted quad of ASCII decimal numbers 0-255, in host order. Leading zeros ("010.0.0.1") are refused:
// some resolvers read them as octal, so the address would mean something else to the tunnel.
std::optional<quint32> parseIpv4(QStringView text);
QString ipv4Text(quint32 address);
// An address a tunnel can use as its own or as its peer: not in 0/8, not loopback, not multicast or
// reserved (224/3).
bool isUsableUnicast(quint32 address);

// Labels of ASCII letters, digits and "-" (1-63 characters, no "-" at either end) joined by single
// dots, 253 characters at most, no trailing dot. The last label must begin with a letter: otherwise the
// name is an address in disguise ("10.0.0.256", "0x7f000001", which the system resolver would read
// as 127.0.0.1) or a mistyped one.
bool isHostName(QStringView text);

// The endpoint's host: a usable IPv4 address or a host name.
bool isEndpointHost(QStringView text);

// 1-65535, ASCII decimal digits, no sign, no leading zero.
std::optional<quint16> parsePort(QStringView text);

} // namespace velmora::shared
