/*
 * Hooks Qt's process-wide message handler, a plain function that carries no object, and uses
 * g_current to lead each call back to the live capture, whose mutex guards the list that readers
 * copy from.
 */
#include "LogCapture.h"

#include <QStringList>

#include <atomic>

namespace velmora::test {

namespace {
std::atomic<LogCapture *> g_current = nullptr;
}

LogCapture::LogCapture() {
    Q_ASSERT(!g_current.load());
    // Set before the handler goes in, so the first message already finds its capture; the
    // destructor undoes the two in reverse.
    g_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    g_current = nullptr;
}

QList<CapturedMessage> LogCapture::messages() const {
    QMutexLocker lock(&m_mutex);
    return m_messages;
}

void LogCapture::clear() {
    QMutexLocker lock(&m_mutex);
    m_messages.clear();
}

QStringList LogCapture::texts(const QString &category) const {
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const CapturedMessage &m : m_messages) {
        if (m.category == category)
            out.append(m.text);
    }
    return out;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    LogCapture *self = g_current.load();
    if (!self)
        return;
    {
        // This lock ends with the block, so the previous handler runs without it.
        QMutexLocker lock(&self->m_mutex);
        self->m_messages.append({type, QString::fromUtf8(context.category ? context.category : ""), text});
    }
    if (self->m_previous)
        self->m_previous(type, context, text);
}

} // namespace velmora::test
