#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace velmora {

// One client per user session. The first process claims a local socket; a later one finds it, asks
// the first to show its window and ends. Claims are made under a lock file, so two launches at the
// same moment cannot both become the first, and a socket left by a crashed client is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,      // this process serves the session; activationRequested() fires on later launches
        HandedOver, // another client runs and was asked to show its window
        Failed,     // neither: no socket could be served or reached (the client runs on its own)
    };

    // socketPath: where the socket lives (a folder only the user can enter; see platform/linux).
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    QString socketPath() const { return m_path; }

signals:
    // Another launch of the client asked this one to show its window.
    void activationRequested();

private:
    bool handOver();
    void serve();

    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace velmora
