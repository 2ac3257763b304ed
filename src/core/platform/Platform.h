#pragma once

#include "platform/Connectivity.h"
#include "platform/StartAtLogin.h"
#include "platform/TunnelNotices.h"
#include "tunnel/Probe.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// The entry points each operating system's folder (platform/<os>/) implements; the program calls
// only these.
namespace velmora::platform {

// The application's identifier on the desktop (desktop entry, metadata, autostart entry).
inline constexpr char kAppId[] = "net.velmora.client";

// Where the single-instance socket of this user's session lives (only the user can enter it).
QString instanceSocketPath();

// An exclusive lock on a file, held for the object's life. The system lets it go when the process
// ends, however it ends, so a crash leaves no lock behind; the file itself stays (empty).
class FileLock {
public:
    virtual ~FileLock() = default;
};
// Waits up to `timeoutMs` for the lock on `path` (created, readable by the user only, when missing);
// null when the file cannot be opened or another process held the lock all that time.
std::unique_ptr<FileLock> lockFile(const QString &path, int timeoutMs);

// Starting this program at login, for the user running it.
std::unique_ptr<StartAtLogin> makeStartAtLogin();

// The desktop's notifications, for this user's session.
std::unique_ptr<Notifier> makeNotifier();

// The system's ping, as the tunnel probe runs it.
PingCommand pingCommand();

// The user account that serves the local socket `descriptor` is connected to, as the kernel (not
// the socket's path) tells it; absent when it cannot be told. (On Windows: the token of the process
// GetNamedPipeServerProcessId() names.)
std::optional<uint> localServerUid(qintptr descriptor);

// What the client's run takes from its host, built once at start-up.
struct HostServices {
    std::unique_ptr<Connectivity> connectivity;
    std::unique_ptr<Pinger> pinger;
    std::unique_ptr<Notifier> notifier;
};
HostServices makeHostServices();

} // namespace velmora::platform
