#pragma once

#include <QString>

#include <sys/types.h>

namespace velmora::tunneld {

// Makes sure `path` can hold the socket and the state file of a service run by root: it must be a
// directory itself (a symbolic link, even to a directory, is refused), belong to `owner` and be
// writable by nobody else, so no caller can swap the files in it. A missing directory is created
// first with mode 0755 whatever the umask, so callers can reach the socket inside; its parent must
// exist. Returns what is wrong, or an empty string when the directory is fit.
QString ensureSocketDirectory(const QString &path, uid_t owner = 0);

} // namespace velmora::tunneld
