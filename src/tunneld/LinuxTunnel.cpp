#include "LinuxTunnel.h"

#include "Uapi.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTunnel, "velmora.tunneld.tunnel")

namespace velmora::tunneld {

namespace {

constexpr int kSocketWaitMs = 5000;
constexpr int kUapiTimeoutMs = 2000;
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
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (state); field 22 is at index 19.
    if (fields.size() < 20 || fields[0] == "Z")
        return {};
    return QString::fromLatin1(fields[19]);
}

bool resolvedRunning() {
    return QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
}

std::optional<quint32> resolveEndpoint(const QString &host) {
    if (const auto literal = parseIpv4(host))
        return literal;
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        bool ok = false;
        const quint32 v4 = address.toIPv4Address(&ok);
        if (ok && v4 >> 24 != 0 && v4 >> 24 != 127 && v4 >> 24 < 224)
            return v4;
    }
    return std::nullopt;
}

QStringList routeArguments(const QString &verb, const QJsonObject &state) {
    QStringList args{QStringLiteral("-4"), QStringLiteral("route"), verb, state.value("route").toString()};
    if (const QString via = state.value("routeVia").toString(); !via.isEmpty())
        args << QStringLiteral("via") << via;
    args << QStringLiteral("dev") << state.value("routeDev").toString();
    return args;
}

} // namespace

LinuxTunnel::LinuxTunnel(LinuxTunnelOptions options, QObject *parent)
    : TunnelBackend(parent), m_options(std::move(options)), m_stage(stage::disconnected), m_poll(this) {
    m_poll.setInterval(kFastPollMs);
    connect(&m_poll, &QTimer::timeout, this, &LinuxTunnel::pollHandshake);
}

LinuxTunnel::~LinuxTunnel() {
    if (m_up)
        tearDown();
}

LinuxTunnel::Command LinuxTunnel::run(const QString &program, const QStringList &arguments,
                                      const QByteArray &input) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Command result;
    if (!process.waitForStarted(5000)) {
        result.errors = process.errorString().toUtf8();
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        result.errors = "timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError().trimmed();
    return result;
}

