/*
 * Counts events per key in fixed windows, with the caller supplying the time in seconds. take
 * combines exhausted and add, which can also be called apart to count only some events. A window
 * opens at a key's first event, not at a round clock time.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace velmora::backend {

void RateLimiter::prune(qint64 nowSecs) {
    // Forget finished windows now and then, so the table holds only recent keys.
    if (nowSecs - m_lastPrune < m_window)
        return;
    m_lastPrune = nowSecs;
    for (auto it = m_windows.begin(); it != m_windows.end();)
        it = nowSecs - it->start >= m_window ? m_windows.erase(it) : std::next(it);
}

bool RateLimiter::exhausted(const QString &key, qint64 nowSecs) const {
    if (m_limit <= 0)
        return false;
    const auto it = m_windows.constFind(key);
    return it != m_windows.constEnd() && nowSecs - it->start < m_window && it->count >= m_limit;
}

void RateLimiter::add(const QString &key, qint64 nowSecs) {
    if (m_limit <= 0)
        return;
    prune(nowSecs);
    Window &w = m_windows[key];
    // With a window of 60, an event at 100 opens a window; one at 159 still counts in it, one at
    // 160 starts a new one.
    if (w.count == 0 || nowSecs - w.start >= m_window)
        w = {nowSecs, 0};
    ++w.count;
}

bool RateLimiter::take(const QString &key, qint64 nowSecs) {
    if (exhausted(key, nowSecs))
        return false;
    add(key, nowSecs);
    return true;
}

qint64 RateLimiter::retryAfter(const QString &key, qint64 nowSecs) const {
    const auto it = m_windows.constFind(key);
    if (it == m_windows.constEnd())
        return 1;
    return std::max<qint64>(1, it->start + m_window - nowSecs);
}

} // namespace velmora::backend
