#pragma once

#include <QHash>
#include <QString>

namespace velmora::backend {

// Counts events per key (an address, an account) in fixed windows: at most `limit` in each window
// of `windowSecs`. In memory, per instance: behind a load balancer each instance counts its own
// share, so the effective limit is at most the instances times this one.
class RateLimiter {
public:
    RateLimiter(int limit, qint64 windowSecs) : m_limit(limit), m_window(windowSecs) {}

    // True while `key` is under its limit; counts the event when it is. A limit of 0 or less
    // never refuses.
    bool take(const QString &key, qint64 nowSecs);
    // True when `key` has used its limit (without counting).
    bool exhausted(const QString &key, qint64 nowSecs) const;
    // Counts an event whatever the count (failures that happened).
    void add(const QString &key, qint64 nowSecs);
    // Seconds until the window of `key` ends (at least 1).
    qint64 retryAfter(const QString &key, qint64 nowSecs) const;

private:
    struct Window {
        qint64 start = 0;
        int count = 0;
    };
    void prune(qint64 nowSecs);

    int m_limit;
    qint64 m_window;
    QHash<QString, Window> m_windows;
    qint64 m_lastPrune = 0;
};

} // namespace velmora::backend
