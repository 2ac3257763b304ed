#pragma once

// Who may use the service.
#include <sys/types.h>

#include <optional>
#include <vector>

namespace velmora::tunneld {

// Who is at the other end of a connected Unix socket, as the kernel recorded it when they connected.
struct CallerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};
// Absent when the kernel does not say.
std::optional<CallerCredentials> peerCredentials(int fd);

// Whether the caller may use the daemon: root, or a member of `group` (primary or supplementary).
bool callerAllowed(const CallerCredentials &caller, std::optional<gid_t> group);

} // namespace velmora::tunneld
