#include "TunnelConfigCheck.h"

#include <QList>
#include <QMap>
#include <QStringList>

namespace velmora::tunneld {

namespace {

constexpr qsizetype kMaxConfigLength = 4096;
constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 1500;

enum class Section { none, interface, peer };

std::optional<QByteArray> parseKey(QStringView text) {
    if (text.size() != 44 || text.back() != u'=')
        return std::nullopt;
    for (qsizetype i = 0; i < 43; ++i) {
        const QChar c = text[i];
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'+' && c != u'/')
            return std::nullopt;
    }
    const QByteArray latin = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must give the same text: rejects stray low bits in the last character.
    if (!decoded || decoded.decoded.size() != 32 || decoded.decoded.toBase64() != latin)
        return std::nullopt;
    return decoded.decoded;
}

// A unicast address a tunnel can use: not 0/8, loopback, multicast or reserved.
bool isUsableUnicast(quint32 a) {
    const quint32 first = a >> 24;
    return first != 0 && first != 127 && first < 224;
}

std::optional<int> parseDecimal(QStringView text, int maxDigits) {
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

std::optional<quint32> parseIpv4(QStringView text) {
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (QStringView part : parts) {
        const auto octet = parseDecimal(part, 3);
        if (!octet || *octet > 255 || (part.size() > 1 && part.front() == u'0'))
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

bool isHostName(QStringView text) {
    if (text.isEmpty() || text.size() > 253)
        return false;
    bool allDigitsAndDots = true;
    for (QStringView label : text.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label) {
            const bool digit = c >= u'0' && c <= u'9';
            const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            if (!digit && !letter && c != u'-')
                return false;
            allDigitsAndDots = allDigitsAndDots && digit;
        }
    }
    // "1.2.3.999" is a broken address, not a name.
    return !allDigitsAndDots;
}

ConfigCheck parseTunnelConfig(const QString &text) {
    auto fail = [](QString why) { return ConfigCheck{std::nullopt, std::move(why)}; };

    if (text.size() > kMaxConfigLength)
        return fail(QStringLiteral("configuration too long"));
    for (QChar c : text) {
        if (c == u'\n')
            continue;
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return fail(QStringLiteral("configuration contains a control or non-ASCII character"));
    }

    struct Seen {
        int sections = 0;
        QMap<QString, QString> keys;
    };
    Seen interface;
    Seen peer;
    Section section = Section::none;

    const auto lines = QStringView(text).split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QStringView line = lines[n].trimmed();
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        if (line.isEmpty())
            continue;
        if (line.front() == u'[') {
            if (line == u"[Interface]") {
                section = Section::interface;
                if (++interface.sections > 1)
                    return fail(where + QStringLiteral("more than one [Interface] section"));
            } else if (line == u"[Peer]") {
                section = Section::peer;
                if (++peer.sections > 1)
                    return fail(where + QStringLiteral("more than one [Peer] section"));
            } else {
                return fail(where + QStringLiteral("unknown section"));
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            return fail(where + QStringLiteral("expected Key = Value"));
        const QString key = line.first(eq).trimmed().toString();
        const QString value = line.sliced(eq + 1).trimmed().toString();
        if (section == Section::none)
            return fail(where + QStringLiteral("key outside a section"));
        static const QStringList interfaceKeys{"PrivateKey", "Address", "DNS", "MTU"};
        static const QStringList peerKeys{"PublicKey", "AllowedIPs", "Endpoint"};
        const QStringList &allowed = section == Section::interface ? interfaceKeys : peerKeys;
        Seen &seen = section == Section::interface ? interface : peer;
        // The key is plain printable ASCII here; cap it so an error line stays short.
        if (!allowed.contains(key))
            return fail(where + QStringLiteral("key %1 is not allowed in this section").arg(key.left(32)));
        if (seen.keys.contains(key))
            return fail(where + QStringLiteral("key %1 given twice").arg(key));
        if (value.isEmpty())
            return fail(where + QStringLiteral("key %1 has no value").arg(key));
        seen.keys.insert(key, value);
    }

    if (interface.sections != 1)
        return fail(QStringLiteral("missing [Interface] section"));
    if (peer.sections != 1)
        return fail(QStringLiteral("missing [Peer] section"));
    for (const auto &key : {"PrivateKey", "Address", "DNS", "MTU"})
        if (!interface.keys.contains(key))
            return fail(QStringLiteral("[Interface] lacks %1").arg(key));
    for (const auto &key : {"PublicKey", "AllowedIPs", "Endpoint"})
        if (!peer.keys.contains(key))
            return fail(QStringLiteral("[Peer] lacks %1").arg(key));

    TunnelConfig config;
    const auto privateKey = parseKey(interface.keys["PrivateKey"]);
    if (!privateKey)
        return fail(QStringLiteral("PrivateKey is not the base64 text of 32 bytes"));
    config.privateKey = *privateKey;

    const QString address = interface.keys["Address"];
    if (!address.endsWith(u"/32"))
        return fail(QStringLiteral("Address must be one IPv4 address with prefix /32"));
    const auto ip = parseIpv4(QStringView(address).chopped(3));
    if (!ip || !isUsableUnicast(*ip))
        return fail(QStringLiteral("Address must be one IPv4 address with prefix /32"));
    config.address = *ip;

    const auto dns = parseIpv4(interface.keys["DNS"]);
    if (!dns || !isUsableUnicast(*dns))
        return fail(QStringLiteral("DNS must be one IPv4 address"));
    config.dns = *dns;

    const auto mtu = parseDecimal(interface.keys["MTU"], 5);
    if (!mtu || *mtu < kMinMtu || *mtu > kMaxMtu)
        return fail(QStringLiteral("MTU must be a number from %1 to %2").arg(kMinMtu).arg(kMaxMtu));
    config.mtu = *mtu;

    const auto publicKey = parseKey(peer.keys["PublicKey"]);
    if (!publicKey)
        return fail(QStringLiteral("PublicKey is not the base64 text of 32 bytes"));
    config.peerPublicKey = *publicKey;

    if (peer.keys["AllowedIPs"] != u"0.0.0.0/0")
        return fail(QStringLiteral("AllowedIPs must be 0.0.0.0/0"));

    const QString endpoint = peer.keys["Endpoint"];
    const qsizetype colon = endpoint.lastIndexOf(u':');
    if (colon <= 0)
        return fail(QStringLiteral("Endpoint must be host:port"));
    const QStringView host = QStringView(endpoint).first(colon);
    const auto port = parseDecimal(QStringView(endpoint).sliced(colon + 1), 5);
    if (!port || *port < 1 || *port > 65535)
        return fail(QStringLiteral("Endpoint port must be a number from 1 to 65535"));
    if (const auto literal = parseIpv4(host)) {
        if (!isUsableUnicast(*literal))
            return fail(QStringLiteral("Endpoint address is not usable"));
    } else if (!isHostName(host)) {
        return fail(QStringLiteral("Endpoint host must be an IPv4 address or a host name"));
    }
    config.endpointHost = host.toString();
    config.endpointPort = quint16(*port);

    return ConfigCheck{std::move(config), {}};
}

} // namespace velmora::tunneld
