#include "Outbox.h"

#include "Crypto.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>

Q_LOGGING_CATEGORY(lcOutbox, "velmora.backend.outbox")

namespace velmora::backend {

namespace {
constexpr char kSuffix[] = ".eml";
}

Outbox::Outbox(QString folder) : m_folder(std::move(folder)) {}

bool Outbox::prepare() const {
    if (!QDir().mkpath(m_folder) || !QFileInfo(m_folder).isWritable())
        return false;
    // Carry on after the newest mail already there, even if the clock went back since.
    const QStringList names = QDir(m_folder).entryList({QStringLiteral("*") + QLatin1String(kSuffix)},
                                                       QDir::Files, QDir::Name | QDir::Reversed);
    if (!names.isEmpty()) {
        QDateTime newest = QDateTime::fromString(names.first().left(17), QStringLiteral("yyyyMMddHHmmsszzz"));
        newest.setTimeSpec(Qt::UTC);
        if (newest.isValid())
            m_lastStampMs = std::max(m_lastStampMs, newest.toMSecsSinceEpoch());
    }
    return true;
}

bool Outbox::write(const Mail &mail) const {
    // The address was checked for line breaks when the account was made; check again, a header
    // must stay one line.
    if (mail.to.contains(QLatin1Char('\n')) || mail.to.contains(QLatin1Char('\r')) ||
        mail.subject.contains(QLatin1Char('\n')) || mail.subject.contains(QLatin1Char('\r')))
        return false;
    // Names sort by the time they were written, and two mails within one millisecond must
    // still sort in the order they were written: the stamp never repeats or goes back.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_lastStampMs = std::max(now.toMSecsSinceEpoch(), m_lastStampMs + 1);
    const QString name = QDateTime::fromMSecsSinceEpoch(m_lastStampMs, Qt::UTC)
                             .toString(QStringLiteral("yyyyMMddHHmmsszzz-")) +
                         randomToken().left(16) + QLatin1String(kSuffix);
    QSaveFile file(QDir(m_folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcOutbox).noquote() << "cannot write to the outbox:" << file.errorString();
        return false;
    }
    const QString text =
        QStringLiteral("To: %1\nSubject: %2\nDate: %3\n\n%4")
            .arg(mail.to, mail.subject, QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date), mail.body);
    file.write(text.toUtf8());
    return file.commit();
}

QList<Outbox::Mail> Outbox::list() const {
    QList<Mail> mails;
    const QFileInfoList files = QDir(m_folder).entryInfoList({QStringLiteral("*") + QLatin1String(kSuffix)},
                                                             QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        const qsizetype split = text.indexOf(QLatin1String("\n\n"));
        Mail mail;
        mail.written = info.lastModified().toUTC();
        mail.body = split < 0 ? QString() : text.mid(split + 2);
        const QStringList headers = text.left(split < 0 ? text.size() : split).split(QLatin1Char('\n'));
        for (const QString &line : headers) {
            if (line.startsWith(QLatin1String("To: ")))
                mail.to = line.mid(4);
            else if (line.startsWith(QLatin1String("Subject: ")))
                mail.subject = line.mid(9);
        }
        mails.append(mail);
    }
    return mails;
}

} // namespace velmora::backend
