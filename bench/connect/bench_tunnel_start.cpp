// What the full tunnel's guards cost at start: the service's tunnel brought up inside the lab's client
// namespace (run through `ip netns exec`), each round twice in alternating order:
//  - full: the nftables block, policy routing for both families and the tunnel's DNS in a resolver file;
//  - bare: the interface and its peer only, plus the one route the probe needs.
// Each is timed from the start to the first reply of the client's own probe (ping of the tunnel's
// server). Usage: bench_tunnel_start <rounds> <configuration file> <work folder>
#include "LinuxTunnel.h"
#include "TunnelConfigCheck.h"
#include "platform/Platform.h"
#include "tunnel/Probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;
using namespace velmora::tunneld;

namespace {

constexpr int kProbeAttempts = 5;

bool runQuietly(const QString &program, const QStringList &args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Start -> first probe reply, in ms; negative when the start failed or no probe was answered.
double once(const LinuxTunnelOptions &options, const TunnelConfig &config, QString *why) {
    LinuxTunnel tunnel(options);
    bool started = false;
    QObject::connect(&tunnel, &LinuxTunnel::startFinished, [&](bool ok, const QString &error) {
        started = ok;
        *why = error;
    });
    QElapsedTimer t;
    t.start();
    tunnel.start(config, QDeadlineTimer(30000));
    if (started && !options.routeAll)
        started = runQuietly(options.ipPath, {"route", "add", "10.0.0.1/32", "dev", options.interfaceName});
    bool replied = false;
    const PingCommand ping = platform::pingCommand();
    for (int attempt = 0; started && attempt < kProbeAttempts && !replied; ++attempt)
        replied = runQuietly(ping.program, ping.arguments);
    const double ms = t.nsecsElapsed() / 1e6;
    tunnel.stop();
    if (started && !replied)
        *why = QStringLiteral("no probe reply");
    return replied ? ms : -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_tunnel_start <rounds> <configuration file> <work folder>\n");
        return 2;
    }
    const int rounds = std::max(1, QByteArray(argv[1]).toInt());
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tunnel start: cannot read the configuration\n");
        return 1;
    }
    const ConfigCheck check = parseTunnelConfig(QString::fromUtf8(file.readAll()));
    if (!check.config) {
        std::fprintf(stderr, "tunnel start: configuration refused: %s\n", qPrintable(check.error));
        return 1;
    }
    const QDir work(QString::fromLocal8Bit(argv[3]));
    QFile resolv(work.filePath("resolv.conf"));
    if (!resolv.open(QIODevice::WriteOnly) || resolv.write("nameserver 192.168.77.1\n") < 0)
        return 1;
    resolv.close();

    // As the service sets itself up, but with a resolver file of our own.
    LinuxTunnelOptions full;
    findSystemTools(full);
    full.resolvectlPath.clear(); // the resolver file, never the machine's systemd-resolved
    full.wireguardGoPath = QStringLiteral("/usr/bin/wireguard-go");
    full.resolvConfPath = resolv.fileName();
    full.stateFile = work.filePath("tunneld.state");
    LinuxTunnelOptions bare = full;
    bare.nftPath.clear();
    bare.resolvConfPath.clear();
    bare.routeAll = false;
    QDir().mkpath(QStringLiteral("/var/run/wireguard"));

    std::vector<double> withGuards, without;
    QString why;
    for (int i = 0; i < rounds; ++i) {
        // Alternate which goes first, so that a trend over the run weighs on both alike.
        for (const bool guarded : i % 2 ? std::vector{false, true} : std::vector{true, false}) {
            const double ms = once(guarded ? full : bare, *check.config, &why);
            if (ms < 0) {
                std::printf("tunnel start (%s): failed: %s\n", guarded ? "full" : "bare", qPrintable(why));
                return 1;
            }
            (guarded ? withGuards : without).push_back(ms);
        }
    }
    const double a = median(withGuards), b = median(without);
    std::printf(
        "tunnel start -> first probe reply, with block, policy routing and DNS: median %.1f ms over %zu "
        "runs\n",
        a, withGuards.size());
    std::printf(
        "tunnel start -> first probe reply, bare (interface and peer only): median %.1f ms over %zu runs\n",
        b, without.size());
    std::printf("tunnel start: the guards add %.1f ms (budget 30 ms)\n", a - b);
    return 0;
}
