#include "TunnelDaemon.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

Q_LOGGING_CATEGORY(lcDaemon, "velmora.tunneld")

namespace velmora::tunneld {

namespace {

namespace field = shared::field;
namespace op = shared::op;

bool isPrintable(const QString &text, qsizetype maxLength) {
    if (text.size() > maxLength)
        return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// A request id: a JSON number holding a non-negative integer.
bool isId(const QJsonValue &id) {
    if (!id.isDouble())
        return false;
    const double v = id.toDouble();
    return v >= 0 && v <= 9007199254740991.0 && v == double(qint64(v));
}

} // namespace

TunnelDaemon::TunnelDaemon(DaemonOptions options, TunnelBackend *backend, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_backend(backend), m_stage(stage::disconnected),
      m_wish(m_options.wishFile) {
    m_server.setMaxPendingConnections(m_options.maxClients);
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelDaemon::onNewConnection);
    connect(backend, &TunnelBackend::stageChanged, this, &TunnelDaemon::onStageChanged);
    connect(backend, &TunnelBackend::startFinished, this,
            [this](bool ok, const QString &error) { onBackendDone(Pending::start, ok, error); });
    connect(backend, &TunnelBackend::stopFinished, this, [this] { onBackendDone(Pending::stop, true, {}); });
}

TunnelDaemon::~TunnelDaemon() {
    // The sockets die with the server, after our members: they must not call back into us then.
    for (QLocalSocket *client : std::as_const(m_clients))
        client->disconnect(this);
    qDeleteAll(std::exchange(m_clients, {}));
    m_server.close();
    QFile::remove(m_options.socketPath);
    // An orderly end is not a stop: a wish that stands outlives it (the restart of an upgrade, say) and
    // the service keeps the block; the next run holds it again. Only a caller's stop clears the wish.
}

bool TunnelDaemon::listen(QString *error) {
    if (!m_options.wishFile.isEmpty() && m_wish.wanted()) {
        qCWarning(lcDaemon) << "the tunnel was wanted up when the service ended: traffic stays blocked";
        m_wanted = true;
        const auto connection = m_backend->thread() == QThread::currentThread()
                                    ? Qt::DirectConnection
                                    : Qt::BlockingQueuedConnection;
        QMetaObject::invokeMethod(
            m_backend, [backend = m_backend] { backend->hold(); }, connection);
        m_stage = stage::noConnection;
    }
    QLocalServer::removeServer(m_options.socketPath);
    // The socket never exists with wider permissions than 0660, not even for a moment.
    const mode_t old = ::umask(0117);
    const bool listening = m_server.listen(m_options.socketPath);
    ::umask(old);
    if (!listening) {
        *error = m_server.errorString();
        return false;
    }
    const QByteArray path = QFile::encodeName(m_options.socketPath);
    // Only root can hand the socket to root; anyone else keeps it (and is still checked per caller).
    // The name itself is changed, never what a symbolic link put in its place would lead to.
    bool owned = true;
    if (::geteuid() == 0)
        owned =
            ::fchownat(AT_FDCWD, path.constData(), 0, m_options.group.value_or(0), AT_SYMLINK_NOFOLLOW) == 0;
    else if (m_options.group)
        owned = ::fchownat(AT_FDCWD, path.constData(), uid_t(-1), *m_options.group, AT_SYMLINK_NOFOLLOW) == 0;
    // The mode came from the umask at bind time; it is checked rather than set, as chmod follows links.
    struct stat st {};
    if (!owned || ::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        (st.st_mode & 07777) != 0660) {
        *error = QStringLiteral("cannot set the socket's owner and mode");
        m_server.close();
        return false;
    }
    return true;
}

void TunnelDaemon::onNewConnection() {
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        const auto caller = peerCredentials(int(client->socketDescriptor()));
        const QString who =
            caller ? QStringLiteral("pid %1 uid %2 gid %3").arg(caller->pid).arg(caller->uid).arg(caller->gid)
                   : QStringLiteral("unknown caller");
        if (!caller || !callerAllowed(*caller, m_options.group)) {
            qCWarning(lcDaemon).noquote() << "refused" << who;
            refuse(client, QStringLiteral("caller not allowed"));
            continue;
        }
        if (m_clients.size() >= m_options.maxClients && !dropSilentCaller()) {
            refuse(client, QStringLiteral("too many clients"));
            continue;
        }
        qCInfo(lcDaemon).noquote() << "client connected:" << who;
        m_clients.append(client);
        Caller &state = m_callers[client];
        state.since.start();
        state.lineTimer = new QTimer(client);
        state.lineTimer->setSingleShot(true);
        connect(state.lineTimer, &QTimer::timeout, this, [this, client] {
            if (m_clients.contains(client))
                refuse(client, QStringLiteral("request not completed in time"));
        });
        // Bounded so one line can never grow the buffer far past the cap.
        client->setReadBufferSize(m_options.maxLineBytes + 2);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { onReadyRead(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] {
            forget(client);
            client->deleteLater();
        });
        if (client->bytesAvailable() > 0)
            onReadyRead(client);
    }
}

// Frees the place of the longest-connected caller that has been silent for too long, if there is one.
bool TunnelDaemon::dropSilentCaller() {
    for (QLocalSocket *client : std::as_const(m_clients)) {
        const Caller state = m_callers.value(client);
        if (!state.asked && state.since.hasExpired(m_options.silentTimeoutMs)) {
            qCInfo(lcDaemon) << "dropped a caller that made no request, for a new one";
            refuse(client, QStringLiteral("no request in time"));
            return true;
        }
    }
    return false;
}

void TunnelDaemon::onReadyRead(QLocalSocket *client) {
    bool readALine = false;
    while (m_clients.contains(client)) {
        if (!client->canReadLine()) {
            if (client->bytesAvailable() > m_options.maxLineBytes)
                refuse(client, QStringLiteral("message too long"));
            else
                watchIncompleteLine(client, readALine);
            return;
        }
        QByteArray line = client->readLine(m_options.maxLineBytes + 2);
        readALine = true;
        if (!line.endsWith('\n') || line.size() > m_options.maxLineBytes + 1) {
            refuse(client, QStringLiteral("message too long"));
            return;
        }
        line.chop(1);
        RequestStep step = parseRequestLine(line, m_options.tunnelName);
        line.fill('\0'); // may hold a private key
        if (step.kind == RequestStep::Kind::blank)
            continue;
        if (step.kind == RequestStep::Kind::malformed) {
            refuse(client, QStringLiteral("malformed request"));
            return;
        }
        m_callers[client].asked = true;
        handle(client, std::move(step));
    }
}

// What is left after the complete lines begins the next one: it has until the line timeout to end,
// counted from its first bytes, so trickling a byte at a time does not stretch it.
void TunnelDaemon::watchIncompleteLine(QLocalSocket *client, bool lineBegunNow) {
    QTimer *timer = m_callers.value(client).lineTimer;
    if (client->bytesAvailable() == 0)
        timer->stop();
    else if (lineBegunNow || !timer->isActive())
        timer->start(m_options.lineTimeoutMs);
}

RequestStep parseRequestLine(const QByteArray &line, const QString &tunnelName) {
    RequestStep step;
    if (line.trimmed().isEmpty()) {
        step.kind = RequestStep::Kind::blank;
        return step;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return step;
    const QJsonObject request = doc.object();
    if (!isId(request.value(field::id)) || !request.value(field::op).isString())
        return step;
    step.id = request.value(field::id);
    step.kind = RequestStep::Kind::answer;
    auto refused = [&step](QString error) {
        step.error = std::move(error);
        return std::move(step);
    };

    const QString operation = request.value(field::op).toString();
    if (operation == op::stage)
        return step;
    if (operation == op::initialize) {
        const QString service = request.value(field::service).toString();
        const QString description = request.value(field::description).toString();
        if (service != tunnelName)
            return refused(QStringLiteral("unknown tunnel service"));
        if (!isPrintable(description, 64))
            return refused(QStringLiteral("bad description"));
        return step;
    }
    if (operation == op::start) {
        ConfigCheck check = parseTunnelConfig(request.value(field::config).toString());
        if (!check.config) {
            step.configRefused = true;
            return refused(check.error);
        }
        if (request.value(field::server).toString() != check.config->endpointHost)
            return refused(QStringLiteral("server does not match the configuration's endpoint"));
        if (!isPrintable(request.value(field::provider).toString(), 255))
            return refused(QStringLiteral("bad provider"));
        step.kind = RequestStep::Kind::start;
        step.config = std::move(check.config);
        return step;
    }
    if (operation == op::stop) {
        step.kind = RequestStep::Kind::stop;
        return step;
    }
    return refused(QStringLiteral("unknown op"));
}

void TunnelDaemon::handle(QLocalSocket *client, RequestStep step) {
    const QJsonValue &id = step.id;
    switch (step.kind) {
    case RequestStep::Kind::blank:
    case RequestStep::Kind::malformed:
        return; // sorted out by the caller
    case RequestStep::Kind::answer:
        if (step.configRefused)
            qCWarning(lcDaemon).noquote() << "configuration refused:" << step.error;
        answer(client, id, step.error.isEmpty(), step.error);
        return;
    case RequestStep::Kind::start: {
        if (!mayQueue(client)) {
            answer(client, id, false, QStringLiteral("too many requests waiting"));
            return;
        }
        // Recorded before anything of the tunnel changes: from here on a crash keeps the block.
        m_wanted = true;
        if (!m_options.wishFile.isEmpty() && !m_wish.set())
            qCWarning(lcDaemon) << "cannot record the wish in" << m_options.wishFile;
        // Counted from now: time spent behind earlier requests is part of what the client waits.
        const QDeadlineTimer deadline(shared::kStartAnswerWithinMs);
        m_waiting.enqueue({Pending::start, client, id});
        QMetaObject::invokeMethod(
            m_backend,
            [backend = m_backend, config = *step.config, deadline] { backend->start(config, deadline); },
            Qt::QueuedConnection);
        return;
    }
    case RequestStep::Kind::stop:
        if (!mayQueue(client)) {
            answer(client, id, false, QStringLiteral("too many requests waiting"));
            return;
        }
        m_wanted = false;
        if (!m_options.wishFile.isEmpty() && !m_wish.clear())
            qCWarning(lcDaemon) << "cannot remove" << m_options.wishFile;
        m_waiting.enqueue({Pending::stop, client, id});
        QMetaObject::invokeMethod(
            m_backend, [backend = m_backend] { backend->stop(); }, Qt::QueuedConnection);
        return;
    }
}

void TunnelDaemon::onBackendDone(Pending kind, bool ok, const QString &error) {
    if (m_waiting.isEmpty() || m_waiting.head().kind != kind) {
        qCWarning(lcDaemon) << "backend answer without a request";
        return;
    }
    const Waiting waiting = m_waiting.dequeue();
    if (waiting.client && m_clients.contains(waiting.client.data()))
        answer(waiting.client, waiting.id, ok, error);
}

bool TunnelDaemon::mayQueue(QLocalSocket *client) const {
    return std::count_if(m_waiting.begin(), m_waiting.end(), [client](const Waiting &w) {
               return w.client.data() == client;
           }) < m_options.maxQueuedPerCaller;
}

void TunnelDaemon::onStageChanged(const QString &reported) {
    // A tunnel that is down while wanted up is blocked, not disconnected; a stop under way is the
    // user's own and reports what it does.
    const bool stopQueued = std::any_of(m_waiting.begin(), m_waiting.end(),
                                        [](const Waiting &w) { return w.kind == Pending::stop; });
    const QString shown =
        m_wanted && !stopQueued && reported == stage::disconnected ? stage::noConnection : reported;
    if (shown == m_stage)
        return;
    m_stage = shown;
    qCInfo(lcDaemon).noquote() << "stage" << shown;
    const QJsonObject event{{field::event, shared::kStageEvent}, {field::stage, shown}};
    // A copy: a caller that does not read is dropped on the way.
    const QList<QLocalSocket *> clients = m_clients;
    for (QLocalSocket *client : clients)
        if (m_clients.contains(client))
            send(client, event);
}

void TunnelDaemon::answer(QLocalSocket *client, const QJsonValue &id, bool ok, const QString &error) {
    QJsonObject message{{field::id, id}, {field::ok, ok}, {field::stage, m_stage}};
    if (!ok)
        message.insert(field::error, error);
    send(client, message);
}

void TunnelDaemon::send(QLocalSocket *client, const QJsonObject &message) {
    client->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (client->bytesToWrite() <= m_options.maxUnsentBytes)
        return;
    client->flush(); // what the kernel still takes is not held by us
    if (client->bytesToWrite() <= m_options.maxUnsentBytes)
        return;
    // It does not read: everything meant for it would pile up here.
    qCWarning(lcDaemon) << "dropped a caller that does not read";
    forget(client);
    client->abort();
    client->deleteLater();
}

void TunnelDaemon::refuse(QLocalSocket *client, const QString &error) {
    forget(client);
    client->write(
        QJsonDocument(QJsonObject{{field::ok, false}, {field::error, error}}).toJson(QJsonDocument::Compact) +
        '\n');
    client->flush();
    // A caller that does not read would keep a closing socket open forever.
    if (client->bytesToWrite() > 0)
        client->abort();
    else
        client->disconnectFromServer();
    client->deleteLater();
}

void TunnelDaemon::forget(QLocalSocket *client) {
    m_clients.removeOne(client);
    if (const Caller state = m_callers.take(client); state.lineTimer)
        state.lineTimer->stop();
    client->disconnect(this);
}

} // namespace velmora::tunneld
