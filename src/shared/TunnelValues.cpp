/*
 * Checks the values that vary in a tunnel configuration and lays them out as text.
 * checkTunnelValues runs each value through its parser and reports the first failure;
 * composeTunnelConfig checks nothing itself, so the check has to come first. The parsers hold no
 * state and signal bad input by an absent result. Port and IPv4 parsing share parseDecimal, which
 * keeps their rules on digits and leading zeros the same.
 */
#include "TunnelValues.h"

#include <QList>
#include <QStringList>

namespace velmora::shared {

namespace {

constexpr int kIndent = 10;

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// 1 to maxDigits ASCII digits without a leading zero (a lone "0" is fine).
std::optional<int> parseDecimal(QStringView text, qsizetype maxDigits) {
    // The length limit also protects the sum below: with the callers' limits of 3 and 5 digits,
    // the value stays at 99999 or less and cannot overflow an int.
    if (text.isEmpty() || text.size() > maxDigits || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QString line(const char *key, const QString &value) {
    return QString(kIndent, u' ') + QLatin1String(key) + QStringLiteral(" = ") + value;
}

} // namespace

QString composeTunnelConfig(const TunnelValues &v) {
    using namespace configkey;
    const QStringList lines{
        QLatin1String(interfaceSection),
        line(privateKey, v.privateKey),
        line(address, v.address + QLatin1String(kAddressPrefix)),
        line(dns, QLatin1String(kTunnelDns)),
        line(mtu, QString::number(kTunnelMtu)),
        QString(),
        QString(kIndent, u' ') + QLatin1String(peerSection),
        line(publicKey, v.serverKey),
        line(allowedIps, QLatin1String(kAllowedIps)),
        line(endpoint, v.host + u':' + v.port),
        QString(kIndent, u' '),
    };
    return lines.join(u'\n');
}

QString checkTunnelValues(const TunnelValues &v) {
    if (!isWireGuardKey(v.privateKey))
        return QStringLiteral("PrivateKey is not a WireGuard key");
    // The parsed number serves only the range check; the configuration receives the original text.
    const auto address = parseIpv4(v.address);
    if (!address || !isUsableUnicast(*address))
        return QStringLiteral("Address is not a usable IPv4 address");
    if (!isWireGuardKey(v.serverKey))
        return QStringLiteral("PublicKey is not a WireGuard key");
    if (!isEndpointHost(v.host))
        return QStringLiteral("Endpoint host is neither a usable IPv4 address nor a host name");
    if (!parsePort(v.port))
        return QStringLiteral("Endpoint port is not a number from 1 to 65535");
    return {};
}

std::optional<QByteArray> decodeWireGuardKey(QStringView text) {
    if (text.size() != 44)
        return std::nullopt;
    // Keeps the Latin-1 conversion below lossless, so that the comparison with the re-encoded key
    // is made against the text as it was given.
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    const QByteArray encoded = text.toLatin1();
    const auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding |
                                                                    QByteArray::AbortOnBase64DecodingErrors);
    // Encoding back must give the same text: that rules out the URL alphabet, missing or extra
    // padding and non-zero trailing bits in one go.
    if (!result || result.decoded.size() != 32 || result.decoded.toBase64() != encoded)
        return std::nullopt;
    return result.decoded;
}

bool isWireGuardKey(QStringView text) {
    return decodeWireGuardKey(text).has_value();
}

std::optional<quint32> parseIpv4(QStringView text) {
    // Empty parts are kept by the split, so "1..2.3" yields four parts and fails on the empty one
    // in parseDecimal.
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (QStringView part : parts) {
        const auto octet = parseDecimal(part, 3);
        if (!octet || *octet > 255)
            return std::nullopt;
        address = (address << 8) | quint32(*octet);
    }
    return address;
}

QString ipv4Text(quint32 a) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(a >> 24)
        .arg((a >> 16) & 0xff)
        .arg((a >> 8) & 0xff)
        .arg(a & 0xff);
}

bool isUsableUnicast(quint32 address) {
    const quint32 first = address >> 24;
    return first != 0 && first != 127 && first < 224;
}

bool isHostName(QStringView text) {
    if (text.isEmpty() || text.size() > 253)
        return false;
    const QList<QStringView> labels = text.split(u'.');
    for (QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label)
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-')
                return false;
    }
    return isAsciiLetter(labels.back().front());
}

bool isEndpointHost(QStringView text) {
    if (const auto literal = parseIpv4(text))
        return isUsableUnicast(*literal);
    return isHostName(text);
}

std::optional<quint16> parsePort(QStringView text) {
    const auto value = parseDecimal(text, 5);
    // Five digits can still exceed the range, as "70000" does, so the bound is checked before
    // narrowing to 16 bits.
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return quint16(*value);
}

} // namespace velmora::shared
