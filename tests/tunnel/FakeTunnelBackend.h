#pragma once

// A TunnelBackend that touches nothing: it records what the daemon asks and finishes starts and stops
// when the test says so (or on its own, after a delay).
#include "TunnelBackend.h"

#include <QDeadlineTimer>
#include <QList>
#include <QTimer>

namespace velmora::test {

class FakeTunnelBackend : public tunneld::TunnelBackend {
public:
    struct Call {
        QString op; // "start", "stop" or "hold"
        tunneld::TunnelConfig config;
        qint64 remainingMs = -1; // of the start's deadline, when it was handed over
    };

    // Starts and stops wait for finishNext(); otherwise a start succeeds after startDelayMs.
    bool manual = false;
    int startDelayMs = 0;
    QList<Call> calls;

    void start(const tunneld::TunnelConfig &config, QDeadlineTimer deadline) override {
        calls.append({QStringLiteral("start"), config, deadline.remainingTime()});
        m_open.append(QStringLiteral("start"));
        emit stageChanged(tunneld::stage::connecting);
        if (!manual)
            QTimer::singleShot(startDelayMs, this, [this] { finishNext(true); });
    }
    void stop() override {
        calls.append({QStringLiteral("stop"), {}, -1});
        m_open.append(QStringLiteral("stop"));
        if (!manual)
            finishNext();
    }

    void hold() override {
        calls.append({QStringLiteral("hold"), {}, -1});
        emit stageChanged(tunneld::stage::noConnection);
    }

    // Ends the oldest start or stop that has not ended yet.
    void finishNext(bool ok = true, const QString &error = {}) {
        if (m_open.isEmpty())
            qFatal("FakeTunnelBackend: nothing to finish");
        if (m_open.takeFirst() == u"start") {
            // A failed start says "disconnected", as a backend that forgets the user's wish would.
            emit stageChanged(ok ? tunneld::stage::connected : tunneld::stage::disconnected);
            emit startFinished(ok, error);
        } else {
            emit stageChanged(tunneld::stage::disconnected);
            emit stopFinished();
        }
    }
    QStringList ops() const {
        QStringList result;
        for (const Call &call : calls)
            result << call.op;
        return result;
    }

private:
    QStringList m_open;
};

} // namespace velmora::test
