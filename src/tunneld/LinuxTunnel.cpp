/*
 * Brings a WireGuard tunnel up and down by running ip, wg and resolvectl, and by driving a
 * wireguard-go child when the kernel device cannot be created. start() hands the work to
 * bringUp(), then a timer polls for the peer's handshake until the stage becomes connected. A
 * failed start, stop() and the child's own death all end in tearDown(). What has to be undone is
 * collected in m_state and mirrored to the state file, so that cleanUpLeftovers() can finish the
 * job after a crash. The steps block the calling thread, so their waits are bounded by a deadline
 * or a fixed cap.
 */
#include "LinuxTunnel.h"

#include "TunnelValues.h"
#include "Uapi.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <netdb.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTunnel, "velmora.tunneld.tunnel")

namespace velmora::tunneld {

namespace {

using shared::ipv4Text;
using shared::isUsableUnicast;
using shared::parseIpv4;

// Caps on single steps of a start; the start's deadline usually leaves less.
constexpr int kCommandMs = 10000;
constexpr int kResolveMs = 10000;
constexpr int kChildStartMs = 5000;
constexpr int kSocketWaitMs = 5000;
constexpr int kUapiTimeoutMs = 2000;
// Steps of a tear-down: four commands (DNS revert, link show, link del, route del) and the child's
// exit. kTearDownMaxMs is their sum.
constexpr int kKillWaitMs = 200; // reaping a process after SIGKILL
constexpr int kTearDownCommandMs = 1500;
constexpr int kChildExitMs = 2000;
// With the present values this is 4 * (1500 + 200) + 2000 + 200 = 9000 ms, below the 11000 ms
// promised. A further command in tearDown() has to be counted here too, or a failed start may
// overrun its deadline.
static_assert(4 * (kTearDownCommandMs + kKillWaitMs) + kChildExitMs + kKillWaitMs <= kTearDownMaxMs);
// Every 50 ms during the first 10 s of connecting, then once a second.
constexpr int kFastPollMs = 50;
constexpr int kSlowPollMs = 1000;
constexpr int kFastPollPeriodMs = 10000;

QByteArray hex(const QByteArray &raw) {
    return raw.toHex();
}

// Field 22 of /proc/PID/stat: tells a recorded child from a later process that reuses its PID.
QString processStartTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The process name sits in parentheses and may itself contain spaces or ')', so fields are
    // counted from the last ')'. Skipping two characters from there drops the parenthesis and the
    // space after it.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (state); field 22 is at index 19.
    if (fields.size() < 20 || fields[0] == "Z")
        return {};
    return QString::fromLatin1(fields[19]);
}

// Judged by the presence of systemd-resolved's socket file alone; nothing is asked of the service.
bool resolvedRunning() {
    return QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
}

// What is left of `deadline`, at most capMs; 0 once it has passed.
int budget(const QDeadlineTimer &deadline, int capMs) {
    // The deadline must be a finite one: QDeadlineTimer reports -1 for one that never expires,
    // which the clamp turns into 0. With 3000 ms left and a cap of 2000 the result is 2000; with
    // 800 left it is 800.
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, capMs));
}

