/*
 * Keeps a one-line record that counts only while the boot id in it matches the running system's.
 */
#include "WishRecord.h"

#include <QFile>
#include <QSaveFile>

namespace velmora::tunneld {

namespace {

const QByteArray kWanted = "wanted ";

QByteArray bootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.read(64).trimmed() : QByteArray();
}

} // namespace

bool WishRecord::wanted() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(256).trimmed();
    // With an unreadable boot id both sides trim to "wanted", so a record written that way still
    // matches.
    return text == (kWanted + bootId()).trimmed();
}

bool WishRecord::set() {
    QSaveFile file(m_path);
    return file.open(QIODevice::WriteOnly) && file.write(kWanted + bootId() + '\n') > 0 && file.commit();
}

bool WishRecord::clear() {
    return !QFile::exists(m_path) || QFile::remove(m_path);
}

} // namespace velmora::tunneld
