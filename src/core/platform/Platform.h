#pragma once

#include <QString>

// The entry points each operating system's folder (platform/<os>/) implements; the program calls
// only these.
namespace velmora::platform {

// The application's identifier on the desktop (desktop entry, metadata, autostart entry).
inline constexpr char kAppId[] = "net.velmora.client";

// Where the single-instance socket of this user's session lives (only the user can enter it).
QString instanceSocketPath();

} // namespace velmora::platform
