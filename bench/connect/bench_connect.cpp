// On the lab (real daemon, wireguard-go, ping), root only, medians printed:
//  - power button -> "connected" through the client's own steps;
//  - daemon `start` -> first probe reply, without the client's steps around it;
//  - the same for the service's tunnel with and without its guards (bench_tunnel_start);
//  - `wg-quick up` + first ping reply with the same peer, as the reference.
#include "../../tests/storage/FakeSecretStore.h"
#include "Fakes.h"
#include "LabSupport.h"
#include "app/AppContext.h"
#include "controllers/HomeController.h"
#include "platform/Platform.h"
#include "screens/HomeScreenState.h"
#include "storage/PersistentStore.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/Probe.h"
#include "tunnel/TunnelConfig.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {
const QString &kNs = lab::kClientNamespace;

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Without root the run exits with 0, so an unprivileged caller sees a skip and not a failure.
    if (::geteuid() != 0) {
        std::puts("connect: the lab needs root");
        return 0;
    }
    // atoi gives 0 for text that is not a number, and the max lifts that to one round: "abc" and
    // "-3" both run 1, "12" runs 12, no argument runs 7.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    lab::WorkDir dir(QStringLiteral("bench-connect"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_LAB_DIR", dir.filePath("lab"));
    // The same port is written into the client configuration and the wg-quick file further down;
    // change all three together.
    env.insert("VELMORA_LAB_PORT", "443");
    const QString script = QStringLiteral(VELMORA_LAB_SCRIPT);
    const lab::LabUp up = lab::bringUp(script, env);
    if (up.run.code != 0) {
        std::printf("connect: lab did not come up:\n%s\n", qPrintable(up.run.out));
        return 1;
    }
    const QString &serverKey = up.keys.serverPublic, &clientKey = up.keys.clientPrivate;
    const QString ip = lab::ipProgram();
    const QString socket = dir.filePath("tunneld.sock");
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only the daemon enters the client namespace. This process stays outside and reaches it
    // through the socket file, since a Unix socket path is not tied to a network namespace.
    daemon.start(ip, {"netns", "exec", kNs, QStringLiteral(VELMORA_TUNNELD), "--socket", socket, "--no-dns"});
    lab::waitFor([&] { return QFile::exists(socket); }, 10000);

    // The client's own path.
    const QString storeDir = dir.filePath("store");
    QDir().mkpath(storeDir);
    test::FakeSecretStore secrets;
    PersistentStore store(storeDir, &secrets);
    QCoro::waitFor(store.open());
    store.write("private", clientKey);
    store.write("ip", "10.0.0.2");
    store.write("servers", lab::labCatalogue(serverKey));
    // Loopback URLs keep any request made from these settings on this machine.
    const AppSettings settings{
        "https://127.0.0.1:9/", "https://127.0.0.1:9/", "https://127.0.0.1", "org.velmora.lab", {}};
    ApiClient api(settings);
    Backend backend(api);
    test::FakeNavigator navigator;
    test::FakeMessenger messenger;
    HomeController home(store, backend, navigator, messenger, Clock::system());
    QCoro::waitFor(home.getServers(false));
    LocalTunnelService tunnel(socket);
    PingCommand ping = platform::pingCommand();
    // The ping has to leave from the namespace that holds the tunnel, so `ping ARGS` becomes `ip
    // netns exec NS ping ARGS`. The old program name goes into the arguments here, before the next
    // line overwrites it.
    ping.arguments = QStringList{"netns", "exec", kNs, ping.program} + ping.arguments;
    ping.program = ip;
    SystemPinger pinger(std::move(ping));
    TunnelConnection connection;
    test::FakeConnectivity connectivity;
    test::FakeUrlLauncher launcher;
    test::FakeLifecycle lifecycle;
    WebPages pages(settings, launcher);
    // The context is handed plain pointers to the locals above, so they must be declared before it
    // to outlive it.
    AppContext context({settings, &store, &backend, &navigator, &messenger, &Clock::system(), &connectivity,
                        &tunnel, &pinger, [](int) { return 0; }, &pages, &lifecycle, &home, &connection,
                        nullptr});
    // Asks the daemon itself, so that the next round does not start while the previous tunnel is
    // still being taken down.
    auto waitUntilDown = [&] {
        lab::waitFor(
            [&] {
                return tunnelStageFromQuery(QCoro::waitFor(tunnel.queryStage())) == TunnelStage::disconnected;
            },
            15000);
    };
    std::vector<double> client, reference;
    {
        // The block destroys the screen before the daemon-only rounds drive the same tunnel
        // service.
        HomeScreenState screen;
        screen.setContext(&context);
        // No QML engine creates this screen, so the completion hook is called by hand, once the
        // context is set.
        screen.componentComplete();
        // Runs the event loop so that start-up work is not charged to the first round.
        QTest::qWait(1500);
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            screen.power();
            // A timeout ends the loop without a sample, so the run count printed at the end can be
            // lower than the rounds asked for.
            if (!lab::waitFor([&] { return screen.status() == QLatin1String("connected"); }, 30000))
                break;
            client.push_back(t.nsecsElapsed() / 1e6);
            // The same call disconnects once connected; the sample is already taken, so teardown
            // is not timed.
            screen.power();
            lab::waitFor([&] { return screen.status() == QLatin1String("disconnected"); }, 30000);
            waitUntilDown();
        }
    }
    // The daemon alone: start, then probe until the first reply.
    std::vector<double> direct;
    const QString config =
        composeTunnelConfig(clientKey, "10.0.0.2", TunnelEndpoint{serverKey, "172.31.254.1"}, "443");
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        if (!QCoro::waitFor(tunnel.start("172.31.254.1", config, "org.velmora.lab")))
            break;
        bool replied = false;
        for (int attempt = 0; attempt < HomeScreenState::kProbeAttempts && !replied; ++attempt) {
            const ProbeResult result = QCoro::waitFor(pinger.probe());
            // The summary may be absent, so it is tested before use; one that lists errors counts
            // as no reply and the next attempt follows.
            replied = result.summary && result.summary->errors.isEmpty();
        }
        if (replied)
            direct.push_back(t.nsecsElapsed() / 1e6);
        // Stops the tunnel even when no probe was answered, before the loop is left.
        tunnel.stop();
        waitUntilDown();
        if (!replied)
            break;
    }
    // The daemon has to be gone before the next two measurements bring up their own tunnels in the
    // same namespace.
    test::signalChild(daemon, SIGTERM);
    daemon.waitForFinished(10000);

    // The service's tunnel in-process, with and without the block, policy routing and DNS.
    QFile composed(dir.filePath("tunnel.conf"));
    composed.open(QIODevice::WriteOnly);
    composed.write(config.toUtf8());
    // Closing flushes the text, which the child process below reads by file name.
    composed.close();
    QString guards;
    lab::runCommand(ip,
                    {"netns", "exec", kNs, QStringLiteral(VELMORA_BENCH_TUNNEL_START),
                     QString::number(rounds), composed.fileName(), dir.path()},
                    env, &guards);

    // The reference: wg-quick with the same peer, then ping until the first reply.
    QFile conf(dir.filePath("velref0.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(
        QStringLiteral(
            "[Interface]\nPrivateKey = %1\nAddress = 10.0.0.2/32\nMTU = 1320\n\n[Peer]\nPublicKey = %2\n"
            "AllowedIPs = 0.0.0.0/0\nEndpoint = 172.31.254.1:443\n")
            .arg(clientKey, serverKey)
            .toUtf8());
    conf.close();
    QProcessEnvironment quick = env;
    // Names the userspace program wg-quick falls back on when it cannot create a kernel interface.
    quick.insert("WG_QUICK_USERSPACE_IMPLEMENTATION", "wireguard-go");
    quick.insert("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD", "1");
    QString why;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        if (lab::runCommand(ip, {"netns", "exec", kNs, "wg-quick", "up", conf.fileName()}, quick, &why) != 0)
            break;
        // Each ping waits up to one second, so a lost first packet can add about that much to the
        // sample.
        const bool replied = lab::waitFor(
            [&] {
                return lab::runCommand(ip, {"netns", "exec", kNs, "ping", "-c", "1", "-W", "1", "10.0.0.1"},
                                       env) == 0;
            },
            15000);
        if (replied)
            reference.push_back(t.nsecsElapsed() / 1e6);
        lab::runCommand(ip, {"netns", "exec", kNs, "wg-quick", "down", conf.fileName()}, quick);
        if (!replied)
            break;
    }
    lab::runCommand("bash", {script, "down"}, env);

    std::printf(
        "connect: power -> \"connected\" (client steps, real daemon and ping): median %.0f ms over %zu runs "
        "(budget 1200 ms)\n",
        lab::median(client), client.size());
    std::printf("connect: daemon start -> first probe reply: median %.0f ms over %zu runs\n",
                lab::median(direct), direct.size());
    std::printf("%s", qPrintable(guards));
    // Also reached when wg-quick came up but no ping was answered; the text shown is then the last
    // 400 characters of its output.
    if (reference.empty())
        std::printf("connect: wg-quick up + first ping: not measured (%s)\n",
                    qPrintable(why.trimmed().right(400)));
    else
        std::printf("connect: wg-quick up + first ping reply: median %.0f ms over %zu runs\n",
                    lab::median(reference), reference.size());
    return 0;
}
