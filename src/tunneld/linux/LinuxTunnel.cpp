#include "LinuxTunnel.h"

#include "Commands.h"
#include "NftBlock.h"
#include "PolicyRouting.h"
#include "Resolver.h"
#include "TunnelValues.h"
#include "Uapi.h"
#include "WireGuardLink.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <future>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcTunnel, "velmora.tunneld.tunnel")

namespace velmora::tunneld {

namespace {

using shared::ipv4Text;
using shared::isUsableUnicast;
using shared::parseIpv4;

// Caps on single steps of a start; the start's deadline usually leaves less.
constexpr int kResolveMs = 10000;
constexpr int kChildStartMs = 5000;
constexpr int kSocketWaitMs = 5000;
// Steps of a tear-down: five commands (DNS revert, link del, the routing of each address family, the
// block) and the child's exit. kTearDownMaxMs is their sum.
constexpr int kChildExitMs = 2000;
static_assert(5 * (kTearDownCommandMs + kKillWaitMs) + kChildExitMs + kKillWaitMs <= kTearDownMaxMs);
constexpr int kFastPollMs = 50;
constexpr int kSlowPollMs = 1000;
constexpr int kFastPollPeriodMs = 10000;
constexpr int kWatchPollMs = 5000; // the handshake's age, once connected
constexpr int kNetworkSettleMs = 300;
// Name lookups still running, each on a thread of its own (the system resolver cannot be cancelled):
// beyond this many, a start fails at once instead of leaving one more thread behind.
constexpr int kMaxLookups = 4;
std::atomic<int> lookupsRunning{0};

QList<quint32> systemLookup(const QString &host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    QList<quint32> addresses;
    if (::getaddrinfo(host.toLatin1().constData(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET)
            addresses.append(ntohl(reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr));
    ::freeaddrinfo(found);
    return addresses;
}

} // namespace

LinuxTunnel::LinuxTunnel(LinuxTunnelOptions options, QObject *parent)
    : TunnelBackend(parent), m_options(std::move(options)), m_stage(stage::disconnected), m_poll(this),
      m_networkSettle(this) {
    if (!m_options.resolveHost)
        m_options.resolveHost = systemLookup;
    m_poll.setInterval(kFastPollMs);
    connect(&m_poll, &QTimer::timeout, this, &LinuxTunnel::pollHandshake);
    m_networkSettle.setSingleShot(true);
    m_networkSettle.setInterval(kNetworkSettleMs);
    connect(&m_networkSettle, &QTimer::timeout, this, &LinuxTunnel::refreshEndpoint);
}

LinuxTunnel::~LinuxTunnel() {
    if (m_up || m_blocked)
        tearDown();
}

void LinuxTunnel::cleanUpLeftovers(const LinuxTunnelOptions &options, bool keepBlock) {
    const QString name = options.interfaceName;
    // Still wanted: the block that holds while no tunnel runs replaces whatever block is left, in one
    // step, before anything else is undone.
    const bool holding =
        keepBlock && !options.nftPath.isEmpty() && loadHoldBlock(options.nftPath, options.interfaceName);
    if (keepBlock && !holding)
        qCWarning(lcTunnel) << "cannot load the block the wanted tunnel needs";
    QJsonObject state;
    if (QFile file(options.stateFile); file.open(QIODevice::ReadOnly))
        state = QJsonDocument::fromJson(file.readAll()).object();

    // Only the wireguard-go we started: the same program, started at the recorded moment.
    const QString program = QFileInfo(options.wireguardGoPath).canonicalFilePath();
    if (const qint64 pid = state.value("pid").toInteger(); pid > 1 && !program.isEmpty()) {
        const QString started = state.value("pidStart").toString();
        const QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
        if (!started.isEmpty() && processStartTime(pid) == started && running == program) {
            qCInfo(lcTunnel) << "stopping wireguard-go left by an earlier run, pid" << pid;
            ::kill(pid_t(pid), SIGTERM);
            QDeadlineTimer deadline(3000);
            while (!deadline.hasExpired() && processStartTime(pid) == started)
                QThread::msleep(10);
            if (processStartTime(pid) == started)
                ::kill(pid_t(pid), SIGKILL);
        }
    }
    if (state.value("dns").toBool() && !options.resolvectlPath.isEmpty())
        run(options.resolvectlPath, {QStringLiteral("revert"), name});
    if (!restoreResolvConf(options))
        qCWarning(lcTunnel) << "cannot put back the resolver file kept by an earlier run";
    // Our table is known by its name; a crash while the tunnel was wanted up left it blocking.
    if (!options.nftPath.isEmpty() && !keepBlock)
        removeBlock(options.nftPath);
    if (run(options.ipPath, {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dev"), name})
            .ok())
        qCInfo(lcTunnel) << "deleted the interface left by an earlier run";
    // Our rules are known by their exact shape (preference, mark, table), whatever the state file says.
    removeRouting(options.ipPath, options.interfaceName);
    if (state.value("srcValidMark").toString() == u"0")
        restoreSrcValidMark();
    // A socket nobody answers on blocks wireguard-go from creating a new one.
    const QString socket = uapi::socketPath(name);
    QDeadlineTimer deadline(2000);
    while (QFile::exists(socket) && uapi::accepts(socket) && !deadline.hasExpired())
        QThread::msleep(10);
    if (QFile::exists(socket) && !uapi::accepts(socket)) {
        qCInfo(lcTunnel) << "removing stale control socket";
        QFile::remove(socket);
    }
    QFile::remove(options.stateFile);
}

void LinuxTunnel::shutDown(bool keepBlock) {
    if (!keepBlock) {
        if (m_up || m_blocked)
            tearDown();
        return;
    }
    if (m_up)
        tearDown(true);
    holdBlock();
    m_blocked = false; // left in place for the next run, which holds it again
}

void LinuxTunnel::setStage(const QString &stage) {
    if (stage == m_stage)
        return;
    m_stage = stage;
    emit stageChanged(stage);
}

void LinuxTunnel::saveState() {
    QSaveFile file(m_options.stateFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_state).toJson()) < 0 || !file.commit())
        qCWarning(lcTunnel) << "cannot record the tunnel state in" << m_options.stateFile;
}

void LinuxTunnel::start(const TunnelConfig &config, QDeadlineTimer deadline) {
    const QDeadlineTimer workBy = deadline - m_options.tearDownReserveMs;
    // The new endpoint first, while a running tunnel still carries the lookup: nothing of it is
    // touched before the start can go on.
    QString error;
    std::optional<quint32> endpoint;
    if (workBy.hasExpired())
        error = QStringLiteral("no time left to start");
    else
        endpoint = resolveEndpoint(config.endpointHost, workBy, &error);
    // A new configuration replaces the running one; its block stays until the new one replaces it.
    if (m_up || m_blocked)
        tearDown(true);
    setStage(stage::connecting);
    if (endpoint)
        error = bringUp(config, *endpoint, workBy);
    if (!error.isEmpty()) {
        qCWarning(lcTunnel).noquote() << "start failed:" << error;
        // The tunnel is still wanted: nothing leaves outside it until the next start or the stop.
        tearDown(true);
        holdBlock();
        setStage(m_blocked ? stage::noConnection : stage::disconnected);
        emit startFinished(false, error);
        return;
    }
    if (m_child)
        connect(m_child.get(), &QProcess::finished, this, &LinuxTunnel::onChildFinished);
    m_connectingFor.start();
    m_failedReads = 0;
    m_poll.setInterval(kFastPollMs);
    m_poll.start();
    watchNetwork();
    emit startFinished(true, {});
}

void LinuxTunnel::hold() {
    if (m_up)
        tearDown(true);
    holdBlock();
    setStage(m_blocked ? stage::noConnection : stage::disconnected);
}

// Only the block that lets nothing out but loopback, DHCP and neighbour discovery, replacing whatever
// block is in place in one step; recorded so that a crash still finds it.
void LinuxTunnel::holdBlock() {
    if (m_options.nftPath.isEmpty())
        return;
    m_state = {};
    m_state.insert("block", true);
    saveState();
    m_blocked = true;
    if (!loadHoldBlock(m_options.nftPath, m_options.interfaceName, kTearDownCommandMs))
        qCWarning(lcTunnel) << "cannot load the block while the tunnel is down";
}

void LinuxTunnel::stop() {
    if (m_up || m_blocked) {
        setStage(stage::disconnecting);
        tearDown();
    }
    setStage(stage::disconnected);
    emit stopFinished();
}

std::optional<quint32> LinuxTunnel::resolveEndpoint(const QString &host, const QDeadlineTimer &deadline,
                                                    QString *error) {
    if (const auto literal = parseIpv4(host))
        return literal;
    // The system resolver has no time limit of its own: it runs on a thread that is left to finish on
    // its own when the answer comes too late.
    if (lookupsRunning.fetch_add(1) >= kMaxLookups) {
        lookupsRunning.fetch_sub(1);
        *error = QStringLiteral("too many name lookups still running");
        return std::nullopt;
    }
    std::promise<QList<quint32>> promise;
    std::future<QList<quint32>> answer = promise.get_future();
    std::thread([promise = std::move(promise), resolve = m_options.resolveHost, host]() mutable {
        QList<quint32> found = resolve(host);
        lookupsRunning.fetch_sub(1);
        promise.set_value(std::move(found));
    }).detach();
    if (answer.wait_for(std::chrono::milliseconds(budget(deadline, kResolveMs))) !=
        std::future_status::ready) {
        *error = QStringLiteral("the endpoint's name lookup timed out");
        return std::nullopt;
    }
    for (const quint32 address : answer.get())
        if (isUsableUnicast(address))
            return address;
    *error = QStringLiteral("cannot resolve the endpoint host");
    return std::nullopt;
}

QString LinuxTunnel::bringUp(const TunnelConfig &config, quint32 endpointAddress,
                             const QDeadlineTimer &deadline) {
    const QString name = m_options.interfaceName;
    const QString tooLate = QStringLiteral("the start ran out of time");
    const QString endpointIp = ipv4Text(endpointAddress);

    m_up = true;
    m_state = {};
    std::unique_ptr<QProcess> blockLoad; // a start that fails early kills it; the tear-down removes the table
    if (!m_options.nftPath.isEmpty()) {
        // First: nothing leaves outside the tunnel from here on, not even while it comes up.
        m_state.insert("block", true);
        saveState();
        m_blocked = true;
        // Loads while the interface comes up; it is waited for before the tunnel sends or routes anything.
        blockLoad =
            launch(m_options.nftPath, {QStringLiteral("-f"), QStringLiteral("-")},
                   blockRules(name, BlockEndpoint{endpointIp, config.endpointPort, ipv4Text(config.dns)}));
    }
    if (m_options.tryKernel && !m_options.wgPath.isEmpty() &&
        run(m_options.ipPath, {"link", "add", "dev", name, "type", "wireguard"}, {},
            budget(deadline, kCommandMs))
            .ok()) {
        m_kernel = true;
        m_state.insert("kernel", true);
        saveState();
    } else {
        if (deadline.hasExpired())
            return tooLate;
        m_kernel = false;
        m_child = std::make_unique<QProcess>();
        QProcessEnvironment env = minimalEnvironment();
        env.insert(QStringLiteral("WG_PROCESS_FOREGROUND"), QStringLiteral("1"));
        m_child->setProcessEnvironment(env);
        m_child->setProcessChannelMode(QProcess::ForwardedChannels);
        m_child->setInputChannelMode(QProcess::ForwardedInputChannel);
        // Dies with us, so a crashed daemon does not leave a tunnel routing all traffic.
        m_child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_child->start(m_options.wireguardGoPath, {QStringLiteral("--foreground"), name});
        if (!m_child->waitForStarted(budget(deadline, kChildStartMs)))
            return QStringLiteral("cannot run wireguard-go: %1").arg(m_child->errorString());
        const qint64 pid = m_child->processId();
        m_state.insert("pid", pid);
        m_state.insert("pidStart", processStartTime(pid));
        saveState();

        const QString socket = uapi::socketPath(name);
        const QDeadlineTimer socketBy(budget(deadline, kSocketWaitMs));
        while (!uapi::accepts(socket)) {
            if (m_child->waitForFinished(5) || m_child->state() == QProcess::NotRunning)
                return QStringLiteral("wireguard-go exited at start-up");
            if (socketBy.hasExpired())
                return QStringLiteral("wireguard-go did not open its control socket in time");
        }
    }

    // Up with its address, in one command.
    const QByteArray up = "address add " + ipv4Text(config.address).toLatin1() + shared::kAddressPrefix +
                          " dev " + name.toLatin1() + "\nlink set dev " + name.toLatin1() + " mtu " +
                          QByteArray::number(config.mtu) + " up\n";
    if (const Command c =
            run(m_options.ipPath, {QStringLiteral("-4"), QStringLiteral("-batch"), QStringLiteral("-")}, up,
                budget(deadline, kCommandMs));
        !c.ok())
        return QStringLiteral("cannot bring the interface up: %1").arg(QString::fromUtf8(c.errors));

    // Routing into the tunnel drops what it catches until the peer is set, so it may come first; the
    // block must be in place before the peer is set, which makes the tunnel send its first packet.
    std::vector<Pending> routing = m_options.routeAll ? routeEverything() : std::vector<Pending>();
    if (blockLoad) {
        const Command c = finish(*blockLoad, budget(deadline, kCommandMs));
        if (!c.ok())
            return QStringLiteral("cannot block traffic outside the tunnel: %1")
                .arg(QString::fromUtf8(c.errors));
    }

    const QString endpoint = endpointIp + u':' + QString::number(config.endpointPort);
    m_endpoint = endpoint;
    m_peerKey = config.peerPublicKey;
    if (QString e = m_kernel ? configureKernel(m_options, config, endpoint, deadline)
                             : configureUserspace(m_options, config, endpoint, deadline);
        !e.isEmpty())
        return e;
    for (Pending &batch : routing) {
        if (const Command c = finish(*batch.process, budget(deadline, kCommandMs)); !c.ok())
            return QStringLiteral("cannot route into the tunnel (%1): %2")
                .arg(batch.what, QString::fromUtf8(c.errors));
    }

    if (QString e = applyDns(config, deadline); !e.isEmpty())
        return e;
    if (m_child && m_child->state() == QProcess::NotRunning)
        return QStringLiteral("wireguard-go exited during start-up");
    if (deadline.hasExpired())
        return tooLate;
    return {};
}

// The tunnel's own packets are marked (set with its configuration) and keep the routes of the moment,
// whichever uplink and gateway those are; everything else goes into the tunnel. Returns the commands
// still running, one per address family, side by side.
std::vector<LinuxTunnel::Pending> LinuxTunnel::routeEverything() {
    const QString name = m_options.interfaceName;
    if (readSmallFile(kSrcValidMark) == "0") {
        m_state.insert("srcValidMark", QStringLiteral("0"));
        saveState();
        if (QFile file(kSrcValidMark); !file.open(QIODevice::WriteOnly) || file.write("1\n") != 2)
            qCWarning(lcTunnel) << "cannot set" << kSrcValidMark;
    }
    QStringList families{QStringLiteral("-4")};
    if (ipv6Enabled(name))
        families << QStringLiteral("-6");
    else
        qCWarning(lcTunnel) << "IPv6 is disabled on the tunnel interface; only IPv4 is routed into it";
    m_state.insert("rules", true);
    saveState();
    std::vector<Pending> batches;
    for (const QString &family : families)
        batches.push_back(
            {family, launch(m_options.ipPath, {family, QStringLiteral("-batch"), QStringLiteral("-")},
                            routingBatch(true, name))});
    return batches;
}

// The tunnel's DNS server for every name: through systemd-resolved when it runs, else in the resolver
// file. A start whose DNS cannot be set fails: it never reports success with DNS outside the tunnel.
QString LinuxTunnel::applyDns(const TunnelConfig &config, const QDeadlineTimer &deadline) {
    const QString name = m_options.interfaceName;
    const QString server = ipv4Text(config.dns);
    if (!m_options.resolvectlPath.isEmpty() && resolvedRunning()) {
        m_state.insert("dns", true);
        saveState();
        const bool set =
            run(m_options.resolvectlPath, {"dns", name, server}, {}, budget(deadline, kCommandMs)).ok() &&
            run(m_options.resolvectlPath, {"domain", name, "~."}, {}, budget(deadline, kCommandMs)).ok();
        return set ? QString() : QStringLiteral("systemd-resolved did not take the tunnel's DNS server");
    }
    if (m_options.resolvConfPath.isEmpty())
        return {};
    QFile original(m_options.resolvConfPath);
    if (!original.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(m_options.resolvConfPath);
    const QByteArray bytes = original.read(1024 * 1024);
    // Kept first and recorded, so that a crash from here on still gets the file back. A file of ours
    // (an earlier run's, whose copy of the original is lost) is never kept as if it were the original.
    const QString saved = savedResolvConfPath(m_options);
    if (bytes.startsWith(kResolvConfMarker) && !QFile::exists(saved)) {
        qCWarning(lcTunnel) << m_options.resolvConfPath
                            << "is one of ours and its original is lost: it is not kept as the original";
    } else if (!QFile::exists(saved)) {
        QSaveFile copy(saved);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit())
            return QStringLiteral("cannot keep a copy of %1").arg(m_options.resolvConfPath);
    }
    m_state.insert("resolvConf", true);
    saveState();
    const QByteArray ours = kResolvConfMarker + "\nnameserver " + server.toLatin1() + "\n";
    return writeInPlace(m_options.resolvConfPath, ours)
               ? QString()
               : QStringLiteral("cannot write %1").arg(m_options.resolvConfPath);
}

// Every step is waited for a bounded time and none is skipped, so a tear-down takes kTearDownMaxMs at
// most and a start can keep that much back for it.
void LinuxTunnel::tearDown(bool keepBlock) {
    m_tearingDown = true;
    m_poll.stop();
    unwatchNetwork();
    const QString name = m_options.interfaceName;
    if (m_state.value("dns").toBool())
        run(m_options.resolvectlPath, {"revert", name}, {}, kTearDownCommandMs);
    if (m_state.value("resolvConf").toBool() && !restoreResolvConf(m_options))
        qCWarning(lcTunnel) << "cannot put back" << m_options.resolvConfPath;
    if (m_child) {
        m_child->disconnect(this);
        if (m_child->state() != QProcess::NotRunning) {
            m_child->terminate();
            if (!m_child->waitForFinished(kChildExitMs)) {
                m_child->kill();
                m_child->waitForFinished(kKillWaitMs);
            }
        }
        m_child.reset();
    }
    // wireguard-go removes its device on exit; the kernel one (or a killed child's) is removed here.
    run(m_options.ipPath, {"link", "del", "dev", name}, {}, kTearDownCommandMs);
    if (m_state.value("rules").toBool())
        removeRouting(m_options.ipPath, m_options.interfaceName, kTearDownCommandMs);
    if (m_state.value("srcValidMark").toString() == u"0")
        restoreSrcValidMark();
    const QString socket = uapi::socketPath(name);
    if (QFile::exists(socket) && !uapi::accepts(socket))
        QFile::remove(socket);
    if (m_blocked && !keepBlock) {
        removeBlock(m_options.nftPath, kTearDownCommandMs);
        m_blocked = false;
    }
    m_state = {};
    if (m_blocked) {
        m_state.insert("block", true);
        saveState();
    } else {
        QFile::remove(m_options.stateFile);
    }
    m_up = false;
    m_kernel = false;
    m_tearingDown = false;
}

void LinuxTunnel::pollHandshake() {
    if (!m_up)
        return;
    const auto handshake = readHandshake(m_options, m_kernel);
    // The kernel's device has no process to watch: it is lost when its interface is gone, or when it
    // stops answering `wg show` (twice in a row, so that one slow answer is not taken for a loss).
    if (m_kernel) {
        m_failedReads = handshake ? 0 : m_failedReads + 1;
        if (::if_nametoindex(m_options.interfaceName.toLatin1().constData()) == 0 || m_failedReads >= 2) {
            qCWarning(lcTunnel) << "the tunnel's device is gone; traffic stays blocked until the tunnel is "
                                   "stopped";
            lose();
            return;
        }
    }
    if (m_stage == stage::connecting) {
        if (handshake && *handshake > 0) {
            setStage(stage::connected);
            m_poll.setInterval(kWatchPollMs);
        } else if (m_connectingFor.elapsed() > kFastPollPeriodMs) {
            m_poll.setInterval(kSlowPollMs); // a peer that never answers is polled gently after a while
        }
        return;
    }
    if (!handshake)
        return; // the device did not answer this time; its state is unknown, not changed
    const qint64 age = QDateTime::currentSecsSinceEpoch() - *handshake;
    setStage(*handshake > 0 && age <= m_options.staleHandshakeSeconds ? stage::connected : stage::reconnect);
}

void LinuxTunnel::watchNetwork() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        qCWarning(lcTunnel) << "cannot watch the network for changes";
        return;
    }
    m_netlink = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_netlink.get(), &QSocketNotifier::activated, this, [this, fd] {
        char buffer[8192];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        m_networkSettle.start();
    });
}

void LinuxTunnel::unwatchNetwork() {
    m_networkSettle.stop();
    if (m_netlink) {
        const int fd = int(m_netlink->socket());
        m_netlink.reset();
        ::close(fd);
    }
}

void LinuxTunnel::refreshEndpoint() {
    if (!m_up || m_endpoint.isEmpty())
        return;
    const bool ok = setEndpoint(m_options, m_kernel, m_peerKey, m_endpoint);
    if (!ok)
        qCWarning(lcTunnel) << "cannot set the endpoint again after a network change";
}

void LinuxTunnel::onChildFinished() {
    if (m_tearingDown || !m_up)
        return;
    // Fail closed: the tunnel is still wanted up, so nothing may leave outside it until the stop.
    qCWarning(lcTunnel) << "wireguard-go exited; traffic stays blocked until the tunnel is stopped";
    lose();
}

void LinuxTunnel::lose() {
    tearDown(true);
    holdBlock();
    setStage(m_blocked ? stage::noConnection : stage::disconnected);
}

} // namespace velmora::tunneld
