#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace velmora::test {

struct CapturedMessage {
    QtMsgType type;
    QString category;
    QString text;
};

// Records every Qt message (all categories and levels) while it exists and still passes each on
// to the handler that was installed before. One at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<CapturedMessage> messages() const;
    // Texts of the messages of `category`, in order.
    QStringList texts(const QString &category) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex m_mutex; // messages may come from Qt's worker threads
    QList<CapturedMessage> m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace velmora::test
