#include "CallerPolicy.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace velmora::tunneld {

std::optional<CallerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    CallerCredentials caller{cred.pid, cred.uid, cred.gid, {}};
    // The supplementary groups as they were when the caller connected. Without them only root and
    // the primary group count, which refuses rather than admits.
    std::vector<gid_t> groups(64);
    for (;;) {
        length = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            caller.groups = std::move(groups);
            break;
        }
        if (errno != ERANGE || groups.size() >= 65536)
            break;
        groups.resize(length / sizeof(gid_t) + 1);
    }
    return caller;
}

bool callerAllowed(const CallerCredentials &caller, std::optional<gid_t> group) {
    if (caller.uid == 0)
        return true;
    if (!group)
        return false;
    return caller.gid == *group ||
           std::find(caller.groups.begin(), caller.groups.end(), *group) != caller.groups.end();
}

} // namespace velmora::tunneld
