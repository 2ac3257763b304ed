/*
 * Configures and polls one WireGuard interface in either of two ways: text requests through
 * uapi::exchange for wireguard-go, or runs of `wg` for the kernel device. Both configure functions
 * set the same mark, key, peer, endpoint and allowed addresses. Later calls to readHandshake and
 * setEndpoint must pass the `kernel` flag that matches the way the interface was configured.
 * Configuration takes its time limit from the caller's deadline, the later calls from a fixed
 * short timeout.
 */
#include "WireGuardLink.h"

#include "Commands.h"
#include "PolicyRouting.h"
#include "Uapi.h"

#include <QFile>

namespace velmora::tunneld {

namespace {

// The control socket takes keys in hex, while `wg` takes the same bytes in base64.
QByteArray hex(const QByteArray &raw) {
    return raw.toHex();
}

} // namespace

// Empty for a process that is gone, is a zombie or has an unreadable stat line.
QString processStartTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name may itself hold spaces and parentheses, as in "42 (a) b) S 1", so the
    // fields are counted from the last one; adding 2 skips it and the space.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (state); field 22 is at index 19.
    if (fields.size() < 20 || fields[0] == "Z")
        return {};
    return QString::fromLatin1(fields[19]);
}

QString configureUserspace(const LinuxTunnelOptions &options, const TunnelConfig &config,
                           const QString &endpoint, const QDeadlineTimer &deadline) {
    QByteArray request = "set=1\nprivate_key=" + hex(config.privateKey) +
                         "\nreplace_peers=true\npublic_key=" + hex(config.peerPublicKey) +
                         "\nendpoint=" + endpoint.toLatin1() +
                         "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n";
    // The mark belongs to the device, so it has to stand before public_key, which opens the peer's
    // part of the request.
    request.replace("set=1\n", "set=1\nfwmark=" + QByteArray::number(kRoutingMark) + '\n');
    if (options.keepaliveSeconds > 0)
        request += "persistent_keepalive_interval=" + QByteArray::number(options.keepaliveSeconds) + '\n';
    // The empty line ends the request.
    request += '\n';
    const auto answer =
        uapi::exchange(uapi::socketPath(options.interfaceName), request, budget(deadline, kUapiTimeoutMs));
    request.fill('\0');
    if (!answer)
        return QStringLiteral("wireguard-go did not answer the configuration");
    // An answer without an errno line counts as a refusal and is reported as -1.
    if (const auto err = uapi::answerErrno(*answer); !err || *err != 0)
        return QStringLiteral("wireguard-go refused the configuration (errno %1)").arg(err.value_or(-1));
    return {};
}

QString configureKernel(const LinuxTunnelOptions &options, const TunnelConfig &config,
                        const QString &endpoint, const QDeadlineTimer &deadline) {
    // The private key goes through a pipe, never the command line.
    QByteArray key = config.privateKey.toBase64() + '\n';
    // `wg` reads the key from its standard input, which run() feeds. The allowed addresses are
    // IPv4 only, so an IPv6 packet routed into the interface matches no peer.
    QStringList args{"set",         options.interfaceName,
                     "fwmark",      QString::number(kRoutingMark),
                     "private-key", "/dev/stdin",
                     "peer",        QString::fromLatin1(config.peerPublicKey.toBase64()),
                     "endpoint",    endpoint,
                     "allowed-ips", "0.0.0.0/0"};
    if (options.keepaliveSeconds > 0)
        args << QStringLiteral("persistent-keepalive") << QString::number(options.keepaliveSeconds);
    const Command c = run(options.wgPath, args, key, budget(deadline, kCommandMs));
    key.fill('\0');
    return c.ok() ? QString() : QStringLiteral("wg set: %1").arg(QString::fromUtf8(c.errors));
}

std::optional<qint64> readHandshake(const LinuxTunnelOptions &options, bool kernel) {
    if (!kernel) {
        const auto answer =
            uapi::exchange(uapi::socketPath(options.interfaceName), "get=1\n\n", kUapiTimeoutMs);
        if (!answer)
            return std::nullopt;
        return uapi::lastHandshake(*answer);
    }
    // Short: a start or stop waits behind this poll.
    const Command c =
        run(options.wgPath, {"show", options.interfaceName, "latest-handshakes"}, {}, kUapiTimeoutMs);
    if (!c.ok())
        return std::nullopt;
    qint64 latest = 0;
    // Each line is a peer key, a tab and seconds: "abc=", tab, "1700000000" gives 1700000000. The
    // empty piece after the last newline has no tab and is skipped.
    for (const QByteArray &line : c.output.split('\n'))
        if (const qsizetype tab = line.indexOf('\t'); tab > 0)
            latest = qMax(latest, line.mid(tab + 1).trimmed().toLongLong());
    return latest;
}

bool setEndpoint(const LinuxTunnelOptions &options, bool kernel, const QByteArray &peerKey,
                 const QString &endpoint) {
    bool ok = false;
    if (kernel) {
        ok = run(options.wgPath,
                 {"set", options.interfaceName, "peer", QString::fromLatin1(peerKey.toBase64()), "endpoint",
                  endpoint},
                 {}, kUapiTimeoutMs)
                 .ok();
    } else {
        // Without replace lines, the peer keeps its allowed addresses and keepalive.
        const QByteArray request =
            "set=1\npublic_key=" + hex(peerKey) + "\nendpoint=" + endpoint.toLatin1() + "\n\n";
        const auto answer = uapi::exchange(uapi::socketPath(options.interfaceName), request, kUapiTimeoutMs);
        // A missing errno does not compare equal to 0, so it counts as failure.
        ok = answer && uapi::answerErrno(*answer) == 0;
    }
    return ok;
}

} // namespace velmora::tunneld
