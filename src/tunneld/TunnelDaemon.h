#pragma once

#include "TunnelBackend.h"

#include <QHash>
#include <QJsonObject>
#include <QLocalServer>
#include <QPointer>
#include <QQueue>

#include <sys/types.h>

#include <optional>

class QLocalSocket;

namespace velmora::tunneld {

struct DaemonOptions {
    QString socketPath;
    std::optional<gid_t> group; // callers in this group may use the daemon besides root
    QString tunnelName = QStringLiteral("my_wg_vpn");
    qsizetype maxLineBytes = 64 * 1024;
    int maxClients = 16;
};

// The local socket the client talks to: one JSON object per line.
//   requests  {"id":N,"op":"initialize"|"start"|"stop"|"stage", ...}
//   answers   {"id":N,"ok":bool,"stage":"<text>"[,"error":"<text>"]}, once per request
//   events    {"event":"stage","stage":"<text>"} to every client on each stage change
// A caller that is not allowed, sends an over-long line or something that is not a request gets one
// {"ok":false,"error":...} line and is disconnected.
class TunnelDaemon : public QObject {
    Q_OBJECT
public:
    // The backend may live on another thread; it is only reached through queued calls.
    TunnelDaemon(DaemonOptions options, TunnelBackend *backend, QObject *parent = nullptr);
    ~TunnelDaemon() override;

    // Binds the socket with mode 0660, owned by root and the configured group.
    bool listen(QString *error);
    QString stage() const { return m_stage; }

private:
    enum class Pending { start, stop };
    struct Waiting {
        Pending kind;
        QPointer<QLocalSocket> client;
        QJsonValue id;
    };

    void onNewConnection();
    void onReadyRead(QLocalSocket *client);
    void handle(QLocalSocket *client, const QJsonObject &request);
    void answer(QLocalSocket *client, const QJsonValue &id, bool ok, const QString &error = {});
    void refuse(QLocalSocket *client, const QString &error);
    void send(QLocalSocket *client, const QJsonObject &message);
    void onStageChanged(const QString &stage);
    void onBackendDone(Pending kind, bool ok, const QString &error);

    DaemonOptions m_options;
    TunnelBackend *m_backend;
    QLocalServer m_server;
    QList<QLocalSocket *> m_clients;
    QQueue<Waiting> m_waiting;
    QString m_stage;
};

// Whether the process at the other end of a connected Unix socket is root or belongs to `group`
// (as its primary or a supplementary group). `who` describes the caller for the log.
bool callerAllowed(int fd, std::optional<gid_t> group, QString *who);

} // namespace velmora::tunneld