QList<quint32> systemLookup(const QString &host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    QList<quint32> addresses;
    if (::getaddrinfo(host.toLatin1().constData(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET)
            addresses.append(ntohl(reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr));
    ::freeaddrinfo(found);
    // Addresses are in host byte order and in the resolver's order. A failed lookup gives an empty
    // list, just like a host without IPv4 addresses.
    return addresses;
}

// Adding and deleting build their arguments from the same recorded fields, so the deletion names
// exactly the route that was added. An empty "routeVia" means the destination is directly on the
// link, and "via" is left out.
QStringList routeArguments(const QString &verb, const QJsonObject &state) {
    QStringList args{QStringLiteral("-4"), QStringLiteral("route"), verb, state.value("route").toString()};
    if (const QString via = state.value("routeVia").toString(); !via.isEmpty())
        args << QStringLiteral("via") << via;
    args << QStringLiteral("dev") << state.value("routeDev").toString();
    return args;
}

} // namespace

// The timer is a child of this object, so moving the object to another thread takes the timer
// along. An empty resolveHost is replaced here, so resolveEndpoint() can call it without checking.
LinuxTunnel::LinuxTunnel(LinuxTunnelOptions options, QObject *parent)
    : TunnelBackend(parent), m_options(std::move(options)), m_stage(stage::disconnected), m_poll(this) {
    if (!m_options.resolveHost)
        m_options.resolveHost = systemLookup;
    m_poll.setInterval(kFastPollMs);
    connect(&m_poll, &QTimer::timeout, this, &LinuxTunnel::pollHandshake);
}

LinuxTunnel::~LinuxTunnel() {
    if (m_up)
        tearDown();
}

// Runs one command to its end and collects its output. The start and the run share a single
// deadline, and a process that had to be killed adds at most kKillWaitMs. A command that did not
// start, crashed or timed out keeps exit code -1, so ok() is false for it.
LinuxTunnel::Command LinuxTunnel::run(const QString &program, const QStringList &arguments,
                                      const QByteArray &input, int timeoutMs) {
    Command result;
    // A caller whose budget is used up gets a failure at once, without a process being started.
    if (timeoutMs <= 0) {
        result.errors = "timed out";
        return result;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // bringUp() looks for "File exists" in the error text, which a translated message would not
    // contain.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(budget(deadline, timeoutMs))) {
        result.errors = process.errorString().toUtf8();
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    // The command sees the end of its input here; one that reads standard input to the end would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(budget(deadline, timeoutMs))) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        result.errors = "timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError().trimmed();
    return result;
}

// The state file tells which process, DNS setting and route to undo, while the interface and
// socket are also looked for by name. A missing or unreadable file yields an empty object, so only
// the steps by name do anything. The child goes first, because it removes its own device and stops
// answering on its socket when it exits.
void LinuxTunnel::cleanUpLeftovers(const LinuxTunnelOptions &options) {
    const QString name = options.interfaceName;
    QJsonObject state;
    if (QFile file(options.stateFile); file.open(QIODevice::ReadOnly))
        state = QJsonDocument::fromJson(file.readAll()).object();

    // A missing entry reads as 0. Values of 0 and below would make kill() address whole process
    // groups, and 1 is init.
    if (const qint64 pid = state.value("pid").toInteger(); pid > 1) {
        const QString started = state.value("pidStart").toString();
        if (!started.isEmpty() && processStartTime(pid) == started) {
            qCInfo(lcTunnel) << "stopping wireguard-go left by an earlier run, pid" << pid;
            ::kill(pid_t(pid), SIGTERM);
            // Three seconds to exit on SIGTERM. A zombie has no start time according to
            // processStartTime(), so it counts as gone. The identity is compared once more before
            // SIGKILL, in case the PID has changed hands meanwhile.
            QDeadlineTimer deadline(3000);
            while (!deadline.hasExpired() && processStartTime(pid) == started)
                QThread::msleep(10);
            if (processStartTime(pid) == started)
                ::kill(pid_t(pid), SIGKILL);
        }
    }
    if (state.value("dns").toBool() && !options.resolvectlPath.isEmpty())
        run(options.resolvectlPath, {QStringLiteral("revert"), name});
    if (run(options.ipPath, {QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("dev"), name})
            .ok()) {
        qCInfo(lcTunnel) << "deleting interface left by an earlier run";
        run(options.ipPath, {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dev"), name});
    }
    // This route points at the uplink, not at the tunnel, so it does not vanish with the interface
    // as the tunnel's own routes do.
    if (!state.value("route").toString().isEmpty()) {
        qCInfo(lcTunnel) << "deleting endpoint route left by an earlier run";
        run(options.ipPath, routeArguments(QStringLiteral("del"), state));
    }
    // A socket nobody answers on blocks wireguard-go from creating a new one.
    const QString socket = uapi::socketPath(name);
    // A process that was just killed may still accept for a moment, so the socket gets up to two
    // seconds to fall silent. One that is still answered after that belongs to a live process and
    // is left in place.
    QDeadlineTimer deadline(2000);
    while (QFile::exists(socket) && uapi::accepts(socket) && !deadline.hasExpired())
        QThread::msleep(10);
    if (QFile::exists(socket) && !uapi::accepts(socket)) {
        qCInfo(lcTunnel) << "removing stale control socket";
        QFile::remove(socket);
    }
    // Removed last, so an interruption before this point leaves the record for another attempt.
    QFile::remove(options.stateFile);
}

void LinuxTunnel::shutDown() {
    if (m_up)
        tearDown();
}

// Listeners hear of changes only; setting the current stage again emits nothing.
void LinuxTunnel::setStage(const QString &stage) {
    if (stage == m_stage)
        return;
    m_stage = stage;
    emit stageChanged(stage);
}

void LinuxTunnel::saveState() {
    // QSaveFile replaces the old file only on commit, so a crash while writing leaves the previous
    // record whole. A failure is logged and the tunnel carries on without an up-to-date record.
    QSaveFile file(m_options.stateFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_state).toJson()) < 0 || !file.commit())
        qCWarning(lcTunnel) << "cannot record the tunnel state in" << m_options.stateFile;
}

// Reports exactly one startFinished(), after the work is done or undone. Success means that the
// interface is configured, not that the peer has answered; the stage stays at connecting until
// pollHandshake() sees a handshake.
void LinuxTunnel::start(const TunnelConfig &config, QDeadlineTimer deadline) {
    // With 30 s until the deadline and the default reserve of 11 s, bringing the tunnel up gets 19
    // s. Taking down a running tunnel first also uses up part of that.
    const QDeadlineTimer workBy = deadline - m_options.tearDownReserveMs;
    if (m_up)
        tearDown(); // a new configuration replaces the running one
    setStage(stage::connecting);
    const QString error =
        workBy.hasExpired() ? QStringLiteral("no time left to start") : bringUp(config, workBy);
    if (!error.isEmpty()) {
        qCWarning(lcTunnel).noquote() << "start failed:" << error;
        tearDown();
        setStage(stage::disconnected);
        emit startFinished(false, error);
        return;
    }
    // Connected only after bringUp() succeeded: until then an exit of the child is found by
    // bringUp() itself and returned as an error.
    if (m_child)
        connect(m_child.get(), &QProcess::finished, this, &LinuxTunnel::onChildFinished);
    m_connectingFor.start();
    // An earlier start may have left the timer at the slow interval.
    m_poll.setInterval(kFastPollMs);
    m_poll.start();
    emit startFinished(true, {});
}

// stopFinished() comes even when nothing was up, so a caller can wait for it in either case.
void LinuxTunnel::stop() {
    if (m_up) {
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
    std::promise<QList<quint32>> promise;
    std::future<QList<quint32>> answer = promise.get_future();
    // The thread owns copies of the resolver and the host and holds no pointer to this object, so
    // it may outlive both the call and the object. Dropping a future that came from a promise does
    // not wait for the thread.
    std::thread([promise = std::move(promise), resolve = m_options.resolveHost, host]() mutable {
        promise.set_value(resolve(host));
    }).detach();
    if (answer.wait_for(std::chrono::milliseconds(budget(deadline, kResolveMs))) !=
        std::future_status::ready) {
        *error = QStringLiteral("the endpoint's name lookup timed out");
        return std::nullopt;
    }
    // The first usable address wins, and an empty answer falls through to the error.
    for (const quint32 address : answer.get())
        if (isUsableUnicast(address))
            return address;
    *error = QStringLiteral("cannot resolve the endpoint host");
    return std::nullopt;
}

// Returns an empty string on success, otherwise the reason. It undoes nothing itself on failure:
// start() calls tearDown(), which relies on m_state naming whatever was set up so far.
QString LinuxTunnel::bringUp(const TunnelConfig &config, const QDeadlineTimer &deadline) {
    const QString name = m_options.interfaceName;
    const QString tooLate = QStringLiteral("the start ran out of time");
    QString error;
    const auto endpointAddress = resolveEndpoint(config.endpointHost, deadline, &error);
    if (!endpointAddress)
        return error;
    const QString endpointIp = ipv4Text(*endpointAddress);

    // How the endpoint is reached now, before the tunnel's routes would capture it.
    QString uplinkDev;
    QString uplinkVia;
    if (const Command route =
            run(m_options.ipPath, {"-j", "-4", "route", "get", endpointIp}, {}, budget(deadline, kCommandMs));
        route.ok()) {
        // A next hop without a gateway leaves uplinkVia empty. A failed command or unreadable
        // output leaves uplinkDev empty, and then no endpoint route is added below.
        const QJsonObject hop = QJsonDocument::fromJson(route.output).array().first().toObject();
        uplinkDev = hop.value("dev").toString();
        uplinkVia = hop.value("gateway").toString();
        // A path through the tunnel's own interface or loopback is no uplink that the endpoint
        // could be pinned to.
        if (uplinkDev == name || uplinkDev == u"lo")
            uplinkDev.clear();
    }
    if (deadline.hasExpired())
        return tooLate;

    // Set before the first change to the system, so that shutDown() and the destructor know there
    // is something to take down.
    m_up = true;
    m_state = {};
    if (m_options.tryKernel && run(m_options.ipPath, {"link", "add", "dev", name, "type", "wireguard"}, {},
                                   budget(deadline, kCommandMs))
                                   .ok()) {
        m_kernel = true;
        m_state.insert("kernel", true);
        saveState();
    } else {
        // The kernel attempt may have failed only because time ran out; starting a child would
        // then be pointless.
        if (deadline.hasExpired())
            return tooLate;
        m_kernel = false;
        m_child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // In the foreground, wireguard-go stays the process started here, so its PID, its exit and
        // the signals sent to it are those of the tunnel itself.
        env.insert(QStringLiteral("WG_PROCESS_FOREGROUND"), QStringLiteral("1"));
        m_child->setProcessEnvironment(env);
        m_child->setProcessChannelMode(QProcess::ForwardedChannels);
        m_child->setInputChannelMode(QProcess::ForwardedInputChannel);
        // Dies with us, so a crashed daemon does not leave a tunnel routing all traffic.
        m_child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Linux delivers the parent-death signal when the thread that started the child ends, not
        // only when the whole process does. This must therefore run on a thread that lasts as long
        // as the tunnel.
        m_child->start(m_options.wireguardGoPath, {QStringLiteral("--foreground"), name});
        if (!m_child->waitForStarted(budget(deadline, kChildStartMs)))
            return QStringLiteral("cannot run wireguard-go: %1").arg(m_child->errorString());
        const qint64 pid = m_child->processId();
        m_state.insert("pid", pid);
        // Kept with the PID so that cleanUpLeftovers() does not kill an unrelated process that was
        // later given the same number.
        m_state.insert("pidStart", processStartTime(pid));
        saveState();

        const QString socket = uapi::socketPath(name);
        const QDeadlineTimer socketBy(budget(deadline, kSocketWaitMs));
        while (!uapi::accepts(socket)) {
            // The 5 ms wait is also the pause between two attempts. It returns false for a child
            // that has already ended, hence the separate look at the state.
            if (m_child->waitForFinished(5) || m_child->state() == QProcess::NotRunning)
                return QStringLiteral("wireguard-go exited at start-up");
            if (socketBy.hasExpired())
                return QStringLiteral("wireguard-go did not open its control socket in time");
        }
    }

    const QString endpoint = endpointIp + u':' + QString::number(config.endpointPort);
    if (QString e = m_kernel ? configureKernel(config, endpoint, deadline)
                             : configureUserspace(config, endpoint, deadline);
        !e.isEmpty())
        return e;

    auto ip = [this, &deadline](const QStringList &args) -> QString {
        const Command c = run(m_options.ipPath, args, {}, budget(deadline, kCommandMs));
        return c.ok() ? QString()
                      : QStringLiteral("ip %1: %2").arg(args.join(u' '), QString::fromUtf8(c.errors));
    };
    const QString address = ipv4Text(config.address) + QLatin1String(shared::kAddressPrefix);
    if (QString e = ip({"-4", "address", "add", address, "dev", name}); !e.isEmpty())
        return e;
    // The device must be up before the routes below, since the kernel refuses routes through a
    // device that is down.
    if (QString e = ip({"link", "set", "dev", name, "mtu", QString::number(config.mtu), "up"}); !e.isEmpty())
        return e;

    // The endpoint's /32 is more specific than the /1 routes added below, so the encrypted packets
    // keep leaving by the uplink instead of being sent into the tunnel again.
    if (!uplinkDev.isEmpty()) {
        // Recorded before it exists, so a crash right after adding it still gets it removed.
        m_state.insert("route", endpointIp + QStringLiteral("/32"));
        m_state.insert("routeVia", uplinkVia);
        m_state.insert("routeDev", uplinkDev);
        saveState();
        const Command c = run(m_options.ipPath, routeArguments(QStringLiteral("add"), m_state), {},
                              budget(deadline, kCommandMs));
        if (!c.ok()) {
            // An identical route that was there before serves just as well. Its record is dropped,
            // so that tearDown() does not delete a route it did not add.
            const bool someoneElses = c.errors.contains("File exists");
            m_state.remove("route");
            m_state.remove("routeVia");
            m_state.remove("routeDev");
            saveState();
            if (!someoneElses)
                return QStringLiteral("cannot route the endpoint: %1").arg(QString::fromUtf8(c.errors));
        }
    }
    // Together the two halves cover all of IPv4. Being longer than /0 they win over the existing
    // default route without replacing it, and they disappear with the interface.
    for (const QString &half : {QStringLiteral("0.0.0.0/1"), QStringLiteral("128.0.0.0/1")})
        if (QString e = ip({"-4", "route", "add", half, "dev", name}); !e.isEmpty())
            return e;

    if (!m_options.resolvectlPath.isEmpty() && resolvedRunning()) {
        // Recorded first, like the route, so that a crash in between still gets the setting
        // reverted.
        m_state.insert("dns", true);
        saveState();
        const bool dnsSet =
            run(m_options.resolvectlPath, {"dns", name, ipv4Text(config.dns)}, {},
                budget(deadline, kCommandMs))
                .ok() &&
            run(m_options.resolvectlPath, {"domain", name, "~."}, {}, budget(deadline, kCommandMs)).ok();
        if (!dnsSet)
            qCWarning(lcTunnel) << "resolvectl did not take the tunnel's DNS server";
    }
    if (m_child && m_child->state() == QProcess::NotRunning)
        return QStringLiteral("wireguard-go exited during start-up");
    if (deadline.hasExpired())
        return tooLate;
    return {};
}

// Sends the whole configuration as one UAPI request: keys in hex, one setting per line, ended by
// an empty line. An answer without a readable errno counts as a refusal and is reported as -1.
QString LinuxTunnel::configureUserspace(const TunnelConfig &config, const QString &endpoint,
                                        const QDeadlineTimer &deadline) {
    QByteArray request = "set=1\nprivate_key=" + hex(config.privateKey) +
                         "\nreplace_peers=true\npublic_key=" + hex(config.peerPublicKey) +
                         "\nendpoint=" + endpoint.toLatin1() +
                         "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n";
    // Zero or less leaves keepalives unset.
    if (m_options.keepaliveSeconds > 0)
        request += "persistent_keepalive_interval=" + QByteArray::number(m_options.keepaliveSeconds) + '\n';
    request += '\n';
    const auto answer =
        uapi::exchange(uapi::socketPath(m_options.interfaceName), request, budget(deadline, kUapiTimeoutMs));
    request.fill('\0');
    if (!answer)
        return QStringLiteral("wireguard-go did not answer the configuration");
    if (const auto err = uapi::answerErrno(*answer); !err || *err != 0)
        return QStringLiteral("wireguard-go refused the configuration (errno %1)").arg(err.value_or(-1));
    return {};
}

// Does the same through wg, which takes keys in base64 and reads the private key from the standard
// input that run() fills and closes.
QString LinuxTunnel::configureKernel(const TunnelConfig &config, const QString &endpoint,
                                     const QDeadlineTimer &deadline) {
    // The private key goes through a pipe, never the command line.
    QByteArray key = config.privateKey.toBase64() + '\n';
    QStringList args{"set",         m_options.interfaceName,
                     "private-key", "/dev/stdin",
                     "peer",        QString::fromLatin1(config.peerPublicKey.toBase64()),
                     "endpoint",    endpoint,
                     "allowed-ips", "0.0.0.0/0"};
    if (m_options.keepaliveSeconds > 0)
        args << QStringLiteral("persistent-keepalive") << QString::number(m_options.keepaliveSeconds);
    const Command c = run(m_options.wgPath, args, key, budget(deadline, kCommandMs));
    key.fill('\0');
    return c.ok() ? QString() : QStringLiteral("wg set: %1").arg(QString::fromUtf8(c.errors));
}

// Every step is waited for a bounded time and none is skipped, so a tear-down takes kTearDownMaxMs at
// most and a start can keep that much back for it.
void LinuxTunnel::tearDown() {
    // Keeps onChildFinished() from starting a second tear-down while this one waits for the child.
    m_tearingDown = true;
    m_poll.stop();
    const QString name = m_options.interfaceName;
    // DNS is reverted while the interface still exists, since resolvectl addresses it by name.
    if (m_state.value("dns").toBool())
        run(m_options.resolvectlPath, {"revert", name}, {}, kTearDownCommandMs);
    if (m_child) {
        // The exit caused below is expected and must not be reported as a lost tunnel.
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
    if (run(m_options.ipPath, {"link", "show", "dev", name}, {}, kTearDownCommandMs).ok())
        run(m_options.ipPath, {"link", "del", "dev", name}, {}, kTearDownCommandMs);
    if (!m_state.value("route").toString().isEmpty())
        run(m_options.ipPath, routeArguments(QStringLiteral("del"), m_state), {}, kTearDownCommandMs);
    const QString socket = uapi::socketPath(name);
    if (QFile::exists(socket) && !uapi::accepts(socket))
        QFile::remove(socket);
    m_state = {};
    // The record goes only after the steps it describes, so a crash part-way leaves it for
    // cleanUpLeftovers().
    QFile::remove(m_options.stateFile);
    m_up = false;
    m_kernel = false;
    m_tearingDown = false;
}

// Nothing means that the state could not be read; 0 means that no handshake has completed yet.
std::optional<qint64> LinuxTunnel::readHandshake() {
    if (!m_kernel) {
        const auto answer =
            uapi::exchange(uapi::socketPath(m_options.interfaceName), "get=1\n\n", kUapiTimeoutMs);
        if (!answer)
            return std::nullopt;
        return uapi::lastHandshake(*answer);
    }
    // Short: a start or stop waits behind this poll.
    const Command c =
        run(m_options.wgPath, {"show", m_options.interfaceName, "latest-handshakes"}, {}, kUapiTimeoutMs);
    if (!c.ok())
        return std::nullopt;
    // wg prints one line per peer, the key and the time in seconds separated by a tab. The latest
    // time counts, and a time that does not parse reads as 0.
    qint64 latest = 0;
    for (const QByteArray &line : c.output.split('\n'))
        if (const qsizetype tab = line.indexOf('\t'); tab > 0)
            latest = qMax(latest, line.mid(tab + 1).trimmed().toLongLong());
    return latest;
}

void LinuxTunnel::pollHandshake() {
    if (!m_up)
        return;
    // A failed read is treated like a missing handshake: the timer simply tries again. The first
    // handshake ends the polling until the next start.
    if (const auto handshake = readHandshake(); handshake && *handshake > 0) {
        m_poll.stop();
        setStage(stage::connected);
        return;
    }
    // A peer that never answers is polled gently after a while.
    if (m_connectingFor.elapsed() > kFastPollPeriodMs)
        m_poll.setInterval(kSlowPollMs);
}

// Reached when the child exits by itself after a successful start. The routes through the tunnel
// went with its device, but the endpoint route and the state file still have to be removed.
void LinuxTunnel::onChildFinished() {
    if (m_tearingDown || !m_up)
        return;
    qCWarning(lcTunnel) << "wireguard-go exited; taking the tunnel down";
    tearDown();
    setStage(stage::disconnected);
}

} // namespace velmora::tunneld
