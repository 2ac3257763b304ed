#include "platform/Platform.h"
#include "platform/linux/LinuxConnectivity.h"
#include "platform/linux/LinuxPing.h"

#include <sys/socket.h>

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

HostServices makeHostServices() {
    HostServices services;
    services.connectivity = std::make_unique<linuxdesktop::LinuxConnectivity>();
    services.pinger = std::make_unique<SystemPinger>(pingCommand());
    services.notifier = makeNotifier();
    return services;
}

} // namespace velmora::platform
