#include "platform/SingleInstance.h"

#include "log/Log.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace velmora {

namespace {
// What a later launch says, and what the first answers once it has taken the request.
constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kShown = "ok\n";
// A running client answers at once; one that does not within this time is taken for gone.
constexpr int kAnswerMs = 2000;
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        qCWarning(lcLog) << "single instance: cannot create" << info.absolutePath();
        return Claim::Failed;
    }
    QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto lock = platform::lockFile(m_path + QStringLiteral(".lock"), 5000);
    if (!lock) {
        qCWarning(lcLog) << "single instance: the claim's lock was not had";
        return Claim::Failed;
    }
    // A running client listens on a socket file it made under this lock: without the file there is
    // nobody to ask (and a connection attempt costs start-up time for nothing).
    if (QFileInfo::exists(m_path) && handOver())
        return Claim::HandedOver;
    // Nobody answers: a socket file left behind by a client that ended without removing it is stale.
    QLocalServer::removeServer(m_path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        qCWarning(lcLog) << "single instance: cannot listen:" << server->errorString();
        return Claim::Failed;
    }
    m_server = std::move(server);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::serve);
    return Claim::First;
}

bool SingleInstance::handOver() {
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kAnswerMs))
        return false;
    socket.write(kShow.data(), kShow.size());
    if (!socket.waitForBytesWritten(kAnswerMs))
        return false;
    QByteArray answer;
    while (answer.size() < kShown.size() && socket.waitForReadyRead(kAnswerMs))
        answer += socket.readAll();
    return answer.startsWith(kShown.toByteArray());
}

void SingleInstance::serve() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line is all a launch sends; anything else is dropped with the connection.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            if (line == kShow.toByteArray()) {
                socket->write(kShown.data(), kShown.size());
                socket->flush();
                emit activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace velmora
