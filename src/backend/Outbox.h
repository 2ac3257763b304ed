#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace velmora::backend {

// Mail the backend would send, written as one text file per message into a folder (the lab has no
// mail server). File names come from a random token, never from anything a user sent.
class Outbox {
public:
    explicit Outbox(QString folder);

    struct Mail {
        QString to;
        QString subject;
        QString body; // plain text; the link on a line of its own
        QDateTime written;
    };

    // Creates the folder when needed. False when it cannot be written.
    bool prepare() const;
    bool write(const Mail &mail) const;
    // Every message in the folder, newest first.
    QList<Mail> list() const;

private:
    QString m_folder;
    mutable qint64 m_lastStampMs = 0; // the newest name's stamp, ms since the epoch
};

} // namespace velmora::backend
