/*
 * Turns configuration text into a TunnelConfig in two passes, and gives back either the config or
 * the reason for refusal. The first pass bounds the length and character set, then sorts the lines
 * into one set of keys per section, stopping at the first fault. The second takes the values out
 * of those sets, checks them, composes the text again from them and demands that it equal the
 * input. Only then are the values decoded, so the decoding at the end relies on each earlier check
 * having passed.
 */
#include "TunnelConfigCheck.h"

#include "TunnelValues.h"

#include <QList>
#include <QMap>
#include <QStringList>

namespace velmora::tunneld {

namespace {

using namespace velmora::shared;

// Counted in UTF-16 units; a text of exactly this length is still accepted.
constexpr qsizetype kMaxConfigLength = 4096;

// The reading starts in none and leaves it at the first header, never to return.
enum class Section { none, interface, peer };

} // namespace

ConfigCheck parseTunnelConfig(const QString &text) {
    auto fail = [](QString why) { return ConfigCheck{std::nullopt, std::move(why)}; };

    if (text.size() > kMaxConfigLength)
        return fail(QStringLiteral("configuration too long"));
    // Line feed is the one control character let through, so a tab or the carriage return of a
    // CRLF ending is refused here, before trimmed() below could hide it.
    for (QChar c : text) {
        if (c == u'\n')
            continue;
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return fail(QStringLiteral("configuration contains a control or non-ASCII character"));
    }

    // First read it as sections of keys, so a refusal can say what is wrong (an unknown key, a second
    // peer) rather than only that the text differs from what the client writes.
    struct Seen {
        // Counts headers, so a section that is absent can be told from one that is present but
        // empty.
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
            if (line == QLatin1String(configkey::interfaceSection)) {
                section = Section::interface;
                if (++interface.sections > 1)
                    return fail(where + QStringLiteral("more than one [Interface] section"));
            } else if (line == QLatin1String(configkey::peerSection)) {
                section = Section::peer;
                if (++peer.sections > 1)
                    return fail(where + QStringLiteral("more than one [Peer] section"));
            } else {
                return fail(where + QStringLiteral("unknown section"));
            }
            continue;
        }
        // Split at the first =, since base64 values may end in one: "PublicKey = abc=" gives the
        // value "abc=". An index of 0 means an empty key, -1 no = at all.
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            return fail(where + QStringLiteral("expected Key = Value"));
        const QString key = line.first(eq).trimmed().toString();
        const QString value = line.sliced(eq + 1).trimmed().toString();
        // Must precede the choice of key list below, which treats anything but interface as peer.
        if (section == Section::none)
            return fail(where + QStringLiteral("key outside a section"));
        static const QStringList interfaceKeys{configkey::privateKey, configkey::address, configkey::dns,
                                               configkey::mtu};
        static const QStringList peerKeys{configkey::publicKey, configkey::allowedIps, configkey::endpoint};
        const QStringList &allowed = section == Section::interface ? interfaceKeys : peerKeys;
        Seen &seen = section == Section::interface ? interface : peer;
        // Nothing of a refused line is repeated, not even an unknown key: a key pasted in on its own
        // reads as "<key>=", so the text before the = may be key material.
        if (!allowed.contains(key)) {
            // For example, DNS under [Peer] is known but misplaced.
            const bool known = interfaceKeys.contains(key) || peerKeys.contains(key);
            return fail(where + (known ? QStringLiteral("key not allowed in this section")
                                       : QStringLiteral("unknown key")));
        }
        // Checked before the insert, which would silently replace the first value.
        if (seen.keys.contains(key))
            return fail(where + QStringLiteral("key given twice"));
        if (value.isEmpty())
            return fail(where + QStringLiteral("key has no value"));
        seen.keys.insert(key, value);
    }

    // A second header was refused in the loop, so a count other than 1 can only be 0 here.
    if (interface.sections != 1)
        return fail(QStringLiteral("missing [Interface] section"));
    if (peer.sections != 1)
        return fail(QStringLiteral("missing [Peer] section"));
    // After these two loops each lookup by operator[] below finds a value, and not an empty one,
    // as the loop refused those.
    for (const char *key : {configkey::privateKey, configkey::address, configkey::dns, configkey::mtu})
        if (!interface.keys.contains(QLatin1String(key)))
            return fail(QStringLiteral("[Interface] lacks %1").arg(QLatin1String(key)));
    for (const char *key : {configkey::publicKey, configkey::allowedIps, configkey::endpoint})
        if (!peer.keys.contains(QLatin1String(key)))
            return fail(QStringLiteral("[Peer] lacks %1").arg(QLatin1String(key)));

    // The values that vary are checked with the client's own check; the rest is fixed.
    const QString address = interface.keys[configkey::address];
    // The array's size includes its terminating NUL, hence the - 1 when the prefix is cut off
    // below: "/32" would take 4 bytes and cut 3 characters.
    if (!address.endsWith(QLatin1String(kAddressPrefix)))
        return fail(QStringLiteral("Address must be one IPv4 address with prefix %1")
                        .arg(QLatin1String(kAddressPrefix)));
    const QString endpoint = peer.keys[configkey::endpoint];
    const qsizetype colon = endpoint.lastIndexOf(u':');
    if (colon <= 0)
        return fail(QStringLiteral("Endpoint must be host:port"));
    // Filled by position, so the order here must follow the members of TunnelValues.
    const TunnelValues values{
        interface.keys[configkey::privateKey], address.chopped(qsizetype(sizeof kAddressPrefix) - 1),
        peer.keys[configkey::publicKey], endpoint.first(colon), endpoint.sliced(colon + 1)};
    if (const QString problem = checkTunnelValues(values); !problem.isEmpty())
        return fail(problem);
    if (interface.keys[configkey::dns] != QLatin1String(kTunnelDns))
        return fail(QStringLiteral("DNS must be %1").arg(QLatin1String(kTunnelDns)));
    if (interface.keys[configkey::mtu] != QString::number(kTunnelMtu))
        return fail(QStringLiteral("MTU must be %1").arg(kTunnelMtu));
    if (peer.keys[configkey::allowedIps] != QLatin1String(kAllowedIps))
        return fail(QStringLiteral("AllowedIPs must be %1").arg(QLatin1String(kAllowedIps)));
    // Blanks, empty lines and order the reading above tolerated: only the client's own text is run.
    if (text != composeTunnelConfig(values))
        return fail(QStringLiteral("configuration is not laid out as the client composes it"));

    // The results below are dereferenced without a test, so whatever checkTunnelValues() accepts
    // must also decode.
    TunnelConfig config;
    config.privateKey = *decodeWireGuardKey(values.privateKey);
    config.address = *parseIpv4(values.address);
    config.dns = *parseIpv4(QString::fromLatin1(kTunnelDns));
    config.mtu = kTunnelMtu;
    config.peerPublicKey = *decodeWireGuardKey(values.serverKey);
    config.endpointHost = values.host;
    config.endpointPort = *parsePort(values.port);
    return ConfigCheck{std::move(config), {}};
}

} // namespace velmora::tunneld
