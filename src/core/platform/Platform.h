#pragma once

#include "platform/StartAtLogin.h"
#include "platform/TunnelNotices.h"

#include <QString>

#include <memory>

// The entry points each operating system's folder (platform/<os>/) implements; the program calls
// only these.
namespace velmora::platform {

// The application's identifier on the desktop (desktop entry, metadata, autostart entry).
inline constexpr char kAppId[] = "net.velmora.client";

// Where the single-instance socket of this user's session lives (only the user can enter it).
QString instanceSocketPath();

// Starting this program at login, for the user running it.
std::unique_ptr<StartAtLogin> makeStartAtLogin();

// The desktop's notifications, for this user's session.
std::unique_ptr<Notifier> makeNotifier();

} // namespace velmora::platform
