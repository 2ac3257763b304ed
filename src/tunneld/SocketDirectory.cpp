/*
 * Makes sure a directory exists that only its owner can write to, creating it if necessary. The
 * result is empty on success and otherwise a message with the reason. A directory made here passes
 * through the same checks as one that was already there, and an existing one is judged but never
 * altered.
 */
#include "SocketDirectory.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::tunneld {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString ensureSocketDirectory(const QString &path, uid_t owner) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0755) == 0) {
        // The umask may have taken bits away; set the mode on what was just made, not on whatever
        // the name leads to by now.
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool set = fd >= 0 && ::fchmod(fd, 0755) == 0;
        // Saved at once because close() may change errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!set)
            return QStringLiteral("cannot set the mode of %1: %2").arg(path, systemError(error));
    } else if (errno != EEXIST) {
        return QStringLiteral("cannot create %1: %2").arg(path, systemError(errno));
    }

    struct stat st {};
    // lstat() examines a link itself instead of following it, which the next check depends on.
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("cannot inspect %1: %2").arg(path, systemError(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link, not a directory").arg(path);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a directory").arg(path);
    if (st.st_uid != owner)
        return QStringLiteral("%1 belongs to uid %2, not uid %3").arg(path).arg(st.st_uid).arg(owner);
    // Mode 0755 passes, while 0775 is refused and shown in octal as 775.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by group or others (mode %2)")
            .arg(path, QString::number(st.st_mode & 07777, 8));
    return {};
}

} // namespace velmora::tunneld
