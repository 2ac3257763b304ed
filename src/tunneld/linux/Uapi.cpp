/*
 * Talks to wireguard-go over a non-blocking Unix stream socket. connectTo opens a new descriptor
 * for each call, and exchange sends one request on it and collects the reply under a single
 * deadline, sleeping only in waitFor. answerErrno and lastHandshake then parse the text that
 * exchange returned and touch no socket. Nothing is kept between calls.
 */
#include "Uapi.h"

#include <QDeadlineTimer>
#include <QList>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::tunneld::uapi {

namespace {

int connectTo(const QString &path) {
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un addr{};
    // A path that would fill sun_path is refused, because the zero left behind the copied bytes is
    // what ends the string.
    if (native.size() >= qsizetype(sizeof addr.sun_path))
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.constData(), native.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A listening Unix socket accepts or refuses at once; EAGAIN (backlog full) counts as refused.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitFor(int fd, short events, const QDeadlineTimer &deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again on every pass, so an interrupted poll does not start
        // the full wait over; a negative value would make poll wait without limit.
        const int r = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

QString socketPath(const QString &interfaceName) {
    return QStringLiteral("/var/run/wireguard/%1.sock").arg(interfaceName);
}

bool accepts(const QString &path) {
    const int fd = connectTo(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<QByteArray> exchange(const QString &path, const QByteArray &request, int timeoutMs) {
    const int fd = connectTo(path);
    if (fd < 0)
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    std::optional<QByteArray> result;
    qsizetype sent = 0;
    while (sent < request.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            break;
        // If the peer has closed, MSG_NOSIGNAL turns the SIGPIPE that would end the process into
        // an EPIPE error.
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (n > 0)
            sent += n;
    }
    if (sent == request.size()) {
        QByteArray answer;
        char buffer[4096];
        // The size is checked before each read, so an answer can pass 1 MiB by less than one
        // buffer.
        while (!answer.endsWith("\n\n") && answer.size() < 1024 * 1024 && waitFor(fd, POLLIN, deadline)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break;
            if (n > 0)
                answer.append(buffer, n);
        }
        // A partial answer is dropped, so callers never parse half a reply.
        if (answer.endsWith("\n\n"))
            result = answer;
    }
    ::close(fd);
    return result;
}

std::optional<int> answerErrno(const QByteArray &answer) {
    for (const QByteArray &line : answer.split('\n')) {
        if (line.startsWith("errno=")) {
            bool ok = false;
            const int value = line.mid(6).toInt(&ok);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

qint64 lastHandshake(const QByteArray &getAnswer) {
    qint64 latest = 0;
    for (const QByteArray &line : getAnswer.split('\n'))
        if (line.startsWith("last_handshake_time_sec="))
            latest = qMax(latest, line.mid(24).toLongLong());
    return latest;
}

} // namespace velmora::tunneld::uapi
