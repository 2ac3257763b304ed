#pragma once

#include "CallerPolicy.h"
#include "TunnelBackend.h"
#include "TunnelConfigCheck.h"
#include "TunnelProtocol.h"
#include "WishRecord.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QLocalServer>
#include <QPointer>
#include <QQueue>
#include <QTimer>

#include <sys/types.h>

#include <optional>
#include <vector>

class QLocalSocket;

namespace velmora::tunneld {

// What one request line (without its line feed) asks of the daemon, decided from the line alone.
struct RequestStep {
    enum class Kind {
        blank,     // only blanks: ignored
        malformed, // not a request: the caller is refused and disconnected
        answer,    // answered at once: ok when error is empty
        start,     // a start whose configuration, server and provider passed every check
        stop,
    };
    Kind kind = Kind::malformed;
    QJsonValue id;                      // every kind but blank and malformed
    QString error;                      // with answer: why it is refused
    bool configRefused = false;         // with answer: a start whose configuration failed its check
    std::optional<TunnelConfig> config; // with start
};
// tunnelName: the name initialize must give.
RequestStep parseRequestLine(const QByteArray &line, const QString &tunnelName);

struct DaemonOptions {
    QString socketPath;
    std::optional<gid_t> group; // callers in this group may use the daemon besides root
    QString tunnelName = QLatin1String(shared::kTunnelName);
    qsizetype maxLineBytes = 64 * 1024;
    int maxClients = 16;
    // A caller whose answers and events pile up unread beyond this is disconnected.
    qint64 maxUnsentBytes = 1024 * 1024;
    // A line must be complete this long after it began, or its caller is disconnected.
    int lineTimeoutMs = 30000;
    // A caller that has made no request this long after connecting gives up its place to a new caller
    // when all places are taken, and only then: the client connects without asking anything to hear
    // the stage events of a daemon that restarted, and keeps its connection open for them.
    int silentTimeoutMs = 30000;
    // Starts and stops of one caller waiting for the backend at once; more are refused.
    int maxQueuedPerCaller = 4;
    // Where the wish "tunnel wanted up" is recorded (the runtime directory). Empty: not recorded, so a
    // crash of the service forgets it.
    QString wishFile;
};

// Serves the local socket the client talks to, with the protocol of TunnelProtocol.h. Starts and stops
// go to the backend one after another; a start is handed a deadline of kStartAnswerWithinMs from the
// moment its line arrived, so it is answered within that time whatever is queued before it.
// Callers are not trusted: one that stops reading, or leaves a line unfinished, is disconnected so it
// holds neither memory nor one of the places the others need.
//
// A start records the wish "tunnel wanted up" before the backend sees it, and the stop clears it, as
// does the daemon's own orderly end (its destructor). A daemon that finds the wish recorded when it
// begins (it crashed while the tunnel was wanted) has the backend hold the block before it serves
// anyone. While the wish stands, a tunnel that is down is "no_connection", never "disconnected".
class TunnelDaemon : public QObject {
    Q_OBJECT
public:
    // The backend may live on another thread; it is only reached through queued calls.
    TunnelDaemon(DaemonOptions options, TunnelBackend *backend, QObject *parent = nullptr);
    ~TunnelDaemon() override;

    // Holds the block first when the wish is recorded; then binds the socket with mode 0660. Run by root, it
    // belongs to root and the configured group; run by anyone else (tests), it stays the caller's own, in the
    // configured group when there is one.
    bool listen(QString *error);
    QString stage() const { return m_stage; }
    bool wanted() const { return m_wanted; }

private:
    enum class Pending { start, stop };
    struct Waiting {
        Pending kind;
        QPointer<QLocalSocket> client;
        QJsonValue id;
    };

    struct Caller {
        QElapsedTimer since;         // connected
        bool asked = false;          // has made a request
        QTimer *lineTimer = nullptr; // runs while an incomplete line waits
    };

    void onNewConnection();
    bool dropSilentCaller();
    void onReadyRead(QLocalSocket *client);
    void watchIncompleteLine(QLocalSocket *client, bool lineBegunNow);
    void forget(QLocalSocket *client);
    void handle(QLocalSocket *client, RequestStep step);
    void answer(QLocalSocket *client, const QJsonValue &id, bool ok, const QString &error = {});
    void refuse(QLocalSocket *client, const QString &error);
    void send(QLocalSocket *client, const QJsonObject &message);
    bool mayQueue(QLocalSocket *client) const;
    void onStageChanged(const QString &reported);
    void onBackendDone(Pending kind, bool ok, const QString &error);

    DaemonOptions m_options;
    TunnelBackend *m_backend;
    QLocalServer m_server;
    QList<QLocalSocket *> m_clients; // in the order they connected
    QHash<QLocalSocket *, Caller> m_callers;
    QQueue<Waiting> m_waiting;
    QString m_stage;
    WishRecord m_wish;
    bool m_wanted = false;
};

} // namespace velmora::tunneld
