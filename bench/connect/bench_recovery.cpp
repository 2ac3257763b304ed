// On the lab (real service, wireguard-go, ping), root only, medians printed: how long the tunnel takes
// to carry traffic again after it was lost, the way the client brings it back: the loss, the client's
// new `start` as soon as it learns of it, and ping until the first reply through the new tunnel.
//  - wireguard-go killed: the service reports no_connection (block held); the client starts again;
//  - the service killed and started again (as its unit does, after RestartSec=1 s, which is not
//    included): it comes back holding the block; the client reconnects and starts again.
#include "LabSupport.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/TunnelConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <QCoroTask>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {
const QString &kNs = lab::kClientNamespace;

bool pingReply() {
    return lab::inNamespace(kNs, {"ping", "-c", "1", "-W", "1", "10.0.0.1"}).code == 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::puts("recovery: the lab needs root");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    lab::WorkDir dir(QStringLiteral("bench-recovery"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_LAB_DIR", dir.filePath("lab"));
    const QString script = QStringLiteral(VELMORA_LAB_SCRIPT);
    const lab::LabUp up = lab::bringUp(script, env);
    if (up.run.code != 0) {
        std::printf("recovery: lab did not come up:\n%s\n", qPrintable(up.run.out));
        return 1;
    }
    const QString socket = dir.filePath("tunneld.sock");
    const QString config = composeTunnelConfig(up.keys.clientPrivate, "10.0.0.2",
                                               TunnelEndpoint{up.keys.serverPublic, "172.31.254.1"}, "51820");
    std::unique_ptr<QProcess> daemon;
    std::unique_ptr<LocalTunnelService> service;
    auto startDaemon = [&] {
        daemon = std::make_unique<QProcess>();
        daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon->start(
            "ip", {"netns", "exec", kNs, QStringLiteral(VELMORA_TUNNELD), "--socket", socket, "--no-dns"});
        service = std::make_unique<LocalTunnelService>(socket);
        // A killed service's socket file may still be there: wait for an answer.
        return lab::waitFor([&] { return QCoro::waitFor(service->queryStage()).has_value(); }, 10000);
    };
    auto stage = [&] { return QCoro::waitFor(service->queryStage()).value_or(QStringLiteral("absent")); };
    auto startAndFirstReply = [&] {
        return QCoro::waitFor(service->start("172.31.254.1", config, "org.velmora.lab")) &&
               lab::waitFor(pingReply, 15000);
    };
    if (!startDaemon()) {
        std::puts("recovery: the service did not come up");
        return 1;
    }

    std::vector<double> afterWireguard, afterService;
    for (int i = 0; i < rounds; ++i) {
        if (!startAndFirstReply())
            break;
        QElapsedTimer t;
        t.start();
        if (!lab::signalWireguardGo(kNs, SIGKILL) ||
            !lab::waitFor([&] { return stage() == u"no_connection"; }, 10000) || !startAndFirstReply())
            break;
        afterWireguard.push_back(t.nsecsElapsed() / 1e6);

        t.start();
        service.reset();
        test::signalChild(*daemon, SIGKILL);
        daemon->waitForFinished(5000);
        if (!startDaemon() || stage() != u"no_connection" || !startAndFirstReply())
            break;
        afterService.push_back(t.nsecsElapsed() / 1e6);
        service->stop();
        lab::waitFor([&] { return stage() == u"disconnected"; }, 15000);
    }
    service.reset();
    test::signalChild(*daemon, SIGTERM);
    daemon->waitForFinished(15000);
    lab::runCommand("bash", {script, "down"}, env);

    std::printf("recovery: wireguard-go killed -> no_connection -> start -> first ping reply: median %.0f ms "
                "over %zu runs (budget 3000 ms)\n",
                lab::median(afterWireguard), afterWireguard.size());
    std::printf("recovery: service killed -> started again -> start -> first ping reply: median %.0f ms over "
                "%zu runs (budget 3000 ms; the unit's RestartSec=1 s comes on top)\n",
                lab::median(afterService), afterService.size());
    return afterWireguard.size() == size_t(rounds) && afterService.size() == size_t(rounds) ? 0 : 1;
}
