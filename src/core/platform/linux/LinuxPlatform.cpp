#include "platform/Platform.h"
#include "platform/linux/LinuxConnectivity.h"
#include "platform/linux/LinuxPing.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::platform {

PingCommand pingCommand() {
    return linuxdesktop::linuxPingCommand();
}

std::optional<uint> localServerUid(qintptr descriptor) {
    if (descriptor < 0)
        return std::nullopt;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return uint(cred.uid);
}

namespace {
class FlockLock : public FileLock {
public:
    explicit FlockLock(int descriptor) : m_descriptor(descriptor) {}
    ~FlockLock() override { ::close(m_descriptor); } // closing the last descriptor lets go of the lock

private:
    int m_descriptor;
};
} // namespace

std::unique_ptr<FileLock> lockFile(const QString &path, int timeoutMs) {
    // flock(), not a lock file with the owner's details written and synced to disk: the kernel knows
    // the holder, and the sync alone cost milliseconds of every start.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return nullptr;
    const QDeadlineTimer deadline(timeoutMs);
    int pause = 1;
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
            ::close(descriptor);
            return nullptr;
        }
        // Another launch is claiming; a claim takes a few milliseconds.
        QThread::msleep(ulong(pause));
        pause = qMin(pause * 2, 50);
    }
    return std::make_unique<FlockLock>(descriptor);
}

HostServices makeHostServices() {
    HostServices services;
    services.connectivity = std::make_unique<linuxdesktop::LinuxConnectivity>();
    services.pinger = std::make_unique<SystemPinger>(pingCommand());
    services.notifier = makeNotifier();
    return services;
}

} // namespace velmora::platform
