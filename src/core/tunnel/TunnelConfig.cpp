#include "TunnelConfig.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace velmora {

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAllDigits(QStringView text) {
    for (QChar c : text)
        if (!isAsciiDigit(c))
            return false;
    return !text.isEmpty();
}

// 1-65535, decimal, no sign, no leading zero.
bool isPort(const QString &text) {
    if (!isAllDigits(text) || text.size() > 5 || text.front() == u'0')
        return false;
    return text.toInt() <= 65535;
}

} // namespace

QString composeTunnelConfig(const QString &privateKey, const QString &address, const TunnelEndpoint &server,
                            const QString &port) {
    const QString indent(10, u' ');
    const QStringList lines{
        QStringLiteral("[Interface]"),
        indent + QStringLiteral("PrivateKey = ") + privateKey,
        indent + QStringLiteral("Address = ") + address + QStringLiteral("/32"),
        indent + QStringLiteral("DNS = 10.0.0.1"),
        indent + QStringLiteral("MTU = 1320"),
        QString(),
        indent + QStringLiteral("[Peer]"),
        indent + QStringLiteral("PublicKey = ") + server.publicKey,
        indent + QStringLiteral("AllowedIPs = 0.0.0.0/0"),
        indent + QStringLiteral("Endpoint = ") + server.host + u':' + port,
        indent,
    };
    return lines.join(u'\n');
}

QString checkTunnelConfigValues(const QString &privateKey, const QString &address,
                                const TunnelEndpoint &server, const QString &port) {
    if (!isWireGuardKey(privateKey))
        return QStringLiteral("private key is not a WireGuard key");
    if (!isIPv4Address(address))
        return QStringLiteral("tunnel address is not an IPv4 address");
    if (!isWireGuardKey(server.publicKey))
        return QStringLiteral("server key is not a WireGuard key");
    if (!isIPv4Address(server.host) && !isHostName(server.host))
        return QStringLiteral("server host is neither an IPv4 address nor a host name");
    if (!isPort(port))
        return QStringLiteral("port is not a number from 1 to 65535");
    return {};
}

bool isWireGuardKey(const QString &text) {
    if (text.size() != 44)
        return false;
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    const QByteArray encoded = text.toLatin1();
    const auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding |
                                                                    QByteArray::AbortOnBase64DecodingErrors);
    // Encoding back must give the same text: that rules out the URL alphabet, missing or extra
    // padding and non-zero trailing bits in one go.
    return result && result.decoded.size() == 32 && result.decoded.toBase64() == encoded;
}

bool isIPv4Address(const QString &text) {
    const QList<QStringView> parts = QStringView(text).split(u'.');
    if (parts.size() != 4)
        return false;
    for (QStringView part : parts) {
        if (!isAllDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool isHostName(const QString &text) {
    if (text.isEmpty() || text.size() > 253)
        return false;
    const QList<QStringView> labels = QStringView(text).split(u'.');
    for (QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label)
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-')
                return false;
    }
    return !isAllDigits(labels.back());
}

} // namespace velmora