void LinuxTunnel::cleanUpLeftovers(const LinuxTunnelOptions &options) {
    const QString name = options.interfaceName;
    QJsonObject state;
    if (QFile file(options.stateFile); file.open(QIODevice::ReadOnly))
        state = QJsonDocument::fromJson(file.readAll()).object();

    if (const qint64 pid = state.value("pid").toInteger(); pid > 1) {
        const QString started = state.value("pidStart").toString();
        if (!started.isEmpty() && processStartTime(pid) == started) {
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
    if (run(options.ipPath, {QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("dev"), name})
            .ok()) {
        qCInfo(lcTunnel) << "deleting interface left by an earlier run";
        run(options.ipPath, {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dev"), name});
    }
    if (!state.value("route").toString().isEmpty()) {
        qCInfo(lcTunnel) << "deleting endpoint route left by an earlier run";
        run(options.ipPath, routeArguments(QStringLiteral("del"), state));
    }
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

void LinuxTunnel::shutDown() {
    if (m_up)
        tearDown();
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

void LinuxTunnel::start(const TunnelConfig &config) {
    if (m_up)
        tearDown(); // a new configuration replaces the running one
    setStage(stage::connecting);
    const QString error = bringUp(config);
    if (!error.isEmpty()) {
        qCWarning(lcTunnel).noquote() << "start failed:" << error;
        tearDown();
        setStage(stage::disconnected);
        emit startFinished(false, error);
        return;
    }
    if (m_child)
        connect(m_child.get(), &QProcess::finished, this, &LinuxTunnel::onChildFinished);
    m_connectingFor.start();
    m_poll.setInterval(kFastPollMs);
    m_poll.start();
    emit startFinished(true, {});
}

void LinuxTunnel::stop() {
    if (m_up) {
        setStage(stage::disconnecting);
        tearDown();
    }
    setStage(stage::disconnected);
    emit stopFinished();
}

QString LinuxTunnel::bringUp(const TunnelConfig &config) {
    const QString name = m_options.interfaceName;
    const auto endpointAddress = resolveEndpoint(config.endpointHost);
    if (!endpointAddress)
        return QStringLiteral("cannot resolve the endpoint host");
    const QString endpointIp = ipv4Text(*endpointAddress);

    // How the endpoint is reached now, before the tunnel's routes would capture it.
    QString uplinkDev;
    QString uplinkVia;
    if (const Command route = run(m_options.ipPath, {"-j", "-4", "route", "get", endpointIp}); route.ok()) {
        const QJsonObject hop = QJsonDocument::fromJson(route.output).array().first().toObject();
        uplinkDev = hop.value("dev").toString();
        uplinkVia = hop.value("gateway").toString();
        if (uplinkDev == name || uplinkDev == u"lo")
            uplinkDev.clear();
    }

    m_up = true;
    m_state = {};
    if (m_options.tryKernel &&
        run(m_options.ipPath, {"link", "add", "dev", name, "type", "wireguard"}).ok()) {
        m_kernel = true;
        m_state.insert("kernel", true);
        saveState();
    } else {
        m_kernel = false;
        m_child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WG_PROCESS_FOREGROUND"), QStringLiteral("1"));
        m_child->setProcessEnvironment(env);
        m_child->setProcessChannelMode(QProcess::ForwardedChannels);
        m_child->setInputChannelMode(QProcess::ForwardedInputChannel);
        // Dies with us, so a crashed daemon does not leave a tunnel routing all traffic.
        m_child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_child->start(m_options.wireguardGoPath, {QStringLiteral("--foreground"), name});
        if (!m_child->waitForStarted(5000))
            return QStringLiteral("cannot run wireguard-go: %1").arg(m_child->errorString());
        const qint64 pid = m_child->processId();
        m_state.insert("pid", pid);
        m_state.insert("pidStart", processStartTime(pid));
        saveState();

        const QString socket = uapi::socketPath(name);
        const QDeadlineTimer deadline(kSocketWaitMs);
        while (!uapi::accepts(socket)) {
            if (m_child->waitForFinished(5) || m_child->state() == QProcess::NotRunning)
                return QStringLiteral("wireguard-go exited at start-up");
            if (deadline.hasExpired())
                return QStringLiteral("wireguard-go did not open its control socket");
        }
    }

    const QString endpoint = endpointIp + u':' + QString::number(config.endpointPort);
    if (QString error = m_kernel ? configureKernel(config, endpoint) : configureUserspace(config, endpoint);
        !error.isEmpty())
        return error;

    auto ip = [this](const QStringList &args) -> QString {
        const Command c = run(m_options.ipPath, args);
        return c.ok() ? QString()
                      : QStringLiteral("ip %1: %2").arg(args.join(u' '), QString::fromUtf8(c.errors));
    };
    const QString address = ipv4Text(config.address) + QStringLiteral("/32");
    if (QString e = ip({"-4", "address", "add", address, "dev", name}); !e.isEmpty())
        return e;
    if (QString e = ip({"link", "set", "dev", name, "mtu", QString::number(config.mtu), "up"}); !e.isEmpty())
        return e;

    if (!uplinkDev.isEmpty()) {
        // Recorded before it exists, so a crash right after adding it still gets it removed.
        m_state.insert("route", endpointIp + QStringLiteral("/32"));
        m_state.insert("routeVia", uplinkVia);
        m_state.insert("routeDev", uplinkDev);
        saveState();
        const Command c = run(m_options.ipPath, routeArguments(QStringLiteral("add"), m_state));
        if (!c.ok()) {
            const bool someoneElses = c.errors.contains("File exists");
            m_state.remove("route");
            m_state.remove("routeVia");
            m_state.remove("routeDev");
            saveState();
            if (!someoneElses)
                return QStringLiteral("cannot route the endpoint: %1").arg(QString::fromUtf8(c.errors));
        }
    }
    for (const QString &half : {QStringLiteral("0.0.0.0/1"), QStringLiteral("128.0.0.0/1")})
        if (QString e = ip({"-4", "route", "add", half, "dev", name}); !e.isEmpty())
            return e;

    if (!m_options.resolvectlPath.isEmpty() && resolvedRunning()) {
        m_state.insert("dns", true);
        saveState();
        const bool dnsSet = run(m_options.resolvectlPath, {"dns", name, ipv4Text(config.dns)}).ok() &&
                            run(m_options.resolvectlPath, {"domain", name, "~."}).ok();
        if (!dnsSet)
            qCWarning(lcTunnel) << "resolvectl did not take the tunnel's DNS server";
    }
    if (m_child && m_child->state() == QProcess::NotRunning)
        return QStringLiteral("wireguard-go exited during start-up");
    return {};
}

QString LinuxTunnel::configureUserspace(const TunnelConfig &config, const QString &endpoint) {
    QByteArray request = "set=1\nprivate_key=" + hex(config.privateKey) +
                         "\nreplace_peers=true\npublic_key=" + hex(config.peerPublicKey) +
                         "\nendpoint=" + endpoint.toLatin1() +
                         "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n";
    if (m_options.keepaliveSeconds > 0)
        request += "persistent_keepalive_interval=" + QByteArray::number(m_options.keepaliveSeconds) + '\n';
    request += '\n';
    const auto answer = uapi::exchange(uapi::socketPath(m_options.interfaceName), request, kUapiTimeoutMs);
    request.fill('\0');
    if (!answer)
        return QStringLiteral("wireguard-go did not answer the configuration");
    if (const auto err = uapi::answerErrno(*answer); !err || *err != 0)
        return QStringLiteral("wireguard-go refused the configuration (errno %1)").arg(err.value_or(-1));
    return {};
}

QString LinuxTunnel::configureKernel(const TunnelConfig &config, const QString &endpoint) {
    // The private key goes through a pipe, never the command line.
    QByteArray key = config.privateKey.toBase64() + '\n';
    QStringList args{"set",         m_options.interfaceName,
                     "private-key", "/dev/stdin",
                     "peer",        QString::fromLatin1(config.peerPublicKey.toBase64()),
                     "endpoint",    endpoint,
                     "allowed-ips", "0.0.0.0/0"};
    if (m_options.keepaliveSeconds > 0)
        args << QStringLiteral("persistent-keepalive") << QString::number(m_options.keepaliveSeconds);
    const Command c = run(m_options.wgPath, args, key);
    key.fill('\0');
    return c.ok() ? QString() : QStringLiteral("wg set: %1").arg(QString::fromUtf8(c.errors));
}

void LinuxTunnel::tearDown() {
    m_tearingDown = true;
    m_poll.stop();
    const QString name = m_options.interfaceName;
    if (m_state.value("dns").toBool())
        run(m_options.resolvectlPath, {"revert", name});
    if (m_child) {
        m_child->disconnect(this);
        if (m_child->state() != QProcess::NotRunning) {
            m_child->terminate();
            if (!m_child->waitForFinished(3000)) {
                m_child->kill();
                m_child->waitForFinished(2000);
            }
        }
        m_child.reset();
    }
    // wireguard-go removes its device on exit; the kernel one (or a killed child's) is removed here.
    if (run(m_options.ipPath, {"link", "show", "dev", name}).ok())
        run(m_options.ipPath, {"link", "del", "dev", name});
    if (!m_state.value("route").toString().isEmpty())
        run(m_options.ipPath, routeArguments(QStringLiteral("del"), m_state));
    const QString socket = uapi::socketPath(name);
    if (QFile::exists(socket) && !uapi::accepts(socket))
        QFile::remove(socket);
    m_state = {};
    QFile::remove(m_options.stateFile);
    m_up = false;
    m_kernel = false;
    m_tearingDown = false;
}

std::optional<qint64> LinuxTunnel::readHandshake() {
    if (!m_kernel) {
        const auto answer =
            uapi::exchange(uapi::socketPath(m_options.interfaceName), "get=1\n\n", kUapiTimeoutMs);
        if (!answer)
            return std::nullopt;
        return uapi::lastHandshake(*answer);
    }
    const Command c = run(m_options.wgPath, {"show", m_options.interfaceName, "latest-handshakes"});
    if (!c.ok())
        return std::nullopt;
    qint64 latest = 0;
    for (const QByteArray &line : c.output.split('\n'))
        if (const qsizetype tab = line.indexOf('\t'); tab > 0)
            latest = qMax(latest, line.mid(tab + 1).trimmed().toLongLong());
    return latest;
}

void LinuxTunnel::pollHandshake() {
    if (!m_up)
        return;
    if (const auto handshake = readHandshake(); handshake && *handshake > 0) {
        m_poll.stop();
        setStage(stage::connected);
        return;
    }
    // A peer that never answers is polled gently after a while.
    if (m_connectingFor.elapsed() > kFastPollPeriodMs)
        m_poll.setInterval(kSlowPollMs);
}

void LinuxTunnel::onChildFinished() {
    if (m_tearingDown || !m_up)
        return;
    qCWarning(lcTunnel) << "wireguard-go exited; taking the tunnel down";
    tearDown();
    setStage(stage::disconnected);
}

} // namespace velmora::tunneld
